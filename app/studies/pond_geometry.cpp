// The pond's area curve, its volumes and the cut of a volume-rate phase.
#include "studies/pond_geometry.h"

#include <algorithm>
#include <cmath>

#include "base/number_text.h"
#include "slurrysim/velmor.h"

namespace slurrysim::app {
namespace {

// The area may change by this fraction of a stage's smaller area across
// one filling stage of a volume-rate phase.
constexpr double kAreaChange = 0.01;

std::string num(double x) { return significant(x, 6); }

}  // namespace

double pond_area_at(const std::vector<AreaPoint>& curve, double z) {
    if (curve.size() == 1 || z <= curve.front().z) return curve.front().area;
    if (z >= curve.back().z) return curve.back().area;
    std::size_t k = 1;
    while (curve[k].z < z) ++k;
    const AreaPoint &a = curve[k - 1], &b = curve[k];
    return a.area + (b.area - a.area) * ((z - a.z) / (b.z - a.z));
}

double pond_volume(const std::vector<AreaPoint>& curve, double lo, double hi) {
    // Exact for an area linear between the points: the trapezoid of each piece.
    std::vector<double> cuts = {lo};
    for (const AreaPoint& p : curve)
        if (p.z > lo && p.z < hi) cuts.push_back(p.z);
    cuts.push_back(hi);
    double v = 0.0;
    for (std::size_t k = 1; k < cuts.size(); ++k)
        v += 0.5 * (pond_area_at(curve, cuts[k - 1]) + pond_area_at(curve, cuts[k])) * (cuts[k] - cuts[k - 1]);
    return v;
}

VolumeCut cut_volume_phase(const std::vector<AreaPoint>& curve, double volume_rate, double start, double until,
                           double top, const std::string& length_unit) {
    VolumeCut c;
    c.level_start = top;
    c.target = volume_rate * (until - start);
    // The nominal height that holds the pumped volume: the volume grows
    // with the height, so bisection finds it to the last bit.
    double lo = 0.0, hi = c.target / std::min_element(curve.begin(), curve.end(), [](auto& x, auto& y) {
                                         return x.area < y.area;
                                     })->area;
    for (int k = 0; k < 200 && hi > lo; ++k) {
        const double mid = 0.5 * (lo + hi);
        if (mid <= lo || mid >= hi) break;
        (pond_volume(curve, top, top + mid) < c.target ? lo : hi) = mid;
    }
    const double H = hi;
    c.level_end = top + H;
    if (curve.size() > 1 && (top < curve.front().z || c.level_end > curve.back().z)) {
        const std::string& L = length_unit;
        c.why = "its level would run from " + num(top) + L + " to " + num(c.level_end) + L +
                ", beyond [pond] area, which gives the area from " + num(curve.front().z) + L + " to " +
                num(curve.back().z) + L;
        return c;
    }
    // Stages of equal height, as many as keep the change of the area across
    // one under kAreaChange of its smaller area.
    double steepest = 0.0, smallest = INFINITY;
    for (std::size_t k = 1; k < curve.size(); ++k) {
        const AreaPoint &a = curve[k - 1], &b = curve[k];
        if (b.z <= top || a.z >= c.level_end) continue;
        steepest = std::max(steepest, std::abs(b.area - a.area) / (b.z - a.z));
    }
    for (double z : {top, c.level_end}) smallest = std::min(smallest, pond_area_at(curve, z));
    for (const AreaPoint& p : curve)
        if (p.z > top && p.z < c.level_end) smallest = std::min(smallest, p.area);
    std::size_t n = steepest == 0.0 ? 1 : static_cast<std::size_t>(std::ceil(steepest * H / (kAreaChange * smallest)));
    n = std::clamp<std::size_t>(n, 1, VELMOR_STAGE_CAPACITY);
    double t_prev = start, h_prev = 0.0;
    for (std::size_t k = 1; k <= n; ++k) {
        const double h = k == n ? H : H * static_cast<double>(k) / static_cast<double>(n);
        const double t = k == n ? until : start + pond_volume(curve, top, top + h) / volume_rate;
        const double a0 = pond_area_at(curve, top + h_prev), a1 = pond_area_at(curve, top + h);
        // Over a constant area the height rate is the volume rate over it.
        const double rate = n == 1 && steepest == 0.0 ? volume_rate / a0 : (h - h_prev) / (t - t_prev);
        c.stages.push_back({t_prev, t, rate});
        c.largest_area_change = std::max(c.largest_area_change, std::abs(a1 - a0) / std::min(a0, a1));
        t_prev = t, h_prev = h;
    }
    // What the stages place, and how far from the pumped volume it strays
    // within a stage (most in its middle for an area linear across it).
    double placed = 0.0;
    for (const PlanStage& s : c.stages) {
        const double h_mid = placed + s.rate * (0.5 * (s.end - s.begin));
        const double dev = pond_volume(curve, top, top + h_mid) - volume_rate * (0.5 * (s.begin + s.end) - start);
        c.largest_deviation = std::max(c.largest_deviation, std::abs(dev) / c.target);
        placed += s.rate * (s.end - s.begin);
    }
    c.placed = pond_volume(curve, top, top + placed);
    return c;
}

}  // namespace slurrysim::app
