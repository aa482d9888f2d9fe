// `slurrysim curves`: the laws of a case drawn over the range its run will
// see, so the constants can be judged before anything is run.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "case/case.h"
#include "output/svg.h"

namespace slurrysim::app {

// The largest effective stress drawn: twice the stress at the bottom at the
// steady state under self-weight, surcharge and the seepage to a pressure
// head at the bottom (for a drying top, the stress at which the void ratio
// reaches ME if that is larger).
double curves_stress_limit(const Case& c);

// The charts (file name, chart) and the rows of curves.csv (header first).
struct Curves {
    std::vector<std::pair<std::string, svg::Chart>> charts;
    std::vector<std::string> csv;
};
Curves make_curves(const Case& c);

// Writes the charts and curves.csv into `dir`; returns the exit status.
int run_curves(const Case& c, const std::string& dir);

}  // namespace slurrysim::app
