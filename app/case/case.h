// A simulation case as the user describes it in a case file: soil, layer,
// boundaries, filling stages, desiccation, times and, for a continuation,
// the column to start from.
#pragma once

#include <string>
#include <vector>

#include "case/units.h"

namespace slurrysim::app {

enum class TopType { surcharge, evaporation };
enum class BottomType { impervious, pervious, pressure_head, velocity };

// One filling stage as written in the case file.
struct Stage {
    bool at_once = false;  // { at, height } rather than { begin, end, rate }
    double begin = 0.0;    // the time of placing when at_once
    double end = 0.0;
    double rate = 0.0;     // the height placed when at_once
    int line = 0;
};

// One slot of the stage arrays handed to the library (pauses included).
struct StageSlot {
    double TBF = 0.0;
    double TEF = 0.0;
    double FRH = 0.0;
};

// One phase of a deposition plan: an ordinary call that continues from the
// column the phase before it returned.
enum class PhaseKind { fill, consolidate, dry };

struct Phase {
    PhaseKind kind = PhaseKind::consolidate;
    double until = 0.0;        // the time the phase ends
    bool by_volume = false;    // a fill given as volume_rate over [pond] area
    double rate = 0.0;         // fill: nominal height (at E0) placed per unit time
    double volume_rate = 0.0;  // fill: volume of slurry at E0 placed per unit time
    double evaporation = 0.0;  // dry: the evaporation rate VT at the top
    double surcharge = 0.0;    // consolidate: the load LT on the top
    int line = 0;
};

// A point of a pond's area curve: the area at an elevation above the
// pond's bottom (the bottom of the column).
struct AreaPoint {
    double z = 0.0;
    double area = 0.0;
};

struct ProfilePoint {
    double e = 0.0;  // void ratio
    double z = 0.0;  // elevation
    double sp = -1.0;  // preconsolidation stress (F/L2); below 0 when not given
};

// Which key of [soil] gave the placed state of the slurry; the others follow
// from it (see placed_state).
enum class PlacedBy { A1, e0, solids_content, dry_density };

struct Case {
    std::string file;   // the path the case was read from
    std::string name;   // defaults to the file's stem
    Units units;        // from its label, such as "kPa, m, day"; the numbers are never converted

    // [soil]
    double A1 = 0.0, B1 = 0.0, Z1 = 0.0, C = 0.0, D = 0.0, GS = 0.0, GW = 0.0, ME = 0.0;
    // The key that gave A1 and its value in the case's units.
    PlacedBy placed_by = PlacedBy::A1;
    double placed_value = 0.0;
    // The recompression branch e = ep ((s + Z1) / (sp + Z1))^Br below the
    // preconsolidation stress sp; without Br the single law.
    bool has_Br = false;
    double Br = 0.0;
    // [layer]; in a continuation the highest the column has been
    double H0 = 0.0;

    TopType top = TopType::surcharge;
    double LT = 0.0, VT = 0.0;
    BottomType bottom = BottomType::impervious;
    double HB = 0.0, VB = 0.0;

    std::vector<Stage> stages;   // as written
    std::vector<StageSlot> slots;  // as passed: pauses inserted for the gaps

    bool desiccation = false;
    double A2 = 0.0, B2 = 0.0, a = 0.0, b = 0.0, c = 0.0, d = 0.0, ETA = 0.0;
    double CV = 0.0;

    double start = 0.0;
    std::vector<double> outputs;
    double max_step = 0.0;

    // [initial]: a continuation starts from this column, bottom first
    bool continuation = false;
    std::string from;  // the earlier run's folder, when the column came from it
    std::vector<ProfilePoint> profile;
    bool profile_has_sp = false;  // every point gives its preconsolidation stress
    // A column continued from a dry run is handed on with its cracks closed:
    // the heights of its column as the dry run ended and as handed on.
    bool cracks_closed = false;
    double height_before_closing = 0.0, height_after_closing = 0.0;

    // A deposition plan: the phases in time order; empty for a single call.
    std::vector<Phase> phases;
    std::vector<AreaPoint> pond_area;     // [pond] area, elevations rising
    bool continue_on_early_end = false;   // on_early_end = "continue"
    std::string source;                   // the case file's text, as the run keeps it and a plan writes its phases' cases
};

const char* phase_kind_name(PhaseKind k);
const char* placed_by_name(PlacedBy p);  // "A1", "e0", "solids_content", "dry_density"

// The slurry as placed, at zero effective stress.
struct PlacedState {
    double e0 = 0.0;              // E0 = A1 Z1^B1
    double solids_content = 0.0;  // solids mass over total mass, GS / (GS + e0)
    double dry_unit_weight = 0.0; // GS GW / (1 + e0)
    bool has_density = false;     // the units have a density unit
    double dry_density = 0.0;     // GS rho_w / (1 + e0), rho_w = GW / g, in Units::density()
    double water_density = 0.0;   // rho_w
};
PlacedState placed_state(const Case& c);

// A1 from each form of the placed state, each by one expression in double
// precision: from e0, A1 = e0 / Z1^B1; from a solids content s, e0 = GS (1 - s) / s
// first; from a dry density, e0 = GS rho_w / rho_d - 1 first, rho_w = GW / g.
double A1_from_e0(double e0, double B1, double Z1);
double e0_from_solids_content(double s, double GS);
double e0_from_dry_density(double rho_d, double GS, double GW, double g);

const char* top_name(TopType t);
const char* bottom_name(BottomType b);

// Void ratio at zero effective stress of the soil of a case.
double zero_stress_void_ratio(double A1, double B1, double Z1);

}  // namespace slurrysim::app
