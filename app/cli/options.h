// What more than one command shares: options, and the message of a command
// this build left out.
#pragma once

#include <CLI/CLI.hpp>

namespace slurrysim::app {

// A count or a limit that must be greater than 0. CLI11's own check names
// its range up to the largest double written out in full.
extern const CLI::Validator kPositive;

// The options that stop each run early, with its files complete: run and
// sweep take them into their `max_steps` and `time_limit`.
template <class Options>
void add_run_limits(CLI::App& command, Options& o) {
    command
        .add_option("--max-steps", o.max_steps,
                    "Stop each run after this many accepted time steps, with its files complete "
                    "(default: no limit)")
        ->check(kPositive);
    command
        .add_option("--time-limit", o.time_limit,
                    "Stop each run after this many seconds of wall time, with its files complete "
                    "(default: no limit)")
        ->check(kPositive);
}

// A command that needs Ceres Solver in a build without it: says so, and
// returns the exit status of a bad usage.
int without_ceres(const char* command);

}  // namespace slurrysim::app
