/*
 * Lays out the phases of a case as a text table with the height each would place, without running
 * anything. describe_phases walks the phases in order, carrying the time and the level reached
 * from one to the next, and hands the rows to table, which aligns them by characters, not bytes. A
 * volume phase that cannot be placed ends the walk, and its reason follows the table.
 */
#include "cli/plan_preview.h"

#include <algorithm>
#include <vector>

#include "base/number_text.h"
#include "case/units.h"
#include "studies/plan.h"

namespace slurrysim::app {
namespace {

std::string number(double x) { return significant(x, 6); }

// Columns counted in characters: "³" is two bytes of UTF-8.
std::size_t shown_width(const std::string& s) {
    // A byte of the form 10xxxxxx continues a character and is not counted, so "m³", three bytes,
    // has width 2.
    std::size_t n = 0;
    for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;
    return n;
}

std::string table(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> width;
    for (const auto& r : rows)
        for (std::size_t k = 0; k < r.size(); ++k) {
            if (width.size() <= k) width.push_back(0);
            width[k] = std::max(width[k], shown_width(r[k]));
        }
    std::string out;
    for (const auto& r : rows) {
        std::string line = " ";
        for (std::size_t k = 0; k < r.size(); ++k)
            line += " " + r[k] + (k + 1 < r.size() ? std::string(width[k] - shown_width(r[k]) + 1, ' ') : "");
        // Empty cells at the end of a row leave only padding, which is cut here; the row of a
        // phase that could not be placed ends in two of them.
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + "\n";
    }
    return out;
}

}  // namespace

std::string describe_phases(const Case& c) {
    if (c.phases.empty()) return "";
    const Units u(c.units);
    const std::string L = Units::after(u.length), T = Units::after(u.time), V = Units::after(u.velocity());
    const std::string VR = u.named() ? " " + u.length + "³/" + u.time : "";
    std::vector<std::vector<std::string>> rows = {{"phase", "kind", Units::titled("from", u.time),
                                                   Units::titled("until", u.time), "rate or load",
                                                   Units::titled("places", u.length), Units::titled("level", u.length)}};
    // A continued case with a profile starts from the z of the last profile entry, any other case
    // from H0.
    double level = c.continuation && !c.profile.empty() ? c.profile.back().z : c.H0;
    double from = c.start;
    std::string beyond;
    // The phase that sets beyond still gets its row; the loop then stops, because later phases
    // would start from an unknown level.
    for (std::size_t i = 0; i < c.phases.size() && beyond.empty(); ++i) {
        const Phase& p = c.phases[i];
        std::string load;
        double placed = 0.0;
        if (p.kind == PhaseKind::fill && p.by_volume) {
            const VolumeCut cut = cut_volume_phase(c.pond_area, p.volume_rate, from, p.until, level, L);
            load = number(p.volume_rate) + VR;
            if (!cut.why.empty()) beyond = "phase " + std::to_string(i + 1) + ": " + cut.why;
            else placed = cut.level_end - cut.level_start;
        } else if (p.kind == PhaseKind::fill) {
            load = number(p.rate) + V;
            // A phase starts where the one before it ended, so a rate of 0.5 from 10 until 14
            // places 2.
            placed = p.rate * (p.until - from);
        } else if (p.kind == PhaseKind::dry) {
            load = "evaporation " + number(p.evaporation) + V;
        } else {
            load = p.surcharge != 0.0 ? "surcharge " + number(p.surcharge) + Units::after(u.stress) : "its own weight";
        }
        level += placed;
        rows.push_back({std::to_string(i + 1), phase_kind_name(p.kind), number(from), number(p.until), load,
                        beyond.empty() ? number(placed) : "", beyond.empty() ? number(level) : ""});
        from = p.until;
    }
    std::string out = "The phases, as placed (nominal heights at E0; the level is the surface as placed with no "
                      "settlement, above which the run's column stands lower):\n" + table(rows);
    if (!beyond.empty()) out += "  " + beyond + "\n";
    return out;
}

}  // namespace slurrysim::app
