#include "case/case.h"

#include <cmath>

namespace slurrysim::app {

const char* top_name(TopType t) { return t == TopType::surcharge ? "surcharge" : "evaporation"; }

const char* bottom_name(BottomType b) {
    switch (b) {
        case BottomType::impervious: return "impervious";
        case BottomType::pervious: return "pervious";
        case BottomType::pressure_head: return "pressure-head";
        case BottomType::velocity: return "velocity";
    }
    return "?";
}

double zero_stress_void_ratio(double A1, double B1, double Z1) { return A1 * std::pow(Z1, B1); }

std::vector<std::string> split_units(const std::string& units) {
    std::vector<std::string> parts;
    std::string cur;
    auto push = [&] {
        const auto b = cur.find_first_not_of(" \t");
        const auto e = cur.find_last_not_of(" \t");
        parts.push_back(b == std::string::npos ? "" : cur.substr(b, e - b + 1));
        cur.clear();
    };
    for (char ch : units) {
        if (ch == ',') push();
        else cur += ch;
    }
    push();
    return parts;
}

}  // namespace slurrysim::app
