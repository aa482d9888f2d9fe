#include "studies/check_report.h"
#include "report.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/csv.h"
#include "base/exit_status.h"
#include "base/messages.h"
#include "base/number_text.h"
#include "case/case.h"
#include "case/case_file.h"
#include "case/toml_limits.h"
#include "case/units.h"
#include "output/plots.h"
#include "output/svg.h"
#include "print_pdf.h"
#include "report_tables.h"
#include "run_files.h"

namespace slurrysim::app {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string escape(const std::string& text) { return svg::escape(text, svg::Markup::html); }

std::string number(const json& v) {
    if (v.is_number()) return significant(v.get<double>(), 6);
    if (v.is_null()) return "not reached";
    return v.is_string() ? v.get<std::string>() : v.dump();
}

// A TOML value of the case in JSON form.
std::string toml_value(const json& v) {
    // The quoting of JSON serves for TOML too: escapes such as \" and \n mean the same in a basic
    // string.
    if (v.is_string()) return json(v).dump();
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    // Tested before is_number, which is true of integers as well.
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    if (v.is_number()) return v.dump();  // the shortest text that reads back as the same double
    if (v.is_array()) {
        std::string s = "[";
        for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + toml_value(v[i]);
        return s + "]";
    }
    return v.dump();
}

// In TOML a key belongs to the last header above it, so a table's own keys must come before its
// subtables. They are gathered apart because the JSON items come sorted by key: for a table `a`
// with b = {y: 2} and x = 1, `b` is met first, yet the text is [a] with x = 1, then [a.b] with y =
// 2.
void toml_table(const std::string& name, const json& t, std::string& out) {
    std::string scalars, tables;
    for (const auto& [k, v] : t.items()) {
        // The filling's slots are the stages as the library takes them, no key of a case file.
        if (name == "filling" && k == "slots") continue;
        if (v.is_object()) {
            toml_table(name + "." + k, v, tables);
        } else if (v.is_array() && !v.empty() && v[0].is_object()) {
            // An array whose first element is an object becomes one [[name.key]] block for each
            // item. An empty array has no first element to look at and is written as a plain `[]`.
            for (const json& item : v) {
                tables += "\n[[" + name + "." + k + "]]\n";
                for (const auto& [ik, iv] : item.items()) tables += ik + " = " + toml_value(iv) + "\n";
            }
        } else {
            scalars += k + " = " + toml_value(v) + "\n";
        }
    }
    // A table that holds nothing but subtables gets no header of its own; TOML creates the parent
    // from [a.b] by itself.
    if (!scalars.empty()) out += "\n[" + name + "]\n" + scalars;
    out += tables;
}

// The case of results.json written back as a case file, for a run folder
// that holds no case.toml (a run of the library or the binding). The page
// and the Python binding have TOML writers of their own, each from other
// data before any case is read: the page from its form, each value as it
// was typed, in the browser; the binding from a dict of Python values, to
// hand to `check`. What all three write is read by the program's one case
// reader, which says what is wrong with it.
std::string case_toml(const json& c) {
    // Two passes, for the same reason as in toml_table: a top-level key written after the first
    // table header would become part of that table.
    std::string out;
    for (const auto& [k, v] : c.items())
        if (!v.is_object() && k != "file") out += k + " = " + toml_value(v) + "\n";
    for (const auto& [k, v] : c.items())
        if (v.is_object()) toml_table(k, v, out);
    return out;
}

// Rows of a CSV file of the run, the header first; a quoted cell may hold
// commas. Nothing when the file is not the run's own or breaks the rules of
// CSV.
std::vector<std::vector<std::string>> read_csv(const fs::path& p) {
    std::vector<std::vector<std::string>> rows;
    std::string text, why;
    if (!read_text_file(p.string(), kMaxDataBytes, FileKinds::regular_here, text, why)) return rows;
    CsvReader reader(text);
    for (CsvRecord r; reader.next(r);) rows.push_back(r.cells);
    if (!reader.error().empty()) rows.clear();
    return rows;
}

std::string csv_table(const std::vector<std::vector<std::string>>& rows) {
    if (rows.empty()) return "";
    std::string out = "<table class=\"grid\"><thead><tr>";
    for (const std::string& h : rows[0]) out += "<th>" + escape(h) + "</th>";
    out += "</tr></thead><tbody>\n";
    for (std::size_t i = 1; i < rows.size(); ++i) {
        out += "<tr>";
        for (const std::string& c : rows[i]) {
            // A cell counts as a number when strtod reads it to its end: "3.14159265" is rounded
            // to six digits, while "12 m" stays as it is because reading stops at the space. An
            // empty cell also ends where strtod stops, hence the separate test.
            char* end = nullptr;
            const double x = std::strtod(c.c_str(), &end);
            out += "<td>" + escape(end && *end == 0 && !c.empty() ? significant(x, 6) : c) + "</td>";
        }
        out += "</tr>\n";
    }
    return out + "</tbody></table>\n";
}

const char* const kStyle = R"(
body{font:14px/1.4 system-ui,sans-serif;color:#1b1f24;margin:2em auto;max-width:60em;padding:0 1em}
h1{font-size:1.6em;margin-bottom:.2em}h2{font-size:1.2em;border-bottom:1px solid #ccd;margin-top:1.6em}
.meta{color:#556}table{border-collapse:collapse;margin:.5em 0}td,th{padding:.15em .6em;text-align:right;border-bottom:1px solid #e3e6ea}
th{background:#f2f4f7}td:first-child,th:first-child{text-align:left}pre{background:#f6f8fa;padding:.8em;overflow:auto;font-size:12px}
figure{margin:1em 0;page-break-inside:avoid;break-inside:avoid}figure svg{max-width:100%;height:auto}figcaption{color:#556;font-size:.9em}
table.grid{font-size:12px}
div.derived{white-space:pre-wrap;font:12px/1.4 ui-monospace,monospace;background:#f6f8fa;padding:.8em;break-inside:avoid}
@media print{body{margin:0;max-width:none;font-size:11pt}h2{page-break-after:avoid;break-after:avoid}
pre{white-space:pre-wrap}table,pre{page-break-inside:avoid;break-inside:avoid}
table.grid{font-size:6.5pt;width:100%;page-break-inside:auto;break-inside:auto}
table.grid td,table.grid th{padding:.1em .15em}
table.grid td{white-space:nowrap}table.grid tr{break-inside:avoid}.download{display:none}div.derived{font-size:7.5pt}}
table.grid th{overflow-wrap:normal;word-break:normal;hyphens:manual;vertical-align:bottom}
table.phases td:last-child{white-space:normal;text-align:left;min-width:9em}
table.phases td:nth-child(2),table.phases th:nth-child(2),table.phases th:last-child{text-align:left}
table.phases tfoot td{font-weight:bold;border-top:1px solid #889}
)";

// The report forbids every script, and loads nothing: it holds the
// folder's plots, which are the user's files.
const char* const kPolicy = "default-src 'none'; style-src 'unsafe-inline'; img-src data:";

// The case as the run read it: its own file when the folder keeps one that
// reads, else the case of results.json written back as a case file.
std::string run_case_text(const fs::path& dir, const json& c) {
    std::string text, why;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dir / "case.toml", ec)) &&
        read_run_file(dir, "case.toml", kMaxCaseBytes, text, why))
        return text;
    return case_toml(c);
}

// The plots the program draws (a plan's dry phases' too), those of them the
// folder holds as drawn: each SVG inline, or a line saying why it is left
// out. A phase's folder is a folder at its name, never a link.
std::string plot_figures(const fs::path& dir, const json& results) {
    std::vector<std::string> names;
    for (const char* const* n = plot_file_names(); *n; ++n) names.push_back(*n);
    for (const std::string& n : phase_plots(dir, results)) names.push_back(n);
    std::string out;
    int figures = 0;
    for (const std::string& n : names) {
        std::error_code ec;
        const fs::path at = (dir / n).parent_path();
        if (!fs::exists(fs::symlink_status(dir / n, ec)) || !fs::is_directory(fs::symlink_status(at, ec))) continue;
        std::string svg, why;
        if (!read_run_file(at, fs::path(n).filename().string(), kMaxPlotBytes, svg, why)) {
            out += "<p class=\"meta\">" + escape(n) + " is left out: " + escape(why) + "</p>\n";
            continue;
        }
        const std::string problem = svg_problem(svg);
        if (!problem.empty()) {
            out += "<p class=\"meta\">" + escape(n) + " is left out: it holds " + escape(problem) +
                   ", which the program never draws</p>\n";
            continue;
        }
        // Inline, an XML declaration has no place.
        if (svg.rfind("<?xml", 0) == 0) svg.erase(0, svg.find("?>") + 2);
        out += "<figure>" + ids_of_figure(svg, ++figures) + "<figcaption>" + escape(n) + "</figcaption></figure>\n";
    }
    return out.empty() ? out : "<h2>Plots</h2>\n" + out;
}

std::string report_page(const fs::path& dir, const json& results, const ReportForm& form);


// The page's size and margins when printed: "A4" or "letter".
std::string page_style(const std::string& paper) {
    return "@page{size:" + std::string(paper == "letter" ? "letter" : "A4") + ";margin:15mm}\n";
}

}  // namespace

const char* program_version() { return SLURRYSIM_VERSION; }

const char* report_policy() { return kPolicy; }

std::string report_html(const fs::path& dir, std::string& why, const ReportForm& form) {
    json results;
    bool missing = false;
    if (!read_run_results(dir, results, why, missing)) {
        if (missing) why = dir.string() + " holds no results.json: it is no run folder, or its run has not ended";
        return "";
    }
    try {
        return report_page(dir, results, form);
    } catch (const json::exception&) {
        why = (dir / "results.json").string() + " holds a value of a type the report does not expect: it is "
              "no results file of this program's";
        return "";
    }
}

namespace {

std::string report_page(const fs::path& dir, const json& results, const ReportForm& form) {
    const std::string version = program_version();
    std::error_code ec;
    const json c = results.value("case", json::object());
    const json& s = results["summary"];
    const std::string name = c.value("name", dir.filename().string());
    const Units units(c.value("units", ""));
    const std::string L = Units::after(units.length), T = Units::after(units.time);

    // The case as the run read it: its own file when the folder keeps one.
    std::string toml = run_case_text(dir, c);
    const std::string derived = check_description(read_case_text(toml, (dir / "case.toml").string()));

    std::string h = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
                    "<meta http-equiv=\"Content-Security-Policy\" content=\"" + std::string(kPolicy) + "\">\n<title>" +
                    escape(name) + " — slurrysim report</title>\n<style>" + kStyle + page_style(form.paper) +
                    "</style></head><body>\n";
    h += "<h1>" + escape(name) + "</h1>\n<p class=\"meta\">Run folder " + escape(fs::absolute(dir, ec).string()) +
         " · slurrysim " + escape(version) + "</p>\n";
    if (!form.download.empty())
        h += "<p class=\"meta download\"><a href=\"" + escape(form.download) + "\" download=\"" +
             escape(form.download_name) + "\">Download this report</a></p>\n";

    h += "<h2>Summary</h2>\n<table>\n";
    auto row = [&h](const std::string& k, const std::string& v) {
        h += "<tr><td>" + escape(k) + "</td><td>" + escape(v) + "</td></tr>\n";
    };
    row("End", s.value("end", ""));
    if (s.contains("end_time")) row("End time", number(s["end_time"]) + T);
    if (s.contains("steps")) row("Time steps", number(s["steps"]));
    const json ts = results.value("timeseries", json::object());
    if (ts.contains("height") && !ts["height"].empty()) {
        const double final_height = ts["height"].back().get<double>();
        row("Final height", significant(final_height, 6) + L);
        if (s.contains("hmax")) {
            row("Highest height", number(s["hmax"]) + L);
            row("Settlement from the highest", significant(s["hmax"].get<double>() - final_height, 6) + L);
        }
    } else if (s.contains("final_height") && s["final_height"].is_number()) {
        // A plan's results.json keeps no time series: its summary tells its end.
        row("Final height", number(s["final_height"]) + L);
        if (s.contains("hmax")) row("Highest height", number(s["hmax"]) + L);
        if (s.contains("settlement")) row("Settlement from the highest", number(s["settlement"]) + L);
        if (s.contains("solids_placed")) row("Solids placed", number(s["solids_placed"]) + L);
        if (s.contains("water_released")) row("Water released", number(s["water_released"]) + L);
    }
    if (s.value("has_steady", 0)) row("Steady-state height", number(s["steady_height"]) + L);
    const json u = results.value("consolidation", json::object());
    if (u.value("defined", false)) {
        row("t50", number(u.value("t50", json(nullptr))) + (u.value("t50", json(nullptr)).is_null() ? "" : T));
        row("t90", number(u.value("t90", json(nullptr))) + (u.value("t90", json(nullptr)).is_null() ? "" : T));
    } else if (u.value("swells", false)) {
        // No consolidation: the column rises towards its steady height.
        row("Swells towards its steady height", significant(100.0 * u.value("approach", 0.0), 4) + " % of the way");
        row("Half way at", number(u.value("t50", json(nullptr))) + (u.value("t50", json(nullptr)).is_null() ? "" : T));
        row("90 % of the way at", number(u.value("t90", json(nullptr))) + (u.value("t90", json(nullptr)).is_null() ? "" : T));
    }
    if (results.contains("balance_check") && results["balance_check"].value("checked", false)) {
        const json& b = results["balance_check"];
        std::string w;
        for (const auto& x : b.value("warnings", json::array())) w += (w.empty() ? "" : "; ") + x.get<std::string>();
        row("Balance check", b.value("ok", true) ? "the solids and the water balance hold" : w);
    }
    const std::string message = s.value("message", "");
    if (message.find_first_not_of(' ') != std::string::npos) row("Message", message);
    h += "</table>\n";
    h += phase_section(dir, results) + crack_section(dir, results);

    // As `check` tells them, with their formulas and units.
    if (!derived.empty()) h += "<h2>Derived values</h2>\n<div class=\"derived\">" + escape(derived) + "</div>\n";

    // The plots the run drew, in the order a reader wants them.
    h += plot_figures(dir, results);

    h += water_balance_section(results);

    if (fs::is_regular_file(fs::symlink_status(dir / "timeseries.csv", ec))) {
        h += "<h2>At each output time</h2>\n<p class=\"meta\">timeseries.csv: height, settlement and the "
             "water that left the column</p>\n";
        h += csv_table(read_csv(dir / "timeseries.csv"));
    }

    h += fs::is_regular_file(fs::symlink_status(dir / "case.toml", ec))
             ? "<h2>Case</h2>\n<p class=\"meta\">case.toml of the folder, as written</p>\n"
             : "<h2>Case</h2>\n<p class=\"meta\">The folder keeps no case.toml: the case of results.json, written "
               "back as a case file</p>\n";
    h += "<pre>" + escape(toml) + "</pre>\n";
    h += "<p class=\"meta\">Made by slurrysim " + escape(version) + " report.</p>\n</body></html>\n";
    return h;
}

}  // namespace

int run_report(const ReportOptions& o) {
    std::string why;
    ReportForm form;
    form.paper = o.paper;
    const std::string html = report_html(o.run_dir, why, form);
    if (html.empty()) return error(kExitBadInput, why);
    const fs::path out = o.output.empty() ? fs::path(o.run_dir) / "report.html" : fs::path(o.output);
    {
        std::ofstream f(out, std::ios::binary);
        f << html;
        f.close();
        if (f.fail()) return error(kExitNotWritten, out.string() + " could not be written");
    }
    std::fprintf(stderr, "slurrysim: wrote the report of %s to %s\n", o.run_dir.c_str(), out.string().c_str());
    if (!o.pdf) return kExitOk;
    fs::path pdf = out;
    pdf.replace_extension(".pdf");
    const std::string chromium = find_chromium();
    if (chromium.empty())
        return error(kExitNotWritten, "--pdf needs Chromium (chromium on PATH), which is not installed: "
                                      "no PDF was written; print " + out.string() + " from a browser instead");
    why = print_pdf(chromium, html, pdf, o.pdf_seconds);
    if (!why.empty()) return error(kExitNotWritten, why + ": no PDF was written");
    std::fprintf(stderr, "slurrysim: printed it to %s\n", pdf.string().c_str());
    return kExitOk;
}

}  // namespace slurrysim::app
