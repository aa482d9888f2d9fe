// slurrysim run: one case into one folder.
#include <memory>

#include "base/messages.h"
#include "cli/case_argument.h"
#include "cli/command.h"
#include "cli/options.h"
#include "run/run_case.h"
#include "studies/plan.h"
#include "run/step_check.h"

namespace slurrysim::app {
namespace {

struct RunArguments {
    std::string case_path;
    RunOptions options;
    bool no_warnings = false;
};

int run(const RunArguments& a, int& on_exception) {
    if (a.case_path == "-" && a.options.out_dir.empty())
        return error(kExitBadInput, "a case from standard input needs its folder: give -o DIR");
    auto c = load_case(a.case_path, !a.no_warnings);
    if (!c) return kExitBadInput;
    on_exception = kExitNotWritten;
    // A case with [[phase]] is a plan: a chain of runs, one per phase.
    return c->phases.empty() ? run_case_checked(*c, a.options) : run_plan_checked(*c, a.options);
}

}  // namespace

CommandRun add_run(CLI::App& cmd) {
    auto a = std::make_shared<RunArguments>();
    cmd.add_option("CASE", a->case_path, "The case file (TOML); - reads it from standard input")->required();
    cmd.add_option("-o,--output", a->options.out_dir,
                   "Folder for the results (default: the case name with .out, in the current directory; "
                   "required when the case comes from standard input)");
    cmd.add_flag("--force", a->options.force,
                 "Run into a folder that is not empty, replacing the files of an earlier run "
                 "(default: refuse)");
    add_run_limits(cmd, a->options);
    cmd.add_flag("-q,--quiet", a->options.quiet, "No progress on stderr (default: progress)");
    cmd.add_flag("-v,--verbose", a->options.verbose,
                 "A progress line per output time even on a terminal, and the files written (default: off)");
    cmd.add_flag("--full-console", a->options.full_console,
                 "Keep the whole console transcript in console.txt (default: its first and last 2 MB)");
    cmd.add_flag("--no-warnings", a->no_warnings, "Do not print the warnings on implausible values");
    cmd.add_flag("--step-check", a->options.step_check,
                 "Run the case again at half its max_step, in a scratch folder that is removed afterwards, "
                 "and tell how much the final height, the settlement and t90 (of a plan: each consolidation "
                 "phase's t90) moved; a warning when one moved by more than 1 % (default: off)");
    cmd.footer(
        "Examples:\n"
        "  slurrysim run pond.toml\n"
        "  slurrysim run pond.toml -o runs/pond-1\n"
        "  slurrysim run pond.toml --force\n"
        "\n"
        "  slurrysim run - -o piped < pond.toml\n"
        "  slurrysim run pond.toml --time-limit 600\n"
        "  slurrysim run pond.toml --step-check\n"
        "\n"
        "The folder receives the library's files (input, vd.out, ts.out, tc.out, ...),\n"
        "console.txt (its console transcript, first and last 2 MB), results.json,\n"
        "timeseries.csv (each output), steps.csv (each accepted step), profiles.csv\n"
        "(stresses and pore pressures at each output) and, for a desiccation run,\n"
        "cracks.csv, and the plots height.svg, height_logtime.svg, profiles.svg (and\n"
        "cracks.svg, volumes.svg). Progress goes to stderr; the one summary line goes\n"
        "to stdout. Ctrl-C (SIGINT) or SIGTERM stops the run after its current step\n"
        "with every file complete (exit status 130, 143).\n"
        "\n"
        "While it runs, the run holds its folder: a second run into it is refused\n"
        "at once (exit status 4), with or without --force.");
    return [a](int& on_exception) { return run(*a, on_exception); };
}

}  // namespace slurrysim::app
