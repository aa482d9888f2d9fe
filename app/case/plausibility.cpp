#include "case/plausibility.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/number_text.h"

namespace slurrysim::app {
namespace {

std::string num(double x) { return significant(x, 4); }

// The unit weight of water in a stress unit per length unit, 0 when the
// pair is not one that is checked.
double water_unit_weight(const Units& u) {
    if (u.unit_weight() == "kN/m³") return 9.81;
    if (u.unit_weight() == "lbf/ft³") return 62.4;
    return 0.0;
}

}  // namespace

std::vector<std::string> plausibility_warnings(const Case& c) {
    std::vector<std::string> w;
    if (!(c.GS >= 1.0 && c.GS <= 5.0))
        w.push_back("soil.GS = " + num(c.GS) +
                    " is outside 1.0 to 5.0: GS is the specific gravity of the solids (about 2.65), "
                    "not a unit weight or a density");
    const Units& u = c.units;
    if (u.named()) {
        const double gw = water_unit_weight(u);
        if (gw > 0 && !(c.GW >= 0.9 * gw && c.GW <= 1.1 * gw))
            w.push_back("soil.GW = " + num(c.GW) + " is far from the unit weight of water in " + u.unit_weight() +
                        " (" + num(gw) + ")");
        const double m = metres_per(u.length), s = seconds_per(u.time);
        const double E0 = zero_stress_void_ratio(c.A1, c.B1, c.Z1);
        const double K0 = c.C * std::pow(E0, c.D);
        if (m > 0 && s > 0) {
            const double lo = 1e-12 * s / m, hi = 1e-2 * s / m;
            if (!(K0 >= lo && K0 <= hi))
                w.push_back("the permeability at zero effective stress C E0^D = " + num(K0) + " " + u.velocity() +
                            " is outside 1e-12 to 1e-2 m/s (" + num(lo) + " to " + num(hi) + " " + u.velocity() +
                            "): is C in the units of the case?");
        }
    }
    if (c.desiccation) {
        const double E0 = zero_stress_void_ratio(c.A1, c.B1, c.Z1);
        // The cracking function at zero total stress.
        const double e_crack = 1 / std::pow(c.a, c.c) + 1 / c.d;
        if (e_crack > E0)
            w.push_back("the cracking void ratio at zero stress 1/a^c + 1/d = " + num(e_crack) +
                        " is above E0 = " + num(E0) +
                        ": the whole layer cracks at the first step; raise a or d");
        // Water reaches a drying surface no faster than the top lets it
        // through: at its cracking void ratio under a unit gradient, about.
        const double e_top = std::min(e_crack, E0);
        const double k_top = c.C * std::pow(e_top, c.D);
        if (c.top == TopType::evaporation && e_top > 0 && std::fabs(c.VT) > k_top)
            w.push_back("top.VT = " + num(c.VT) + " " + u.velocity() +
                        " is beyond what the layer can deliver: the permeability of the top at its cracking "
                        "void ratio " + num(e_top) + " under a unit gradient is C e^D = " + num(k_top) + " " +
                        u.velocity() + ", so the top dries out at once");
    }
    if (c.top == TopType::evaporation && u.named()) {
        // Evaporation from open water or wet soil is a few mm a day; a rate
        // far beyond that is most likely in another unit than the case's.
        const double m = metres_per(u.length), s = seconds_per(u.time);
        const double mm_per_day = std::fabs(c.VT) * m / s * 86400.0 * 1000.0;
        constexpr double kMostMmPerDay = 50.0;
        if (m > 0 && s > 0 && mm_per_day > kMostMmPerDay)
            w.push_back("top.VT = " + num(c.VT) + " " + u.velocity() + " is " + num(mm_per_day) +
                        " mm/day, where evaporation rates are up to about 10 mm/day (" +
                        num(10.0 / 1000.0 / 86400.0 * s / m) + " " + u.velocity() + "): is VT in the units of the case?");
    }
    return w;
}

}  // namespace slurrysim::app
