// `slurrysim fit`: the constants of the compression law e = A1 (s' + Z1)^B1
// and of the permeability law k = C e^D from laboratory data, by least
// squares, with approximate standard errors, a [soil] table to paste into a
// case file, fit.json and a plot of the data against the fitted curves.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fitting/lab_data.h"

namespace slurrysim::app {

struct CompressionFit {
    std::string file;
    std::vector<DataPoint> data;  // x: effective stress, y: void ratio
    bool on_log_e = false;        // residuals of ln e rather than of e
    bool e0_fixed = false;        // A1 Z1^B1 held at the given E0
    double A1 = 0.0, B1 = 0.0, Z1 = 0.0, E0 = 0.0;
    // NaN where they cannot be estimated (as many points as constants).
    double se_A1 = 0.0, se_B1 = 0.0, se_Z1 = 0.0;
    double correlation[3][3] = {};  // of A1, B1, Z1
    int free_constants = 3;
    double rms = 0.0;             // of the void-ratio deviations
    double largest = 0.0;         // the largest deviation, observed minus fitted
    int largest_line = 0;
    int iterations = 0;
    std::string note;             // why the standard errors are missing, say
};

struct PermeabilityFit {
    std::string file;
    std::vector<DataPoint> data;  // x: void ratio, y: hydraulic conductivity
    double C = 0.0, D = 0.0;
    double se_C = 0.0, se_D = 0.0, se_lnC = 0.0, correlation_CD = 0.0;
    double rms = 0.0;             // of the ln k deviations
    double largest = 0.0;
    int largest_line = 0;
    std::string note;
};

// Checks the points (enough of them, positive stresses and void ratios, a
// void ratio that falls as the stress rises, below E0 when it is given) and
// fits them. On bad data returns nothing, with every reason in `errors`
// ("lab.csv:7: ...").
std::optional<CompressionFit> fit_compression(const std::vector<DataPoint>& data, const std::string& file,
                                              std::optional<double> e0, bool on_log_e,
                                              std::vector<std::string>& errors);
// ln k against ln e, a straight line: ln C and D.
std::optional<PermeabilityFit> fit_permeability(const std::vector<DataPoint>& data, const std::string& file,
                                                std::vector<std::string>& errors);

// fit.json, the [soil] table with its comments, the plot of both fits.
nlohmann::json fit_to_json(const CompressionFit& c, const PermeabilityFit* k, const std::string& units);
std::string soil_table(const CompressionFit& c, const PermeabilityFit* k, const std::string& units);
std::string fit_plot(const CompressionFit& c, const PermeabilityFit* k, const std::string& units);

struct FitOptions {
    std::string compression, permeability;  // CSV files; permeability optional
    std::optional<double> e0;
    bool on_log_e = false;
    std::string units;  // "kPa, m, day": labels only
    std::string out_dir = "fit";
};

// The command: reads, fits, prints the constants, writes DIR/soil.toml,
// DIR/fit.json and DIR/fit.svg. Returns the exit status.
int run_fit(const FitOptions& options);

}  // namespace slurrysim::app
