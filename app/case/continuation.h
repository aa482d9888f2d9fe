// A continuation from an earlier run's output folder: its final column and
// the highest its column has been, read back from DIR/results.json.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "case/case.h"

namespace slurrysim::app {

// Sets c.profile (void ratios and elevations, bottom first) and c.H0 from the
// run in `dir`, and `end_time` to the time it stopped. On failure returns
// false with `why` saying what is wrong.
bool load_earlier_run(const std::string& dir, Case& c, std::string& why, double& end_time);

// The same from the earlier run's results.json as read (`where` names it in
// `why`). A run that had [desiccation] hands on its column with its cracks
// closed: each node keeps its void ratio and the elevations are rebuilt from
// the run's solids, each element holding its own share of them (its nominal
// height over the column's; c.cracks_closed and the heights before and
// after are set).
bool column_handed_on(const nlohmann::json& results, const std::string& where, Case& c, std::string& why,
                      double& end_time);

// The solids height of a column as a continuation reads it: each element's
// height over one plus the mean of its end void ratios.
double column_solids(const std::vector<ProfilePoint>& column);

}  // namespace slurrysim::app
