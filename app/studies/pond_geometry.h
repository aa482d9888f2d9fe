// The pond of a deposition plan: its area over elevation, the volume
// between two elevations, and the cut of a fill phase given as a volume
// rate into filling stages of equal nominal height.
#pragma once

#include <string>
#include <vector>

#include "case/case.h"

namespace slurrysim::app {

// One filling stage of a phase's call: from `begin` to `end` at `rate`.
struct PlanStage {
    double begin = 0.0, end = 0.0, rate = 0.0;
};

// How a volume-rate phase is cut into stages and how closely the nominal
// height it places holds the pumped volume.
struct VolumeCut {
    std::vector<PlanStage> stages;
    double level_start = 0.0, level_end = 0.0;  // the nominal surface: its top at the start plus the height placed
    double target = 0.0;          // volume_rate times the duration
    double placed = 0.0;          // the volume under the nominal height the stages place
    double largest_area_change = 0.0;  // across one stage, relative to its smaller area
    double largest_deviation = 0.0;    // within a stage, relative to the target
    std::string why;              // when the phase cannot be cut
};

// Area of the pond at elevation z, linear between the points of the curve
// (a curve of one point is a constant area).
double pond_area_at(const std::vector<AreaPoint>& curve, double z);
// Volume of the pond between the elevations lo and hi (lo <= hi).
double pond_volume(const std::vector<AreaPoint>& curve, double lo, double hi);

// The stages of a fill phase given as `volume_rate` from `start` to `until`
// with the column's top at `top`: stages of equal nominal height, as many
// as keep the area's change across one under 1 % (at most the library's
// stage capacity), each placing the volume pumped during it. A constant
// area gives one stage at volume_rate / area.
VolumeCut cut_volume_phase(const std::vector<AreaPoint>& curve, double volume_rate, double start, double until,
                           double top, const std::string& length_unit = "");

}  // namespace slurrysim::app
