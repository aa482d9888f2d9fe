/*
 * Names the case's enumerated choices and converts between the ways of stating a slurry as placed.
 * The void ratio at zero stress, e0, links them: each given form is turned into e0 and then A1,
 * while placed_state goes back from A1 to the other forms.
 */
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

const char* placed_by_name(PlacedBy p) {
    switch (p) {
        case PlacedBy::A1: return "A1";
        case PlacedBy::e0: return "e0";
        case PlacedBy::solids_content: return "solids_content";
        case PlacedBy::dry_density: return "dry_density";
    }
    return "?";
}

double A1_from_e0(double e0, double B1, double Z1) { return e0 / std::pow(Z1, B1); }
// The inverse of the solids content in placed_state: s = 0.25 with GS = 2.7 gives 2.7 * 0.75 /
// 0.25 = 8.1, and 2.7 / (2.7 + 8.1) is 0.25 again. s must not be 0.
double e0_from_solids_content(double s, double GS) { return GS * (1 - s) / s; }
double e0_from_dry_density(double rho_d, double GS, double GW, double g) { return GS * (GW / g) / rho_d - 1; }

PlacedState placed_state(const Case& c) {
    PlacedState p;
    p.e0 = zero_stress_void_ratio(c.A1, c.B1, c.Z1);
    p.solids_content = c.GS / (c.GS + p.e0);
    p.dry_unit_weight = c.GS * c.GW / (1 + p.e0);
    const double g = c.units.gravity();
    // A gravity of 0 marks units without a density unit; the densities then stay 0 and has_density
    // false.
    if (g > 0) {
        p.has_density = true;
        p.water_density = c.GW / g;
        p.dry_density = c.GS * p.water_density / (1 + p.e0);
    }
    return p;
}

double zero_stress_void_ratio(double A1, double B1, double Z1) { return A1 * std::pow(Z1, B1); }

}  // namespace slurrysim::app
