// slurrysim calibrate: case values fitted to observed heights against time,
// a run for every evaluation.
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/options.h"
#ifdef SLURRYSIM_HAVE_CERES
#include "fitting/calibrate.h"
#endif

namespace slurrysim::app {

// Sets up the options of the calibrate command and returns the function that starts the fit.
// During the parse the options write into one shared CalibrateArguments; the returned function
// runs after the parse, copies the fields into a CalibrateOptions and gives that to
// run_calibration. In a build without SLURRYSIM_HAVE_CERES the same options are still accepted and
// shown in the help, but the call ends in without_ceres.
CommandRun add_calibrate(CLI::App& cmd) {
    struct CalibrateArguments {
        std::string case_path, observed, out_dir;
        std::vector<std::string> free, bounds;
        // A jobs of 0 means that -j was not given: the kPositive check sees only text from the
        // command line, so this initial value reaches run_calibration as it is.
        int jobs = 0, iterations = 50;
        bool central = false;
        double step = 1e-4;
    };
    // The options keep references to these fields and write through them after this function has
    // returned, so the struct lives on the heap; the copy of the pointer in the returned lambda
    // keeps it alive until the run.
    auto a = std::make_shared<CalibrateArguments>();
    cmd.add_option("CASE", a->case_path, "The case file (TOML)")->required();
    cmd.add_option("--observed", a->observed, "CSV of time, height (header row first)")->required();
    // No delimiter is set, so soil.C,soil.D arrives as one element with its comma still in it;
    // whoever reads o.free has to split it.
    cmd.add_option("--free", a->free, "KEY,KEY,...: the case values to fit, e.g. soil.C,soil.D")->required();
    cmd.add_option("--bound", a->bounds,
                   "KEY=LO:HI: keep a free value within bounds (repeatable; a side may be empty)");
    cmd.add_option("-j,--jobs", a->jobs, "Runs at a time (default: the number of cores)")->check(kPositive);
    cmd.add_option("-o,--output", a->out_dir, "Folder for the results (default: the case name with .calibration)");
    cmd.add_option("--max-iterations", a->iterations, "Iterations of the search at most (default: 50)")
        ->check(kPositive);
    cmd.add_flag("--central", a->central,
                 "Central differences for the derivatives: twice the runs (default: forward)");
    cmd.add_option("--step", a->step,
                   "Finite-difference step: relative for values that keep their sign, else times max(1, |x|) "
                   "(default: 1e-4)")
        ->check(kPositive);
    cmd.footer(
        "Examples:\n"
        "  slurrysim calibrate column.toml --observed heights.csv --free soil.C,soil.D\n"
        "  slurrysim calibrate pond.toml --observed survey.csv --free soil.C,soil.D,soil.Z1 -j 4 \\\n"
        "      --bound soil.D=2:10 -o pond-fit\n"
        "\n"
        "Each evaluation is a full run with the observed times as its output times.\n"
        "Values the case file keeps on one side of zero (C, A1, Z1, B1, ...) are\n"
        "searched as ln|x|. DIR receives calibration.json (values, standard errors,\n"
        "correlation, residuals, failed runs), calibrated.toml (the case with the\n"
        "fitted values), heights.svg (observed against simulated, before and after) and\n"
        "residuals.svg; DIR/runs/ holds the folders of the last runs. A line per\n"
        "iteration goes to stderr.");
    return [a](int&) {
#ifdef SLURRYSIM_HAVE_CERES
        CalibrateOptions o;
        o.case_path = a->case_path, o.observed = a->observed, o.free = a->free, o.bounds = a->bounds;
        o.jobs = a->jobs, o.out_dir = a->out_dir, o.max_iterations = a->iterations, o.central = a->central;
        o.step = a->step;
        return run_calibration(o);
#else
        return without_ceres("calibrate");
#endif
    };
}

}  // namespace slurrysim::app
