// solve_step, write_results, write_summary, write_closing_lines,
// min_void_ratio_stop and the drying column's routines: the pieces of a run
// that the driver, the iteration, the desiccation treatment and the end of the
// run share.
#pragma once

#include "state/run_state.h"

namespace slurrysim {

// How the solve of one time step ended.
enum class StepEnd {
    Accepted,     // the step is accepted; the driver applies its tests
    RedoFilling,  // an instability in a filling run: redo the step from its filling step
    EndOfRun,     // a stop of the iteration ended the run (reason in RunState::end)
};

// Solves the step ending at TN (passes, restarts, boundary switches, acceptance).
StepEnd solve_step(RunState& s);

// Results at the current time (the results writer and the run summary).
void write_results(RunState& s);
void write_summary(RunState& s);
// The summary lines of "ts.out" and the closing values for the host.
void write_closing_lines(RunState& s);
// The stop of a node at the minimum void ratio (then the end of the run).
void min_void_ratio_stop(RunState& s, int node);

// The water balance: the nominal height of the column and the water it
// holds (L), the balance's start at the end of the set-up, and the deposit of
// a step taken into it when the step is accepted.
double nominal_height(const RunState& s);
double water_stored(const RunState& s);
void start_water_balance(RunState& s);
inline void take_deposit(RunState& s) {
    s.nominal_placed = s.nominal_placed + s.step_deposit;
    s.step_deposit = 0;
}

// The preconsolidation stresses of the unload-reload branch (nothing without
// it): their start once the column is built, a copy of the grid before it
// changes and their carry onto the new grid (fresh material above the old
// top carries nothing when `fresh_above`), their rise after an accepted step,
// whether end node i may swell (held at its fixed relative void ratio
// `relative_void` on its recompression branch, or solved with its end
// element unloaded at the start of the step), and the hand-back to the host.
void start_preconsolidation(RunState& s);
void keep_grid_for_sigp(RunState& s);
void carry_sigp(RunState& s, bool fresh_above);
void raise_preconsolidation(RunState& s);
bool may_swell(const RunState& s, int i, bool fixed, double relative_void);
void hand_back_preconsolidation(const RunState& s);

// Desiccating column: geometry of every pass, accounting after an accepted
// step, the crack records and the console lines of the crack tip.
void crust_pass_geometry(RunState& s);
void crust_after_step(RunState& s);
enum class CrackRate { SinceCrackStart, SinceRunStart };
void write_crack_record(RunState& s, CrackRate rate);
void crack_console_lines(RunState& s);

}  // namespace slurrysim
