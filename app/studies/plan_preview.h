// What `check` tells of a plan's phases before any runs: each phase's
// times, its rate or load, and the nominal height it places.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "case/case.h"

namespace slurrysim::app {

// One phase as placed: its times, what it places or applies, the nominal
// height it places at E0 and the level it reaches with no settlement.
struct PhasePreview {
    PhaseKind kind = PhaseKind::consolidate;
    double from = 0.0, until = 0.0;
    std::string load;     // "1000 m³/day", "evaporation 0.002 m/day"
    double places = 0.0;
    double level = 0.0;
};

// The phases of a plan until the first a volume rate would fill beyond the
// pond's area curve (said in `beyond`, that phase left out).
std::vector<PhasePreview> preview_phases(const Case& c, std::string& beyond);

// The same for `check --json`, as "phases" of "derived": each with kind,
// from, until, load, places and level; `beyond` as preview_phases says it.
nlohmann::json phases_to_json(const Case& c, std::string& beyond);

// A table of the phases of a plan (kind, from, until, rate or volume rate,
// the nominal height each places at E0 and the pond level it reaches, the
// surface as placed before the column settles); "" for a case with none.
std::string describe_phases(const Case& c);

}  // namespace slurrysim::app
