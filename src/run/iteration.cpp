// solve_step: the iteration of one time step, fixed-point passes on the
// nonlinear consolidation equation, the restart with half the step when the
// iteration error rises, the switch of a boundary that self-weight
// consolidation no longer dominates, and the acceptance of the converged step.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "grid/grid.h"
#include "output/console.h"
#include "run/run_steps.h"
#include "soil/soil.h"
#include "solver/solver.h"

namespace slurrysim {
namespace {

// The slope ds/de of the compression law at the middle of element i, at
// relative void ratio ERM: on the branch its preconsolidation stress gives.
double slope(const RunState& s, double ERM, int i) {
    const Reload* RL = s.reload();
    if (!RL) return ev(ERM, s.E0, s.A1, s.B1);
    if (RL->element_history(i)) return RL->flux_slope(ERM, i);
    const Law w = RL->at_element(i);
    return ev(ERM, s.E0, w.A, w.B);
}

// The upper void ratio ERU of element i (lower ERL) as its flux sees it: with
// a recompression branch of its own, the one that gives on the element's slope
// S1 the difference of its nodes' stresses as the rows took it (linearised at
// the working void ratios WL, WU); otherwise ERU itself.
double flux_upper(const RunState& s, double ERU, double ERL, double WU, double WL, int i, double S1) {
    const Reload* RL = s.reload();
    if (!RL || !RL->element_history(i)) return ERU;
    return ERL + RL->stress_difference(WL, WU, ERL, ERU, i) / (s.E0 * S1);
}

constexpr int32_t kPassLimit = 600;  // passes of a step before the mean of the last two iterates is taken
constexpr int32_t kStillSteps = 3;   // accepted steps in a row with no moving node that the run allows
constexpr int32_t kSettlingSteps = 5;  // steps of an interval before the unstable-situation test applies

enum class PassEnd { Converged, LimitReached, NotConverged };

// The passes keep two marks in the run state so that VOIDM and SOL need not
// be swept over their whole capacity on every pass.
//
// The first pass of a step evaluates its rows at the current profile: VOIDM
// becomes a copy of VOID over the whole capacity. Every writer of VOID and
// VOIDM writes only nodes 1 .. NNODE, and a grid that gains nodes is solved
// with them before it can lose them again, so the NNODE of the passes is
// the highest count a writer used. Beyond the highest NNODE since the last
// copy the two arrays therefore still agree, and copying up to that count
// leaves exactly what the whole copy would. A restarted step keeps VOIDM and may
// come back with more nodes than the pass that last averaged it; those
// nodes then read what the last copy left, as they must.
//
// Beyond the solved rows SOL reads 1 after every solve; only the solves of
// the run write into it (the clamp leaves a 1 as it is), so each solve needs
// to reset SOL only up to the highest entry written since the last reset.

// One pass: the interior rows from the working profile, under staged filling
// the bottom stress of that profile, the boundary rows, the solve, the clamp
// of the solution, the new profile and its change since the start of the
// step, the end nodes and a drying column kept from swelling, the new
// elevations and bottom stress (through the crust geometry when drying), and
// the convergence test with the new working profile. Returns how the pass
// ended.
PassEnd one_pass(RunState& s) {
    const int N = s.NNODE;
    Vec VOID = s.VOID(), VOIDM = s.VOIDM(), VOIDP = s.VOIDP(), VOIDS = s.VOIDS(),
        VOIDI = s.VOIDI(), ELEV = s.ELEV(), DXI = s.DXI(), EV = s.EV(), SOL = s.SOL();
    const double E0 = s.E0, HTOT = s.HTOT;

    if (N > s.VOIDM_HIGH) s.VOIDM_HIGH = N;
    const bool first_pass = s.KITER != 1;
    if (first_pass) {
        std::memmove(VOIDM.data(), VOID.data(), sizeof(double) * s.VOIDM_HIGH);
        s.VOIDM_HIGH = N;
        if (s.has_reload) s.branch.clear_unloaded(N);
    }
    // The rows take the cracked zone of a drying column on the virgin line.
    if (s.has_reload) s.branch.cracked_from = (s.KDES == kYes && s.NP1 <= N) ? s.NP1 : kNodeCap + 1;
    // VOIDM is ready: the rows are built from it as it stands.
    matcoe(s.NP1, VOID, VOIDM, s.RHS(), s.SUPD(), s.DIAG(), s.SUBD(), s.D, E0, VOIDS, s.B1, s.GS,
           s.K0, s.DT, DXI, 1, s.GW, s.A2, s.B2, s.DXIS(), HTOT, s.c, s.a, s.b, s.A1, ELEV,
           s.ECRK(), s.SIG(), s.ETA, s.VT, N, s.reload());

    if (s.KDES == kNo && s.KFILL == kYes) {
        // Under staged filling the bottom stress follows the working profile.
        const double GS = s.GS, GW = s.GW;
        double SIGB = 0;
        double below = s.ZBOT;  // ELEV(i - 1)
        ELEV(1) = below;
        for (int i = 2; i <= N; ++i) {
            const double ea = (VOIDM(i) + VOIDM(i - 1)) * E0 * 0.5;
            const double here = ((ea + 1) / (E0 + 1)) * DXI(i - 1) * HTOT + below;
            ELEV(i) = here;
            SIGB = (here - below) * ((ea + GS) * GW / (ea + 1)) + SIGB;
            below = here;
        }
        s.SIGB = SIGB + s.LT + s.LX;
    }

    bouncon(s.KTOP, s.KBOT, s.DIAG(), s.SUPD(), s.RHS(), DXI, s.VB, s.VT, VOIDM, s.GS, s.D, E0,
            s.K0, s.A1, s.B1, s.SIG(), s.a, s.b, s.c, s.A2, s.B2, s.ECRK(), s.GW, s.EBOT, s.SIGH(),
            s.Z1, s.HT, s.HB, s.ZBOT, s.HMAX, ELEV, s.ETOP, s.DXIS(), HTOT, s.NP1, N, s.LT,
            s.SUBD(), s.SIGB, VOIDS, s.reload());

    for (int i = 1; i <= N; ++i) VOIDP(i) = VOID(i);

    if (s.KBOT >= kBottomPressureHead)
        tridag_tracked(s.SUBD().from(2), s.DIAG().from(2), s.SUPD().from(2), s.RHS().from(2), SOL,
                       N, s.KTOP, s.KBOT, s.SOL_HIGH);
    else
        tridag_tracked(s.SUBD(), s.DIAG(), s.SUPD(), s.RHS(), SOL, N, s.KTOP, s.KBOT,
                       s.SOL_HIGH);
    ++s.passes;

    // The void ratio never exceeds E0 and never becomes non-positive.
    const double floor_value = s.ME * 0.5 / E0;
    for (int j = 1; j <= N; ++j) {
        if (SOL(j) > 1) SOL(j) = 1.0;
        if (SOL(j) <= 0) SOL(j) = floor_value;
    }

    // The new profile and its change since the start of the step; nodes
    // fixed at EBOT or ETOP never count. The sums are kept in locals, added
    // in the same order: through the run state every addition would wait for
    // a store and a load, since the node arrays might alias it.
    const double DT = s.DT, K0 = s.K0, ERROR = s.ERROR;
    double SUMST = 0;
    int32_t NMOVE = 0;
    auto take = [&](int i, double sv) {
        const double dd = VOIDS(i) - sv;
        SUMST = SUMST + dd * dd;
        if (dd * dd / DT * K0 / HTOT > ERROR) NMOVE = NMOVE + 1;
        VOID(i) = sv;
    };
    if (s.KBOT <= kBottomVelocity) {
        for (int i = 1; i <= N - 1; ++i) take(i, SOL(i));
        if (s.KTOP <= kTopVelocity) {
            const double dd = VOIDS(N) - SOL(N);
            SUMST = SUMST + dd * dd;
            VOID(N) = SOL(N);
        } else {
            VOID(N) = s.ETOP;
        }
    } else if (s.KTOP <= kTopVelocity) {
        VOID(1) = s.EBOT;
        for (int i = N; i >= 2; --i) take(i, SOL(i - 1));
    } else {
        VOID(N) = s.ETOP;
        VOID(1) = s.EBOT;
        for (int i = N - 1; i >= 2; --i) take(i, SOL(i - 1));
    }
    s.SUMST = SUMST;
    s.NMOVE = NMOVE;

    double SUMIT = 0;
    for (int i = 1; i <= N; ++i) SUMIT = SUMIT + square(VOID(i) - VOIDP(i));
    s.SUMIT = SUMIT;
    s.KITER = 0;

    if (s.KDES == kNo) {
        // The end nodes may not swell within a step, unless unloaded onto
        // their recompression branch: a node held at a fixed void ratio when
        // that value lies on it, a solved node when its end element started
        // the step on it (the flux row alone never swells a virgin node).
        const bool bottom_fixed = s.KBOT >= kBottomPressureHead, top_fixed = s.KTOP >= kTopWaterLevel;
        if (VOID(1) > VOIDS(1) && !may_swell(s, 1, bottom_fixed, VOID(1))) VOID(1) = VOIDS(1);
        if (VOID(N) > VOIDS(N) && !may_swell(s, N, top_fixed, VOID(N))) VOID(N) = VOIDS(N);
    }
    if (s.KDES == kYes) {
        for (int i = 1; i <= N; ++i) {
            if (VOID(i) > VOIDI(i)) VOID(i) = VOIDI(i);  // a drying column never swells
            EV(i) = E0 * VOID(i);
        }
    } else {
        for (int i = 1; i <= N; ++i) EV(i) = E0 * VOID(i);
    }

    s.SIGB = 0;
    if (s.KDES == kYes) {
        crust_pass_geometry(s);
    } else {
        const double GS = s.GS, GW = s.GW;
        double SIGB = 0;
        double below = s.ZBOT;  // ELEV(i - 1)
        ELEV(1) = below;
        for (int i = 2; i <= N; ++i) {
            const double ea = (EV(i) + EV(i - 1)) * 0.5;
            const double here = ((ea + 1) / (E0 + 1)) * DXI(i - 1) * HTOT + below;
            ELEV(i) = here;
            SIGB = (here - below) * ((ea + GS) * GW / (ea + 1)) + SIGB;
            below = here;
        }
        s.SIGB = SIGB + s.LT + s.LX;
    }

    bool converged = true;
    const double ERROR1 = s.ERROR1;
    for (int i = 1; i <= N; ++i) {
        if (!(square(VOID(i) - VOIDP(i)) < ERROR1)) {
            converged = false;
            break;
        }
    }
    if (converged) return PassEnd::Converged;

    // The step's first pass tells which nodes unload in it; the passes after
    // it keep that choice.
    if (s.has_reload && first_pass) s.branch.mark_unloaded(VOID, N);
    const bool limit = s.NITER > kPassLimit;
    for (int i = 1; i <= N; ++i) {
        VOIDM(i) = (VOIDS(i) + VOID(i)) * 0.5;
        if (limit) VOID(i) = (VOIDP(i) + VOID(i)) * 0.5;
    }
    if (limit) {
        console::text("CONVERGENCE PROBLEM OCCURS!!!!!!");
        return PassEnd::LimitReached;
    }
    return PassEnd::NotConverged;
}

// The column as the boundary nodes left it at the start of the step.
void restore_after_boundary_set(RunState& s) {
    ColumnCopy& c = s.after_boundary;
    c.restore(s.NNODE, s.VOID(), s.ELEV(), s.SIGH(), s.DXI());
    copy_nodes(s.VOIDP(), s.VOIDS(), s.NNODE);
    s.SIGB = c.SIGB;
}

// The column as it was before the filling step.
void restore_before_filling_set(RunState& s) {
    s.ERRPRV = 1.0;
    ColumnCopy& c = s.before_filling;
    s.NNODE = c.NNODE;
    c.restore(s.NNODE, s.VOID(), s.ELEV(), s.SIGH(), s.DXI());
    copy_nodes(s.VOIDP(), s.VOIDI(), s.NNODE);
    copy_nodes(s.VOIDS(), s.VOIDI(), s.NNODE);
    if (s.has_reload) {
        copy_nodes(s.SIGP(), vec(s.SIGPI_), s.NNODE);
        for (int i = 1; i <= s.NNODE; ++i) s.branch.set_virgin_point(i);
    }
    s.NP1 = s.NP1S;
    s.SIGB = c.SIGB;
}

enum class RestartEnd { SamePasses, RedoFilling };

// The step is thrown away and restarted with half the time step.
RestartEnd instability_restart(RunState& s) {
    console::text(" INSTABILITY OCCURS!!!!!!!!");
    s.DT = 0.5 * s.DT;
    s.NNODE = s.after_boundary.NNODE;
    s.TN = s.TN - s.DT;
    restore_after_boundary_set(s);
    if (s.KFILL == kYes) {
        s.ISTG = s.ISTGI;
        s.STGFLG = s.STGFLGI;
        restore_before_filling_set(s);
        return s.KDES == kYes ? RestartEnd::SamePasses : RestartEnd::RedoFilling;
    }
    s.ERRPRV = 1.0;
    if (s.KDES == kYes) restore_before_filling_set(s);
    return RestartEnd::SamePasses;
}

// The column at the start of the step, for a boundary switch.
void restore_for_switch(RunState& s) {
    copy_nodes(s.VOIDM(), s.VOIDS(), s.NNODE);
    copy_nodes(s.VOIDP(), s.VOIDS(), s.NNODE);
    s.after_boundary.restore(s.NNODE, s.VOID(), s.ELEV(), s.SIGH(), s.DXI());
}

enum class SwitchEnd { None, SolveAgain };

// The first part of the acceptance of a converged step: the boundary
// velocities, the switch of a boundary that self-weight consolidation no
// longer dominates, and the cumulative outflows.
SwitchEnd boundary_velocities(RunState& s) {
    if (s.KDES != kNo) return SwitchEnd::None;
    const int N = s.NNODE;
    Vec VOIDM = s.VOIDM(), DXI = s.DXI();
    {
        const double ERM = (VOIDM(2) + VOIDM(1)) * 0.5;
        const double S1 = slope(s, ERM, 1);
        s.VBC = v(flux_upper(s, VOIDM(2), VOIDM(1), VOIDM(2), VOIDM(1), 1, S1), VOIDM(1), s.GS, s.E0, S1, DXI(1), s.D, s.K0, ERM, s.GW, s.HTOT);
    }
    {
        const double ERM = (VOIDM(N) + VOIDM(N - 1)) * 0.5;
        const double S1 = slope(s, ERM, N - 1);
        s.VTC = v(flux_upper(s, VOIDM(N), VOIDM(N - 1), VOIDM(N), VOIDM(N - 1), N - 1, S1), VOIDM(N - 1), s.GS, s.E0, S1, DXI(N - 1), s.D, s.K0, ERM, s.GW,
                  s.HTOT);
    }
    // The step at which the discharge no longer beats the imposed velocity is
    // solved again with the velocity boundary; its time stays the end of the step.
    if (s.KSWT == 1) {
        if (s.VTC > s.VT) {
            console::line(Line::free_format()
                              .text("SELF-WEIGHT CONSOLIDATION DOMINATES ")
                              .text(" AT TOP!"));
        } else {
            s.KTOP = kTopVelocity;
            restore_for_switch(s);
            s.KSWT = 0;
            s.SIGB = s.after_boundary.SIGB;
            s.TDSN = s.TN - s.DT;
            return SwitchEnd::SolveAgain;
        }
    }
    if (s.KSWB == 1) {
        if (s.VBC < s.VB) {
            console::line(Line::free_format()
                              .text("SELF-WEIGHT CONSOLIDATION DOMINATES ")
                              .text(" AT BOTTOM!"));
        } else {
            s.KBOT = kBottomVelocity;
            restore_for_switch(s);
            s.KSWB = 0;
            s.TSWN = s.TN - s.DT;
            s.SIGB = s.after_boundary.SIGB;
            return SwitchEnd::SolveAgain;
        }
    }
    if (s.KTOP == kTopVelocity && s.KSWT == 0) s.VTC = s.VT;
    if (s.KBOT == kBottomVelocity) s.VBC = s.VB;
    // The outflows are the fluxes the step was solved with: its last solve
    // takes the coefficients at VOIDM and the differences of the converged
    // profile, so the boundary elements are evaluated the same way.
    Vec VOID = s.VOID();
    double QT, QB;
    {
        const double ERM = (VOIDM(N) + VOIDM(N - 1)) * 0.5;
        const double S1 = slope(s, ERM, N - 1);
        // A drained top was solved against its fixed void ratio; the top node
        // itself may have been held at its start value (an end node may not
        // swell within a step), a value no solve used.
        const double ET = s.KTOP >= kTopWaterLevel ? s.ETOP : VOID(N);
        QT = v(flux_upper(s, ET, VOID(N - 1), VOIDM(N), VOIDM(N - 1), N - 1, S1), VOID(N - 1), s.GS, s.E0, S1, DXI(N - 1), s.D, s.K0, ERM, s.GW, s.HTOT);
    }
    if (s.KTOP == kTopVelocity && s.KSWT == 0) QT = s.VT;
    {
        const double ERM = (VOIDM(2) + VOIDM(1)) * 0.5;
        const double S1 = slope(s, ERM, 1);
        QB = v(flux_upper(s, VOID(2), VOID(1), VOIDM(2), VOIDM(1), 1, S1), VOID(1), s.GS, s.E0, S1, DXI(1), s.D, s.K0, ERM, s.GW, s.HTOT);
    }
    if (s.KBOT == kBottomVelocity) QB = s.VB;
    s.QTOP = (QT * s.DT * s.HTOT) / s.K0 + s.QTOP;
    s.QBOT = (QB * s.DT * s.HTOT) / s.K0 + s.QBOT;
    return SwitchEnd::None;
}

Line iteration_line(int32_t niter, double level) {
    Line l;
    l.text(" ITERATION NO.= ").I(niter, 3).text("   ERROR LEVEL = ").G(level, 10, 5);
    return l;
}

// The rest of the acceptance: the iteration line, the elevations (through
// the crust when drying), the next time step (or the restart at the first
// crack), the stops for a column that no longer moves, an unstable
// situation and the minimum void ratio, and the step's console lines.
// Returns false when the run ends.
bool accept_step(RunState& s) {
    const int N = s.NNODE;
    take_deposit(s);
    s.NITER = s.NITER + 1;
    console::line(iteration_line(s.NITER, s.SUMIT / N));

    if (s.KDES == kYes) {
        crust_after_step(s);
    } else {
        elevations(N, s.VOID(), s.DXI(), s.E0, s.HTOT, s.ZBOT, s.ELEV());
    }
    raise_preconsolidation(s);
    s.NP1S = s.NP1;
    s.DTOLD = s.DT;

    if (s.NP1 <= N && s.IDTC == 0) {
        // The first crack: the step starts again from the step that bounds
        // the first step of the run.
        s.IDTC = 1;
        s.DT = -((s.K0 / s.HTOT) / (s.B1 / (s.Z1 / s.GW / s.HTOT)));
    } else {
        s.DIFM = s.SUMST / N;
        s.ERRPRV = 1.0;
        if (!(s.TN / s.TOUT()(s.JOUT) == 1)) {
            s.DT = 1.5 * s.DT;
            if (s.DT > s.DTMAX) s.DT = s.DTMAX;
            s.DTSAVE = s.DT;
            console::line(Line::free_format().num(s.ELEV()(N)));
        }
    }

    if (s.NMOVE == 0) {
        s.NSTILL = s.NSTILL + 1;
        if (s.NSTILL > kStillSteps) {
            console::line(
                Line().text(" REACHED THE MINIMUM MARCHING DIFFERENCE = ").G(s.ERROR, 10, 5));
            s.end = EndReason::MarchingDifference;
            return false;
        }
    } else {
        s.NSTILL = 0;
    }

    if (s.SUMST / N > static_cast<double>(N) && s.KSTEP > kSettlingSteps) {
        console::text(" CALCULATION TERMINATED FOR UNSTABLE SITUATION!");
        s.end = EndReason::Unstable;
        return false;
    }

    {
        Vec VOID = s.VOID();
        const double limit = s.ME / s.E0;
        for (int i = 1; i <= N; ++i) {
            if (VOID(i) <= limit) {
                min_void_ratio_stop(s, i);
                return false;
            }
        }
    }

    console::line(Line()
                      .text(" TIME = ")
                      .G(s.TN * s.HTOT / s.K0, 11, 5)
                      .text(" MARCHING DIFFERENCE= ")
                      .G(s.DIFM, 10, 5)
                      .text(" ITERATION NO = ")
                      .I(s.NITER, 3));
    if (s.KDES == kYes && s.NP1 <= N) crack_console_lines(s);
    return true;
}

}  // namespace

StepEnd solve_step(RunState& s) {
    for (;;) {
        const PassEnd p = one_pass(s);
        if (p == PassEnd::NotConverged) {
            s.KITER = 1;
            s.NITER = s.NITER + 1;
            const double level = s.SUMIT / s.NNODE;
            console::line(iteration_line(s.NITER, level));
            if (level > s.ERRPRV) {
                if (instability_restart(s) == RestartEnd::RedoFilling) return StepEnd::RedoFilling;
            } else {
                s.ERRPRV = level;
            }
            continue;
        }
        // Converged, or accepted at the pass limit with the mean of the last two iterates.
        if (boundary_velocities(s) == SwitchEnd::SolveAgain) continue;
        return accept_step(s) ? StepEnd::Accepted : StepEnd::EndOfRun;
    }
}

}  // namespace slurrysim
