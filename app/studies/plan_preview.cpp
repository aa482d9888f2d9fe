/*
 * Works out, before any run, what each phase of a plan places and the level it reaches, and gives
 * the result as JSON or as a text table. One walk over the phases carries the level and the start
 * time from each phase to the next, and both forms are built from it, so they agree. The walk ends
 * at the first volume phase whose cut gives a reason against it; the phases before it are still
 * returned. That reason goes into a string which is not cleared here, so callers pass it in empty.
 */
#include "studies/plan_preview.h"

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
    std::size_t n = 0;
    // UTF-8 continuation bytes have 10 as their top bits and are skipped: "m³/s" is five bytes but
    // counts four.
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
        // Empty last cells leave only padding, which is cut here.
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + "\n";
    }
    return out;
}

}  // namespace

std::vector<PhasePreview> preview_phases(const Case& c, std::string& beyond) {
    const Units& u = c.units;
    const std::string V = Units::after(u.velocity()), VR = u.named() ? " " + u.length + "³/" + u.time : "";
    std::vector<PhasePreview> out;
    // A continuation starts at the top of the column it was given, any other case at H0.
    double level = c.continuation && !c.profile.empty() ? c.profile.back().z : c.H0;
    double from = c.start;
    for (std::size_t i = 0; i < c.phases.size(); ++i) {
        const Phase& p = c.phases[i];
        PhasePreview k{p.kind, from, p.until, "", 0.0, 0.0};
        if (p.kind == PhaseKind::fill && p.by_volume) {
            // The cut starts from the level as placed, whereas the run cuts from the top of the
            // settled column, so the two can differ.
            const VolumeCut cut = cut_volume_phase(c.pond_area, p.volume_rate, from, p.until, level,
                                                   Units::after(u.length));
            if (!cut.why.empty()) {
                beyond = "phase " + std::to_string(i + 1) + ": " + cut.why;
                // Phase i is not added, so the size of the list is the index of the refused phase;
                // describe_phases relies on this.
                return out;
            }
            k.load = number(p.volume_rate) + VR;
            k.places = cut.level_end - cut.level_start;
        } else if (p.kind == PhaseKind::fill) {
            k.load = number(p.rate) + V;
            // A rate of 0.5 from time 10 to 30 places 10.
            k.places = p.rate * (p.until - from);
        } else if (p.kind == PhaseKind::dry) {
            k.load = "evaporation " + number(p.evaporation) + V;
        } else {
            k.load = p.surcharge != 0.0 ? "surcharge " + number(p.surcharge) + Units::after(u.stress) : "its own weight";
        }
        // Dry and consolidate phases keep places at 0 and leave the level as it was.
        level += k.places;
        k.level = level;
        out.push_back(k);
        // Assumes that the phase lasts to its until; in a run, the next one starts when this one
        // really ended.
        from = p.until;
    }
    return out;
}

nlohmann::json phases_to_json(const Case& c, std::string& beyond) {
    nlohmann::json list = nlohmann::json::array();
    for (const PhasePreview& p : preview_phases(c, beyond))
        list.push_back({{"kind", phase_kind_name(p.kind)},
                        {"from", p.from},
                        {"until", p.until},
                        {"load", p.load},
                        {"places", p.places},
                        {"level", p.level}});
    return list;
}

std::string describe_phases(const Case& c) {
    if (c.phases.empty()) return "";
    const Units& u = c.units;
    std::vector<std::vector<std::string>> rows = {{"phase", "kind", Units::titled("from", u.time),
                                                   Units::titled("until", u.time), "rate or load",
                                                   Units::titled("places", u.length), Units::titled("level", u.length)}};
    std::string beyond;
    const std::vector<PhasePreview> phases = preview_phases(c, beyond);
    for (std::size_t i = 0; i < phases.size(); ++i) {
        const PhasePreview& p = phases[i];
        rows.push_back({std::to_string(i + 1), phase_kind_name(p.kind), number(p.from), number(p.until), p.load,
                        number(p.places), number(p.level)});
    }
    if (!beyond.empty()) {
        // The phase that fills beyond the curve, with its times and rate.
        const std::size_t i = phases.size();
        const Phase& p = c.phases[i];
        const std::string VR = u.named() ? " " + u.length + "³/" + u.time : "";
        // With no phase before it, the refused one starts at the case's own start.
        rows.push_back({std::to_string(i + 1), phase_kind_name(p.kind), number(i ? phases.back().until : c.start),
                        number(p.until), number(p.volume_rate) + VR, "", ""});
    }
    std::string out = "The phases, as placed (nominal heights at E0; the level is the surface as placed with no "
                      "settlement, above which the run's column stands lower):\n" + table(rows);
    if (!beyond.empty()) out += "  " + beyond + "\n";
    return out;
}

}  // namespace slurrysim::app
