// `slurrysim run --step-check`: the case run as asked, then again at half
// its largest step in a scratch folder, and how much the results moved.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "case/case.h"
#include "run/run_case.h"

namespace slurrysim::app {

// Changes beyond this share of the run's own value are warned about.
constexpr double kStepCheckTolerance = 0.01;

// Runs the case into its folder (run_case) and, when `options.step_check`
// is set and the run ended normally, once more at half of `max_step` in a
// scratch folder under $TMPDIR (or /tmp) that is removed afterwards: the
// run's own folder is what a run without the check leaves. Prints the
// relative changes of the final height, the settlement and t90 on stdout,
// and a warning on stderr for each beyond kStepCheckTolerance. Returns the
// exit status of the run, or of the check's run when that one failed.
int run_case_checked(const Case& c, const RunOptions& options, RunOutcome* outcome = nullptr);

// One figure both runs are compared on: "t90" and its value, NaN when
// `may_not_reach` and it was not reached; left out when either run has it
// not `defined`.
struct StepMeasure {
    std::string what;
    double value = 0.0;
    std::string unit;  // " day"
    bool may_not_reach = false;
    bool defined = true;
};
using StepRunner = std::function<int(const Case&, const RunOptions&, RunOutcome*)>;
// The case at half its max_step.
using StepHalver = std::function<Case(const Case&)>;
// The figures of a run that ended normally, from how it ended and its folder.
using StepMeasures =
    std::function<std::vector<StepMeasure>(const Case&, const std::filesystem::path&, const RunOutcome&)>;

// The step check with the run and the figures of another kind of run (a
// plan's); run_case_checked is this with run_case and a run's final height,
// settlement and t90.
// `outcome`, when given, receives how the run as asked ended.
int run_step_checked(const Case& c, const RunOptions& options, const StepRunner& run, const StepMeasures& measures,
                     const StepHalver& halve, RunOutcome* outcome = nullptr);

}  // namespace slurrysim::app
