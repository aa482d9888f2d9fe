// `slurrysim sweep`: one case run for every combination of a few parameter
// values, each in its own folder, several at a time in child processes (the
// library keeps one run's state per process), with a summary.csv of how
// each combination ended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "studies/sampling.h"

namespace slurrysim::app {

struct SweepParameter {
    std::string key;                  // a TOML path: "soil.C", "top.LT", "filling.stage.2.rate"
    std::vector<std::string> values;  // as written: "1e-7", "pervious"
};

struct SweepOptions {
    std::string case_path;
    std::vector<SweepParameter> parameters;
    int jobs = 0;         // 0: the number of cores
    std::string out_dir;  // empty: NAME.sweep in the current directory
    SamplingPlan sampling;  // keys given: a sampled sweep in place of combinations
    bool prepare = false;   // write the case folders and their case.toml, run nothing
    bool collect = false;   // run nothing: read the results the folders hold
    bool force = false;   // run into a folder that is not empty, replacing an earlier sweep
    bool warnings = true; // print the warnings on implausible values (once per case)
    bool quiet = false;   // no progress line as each run ends
    int64_t max_steps = 0;     // passed to every run
    double time_limit = 0.0;   // passed to every run
};

// "soil.C=1e-7,2e-7" as a parameter; false with `why` when it is not one.
bool parse_sweep_parameter(const std::string& text, SweepParameter& p, std::string& why);

// Checks every combination, then runs them; returns the exit status: 0 when
// every run ended normally, 3 when one ended in a fatal stop, 4 when one
// could not write its results, 2 for bad input (nothing is run then), 128
// plus the signal's number when SIGINT or SIGTERM stopped the sweep (the
// running cases are stopped cleanly, the others never start).
int run_sweep(const SweepOptions& options);

}  // namespace slurrysim::app
