// A deposition plan: a pond's life as a chain of ordinary runs, one per
// phase (fill, dry, consolidate), each continuing from the column the one
// before it returned, each in a run folder of its own with the case it ran,
// and the whole plan's tables, results and plots in the folder above them.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "case/case.h"
#include "run/run_case.h"
#include "studies/pond_geometry.h"

namespace slurrysim::app {

// Runs the plan into its folder and prints one summary line; returns the
// exit status as `run` does.
// `outcome`, when given, receives how the last phase that ran ended.
int run_plan(const Case& plan, const RunOptions& options, RunOutcome* outcome = nullptr);

// `run` for a case or a plan: a sweep, a sample or a calibration runs
// either through this.
int run_case_or_plan(const Case& c, const RunOptions& options, RunOutcome* outcome = nullptr);

// run_plan, and with `options.step_check` the plan again at half its
// max_step in a scratch folder, compared on its final height, its
// settlement and each consolidation phase's t90 (run_case_checked's lines).
int run_plan_checked(const Case& plan, const RunOptions& options, RunOutcome* outcome = nullptr);

// The case of a plan as its results.json holds it: the case with its
// phases, its pond's area and on_early_end.
nlohmann::json plan_case_json(const Case& plan);

// The files a plan leaves at the top of its folder.
const char* const* plan_file_names();

}  // namespace slurrysim::app
