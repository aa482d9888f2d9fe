/*
 * Works out the height a column reaches at its steady state, or a sentence saying why there is
 * none. library_steady_height makes the library call, one at a time in the process.
 * continuation_steady_height turns away cases without a steady state, asks the library, and
 * integrates the height anew when the case has Br and preconsolidation stresses.
 * steady_state_height computes nothing: it takes an answer obtained earlier and returns its height
 * or a reason.
 */
#include "call/steady_height.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "call/arguments.h"
#include "slurrysim/velmor.h"

namespace slurrysim::app {
namespace {

// Strips blanks, but no other white space, from both ends; an empty or all-blank text gives "".
std::string trimmed(const char* text) {
    std::string s(text);
    const auto b = s.find_first_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace

SteadyHeight library_steady_height(const Case& c) {
    // The library takes one call at a time in a process: this one's threads
    // wait for their turn rather than be refused.
    static std::mutex turn;
    auto args = std::make_unique<Arguments>();
    to_arguments(c, *args);
    velmor_steady out{};
    int rc;
    {
        const std::lock_guard<std::mutex> hold(turn);
        rc = velmor_steady_height(VELMOR_ARGUMENTS_OF(args.get()), &out);
    }
    SteadyHeight s;
    s.nominal_height = out.nominal_height;
    // A normal return without a steady state, and any other code not named here, leave found false
    // and why_not empty; the callers below put in words of their own for that.
    if (rc == VELMOR_OK && out.found == 1) {
        s.found = true;
        s.height = out.height;
    } else if (rc == VELMOR_FATAL) {
        s.why_not = "the library stops the run: " + trimmed(out.message);
    } else if (rc == VELMOR_BUSY) {
        s.why_not = "it could not be computed: another call of the library is running in this process";
    }
    return s;
}

namespace {

// The steady state of a column that remembers: each node at the stress of
// the column's weight above it settles on the branch its preconsolidation
// stress gives, the recompression branch where the stress stays below it.
// The given points' stresses are taken at their nominal coordinates; the
// stages' fresh material above them has carried nothing.
SteadyHeight with_recompression(const Case& c, SteadyHeight out) {
    if (c.bottom == BottomType::velocity || c.bottom == BottomType::pressure_head) {
        out.found = false;
        out.why_not = "the steady state of a column with the recompression branch is not computed for a bottom with "
                      "seepage";
        return out;
    }
    const double E0 = zero_stress_void_ratio(c.A1, c.B1, c.Z1), HTOT = out.nominal_height;
    const double LT = c.top == TopType::surcharge ? c.LT : 0.0;
    const std::size_t nd = c.profile.size();
    std::vector<double> nominal(nd, 0.0);
    // Each interval keeps its solids while its void ratio is taken to E0: with E0 = 3, an interval
    // of height 1 at a mean void ratio of 1 becomes 1 / 2 * 4 = 2.
    for (std::size_t j = 1; j < nd; ++j)
        nominal[j] = nominal[j - 1] + ((c.profile[j].z - c.profile[j - 1].z) /
                                       ((c.profile[j].e + c.profile[j - 1].e) * 0.5 + 1)) * (E0 + 1);
    auto sp_at = [&](double x) {
        // Zero stress here keeps fresh material off the recompression branch; the small tolerance
        // lets rounding leave the top given point inside.
        if (x > nominal.back() * (1 + 1e-12)) return 0.0;
        std::size_t j = 1;
        while (j < nd - 1 && nominal[j] < x) ++j;
        // Two points at one coordinate give no span to divide by, so the upper point's stress is
        // taken.
        const double span = nominal[j] - nominal[j - 1];
        const double t = span > 0 ? std::min(1.0, std::max(0.0, (x - nominal[j - 1]) / span)) : 1.0;
        return c.profile[j - 1].sp + t * (c.profile[j].sp - c.profile[j - 1].sp);
    };
    constexpr int kNodes = 501;
    const double dzh = HTOT / (kNodes - 1);
    const double gamma = (c.GS - 1) * c.GW / (E0 + 1);  // weight per nominal height
    double height = 0.0, below = 0.0;
    for (int i = 0; i < kNodes; ++i) {
        const double x = dzh * i;
        const double s = LT + gamma * (HTOT - x);
        const double sp = sp_at(x);
        double e = c.A1 * std::pow(s + c.Z1, c.B1);
        if (s < sp) {
            // ep is the void ratio at sp on the single law. At s = sp the powers combine to (sp +
            // Z1)^B1, so the two branches meet without a jump.
            const double ep = c.A1 * std::pow(sp + c.Z1, c.B1);
            e = c.A1 * std::pow(ep / c.A1, 1 - c.Br / c.B1) * std::pow(s + c.Z1, c.Br);
        }
        // Trapezoid rule, with nominal height turned into real height: void ratios 3 and 1 at E0 =
        // 3 give (2 + 1) / 4 = 0.75 of dzh.
        if (i > 0) height += ((below + e) * 0.5 + 1) * dzh / (E0 + 1);
        below = e;
    }
    out.height = c.profile.front().z + height;
    return out;
}

}  // namespace

SteadyHeight continuation_steady_height(const Case& c) {
    SteadyHeight out;
    if (c.desiccation || c.top == TopType::evaporation) {
        out.why_not = "evaporation at the top: the column has no steady state";
        return out;
    }
    if (c.profile.size() < 2 || c.profile.size() > VELMOR_NODE_CAPACITY) {
        out.why_not = "the given column has too few points for a steady state";
        return out;
    }
    out = library_steady_height(c);
    if (!out.found && out.why_not.empty()) out.why_not = "no steady state was found for the given column";
    if (out.found && c.has_Br && c.profile_has_sp) return with_recompression(c, out);
    return out;
}

// The case is tested before the answer, so a height found for a continuation is still not returned
// here. `why` is written only when nothing is returned.
std::optional<double> steady_state_height(const Case& c, const SteadyHeight& s, std::string& why) {
    if (!c.phases.empty()) {
        why = "a deposition plan runs each phase on its own; each run shows its own";
        return std::nullopt;
    }
    if (c.continuation) {
        why = "the library computes none for a continuation";
        return std::nullopt;
    }
    if (c.desiccation) {
        why = "the library computes none for a desiccating column";
        return std::nullopt;
    }
    if (c.top == TopType::evaporation) {
        why = "the library computes none under evaporation at the top";
        return std::nullopt;
    }
    if (s.found) return s.height;
    why = s.why_not.empty() ? "the library found none" : s.why_not;
    return std::nullopt;
}

}  // namespace slurrysim::app
