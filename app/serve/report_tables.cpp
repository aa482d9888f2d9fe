/*
 * Turns a run's parsed results and the files in its folder into pieces of HTML, and picks and
 * adapts the plots to show. The section builders return "" when the results hold nothing for them,
 * so their output can be joined without further tests. Table rows go through one helper that
 * escapes the cells. Folder names taken from the results are filtered before they touch the disk,
 * and a crack record is read by the same reader for a plan's dry phase and for a single run.
 * Nothing is kept between calls.
 */
#include "report_tables.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/csv.h"
#include "base/number_text.h"
#include "base/text_file.h"
#include "case/units.h"
#include "output/svg.h"
#include "studies/plan.h"

namespace slurrysim::app {
namespace fs = std::filesystem;
using nlohmann::json;
namespace {

// Numbers get six significant digits and texts pass unchanged. Anything else gives an empty cell,
// so callers can hand over json(nullptr) for a missing key and leave the cell blank.
std::string cell(const json& v) {
    if (v.is_number()) return significant(v.get<double>(), 6);
    return v.is_string() ? v.get<std::string>() : "";
}

// The last row of a run's cracks.csv: time, crack depth, soil height,
// total volume, crack volume, fluid volume, side-wall loss, rate; empty
// when the file is missing or is no table of the run.
std::vector<double> last_crack_record(const fs::path& file) {
    std::string text, why;
    if (!read_text_file(file.string(), kMaxDataBytes, FileKinds::regular_here, text, why)) return {};
    CsvReader reader(text);
    CsvRecord last;
    std::size_t rows = 0;
    for (CsvRecord r; reader.next(r); ++rows) last = r;
    // The header line counts as a row, so a file with a header alone has rows == 1 and gives no
    // record. The callers index up to cell 6 without a check of their own, so fewer than seven
    // cells must be refused here.
    if (!reader.error().empty() || rows < 2 || last.cells.size() < 7) return {};
    std::vector<double> v;
    for (const std::string& c : last.cells) v.push_back(std::strtod(c.c_str(), nullptr));
    return v;
}

// Takes the well-formed pairs of numbers from the case's pond area and skips other entries. An
// empty curve means there are no volumes to tell. `c` must be a JSON object, since value() throws
// on anything else.
std::vector<AreaPoint> area_curve(const json& c) {
    std::vector<AreaPoint> curve;
    const json pond = c.value("pond", json::object());
    if (!pond.is_object() || !pond.contains("area") || !pond["area"].is_array()) return curve;
    for (const json& p : pond["area"])
        if (p.is_array() && p.size() == 2 && p[0].is_number() && p[1].is_number())
            curve.push_back({p[0].get<double>(), p[1].get<double>()});
    return curve;
}

// Joins the parts that apply. An end_reason "R" with stopped_by "S", ended_early true and
// exit_status 2 gives "R (S), before its until; exit status 2". A zero exit status is not
// mentioned.
std::string how_it_ended(const json& p) {
    std::string how = p.value("end_reason", "");
    if (p.contains("stopped_by") && p["stopped_by"].is_string()) how += " (" + p["stopped_by"].get<std::string>() + ")";
    if (p.value("ended_early", false)) how += ", before its until";
    if (p.contains("exit_status") && p["exit_status"].is_number() && p["exit_status"].get<int>() != 0)
        how += "; exit status " + std::to_string(p["exit_status"].get<int>());
    return how;
}

// The folder of a phase as the plan names it ("phase-02-dry"), "" for any
// other name: a path out of the plan's folder is never followed.
std::string phase_folder_of(const json& p) {
    const std::string f = p.contains("folder") && p["folder"].is_string() ? p["folder"].get<std::string>() : "";
    // The required prefix rules out ".." and absolute paths, and the ban on both separators keeps
    // the name to one path component: "phase-02-dry" passes, "phase-02/../x" gives "".
    return f.rfind("phase-", 0) == 0 && f.find('/') == std::string::npos && f.find('\\') == std::string::npos ? f : "";
}

// Cells are escaped here, so callers pass plain text; escaping it beforehand would do it twice.
// `tag` goes in as it is and must be a bare element name such as "th" or "td".
std::string row(const std::vector<std::string>& cells, const char* tag) {
    std::string h = "<tr>";
    for (const std::string& c : cells) h += std::string("<") + tag + ">" + svg::escape(c) + "</" + tag + ">";
    return h + "</tr>\n";
}

}  // namespace

// The header, the phase rows and the footer are built separately and must keep the same columns in
// the same order: 13, or 14 with the released volume. A column added to one has to be added to the
// other two. The value() calls expect the types that read_run_results checks, such as a table for
// the case and a text for its units.
std::string phase_section(const fs::path& dir, const json& results) {
    // One row a phase, and one of the plan as a whole.
    if (!results.contains("phases") || !results["phases"].is_array() || results["phases"].empty()) return "";
    const json c = results.value("case", json::object());
    const Units u(c.value("units", ""));
    const auto curve = area_curve(c);
    // One flag decides the extra column in all three kinds of row, and it also keeps pond_area_at
    // from being called with an empty curve.
    const bool volumes = !curve.empty();
    auto t = [&u](const char* what) { return Units::titled(what, u.time); };
    auto l = [&u](const char* what) { return Units::titled(what, u.length); };
    std::vector<std::string> head = {"phase", "kind", t("start"), t("until"), t("end"), l("height at start"),
                                     l("highest"), l("height at end"), l("solids placed"), l("water released")};
    // With no length unit the title gets an empty unit, not a lone "³".
    if (volumes) head.push_back(Units::titled("water released", u.length.empty() ? "" : u.length + "³"));
    head.insert(head.end(), {l("crack depth"), l("crack volume"), "how it ended"});

    std::string h = "<h2>Phases</h2>\n<table class=\"grid phases\"><thead>" + row(head, "th") + "</thead><tbody>\n";
    std::size_t k = 0;
    double volume = 0.0;  // of the water released by every phase; NaN when one is unknown
    for (const json& p : results["phases"]) {
        ++k;
        std::vector<std::string> cells = {std::to_string(k), p.value("kind", "")};
        for (const char* key : {"start", "until", "end", "start_height", "highest", "final_height", "solids_placed",
                                "water_released"})
            cells.push_back(cell(p.value(key, json(nullptr))));
        if (volumes) {
            // The column stands for the pond at its area midway up the phase's column.
            const json w = p.value("water_released", json(nullptr)), a = p.value("start_height", json(nullptr)),
                       b = p.value("final_height", json(nullptr));
            const bool known = w.is_number() && a.is_number() && b.is_number();
            // With 0.2 of water released and heights of 3 and 2, the area is taken at 2.5; if that
            // is 100, the volume is 20.
            const double v = known ? w.get<double>() * pond_area_at(curve, 0.5 * (a.get<double>() + b.get<double>()))
                                   : NAN;
            // Adding NaN makes the sum NaN for good, so one unknown phase leaves the plan's total
            // blank instead of showing a partial sum.
            volume += v;
            cells.push_back(known ? significant(v, 6) : "");
        }
        std::vector<double> crack;
        std::error_code ec;  // a phase's folder is a folder at its name, never a link
        if (p.value("kind", "") == "dry" && !phase_folder_of(p).empty() &&
            fs::is_directory(fs::symlink_status(dir / phase_folder_of(p), ec)))
            crack = last_crack_record(dir / phase_folder_of(p) / "cracks.csv");
        // Indices follow the column order of cracks.csv: 1 is the crack depth, 4 the crack volume.
        // Phases that are not dry, or have no readable record, get blanks.
        cells.push_back(crack.empty() ? "" : significant(crack[1], 6));
        cells.push_back(crack.empty() ? "" : significant(crack[4], 6));
        cells.push_back(how_it_ended(p));
        h += row(cells, "td");
    }
    // The plan as a whole, as its summary tells it.
    const json s = results.value("summary", json::object());
    // The plan's start height is that of its first phase, which exists because an empty list
    // returned at the top. The other figures come from the summary.
    std::vector<std::string> whole = {"plan", "", "", "", cell(s.value("end_time", json(nullptr))),
                                      cell(results["phases"][0].value("start_height", json(nullptr))),
                                      cell(s.value("hmax", json(nullptr))), cell(s.value("final_height", json(nullptr))),
                                      cell(s.value("solids_placed", json(nullptr))),
                                      cell(s.value("water_released", json(nullptr)))};
    if (volumes) whole.push_back(std::isfinite(volume) ? significant(volume, 6) : "");
    whole.insert(whole.end(), {"", "", s.value("end", "")});
    h += "</tbody><tfoot>" + row(whole, "td") + "</tfoot></table>\n";
    h += "<p class=\"meta\">Heights, solids and water per unit area of the column";
    if (volumes)
        h += "; the water released as a volume is that height over the pond's area midway between the "
             "phase's heights at its start and end";
    h += ". Crack depth and crack volume (per unit area) at the end of each dry phase; a dry phase starts its "
         "crust afresh.</p>\n";
    return h;
}

// Lists the files in the plan's order, cracks before volumes, as relative paths with a forward
// slash, such as "phase-02-dry/cracks.svg". A plot that is absent or is a link is left out without
// an error, because symlink_status does not follow links.
std::vector<std::string> phase_plots(const fs::path& dir, const json& results) {
    std::vector<std::string> plots;
    if (!results.contains("phases") || !results["phases"].is_array()) return plots;
    std::error_code ec;
    for (const json& p : results["phases"]) {
        const std::string folder = phase_folder_of(p);
        if (p.value("kind", "") != "dry" || folder.empty()) continue;
        for (const char* n : {"cracks.svg", "volumes.svg"})
            if (fs::is_regular_file(fs::symlink_status(dir / folder / n, ec))) plots.push_back(folder + "/" + n);
    }
    return plots;
}

// Renames the definitions and the references alike, since a clip path works only while both agree.
// For k = 3, id="plot" becomes id="f3-plot" and url(#plot) becomes url(#f3-plot). Only the start
// of the name is matched, so a suffix survives: "plot2" becomes "f3-plot2".
std::string ids_of_figure(const std::string& svg, int k) {
    const std::string own = "f" + std::to_string(k) + "-plot";
    std::string out;
    out.reserve(svg.size() + 64);
    for (std::size_t at = 0;;) {
        const std::size_t id = svg.find("id=\"plot", at), url = svg.find("url(#plot", at);
        // npos is the largest value of its type, so min picks the nearer match and gives npos only
        // when neither is left.
        const std::size_t next = std::min(id, url);
        if (next == std::string::npos) return out + svg.substr(at);
        // The offsets are the lengths of id=" (4) and url(# (5).
        const std::size_t name = next + (next == id ? 4 : 5);  // where "plot" begins
        out += svg.substr(at, name - at) + own;
        // Continues behind the old "plot" in the source text; the new name is only in `out` and is
        // never searched again.
        at = name + 4;
    }
}

std::string water_balance_section(const json& results) {
    // On a const json, operator[] must not be given a missing key, so contains comes first.
    if (!results.contains("water_balance") || !results["water_balance"].is_object()) return "";
    const json& wb = results["water_balance"];
    const std::string unit = wb.value("unit", "");
    std::string h = "<h2>Water balance</h2>\n<table>\n";
    // Each numeric entry becomes a row, so a new figure in the balance shows up without a change
    // here. The texts "unit" and "residual_is" fall out at the number test. nlohmann's json keeps
    // its keys sorted, so the rows follow the key names and not the file's order.
    for (const auto& [k, v] : wb.items()) {
        if (!v.is_number()) continue;
        std::string name = k;
        std::replace(name.begin(), name.end(), '_', ' ');
        h += row({name, cell(v) + (unit.empty() ? "" : " " + unit)}, "td");
    }
    h += "</table>\n";
    if (wb.contains("residual_is") && wb["residual_is"].is_string())
        h += "<p class=\"meta\">residual = " + svg::escape(wb["residual_is"].get<std::string>()) + "</p>\n";
    return h;
}

std::string crack_section(const fs::path& dir, const json& results) {
    // A plan's cracks stand in the columns of phase_section, so they get no section of their own.
    if (results.contains("phases")) return "";
    const json c = results.value("case", json::object());
    if (!c.contains("desiccation")) return "";
    const std::vector<double> r = last_crack_record(dir / "cracks.csv");
    const Units u(c.value("units", ""));
    const std::string L = Units::after(u.length);
    std::string h = "<h2>Cracks</h2>\n";
    // A case with desiccation but no usable record says so, instead of dropping the section.
    if (r.empty()) return h + "<p class=\"meta\">The run wrote no crack record.</p>\n";
    h += "<table>\n";
    // Reads up to r[6], which last_crack_record guarantees for a result that is not empty. The
    // time has its own unit, so its row is added apart; the volumes are per unit area and share
    // the length unit.
    const std::pair<const char*, double> rows[] = {{"Crack depth", r[1]},         {"Soil height", r[2]},
                                                   {"Total volume", r[3]},        {"Crack volume", r[4]},
                                                   {"Fluid volume", r[5]},        {"Side-wall loss", r[6]}};
    h += row({"At time", significant(r[0], 6) + Units::after(u.time)}, "td");
    for (const auto& [what, v] : rows) h += row({what, significant(v, 6) + L}, "td");
    return h + "</table>\n<p class=\"meta\">At the last crack record (cracks.csv); volumes per unit area.</p>\n";
}

}  // namespace slurrysim::app
