// echo, write_back: where the run meets the host's 55 arguments. Between the
// two the run sees only its RunState (and, through it, the host's node and
// result arrays).
#pragma once

#include "run/velmor_args.h"
#include "state/run_state.h"

namespace slurrysim {

// Reads every argument into the run state, then the parameter echo:
// prompts, "input" records, code rewrites, refusals.
void echo(RunState& s, VelmorArgs& a);

// Writes back everything the host gets back that the run keeps in its state:
// the inputs as the echo and the set-up left them (codes rewritten, unused
// values zeroed, unused slots -1, H0 and HT of the set-up, the boundary
// codes as the last switch left them) and the closing values that were set.
// Called on every way out of a call.
void write_back(const RunState& s, VelmorArgs& a);

}  // namespace slurrysim
