// The read-out of a calibration: what it was given and what its search
// found, written as calibration.json, calibrated.toml (the case file with
// the calibrated values where the values were written), the charts of the
// heights and the residuals, and told on the console.
#pragma once

#include <toml++/toml.h>

#include <filesystem>
#include <string>
#include <vector>

#include "case/case.h"
#include "fitting/calibrate.h"
#include "fitting/calibration_runs.h"
#include "fitting/lab_data.h"

namespace slurrysim::app {

// The files calibrate writes in its folder, and nothing else there is its own.
inline const char* const kCalibrationFiles[] = {"calibration.json", "calibrated.toml", "heights.svg", "residuals.svg"};

// What calibrate is given, read and checked before anything runs.
struct Setup {
    std::string text;               // the case file, without a byte-order mark
    Case c0;                        // the case as given
    toml::table base;               // the case with the observed times as its outputs
    std::vector<DataPoint> observed;
    std::vector<std::string> keys;  // the free values as named, in order
    std::vector<Free> free;
};

// What the search found.
struct Outcome {
    std::vector<double> w;                    // the working variables at the end
    Evaluation start, best;                   // the runs at the case's values and at the end
    std::vector<double> r_start, r_best;      // their residuals
    std::vector<double> values, se;           // the calibrated values and their standard errors
    std::vector<std::vector<double>> corr;    // their correlations
    std::string se_note;                      // why there are no standard errors
    std::size_t iterations = 0;
    std::string termination;
    bool converged = false;
    double wall = 0.0;                        // seconds since the command began
};

// kExitNotWritten, with the message that results could not be written
// and why.
int calibration_not_written(const std::string& why);

// The results of the calibration written into `dir` and told; the exit
// status (kExitOk, or kExitNotWritten with its message given). `L` follows
// a length: " m".
int write_calibration(const CalibrateOptions& o, const Setup& s, const Evaluator& ev, const Outcome& out,
                      const std::string& L, const std::filesystem::path& dir);

}  // namespace slurrysim::app
