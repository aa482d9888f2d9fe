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

namespace slurrysim::app {

// One filling stage of a phase's call: from `begin` to `end` at `rate`.
struct PlanStage {
    double begin = 0.0, end = 0.0, rate = 0.0;
};

// How a volume-rate phase is cut into stages and how closely the nominal
// height it places holds the pumped volume.
struct VolumeCut {
    std::vector<PlanStage> stages;
    double level_start = 0.0, level_end = 0.0;  // the nominal surface: its top at the start plus the height placed
    double target = 0.0;          // volume_rate times the duration
    double placed = 0.0;          // the volume under the nominal height the stages place
    double largest_area_change = 0.0;  // across one stage, relative to its smaller area
    double largest_deviation = 0.0;    // within a stage, relative to the target
    std::string why;              // when the phase cannot be cut
};

// Area of the pond at elevation z, linear between the points of the curve
// (a curve of one point is a constant area).
double pond_area_at(const std::vector<AreaPoint>& curve, double z);
// Volume of the pond between the elevations lo and hi (lo <= hi).
double pond_volume(const std::vector<AreaPoint>& curve, double lo, double hi);

// The stages of a fill phase given as `volume_rate` from `start` to `until`
// with the column's top at `top`: stages of equal nominal height, as many
// as keep the area's change across one under 1 % (at most the library's
// stage capacity), each placing the volume pumped during it. A constant
// area gives one stage at volume_rate / area.
VolumeCut cut_volume_phase(const std::vector<AreaPoint>& curve, double volume_rate, double start, double until,
                           double top, const std::string& length_unit = "");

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
