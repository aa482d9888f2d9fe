// `slurrysim fit`: the constants of the compression law e = A1 (s' + Z1)^B1,
// of the permeability law k = C e^D, of the 3-D shrinkage law e = A2 s^B2
// and of the cracking function 1 / (b s + a)^c + 1 / d from laboratory data,
// by least squares, with approximate standard errors, [soil] and
// [desiccation] tables to paste into a case file, fit.json and a plot of the
// data against the fitted curves.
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

// The 3-D shrinkage law of a drying sample: its void ratio against the
// suction (or effective stress) on the drying branch.
struct ShrinkageFit {
    std::string file;
    std::vector<DataPoint> data;  // x: suction or effective stress, y: void ratio
    bool on_log_e = false;
    double A2 = 0.0, B2 = 0.0;
    double se[2] = {};              // of A2, B2; NaN where they cannot be estimated
    double correlation[2][2] = {};
    double rms = 0.0, largest = 0.0;  // of the void-ratio deviations
    int largest_line = 0;
    int iterations = 0;
    std::string note;
};

// The cracking function: the void ratio at which the soil starts to crack
// against the total vertical stress it carries there.
struct CrackingFit {
    static constexpr const char* names[4] = {"a", "b", "c", "d"};
    std::string file;
    std::vector<DataPoint> data;  // x: total vertical stress, y: void ratio at the start of cracking
    bool on_log_e = false;
    double value[4] = {};           // a, b, c, d
    double se[4] = {};
    double correlation[4][4] = {};
    // The cracking void ratio at zero stress, 1/a^c + 1/d, which the data
    // fix far better than any of the four alone.
    double at_zero = 0.0, se_at_zero = 0.0;
    double rms = 0.0, largest = 0.0;
    int largest_line = 0;
    int iterations = 0;
    std::string note;
    double a() const { return value[0]; }
    double b() const { return value[1]; }
    double c() const { return value[2]; }
    double d() const { return value[3]; }
};

// A constant to ten significant digits, as the tables of soil.toml write
// it: far inside any standard error.
double ten_digits(double x);

// The void ratio of each law as the run evaluates it.
double shrinkage_void_ratio(double A2, double B2, double s);
double cracking_void_ratio(double a, double b, double c, double d, double total_stress);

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

// Checks the points (enough of them, positive stresses and void ratios, at
// most E0 when it is given) and fits e = A2 s^B2 with B2 < 0; bad data and a
// fit that does not converge are refused with their reasons in `errors`.
std::optional<ShrinkageFit> fit_shrinkage(const std::vector<DataPoint>& data, const std::string& file,
                                          std::optional<double> e0, bool on_log_e,
                                          std::vector<std::string>& errors);
// The same for 1 / (b s + a)^c + 1 / d with a, b, c, d > 0: a cracking void
// ratio that falls with the total stress from 1/a^c + 1/d towards 1/d.
std::optional<CrackingFit> fit_cracking(const std::vector<DataPoint>& data, const std::string& file,
                                        std::optional<double> e0, bool on_log_e,
                                        std::vector<std::string>& errors);

// The fits of one command, each present when its data were given.
struct Fits {
    std::optional<CompressionFit> compression;
    std::optional<PermeabilityFit> permeability;
    std::optional<ShrinkageFit> shrinkage;
    std::optional<CrackingFit> cracking;
};

// fit.json, the [soil] and [desiccation] tables with their comments, the
// plot of every fit.
nlohmann::json fit_to_json(const Fits& f, const std::string& units);
std::string soil_table(const Fits& f, const std::string& units);
std::string fit_plot(const Fits& f, const std::string& units);

struct FitOptions {
    // CSV files; at least one of them.
    std::string compression, permeability, shrinkage, cracking;
    std::optional<double> e0;
    bool on_log_e = false;
    std::string units;  // "kPa, m, day": labels only
    std::string out_dir = "fit";
};

// The command: reads, fits, prints the constants, writes DIR/soil.toml,
// DIR/fit.json and DIR/fit.svg. Returns the exit status.
int run_fit(const FitOptions& options);

}  // namespace slurrysim::app
