// What `check` tells of a plan's phases before any runs: each phase's
// times, its rate or load, and the nominal height it places.
#pragma once

#include <string>

#include "case/case.h"

namespace slurrysim::app {

// A table of the phases of a plan (kind, from, until, rate or volume rate,
// the nominal height each places at E0 and the pond level it reaches, the
// surface as placed before the column settles); "" for a case with none.
std::string describe_phases(const Case& c);

}  // namespace slurrysim::app
