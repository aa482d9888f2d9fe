/*
 * Turns a valid case into the figures an engineer would look at, then writes them either as
 * aligned text or as JSON. case_meaning() computes them, but leaves the steady height or the
 * reason for its absence, the phase tables and what was handed on at their defaults. The caller
 * must fill those in before passing the result to describe_meaning() or meaning_to_json(), which
 * only lay out what they are given. Both writers need the same case the figures came from, since
 * they also take units and input values from it.
 */
#include "case/case_meaning.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/number_text.h"
#include "case/plausibility.h"

namespace slurrysim::app {
namespace {

// Four significant digits for the printed lines; the JSON takes the doubles unrounded.
std::string number(double x) { return significant(x, 4); }

}  // namespace

// Works out the placed state again from the case, so it can be called without a CaseMeaning. The
// keys are the same for every case: what the units cannot express is null and not left out.
nlohmann::json placed_to_json(const Case& c) {
    using nlohmann::json;
    const Units& u = c.units;
    const PlacedState p = placed_state(c);
    return {{"given", placed_by_name(c.placed_by)},
            {"given_value", c.placed_value},
            {"A1", c.A1},
            {"e0", p.e0},
            {"solids_content", p.solids_content},
            {"dry_unit_weight", p.dry_unit_weight},
            {"dry_density", p.has_density ? json(p.dry_density) : json(nullptr)},
            {"water_density", p.has_density ? json(p.water_density) : json(nullptr)},
            {"density_unit", p.has_density ? json(u.density()) : json(nullptr)},
            {"unit_weight_unit", u.named() ? json(u.unit_weight()) : json(nullptr)}};
}

// Divides by GW, B1, E0 and the filling step, so the case must have passed its checks first, with
// its slots already laid out by the case rules. For a continuation `nominal_height` is not used.
CaseMeaning case_meaning(const Case& c, double nominal_height) {
    CaseMeaning m;
    m.placed = placed_state(c);
    const double E0 = m.placed.e0;
    m.K0 = c.C * std::pow(E0, c.D);
    // This is K (1 + e) / (GW av) with av = -de/ds at s = 0. From e = A1 (s + Z1)^B1 the slope
    // there is B1 E0 / Z1, hence Z1 above and -B1 E0 below; B1 is negative, so the result is
    // positive. With K0 = 0.001, E0 = 9, Z1 = 0.1, GW = 10 and B1 = -0.2 it is 0.001 / 18, about
    // 5.6e-5.
    m.cv0 = m.K0 * (1 + E0) * c.Z1 / (c.GW * (-c.B1) * E0);
    const Units& u = c.units;
    if (auto v = u.si(Dimension::velocity)) m.K0_si = m.K0 * *v;
    // cv0 is a length squared over a time, so the length factor enters twice. Both factors must be
    // known, or the SI value stays empty.
    if (auto l = u.si(Dimension::length), t = u.si(Dimension::time); l && t) m.cv0_si = m.cv0 * (*l * *l / *t);
    m.placed_height = c.continuation ? c.H0 : nominal_height;
    m.two_way = c.bottom == BottomType::pervious || c.bottom == BottomType::pressure_head;
    // Water that can leave at both ends has at most half the height to travel. A pressure head at
    // the bottom counts as a drained end. Halving the path divides t90 by four.
    m.drainage_length = m.two_way ? m.placed_height / 2 : m.placed_height;
    // The estimate is for one load on a fresh column, so a plan, a continuation, drying or
    // evaporation leaves it empty. The test on cv0 keeps out a division by zero and also a NaN.
    // With Hdr = 2 and cv0 = 0.01 the time is 0.848 * 4 / 0.01 = 339.2.
    if (c.phases.empty() && !c.continuation && !c.desiccation && c.top == TopType::surcharge && m.cv0 > 0)
        m.t90 = kT90 * m.drainage_length * m.drainage_length / m.cv0;
    for (const StageSlot& s : c.slots) {
        StageSteps st;
        // A slot of no duration is a height placed at once, and its FRH then holds that height and
        // not a rate. The times are compared exactly, so they must be the same number and not
        // merely close.
        st.at_once = s.TEF == s.TBF;
        st.begin = s.TBF, st.end = s.TEF, st.rate = s.FRH;
        st.height = st.at_once ? s.FRH : (s.FRH > 0 ? (s.TEF - s.TBF) * s.FRH : 0.0);
        if (st.at_once) {
            st.steps = 1;
        } else {
            // For a slot from 0 to 100 and max_step = 2 the step is the smaller of 5 and 2, which
            // gives 50 steps; with max_step = 10 it is 5, which gives 20.
            st.step = std::fmin((s.TEF - s.TBF) / 20.0, c.max_step);
            st.steps = static_cast<long long>(std::ceil((s.TEF - s.TBF) / st.step));
        }
        m.stages.push_back(st);
    }
    m.warnings = plausibility_warnings(c);
    // The earlier run a continuation goes on from checked its own balances.
    if (c.continuation && !c.from.empty()) {
        // Parsing is told not to throw: a file that cannot be opened or is not JSON gives a value
        // that is no object, and the case is described without the earlier run's warnings.
        std::ifstream in(std::filesystem::path(c.from) / "results.json");
        const nlohmann::json r = nlohmann::json::parse(in, nullptr, false);
        const nlohmann::json* w = r.is_object() && r.contains("balance_check") ? &r["balance_check"]["warnings"] : nullptr;
        if (w && w->is_array())
            for (const auto& x : *w)
                if (x.is_string()) m.warnings.push_back("the earlier run in " + c.from + ": " + x.get<std::string>());
    }
    return m;
}

// Appends section after section to one string. Rows that do not apply are either left out or
// replaced by one that says why there is no value.
std::string describe_meaning(const Case& c, const CaseMeaning& m) {
    const Units& u = c.units;
    const std::string L = Units::after(u.length), T = Units::after(u.time), V = Units::after(u.velocity());
    // Empty without named units, so that no lone "²/" is printed after cv0.
    const std::string L2T = u.named() ? " " + u.length + "²/" + u.time : "";
    std::string out;
    auto row = [&](const std::string& what, const std::string& value) {
        std::string w = "  " + what;
        // Columns counted in characters: "ρ" is two bytes of UTF-8.
        std::size_t width = 0;
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted.
        for (unsigned char ch : w) width += (ch & 0xC0) != 0x80;
        // Values start in column 44, or one space after a label that is longer. "  permeability K0
        // = C E0^D" has 26 characters and gets 18 spaces.
        w.append(width < 44 ? 44 - width : 1, ' ');
        out += w + value + "\n";
    };
    const PlacedState& p = m.placed;
    out += "The slurry as placed, at zero effective stress (given by " + std::string(placed_by_name(c.placed_by)) +
           " = " + shortest(c.placed_value) + "):\n";
    row("void ratio E0 = A1 Z1^B1", number(p.e0) + " (A1 = " + shortest(c.A1) + ")");
    // The voids are full of water, so per unit of solids volume the masses are GS and E0 in units
    // of water's density. GS = 2.7 and E0 = 9 give 2.7 / 11.7 = 0.2308, or 23.1 %.
    row("solids content GS / (GS + E0)", number(p.solids_content) + " (" + significant(100 * p.solids_content, 3) +
                                             " % solids by mass)");
    if (p.has_density)
        row("dry density GS ρw / (1 + E0)", number(p.dry_density) + " " + u.density() + " (ρw = GW / g = " +
                                                   significant(p.water_density, 6) + " " + u.density() + ")");
    else row("dry density", "not shown: the units have no density unit (kPa or Pa with m, psf with ft)");
    row("dry unit weight GS GW / (1 + E0)", number(p.dry_unit_weight) + Units::after(u.unit_weight()));
    out += "At E0:\n";
    row("permeability K0 = C E0^D", number(m.K0) + V + (m.K0_si ? " (" + number(*m.K0_si) + " m/s)" : ""));
    row("coefficient of consolidation cv0", number(m.cv0) + L2T + (m.cv0_si ? " (" + number(*m.cv0_si) + " m²/s)" : ""));
    out += "    cv0 = K0 (1 + E0) Z1 / (GW (-B1) E0), the small-strain coefficient at zero effective stress\n";
    out += "The column:\n";
    if (!c.phases.empty())
        row("a deposition plan", counted(static_cast<long long>(c.phases.size()), "phase") +
                                     ", each an ordinary run continuing from the one before");
    else
        row(c.continuation ? "highest height so far [layer] H0" : "nominal height placed, at E0",
            number(m.placed_height) + L);
    if (c.cracks_closed)
        row("handed on with its cracks closed", "height " + number(c.height_before_closing) + L + " -> " +
                                                    number(c.height_after_closing) + L + ", crack volume " +
                                                    number(c.height_before_closing - c.height_after_closing) + L +
                                                    " (the earlier run dried)");
    if (m.steady_height) {
        row("steady-state height (the library's ssc)", number(*m.steady_height) + L);
        // Negative when the steady height lies above the height placed, that is, when the column
        // would swell.
        row("settlement to it from the height placed", number(m.placed_height - *m.steady_height) + L);
    } else {
        row("steady-state height", "none: " + m.no_steady);
    }
    if (m.t90)
        row("time to 90 % consolidation, rough", number(*m.t90) + T + " = 0.848 Hdr² / cv0, Hdr = " +
                                                   number(m.drainage_length) + L +
                                                   (m.two_way ? " (drained at both ends)" : " (drained at the top)"));
    else row("time to 90 % consolidation", c.phases.empty() ? "no estimate: the column is not drained to a steady state"
                                                              : "no estimate: its consolidation phases show their own U and t90, or, "
                                                                "where a column below its steady height (after drying) "
                                                                "swells towards it, its approach to the steady height");
    if (m.t90)
        out += "    (the small-strain estimate; a slurry's large strains and falling permeability can make the run "
               "differ from it several times over)\n";
    if (!m.stages.empty()) {
        out += "Filling, stage by stage (pauses included), as the library steps it:\n";
        int i = 0;
        // Slots are numbered from 1 with the pauses among them, so slot 3 may be the second
        // [[filling.stage]] of the file.
        for (const StageSteps& s : m.stages) {
            ++i;
            std::string what = "slot " + std::to_string(i) + ": ";
            if (s.at_once) {
                row(what + "at " + number(s.begin) + T, number(s.height) + L + " placed at once, 1 step");
            } else {
                const std::string span = number(s.begin) + " to " + number(s.end) + T;
                const std::string load = s.rate > 0 ? number(s.rate) + V + ", " + number(s.height) + L : "a pause";
                row(what + span, load + "; at least " + counted(s.steps, "step") + " of at most " + number(s.step) + T);
            }
        }
    }
    // Added as it stands, so the text must bring its own line ends; it is empty for a case without
    // phases.
    out += m.phase_table;
    if (m.warnings.empty()) out += "Warnings: none\n";
    else {
        out += "Warnings:\n";
        for (const std::string& w : m.warnings) out += "  " + w + "\n";
    }
    return out;
}

nlohmann::json meaning_to_json(const Case& c, const CaseMeaning& m) {
    using nlohmann::json;
    // Turns an empty optional into null, so that the key stays in the document.
    const auto maybe = [](const std::optional<double>& x) { return x ? json(*x) : json(nullptr); };
    const json placed = placed_to_json(c);
    json stages = json::array();
    // A height placed at once has no longest step, so that entry is null while its step count is
    // 1.
    for (const StageSteps& s : m.stages)
        stages.push_back({{"begin", s.begin},
                          {"end", s.end},
                          {"rate", s.rate},
                          {"at_once", s.at_once},
                          {"height", s.height},
                          {"longest_step", s.at_once ? json(nullptr) : json(s.step)},
                          {"steps_at_least", s.steps}});
    // Either "steady_height" or "no_steady" is null, never both filled, and the settlement is null
    // together with the height. Names that end in a unit hold SI values; the other figures are in
    // the case's own units.
    return {{"placed", placed},
            {"K0", m.K0},
            {"K0_m_per_s", maybe(m.K0_si)},
            {"cv0", m.cv0},
            {"cv0_m2_per_s", maybe(m.cv0_si)},
            {"placed_height", m.placed_height},
            {"steady_height", maybe(m.steady_height)},
            {"settlement_to_steady", m.steady_height ? json(m.placed_height - *m.steady_height) : json(nullptr)},
            {"no_steady", m.steady_height ? json(nullptr) : json(m.no_steady)},
            {"t90_small_strain", maybe(m.t90)},
            {"drainage_length", m.drainage_length},
            {"filling", stages},
            {"handed_on", m.handed_on},
            {"phases", m.phases},
            {"phases_beyond", m.phases_beyond},
            {"warnings", m.warnings}};
}

}  // namespace slurrysim::app
