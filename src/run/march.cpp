// march: the time-marching driver, one loop over the output intervals, one over
// the time steps of an interval. A step advances the time, keeps the grid in
// shape (redistribution, filling, boundary nodes), remembers the column at its
// start and hands over to the iteration; after an accepted step the driver
// tests for the steady state and the output times.
#include "grid/grid.h"
#include "output/console.h"
#include "state/library_state.h"
#include "run/progress.h"
#include "run/run_steps.h"
#include "steady/steady.h"

namespace slurrysim {
namespace {

constexpr int32_t kStepLimit = 10000000;  // steps of one output interval

// The column before the filling step, for a step that is started again.
void copy_before_filling(RunState& s) {
    s.before_filling.NNODE = s.NNODE;
    s.before_filling.keep(s.NNODE, s.VOID(), s.ELEV(), s.SIGH(), s.DXI());
    copy_nodes(s.VOIDP(), s.VOID(), s.NNODE);
    if (s.has_reload) copy_nodes(vec(s.SIGPI_), s.SIGP(), s.NNODE);
    // A drying column has no filling step and no boundary nodes: its step
    // starts from here.
    if (s.KDES == kYes) copy_nodes(s.VOIDS(), s.VOID(), s.NNODE);
    s.before_filling.SIGB = s.SIGB;
    // A repeated step must neither repeat nor skip a filling stage.
    s.ISTGI = s.ISTG;
    s.STGFLGI = s.STGFLG;
}

// The filling step, the boundary nodes and the copies after them.
void fill_and_refine(RunState& s) {
    Vec VOID = s.VOID(), ELEV = s.ELEV(), DXI = s.DXI(), SIGH = s.SIGH();
    keep_grid_for_sigp(s);
    if (s.KFILL != kNo) {
        s.SIGB = s.before_filling.SIGB;
        // What the filling step placed, as the grid holds it; it joins the
        // water balance when the step is accepted (a restarted step places
        // its deposit afresh). Only a record hook is shown the balance, so
        // a run without one does not sum its column for it.
        const bool balance = record_hook_set();
        const double before = balance ? nominal_height(s) : 0.0;
        // A column whose nodes remember different histories keeps them
        // under the deposit; with the single law (or BR = B1) it is resampled.
        const Vec EP = s.has_reload && s.branch.BR != s.B1 ? s.branch.EP : Vec{};
        step(s.NNODE, s.STGFLG, s.TBN(), s.TEN(), ELEV, s.DT, VOID, vec(s.FRH, kStageCap), s.E0,
             s.K0, s.TN, s.ZBOT, DXI, s.ISTG, s.HTOT, s.DTOLD, s.DTMAX, EP);
        if (balance) s.step_deposit = nominal_height(s) - before;
        if (ELEV(s.NNODE) > s.HMAX) s.HMAX = ELEV(s.NNODE);
    }
    boundmod(s.NADD[1], s.NADD[2], s.NADD[3], s.NADD[4], s.KTOP, s.KBOT, s.NNODE, s.HTOT, s.ME,
             s.E0, s.GS, s.D, s.K0, s.A1, s.B1, s.VT, s.VB, ELEV, s.GW, s.LT, s.LX, VOID, DXI,
             SIGH);
    carry_sigp(s, true);
    s.NP1 = s.NNODE + 1;
    s.NP1S = s.NNODE + 1;
    copy_nodes(s.VOIDP(), VOID, s.NNODE);
    s.after_boundary.NNODE = s.NNODE;
    s.after_boundary.keep(s.NNODE, VOID, ELEV, SIGH, DXI);
    s.after_boundary.SIGB = s.SIGB;
}

// Advances the time so that the step lands exactly on the output time.
void advance_time(RunState& s) {
    const double tout = s.TOUT()(s.JOUT);
    s.TN = s.TN + s.DT;
    if (s.TN / tout > 1) {
        s.DT = (tout - s.TN) + s.DT;
        s.TN = tout;
    }
}

enum class AfterStep { NextStep, LeaveInterval, EndOfRun };

// The tests of the driver after an accepted step.
AfterStep after_accepted_step(RunState& s) {
    const double H = s.ELEV()(s.NNODE);
    // The steady-state height is the top of the steady profile, which was
    // computed on the standard grid, whatever the grid is now.
    const int32_t steady_top = library_state().steady_top_node;
    const int ntop = steady_top > 0 ? steady_top : s.NNODE;
    const double zs = s.ZSS()(ntop);
    if (H / zs <= 1 && zs <= s.HPREV && (s.KFILL == kNo || s.TN > s.TBN()(s.NS))) {
        s.end = EndReason::SteadyState;
        return AfterStep::EndOfRun;
    }
    s.HPREV = H;
    if (s.TN / s.TOUT()(s.JOUT) == 1 && s.JOUT < s.NO) return AfterStep::LeaveInterval;
    if (s.TN / s.TOUT()(s.NO) == 1) {
        s.end = EndReason::LastOutput;
        return AfterStep::EndOfRun;
    }
    s.KSTEP = s.KSTEP + 1;
    if (s.KSTEP > kStepLimit) return AfterStep::LeaveInterval;
    return AfterStep::NextStep;
}

// One time step, from the advance of the time to the driver's tests.
AfterStep time_step(RunState& s) {
    advance_time(s);
    s.KITER = 0;
    s.NITER = 0;
    s.VTC0 = s.VTC;
    s.VBC0 = s.VBC;
    // Back to the standard grid after the boundary nodes (or a deposit)
    // changed it, except before the first step of the run.
    if (s.NNODE != kStandardNodes && s.KDES == kNo && s.JOUT * s.KSTEP != 1) {
        keep_grid_for_sigp(s);
        nodredis(s.NNODE0, s.VOID(), s.ELEV(), s.NNODE, s.E0, s.ZBOT, s.DXI(), s.HTOT);
        carry_sigp(s, false);
    }
    copy_before_filling(s);
    for (;;) {
        if (s.KDES != kYes) fill_and_refine(s);
        const StepEnd e = solve_step(s);
        if (e == StepEnd::EndOfRun) return AfterStep::EndOfRun;
        if (e == StepEnd::Accepted) break;
        // an instability in a filling run: the step is redone from its filling step
    }
    ++s.steps;
    report_progress((s.TN * s.HTOT) / s.K0, s.ELEV()(s.NNODE), s.JOUT);
    if (record_hook_set()) report_step_record(s);
    return after_accepted_step(s);
}

}  // namespace

EndReason march(RunState& s) {
    if (s.NO <= 0) return EndReason::NoOutputTimes;
    for (s.JOUT = 1; s.JOUT <= s.NO; ++s.JOUT) {
        if (s.JOUT > 1) s.DT = s.DTSAVE;
        s.KSTEP = 1;
        s.DTSAVE = s.DT;
        for (;;) {
            const AfterStep next = time_step(s);
            if (next == AfterStep::EndOfRun) return s.end;
            if (next == AfterStep::LeaveInterval) break;
            // A step that reached an output time is written first: the stop
            // then comes after the next step.
            if (stop_requested()) return EndReason::Stopped;
        }
        write_results(s);
        if (s.KDES == kYes && s.NP1S <= s.NNODE) write_crack_record(s, CrackRate::SinceRunStart);
    }
    s.JOUT = s.NO;
    return EndReason::AllIntervals;
}

}  // namespace slurrysim
