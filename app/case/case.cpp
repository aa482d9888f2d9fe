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

const char* phase_kind_name(PhaseKind k) {
    switch (k) {
        case PhaseKind::fill: return "fill";
        case PhaseKind::consolidate: return "consolidate";
        case PhaseKind::dry: return "dry";
    }
    return "?";
}

double zero_stress_void_ratio(double A1, double B1, double Z1) { return A1 * std::pow(Z1, B1); }

}  // namespace slurrysim::app
