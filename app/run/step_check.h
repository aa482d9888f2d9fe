// `slurrysim run --step-check`: the case run as asked, then again at half
// its largest step in a scratch folder, and how much the results moved.
#pragma once

#include <string>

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

}  // namespace slurrysim::app
