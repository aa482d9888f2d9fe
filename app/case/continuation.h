// A continuation from an earlier run's output folder: its final column and
// the highest its column has been, read back from DIR/results.json.
#pragma once

#include <string>

#include "case/case.h"

namespace slurrysim::app {

// Sets c.profile (void ratios and elevations, bottom first) and c.H0 from the
// run in `dir`, and `end_time` to the time it stopped. On failure returns
// false with `why` saying what is wrong.
bool load_earlier_run(const std::string& dir, Case& c, std::string& why, double& end_time);

}  // namespace slurrysim::app
