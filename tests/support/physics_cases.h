// Whole runs for the physical checks: a case is built from the soil of the
// reference runs, run in a child process in a scratch folder, and what it
// left behind (the written-back arguments, the console, "ts.out") is read
// back as numbers.
#pragma once

#include <array>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace slurrysim::physics {

// Soil of the reference runs (kPa, m, day).
struct Soil {
    static constexpr double A1 = 7.72, B1 = -0.22, Z1 = 0.022, C = 1e-7, D = 4.65;
    static constexpr double GS = 2.82, GW = 9.81;
};

// Void ratio and permeability at zero effective stress.
double soil_E0();
double soil_K0();

// The arguments of a fresh run of height H0 with this soil, no desiccation,
// no filling, a drained top without surcharge and an impervious bottom.
nlohmann::json fresh_case(double H0);

struct Run {
    std::string error;               // why the run gave nothing to read, else ""
    nlohmann::json args;             // "args.json": the written-back arguments
    std::string console;             // everything the run wrote to standard output
    std::vector<std::array<double, 6>> ts;  // the time-series lines of "ts.out"

    // A written-back array as doubles (empty when absent).
    std::vector<double> array(const char* name) const;
};

// Runs the case (name, args) in a fresh scratch folder and reads back what it
// wrote. The folder is removed afterwards unless SLURRYSIM_KEEP_RUNS is set.
Run run(const std::string& name, const nlohmann::json& args);

// The number after the first occurrence of label on the console, or NaN.
double console_number(const std::string& console, const std::string& label);

// Solids height of a column, sum over the elements of height / (1 + e) with
// e the mean of the two nodes' void ratios (VOID is relative to E0).
double column_solids(const std::vector<double>& VOID, const std::vector<double>& ELEV, double E0);

}  // namespace slurrysim::physics
