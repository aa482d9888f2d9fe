// `slurrysim calibrate`: back-analysis of observed heights (a settling
// column, a survey of a pond). Chosen numeric values of a case are fitted
// so that the simulated heights at the observed times match the observed
// ones in the least-squares sense. Every evaluation is a full run in a
// child process of its own (the run state is process-wide), several at a
// time for the finite-difference derivatives.
#pragma once

#include <string>
#include <vector>

namespace slurrysim::app {

struct CalibrateOptions {
    std::string case_path;
    std::string observed;             // CSV: time, height
    std::vector<std::string> free;    // case keys: "soil.C", "soil.D", "filling.stage.2.rate"
    std::vector<std::string> bounds;  // "KEY=LO:HI", either side may be empty
    int jobs = 0;                     // runs at a time; 0: the number of cores
    std::string out_dir;              // empty: NAME.calibration
    int max_iterations = 50;
    bool central = false;             // central rather than forward differences
    double step = 1e-4;               // finite-difference step in the working variables
};

// Returns the exit status: 0 a calibration was made (see its termination
// for how well it converged), 2 bad input, 3 the run at the start values
// fails, 4 results could not be written.
int run_calibration(const CalibrateOptions& options);

}  // namespace slurrysim::app
