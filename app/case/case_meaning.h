// What a case means, in an engineer's terms: the slurry as placed, its
// permeability and coefficient of consolidation, the column it settles to
// and roughly how fast, and the filling steps; `slurrysim check` prints it.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "case/case.h"

namespace slurrysim::app {

struct StageSteps {
    bool at_once = false;
    double begin = 0.0, end = 0.0, rate = 0.0;
    double height = 0.0;  // nominal height placed: rate times duration, or the height at once
    double step = 0.0;    // the longest filling step: a twentieth of the stage, at most max_step
    long long steps = 0;  // at least this many steps: the duration over the longest step
};

struct CaseMeaning {
    PlacedState placed;
    double K0 = 0.0;  // the permeability at E0, C E0^D
    double cv0 = 0.0; // the coefficient of consolidation at E0, K0 (1 + E0) Z1 / (GW (-B1) E0)
    std::optional<double> K0_si, cv0_si;  // m/s and m²/s, when the units are in the table
    double placed_height = 0.0;  // the nominal height the column will hold, H0 and every stage
    // The steady-state height from the library's ssc, with the settlement
    // from the placed height to it; `no_steady` says why there is none.
    std::optional<double> steady_height;
    std::string no_steady;
    // The small-strain estimate of the time to 90 % consolidation,
    // T90 Hdr² / cv0 with T90 = 0.848.
    std::optional<double> t90;
    double drainage_length = 0.0;
    bool two_way = false;
    std::vector<StageSteps> stages;
    std::vector<std::string> warnings;
    // A plan's phases before any runs (studies/plan_preview.h), as check
    // prints them and as check --json gives them; empty and null for a case
    // without phases.
    std::string phase_table;
    nlohmann::json phases, phases_beyond;
    // What a continuation's earlier run handed on (output/results_output.h:
    // handed_on_json); null for any other case.
    nlohmann::json handed_on;
};

constexpr double kT90 = 0.848;

// Everything but the steady state, which the library's task gives (with
// `nominal_height`, the height the column will hold as its set-up sums it;
// studies/check_report.h: meaning_of).
CaseMeaning case_meaning(const Case& c, double nominal_height);

// The slurry as placed, as the run used it: the key of [soil] that gave it
// and its value, A1, e0, the solids content, the dry unit weight and, when
// the units have one, the dry density with the density of water (GW / g).
nlohmann::json placed_to_json(const Case& c);

// The lines `slurrysim check` prints for a valid case.
std::string describe_meaning(const Case& c, const CaseMeaning& m);

// The same for `check --json`, as "derived".
nlohmann::json meaning_to_json(const Case& c, const CaseMeaning& m);

}  // namespace slurrysim::app
