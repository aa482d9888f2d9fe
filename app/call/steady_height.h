// The steady-state height towards which a case's column tends, from the
// library's own task (velmor_steady_height): its echo and set-up of the
// column, fresh or given, up to its steady state, with nothing written.
#pragma once

#include <optional>
#include <string>

#include "case/case.h"

namespace slurrysim::app {

struct SteadyHeight {
    bool found = false;
    double height = 0.0;  // top elevation of the steady profile
    double nominal_height = 0.0;  // what the column will hold at E0, as the library's set-up sums it
    std::string why_not;  // when not found
};

// What the library's task answers for the case's arguments. Safe in any
// thread: the calls of this process take their turns.
SteadyHeight library_steady_height(const Case& c);

// A continued column (the run's own: the library computes none at its
// set-up for a given column, but it holds solids all the same).
SteadyHeight continuation_steady_height(const Case& c);

// The steady-state height the library computes at set-up for the case's
// fresh column, as `check` tells it, from the task's answer for the case;
// nothing, with `why`, when the library computes none for such a case.
std::optional<double> steady_state_height(const Case& c, const SteadyHeight& task, std::string& why);

}  // namespace slurrysim::app
