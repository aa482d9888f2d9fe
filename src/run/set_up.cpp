// set_up: the set-up of a run after the echo, stage by stage: the result
// files, the scales, the initial column, the dimensionless times, the node
// arrays, the steady state, the boundary nodes and the initial output.
#include <algorithm>
#include <cmath>

#include "base/fatal_stop.h"
#include "base/min_max.h"
#include "grid/grid.h"
#include "output/console.h"
#include "output/result_files.h"
#include "state/library_state.h"
#include "run/run_steps.h"
#include "steady/steady.h"

namespace slurrysim {
namespace {

// The result files, created empty, with the headings of the time series and
// the crack records.
void open_result_files() {
    files::open(files::kVdOut);
    files::open(files::kHeightsOut);
    files::open(files::kVoidsOut);
    files::open(files::kTsOut);
    files::line(files::kTsOut,
                Line::free_format().text("                        AVERAGE   CUMULATED  CUMULATED"));
    files::line(files::kTsOut, Line::free_format().text(
                                   "              SOIL        DRY      OUTFLOW    OUTFLOW          "
                                   "CRUST\t"));
    files::line(files::kTsOut,
                Line::free_format().text(
                    "  -TIME-    -HEIGHT-   -DENSITY-    -TOP-     -BOTTOM-      -THINKNESS-"));
    files::open(files::kTcOut);
    files::line(files::kTcOut,
                Line::free_format().text(
                    "              CRACK     SOIL     TOTAL     CRACK     FLUID SIDE-WALL SIMULATED"));
    files::line(files::kTcOut, Line::free_format()
                                   .text("   -TIME-    -DEPTH-  -HEIGHT-")
                                   .text("  -VOLUME-  -VOLUME-  -VOLUME- -LOSS-  -RATE-"));
}

// The stages once more on the console, as the run will use them.
void list_stages(const RunState& s) {
    for (int i = 1; i <= s.NS; ++i)
        console::line(Line::free_format().num(s.TBF[i - 1]).num(s.TEF[i - 1]).num(s.FRH[i - 1]));
}

// The void ratio at zero effective stress and the permeability there.
void set_scales(RunState& s) {
    s.E0 = s.A1 * std::pow(s.Z1, s.B1);
    s.K0 = s.C * std::pow(s.E0, s.D);
    console::line(Line::free_format().text("E0 = ").num(s.E0));
    console::line(Line::free_format().text("K0 = ").num(s.K0));
}

// The column the run starts from: the given one resampled (a continuation)
// or a fresh one of equal elements at E0; the total nominal height it will
// hold and the first time step (real time).
void set_initial_column(RunState& s) {
    Vec VOID = s.VOID(), ELEV = s.ELEV(), DXI = s.DXI();
    Vec TBF = vec(s.TBF, kStageCap), TEF = vec(s.TEF, kStageCap), FRH = vec(s.FRH, kStageCap);
    Vec OPT = vec(s.OPT, kStageCap);

    s.HMAX = s.H0;
    if (s.KINIT == kYes) nodint(s.E0, VOID, DXI, s.NNODE, ELEV, s.H0, s.ZBOT, s.ND);

    s.HTOT = s.H0;
    if (s.KFILL == kYes) {
        for (int i = 1; i <= s.NS; ++i) {
            s.HTOT = s.HTOT + (TEF(i) - TBF(i)) * FRH(i);
            if (TEF(i) == TBF(i)) s.HTOT = s.HTOT + FRH(i);
        }
    }
    if (s.KINIT == kYes)
        for (int i = 1; i <= s.NNODE; ++i) DXI(i) = DXI(i) / s.HTOT;

    // The first step never exceeds the time over which the surface layer of
    // self-weight consolidation forms.
    const double dt_surface = -((s.Z1 / s.GW) / s.HTOT) / s.B1;
    if (s.KFILL == kYes) {
        // A first stage of zero length (possible in a continued run) is left
        // out, so that the first step is never zero.
        const double first_stage = TEF(1) - TBF(1);
        s.DT = min_of(OPT(1), s.MAXDT, dt_surface);
        if (first_stage != 0) s.DT = min_of(first_stage, s.DT);
        // Filling from nothing starts from the deposit of a twentieth of the first step.
        if (s.HMAX == 0) s.H0 = static_cast<double>(0.05f) * s.DT * FRH(1);
    } else {
        s.DT = min_of(OPT(1), s.MAXDT, dt_surface);
    }

    if (s.KINIT == kNo) {
        if (s.KFILL == kYes && TBF(1) == TEF(1)) {
            const char* msg = "PLEASE SPECIFY INITIAL HEIGHT INSTEAD OF INSTANEOUS FILLING!";
            console::line(Line::free_format().text("PLEASE SPECIFY INITIAL HEIGHT INSTEAD OF INSTANEOUS")
                              .text(" FILLING!"));
            throw FatalStop(msg);
        }
        ELEV(1) = s.ZBOT;
        const double f = static_cast<double>(1.0f / static_cast<float>(s.NNODE - 1));
        const double q = f * s.H0 / s.HTOT;
        const double dz = s.HTOT * q;
        for (int i = 1; i <= s.NNODE; ++i) {
            DXI(i) = q;
            VOID(i) = 1.0;
            if (i + 1 <= kNodeCap) ELEV(i + 1) = ELEV(i) + dz;
        }
    }
}

// The first step, the largest step, the stage and output times, in the
// run's dimensionless time.
void set_dimensionless_times(RunState& s) {
    s.DT = s.DT * s.K0 / s.HTOT;
    s.DTMAX = s.K0 * s.MAXDT / s.HTOT;
    for (int i = 1; i <= kStageCap; ++i) {
        s.TBN()(i) = s.TBF[i - 1] * s.K0 / s.HTOT;
        s.TEN()(i) = s.TEF[i - 1] * s.K0 / s.HTOT;
        s.TOUT()(i) = s.K0 * s.OPT[i - 1] / s.HTOT;
    }
}

// The node arrays at their starting values over the whole capacity, the
// column beyond its top at 0.
void set_node_arrays(RunState& s) {
    for (int i = 0; i < kNodeCap; ++i) {
        s.SIG_[i] = 0;
        s.VOIDM_[i] = 0;
        s.EV_[i] = s.E0;
        s.RHS_[i] = 0;
        s.ESS_[i] = s.E0;
        s.SOL_[i] = 1.0;
        s.SUPD_[i] = 0;
        s.DIAG_[i] = 0;
        s.SUBD_[i] = 0;
        s.ECRK_[i] = 0;
        s.ZSS_[i] = kTiny;
        s.SIGH_[i] = 0;
    }
    Vec VOID = s.VOID(), ELEV = s.ELEV(), DXI = s.DXI();
    for (int i = s.NNODE + 1; i <= kNodeCap; ++i) {
        ELEV(i) = 0;
        DXI(i) = 0;
        VOID(i) = 0;
    }
}

// The values the run starts from that are not a group's default.
void set_start_values(RunState& s) {
    s.VTC = s.VT;
    s.VBC = s.VB;
    s.TNS = s.K0 * s.TSTART / s.HTOT;
    s.TCRK = s.TNS;
    s.before_filling.NNODE = s.NNODE;
}

// The steady profile of the column as it is set up.
void steady_state_of(RunState& s) {
    ssc(s.KTOP, s.KBOT, s.ESS(), s.ZSS(), s.VOID(), s.DXI(), s.H0, s.A1, s.B1, s.Z1, s.C, s.D,
        s.NNODE, s.GW, s.ELEV(), s.GS, s.E0, s.LT, s.VT, s.VB, s.ERROR1, s.ZBOT, s.HB, s.HT, s.K0,
        s.KSS, s.LX, s.HMAX, s.SIGH(), s.KDES, s.ME, s.HTOT);
}

// A run computes the steady profile of a column that neither dries nor
// continues a given one.
void set_steady_state(RunState& s) {
    if (s.KDES == kYes || s.KINIT == kYes) return;
    steady_state_of(s);
}

// The total vertical stress at the bottom of the initial column.
void set_bottom_stress(RunState& s) {
    Vec VOID = s.VOID(), ELEV = s.ELEV();
    s.SIGB = 0;
    for (int i = 1; i <= s.NNODE - 1; ++i) {
        const double em = (VOID(i + 1) + VOID(i)) * s.E0 * 0.5;
        s.SIGB = s.SIGB + (ELEV(i + 1) - ELEV(i)) * (em + s.GS) * s.GW / (em + 1);
    }
}

// A boundary with an imposed velocity starts drained while the
// consolidation under self-weight is faster than that velocity.
void set_self_weight_boundaries(RunState& s) {
    if (s.KTOP == kTopVelocity && s.VT != 0 && s.KDES == kNo) {
        s.KSWT = 1;
        s.KTOP = kTopSurcharge;
    }
    if (s.KBOT == kBottomVelocity && s.VB != 0 && s.KDES == kNo) {
        s.KSWB = 1;
        s.KBOT = kBottomPervious;
    }
}

// The refinement next to the flux boundaries, and the copies of the column
// the first step starts from.
void set_boundary_nodes(RunState& s) {
    keep_grid_for_sigp(s);
    boundmod(s.NADD[1], s.NADD[2], s.NADD[3], s.NADD[4], s.KTOP, s.KBOT, s.NNODE, s.HTOT, s.ME,
             s.E0, s.GS, s.D, s.K0, s.A1, s.B1, s.VT, s.VB, s.ELEV(), s.GW, s.LT, s.LX, s.VOID(),
             s.DXI(), s.SIGH());
    carry_sigp(s, false);

    s.NP1 = s.NNODE + 1;
    s.NP1S = s.NNODE + 1;
    for (int i = 0; i < kNodeCap; ++i) {
        s.DXIS_[i] = s.DXI_[i];
        s.VOIDP_[i] = s.VOID_[i];
        s.after_boundary.VOID[i] = s.VOID_[i];
        s.before_filling.VOID[i] = s.VOID_[i];
    }
    s.TN = s.K0 * s.TSTART / s.HTOT;
}

}  // namespace

void set_up_to_steady_state(RunState& s) {
    if (s.KFILL != kYes) s.NS = 0;
    library_state().steady_top_node = 0;
    set_stage_count(s.NS);
    set_scales(s);
    set_initial_column(s);
    set_node_arrays(s);
    if (s.KDES != kYes) steady_state_of(s);
}

void set_up(RunState& s) {
    if (s.KFILL != kYes) s.NS = 0;
    library_state().steady_top_node = 0;
    set_stage_count(s.NS);

    open_result_files();
    if (s.KFILL == kYes) list_stages(s);
    set_scales(s);
    set_initial_column(s);
    set_dimensionless_times(s);
    set_node_arrays(s);
    s.branch.E0 = s.E0;
    start_preconsolidation(s);
    set_start_values(s);
    set_steady_state(s);
    set_bottom_stress(s);
    set_self_weight_boundaries(s);
    set_boundary_nodes(s);
    start_water_balance(s);
    write_results(s);
}

}  // namespace slurrysim
