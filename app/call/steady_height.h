// The steady-state height towards which a continued column tends. The
// library computes a steady state at set-up for a fresh column only; a
// continuation holds solids all the same, so the host builds the given
// column on the run's grid as set-up would (nodint) and asks ssc for it.
#pragma once

#include <string>

#include "case/case.h"

namespace slurrysim::app {

struct SteadyHeight {
    bool found = false;
    double height = 0.0;  // top elevation of the steady profile
    std::string why_not;  // when not found
};

// Runs in the process that will make the run, before it, in the run's
// folder: ssc may open "vd.out" there, which the run then writes afresh.
// Its console lines are not kept.
SteadyHeight continuation_steady_height(const Case& c);

}  // namespace slurrysim::app
