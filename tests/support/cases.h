// Case files the command-line tests write: the soil of the examples, in kPa,
// m and day, under the layer, boundaries and times each test needs.
#pragma once

#include <string>

namespace slurrysim::support {

// The units line and the [soil] table of the examples' soil.
inline constexpr const char* kExampleSoil = R"(units = "kPa, m, day"
[soil]
A1 = 7.72
B1 = -0.22
Z1 = 0.022
C = 1e-7
D = 4.65
GS = 2.82
GW = 9.81
ME = 1.5
)";

// A layer of the examples' soil, h0 thick, settling under its own weight (no
// surcharge) over a bottom given by the lines of its [bottom] table, written
// at the output times `outputs` (a TOML array) in steps of at most max_step.
inline std::string settling_case(const std::string& h0, const std::string& bottom, const std::string& outputs,
                                 const std::string& max_step) {
    return std::string(kExampleSoil) + "[layer]\nH0 = " + h0 + "\n[top]\ntype = \"surcharge\"\nLT = 0.0\n[bottom]\n" +
           bottom + "\n[time]\noutputs = " + outputs + "\nmax_step = " + max_step + "\n";
}

}  // namespace slurrysim::support
