/*
 * Turns a finished search into four files and a console summary. The calibrated case text is made
 * first, by cutting new numbers into the original text, and is parsed again before it is accepted;
 * if that fails, nothing is written. The JSON record and the two charts are then built from the
 * same setup, evaluator and outcome, the files are handed over together, and the summary is
 * printed once they are written. The per-value vectors of the outcome run parallel to the list of
 * free values, and heights and residuals run parallel to the observed points, so one index serves
 * them all.
 */
#include "fitting/calibration_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/exit_status.h"
#include "base/messages.h"
#include "base/number_text.h"
#include "base/text_file.h"
#include "base/text_limits.h"
#include "case/case_file.h"
#include "case/units.h"
#include "output/results_output.h"
#include "output/svg.h"

namespace slurrysim::app {
namespace fs = std::filesystem;
namespace {

std::string g(double x, int digits = 6) { return significant(x, digits); }

// Divides by the number of residuals, so `r` must hold at least one. Residuals of 3 and -4 give
// sqrt(25 / 2), about 3.54.
double rms(const std::vector<double>& r) {
    double s = 0.0;
    for (double x : r) s += x * x;
    return std::sqrt(s / static_cast<double>(r.size()));
}

// The case text with the free values replaced where they are written, so
// the comments and the layout of the file stay.
std::string replace_values(const std::string& text, const std::vector<Free>& free, const std::vector<double>& values,
                           const std::string& case_path, const fs::path& out_dir) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // Parsed only for the positions of the values; the output is built from `lines`. Positions
    // therefore refer to `text` as passed in, and anything put in front of it has to be added
    // after the edits.
    toml::table t = toml::parse(text);
    struct Edit {
        std::size_t line, from, to;
        std::string with;
    };
    std::vector<Edit> edits;
    // The parser tells a value's place in characters; the line is cut in bytes.
    const auto edit = [&](const toml::source_region& s, std::string with) {
        // Lines count from 1 and 0 means no known position. A value without a position, or spread
        // over several lines, is left as written; for a free value calibrated_case notices that
        // when it reads the text back.
        if (s.begin.line != s.end.line || s.begin.line == 0 || s.begin.line > lines.size()) return;
        const std::string& l = lines[s.begin.line - 1];
        edits.push_back({s.begin.line - 1, byte_of_column(l, s.begin.column), byte_of_column(l, s.end.column),
                         std::move(with)});
    };
    // Each free key must be present in `text`, since the found node is used directly. toml_real
    // keeps the replacement a real: 2 is written as 2.0, not as an integer.
    for (std::size_t j = 0; j < free.size(); ++j) edit(find_key(t, free[j].key)->source(), toml_real(values[j]));
    // A relative folder of an earlier run is taken from the case file's
    // folder: from the calibrated case's folder it is another path.
    if (const toml::node* n = find_key(t, "initial.from"); n && n->is_string()) {
        const fs::path from(n->value<std::string>().value_or(""));
        const auto& s = n->source();
        std::error_code ec;
        if (from.is_relative()) {
            // With the case at cases/a.toml, from = "../runs/x" and the working folder /work, the
            // target is /work/runs/x. Seen from an output folder /work/a.calibration it becomes
            // "../runs/x", and from /work/cases/a.calibration "../../runs/x".
            const fs::path target = fs::absolute(fs::path(case_path).parent_path() / from, ec).lexically_normal();
            const std::string rel = target.lexically_relative(fs::absolute(out_dir, ec).lexically_normal()).string();
            // Written as a TOML basic string, in which a quote or a backslash has to be escaped
            // with a backslash.
            std::string quoted = "\"";
            for (char ch : rel) quoted += (ch == '"' || ch == '\\') ? std::string("\\") + ch : std::string(1, ch);
            edit(s, quoted + "\"");
        }
    }
    // Edits go from the last line to the first and from right to left within a line, because byte
    // offsets were taken from the unedited text. In `soil = { C = 1.5, D = 2.0 }` D's value starts
    // at byte 22; replacing 1.5 by 1.4375 first would move it to 25 and the second cut would hit
    // the wrong bytes.
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
        return a.line != b.line ? a.line > b.line : a.from > b.from;
    });
    for (const Edit& e : edits)
        if (e.line < lines.size() && e.to <= lines[e.line].size())
            lines[e.line] = lines[e.line].substr(0, e.from) + e.with + lines[e.line].substr(e.to);
    std::string out;
    // getline drops the line feed, so it is put back here; the last line gets one even if the file
    // had none. A carriage return stays part of its line.
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// Free values whose estimates correlate so strongly that the observed
// heights cannot tell them apart: one sentence per pair.
constexpr double kIndistinguishable = 0.95;

// Looks only above the diagonal, so a pair is named once and a value is not compared with itself.
// The sign does not matter: -0.97 warns like 0.97, while exactly 0.95 does not. A correlation that
// is NaN fails the comparison and gives no warning.
std::vector<std::string> correlation_warnings(const Setup& s, const Outcome& out) {
    std::vector<std::string> w;
    const std::size_t p = s.free.size();
    for (std::size_t a = 0; a < p && a < out.corr.size(); ++a)
        for (std::size_t b = a + 1; b < p && b < out.corr[a].size(); ++b)
            if (std::fabs(out.corr[a][b]) > kIndistinguishable)
                w.push_back(s.free[a].key + " and " + s.free[b].key + " correlate at " + g(out.corr[a][b], 4) +
                            ", beyond " + g(kIndistinguishable) +
                            ": these heights cannot tell them apart; fix one of them or observe more");
    return w;
}

// Needs `se` and a full p by p `corr` even when there are no standard errors; unknown entries are
// then non-finite numbers rather than absent ones. Values are filed under the dotted key as one
// flat name, "soil.C", not as nested objects.
nlohmann::json calibration_json(const CalibrateOptions& o, const Setup& s, const Evaluator& ev, const Outcome& out) {
    using nlohmann::json;
    // JSON has no NaN or infinity, so an unknown standard error or correlation is stored as null.
    auto num = [](double x) { return std::isfinite(x) ? json(x) : json(nullptr); };
    const std::size_t p = s.free.size(), n = s.observed.size();
    const auto& r_best = out.r_best;
    json j;
    j["case"] = o.case_path;
    j["observed"] = o.observed;
    j["units"] = s.c0.units.label;
    j["free"] = s.keys;
    for (std::size_t a = 0; a < p; ++a) {
        const std::string& k = s.free[a].key;
        j["values"][k] = out.values[a];
        j["standard_errors"][k] = num(out.se[a]);
        j["start"][k] = s.free[a].start;
        j["searched_as"][k] = s.free[a].log ? "ln|x|" : "x";
        for (std::size_t b = 0; b < p; ++b) j["correlation"][k][s.free[b].key] = num(out.corr[a][b]);
    }
    if (!out.se_note.empty()) j["note"] = out.se_note;
    json rows = json::array();
    // The start heights are read without a check, which relies on the run at the start values
    // having succeeded. The run at the end may have failed; its height and residual are then null,
    // while the row still shows the observed and start heights.
    for (std::size_t i = 0; i < n; ++i) {
        const DataPoint& q = s.observed[i];
        rows.push_back({{"line", q.line},
                        {"time", q.x},
                        {"observed", q.y},
                        {"start", out.start.heights[i]},
                        {"calibrated", out.best.ok ? json(out.best.heights[i]) : json(nullptr)},
                        {"residual", out.best.ok ? json(r_best[i]) : json(nullptr)}});
    }
    j["residuals"] = rows;
    double largest = 0.0;
    // Compares magnitudes but keeps the sign: of 0.02 and -0.03 it reports -0.03, a simulated
    // height below the observed one. On a tie the earlier one stays.
    for (double x : r_best) largest = std::abs(x) > std::abs(largest) ? x : largest;
    j["rms_residual"] = rms(r_best);
    j["largest_residual"] = largest;
    j["rms_residual_start"] = rms(out.r_start);
    j["iterations"] = out.iterations;
    j["runs"] = ev.runs();
    j["jobs"] = ev.jobs();
    j["derivatives"] = o.central ? "central" : "forward";
    j["termination"] = out.termination;
    j["converged"] = out.converged;
    j["wall_seconds"] = out.wall;
    json fails = json::array();
    // Failures are kept at the search's working variables, so to_value brings them back to what
    // the case file would hold. The list also has points whose case was refused before a process
    // was started.
    for (const auto& [pt, why] : ev.failures()) {
        json at;
        for (std::size_t a = 0; a < p; ++a) at[s.free[a].key] = s.free[a].to_value(pt[a]);
        fails.push_back({{"values", at}, {"why", why}});
    }
    j["failed_runs"] = fails;
    json early = json::array();
    // A run that ended before an observed time it had to reach is listed here and among the failed
    // runs as well; "counted" tells which of the early ends those are.
    for (const EarlyEnd& e : ev.early_ends()) {
        json at;
        for (std::size_t a = 0; a < p; ++a) at[s.free[a].key] = s.free[a].to_value(e.w[a]);
        early.push_back({{"values", at},
                         {"time_reached", e.reached},
                         {"time_asked", e.asked},
                         {"ended_early_because", e.because},
                         {"counted", e.failed ? "as a failed run: it ended before an observed time"
                                              : "with the height it ended at held to the observed times after"}});
    }
    j["ended_early_runs"] = early;
    j["standard_error"] = "one standard error of each calibrated value";
    j["correlation_warnings"] = correlation_warnings(s, out);
    return j;
}

// The case file with the calibrated values, behind a header that says so;
// "" with `why` when it would not read back as the case with those values.
std::string calibrated_case(const CalibrateOptions& o, const Setup& s, const Outcome& out, const std::string& L,
                            const fs::path& dir, std::string& why) {
    // Each header line starts with "#", so TOML reads it as a comment. `L` brings its own leading
    // space and follows the RMS residual directly.
    std::string header = "# Calibrated by slurrysim calibrate against " + o.observed + " (" +
                         std::to_string(s.observed.size()) + " heights, RMS residual " + g(rms(out.r_best), 3) + L +
                         "; ± is one standard error):\n";
    for (std::size_t a = 0; a < s.free.size(); ++a)
        header += "#   " + s.free[a].key + " = " + g(out.values[a]) +
                  (std::isfinite(out.se[a]) ? " ± " + g(out.se[a], 2) : "") + " (was " + g(s.free[a].start) + ")\n";
    // The header goes in front only after the replacement, as the edit positions count lines from
    // the top of s.text.
    const std::string text = header + replace_values(s.text, s.free, out.values, o.case_path, dir);
    // Read back as any command will read it: the case, with every free
    // value at its calibrated value to the last bit.
    const std::string path = (dir / "calibrated.toml").string();
    // `path` names the file as it will be called in `dir`, though nothing has been written there
    // yet. This checks that the text is a valid case; the parse below is needed as well, because
    // the values are looked up by dotted key in a table.
    const CaseRead back = read_case_text(text, path);
    if (!back.ok()) {
        why = path + " would not read back as a case: " + back.errors.front();
        return "";
    }
    toml::table t;
    try {
        t = toml::parse(text, path);
    } catch (const toml::parse_error& e) {
        why = path + " would not read back as a case: " + std::string(e.description());
        return "";
    }
    for (std::size_t a = 0; a < s.free.size(); ++a) {
        const toml::node* n = find_key(t, s.free[a].key);
        // The comparison is exact on purpose: an edit that was skipped leaves the old number, say
        // 1.5 where 1.4375 was meant, and is caught here. A missing or non-numeric value becomes
        // NAN, which is unequal to everything and so is refused too.
        if (!n || n->value<double>().value_or(NAN) != out.values[a]) {
            why = path + " would not read back with " + s.free[a].key + " = " + g(out.values[a]) +
                  ": the value in the case file could not be replaced where it is written";
            return "";
        }
    }
    return text;
}

std::vector<std::pair<std::string, svg::Chart>> calibration_charts(const CalibrateOptions& o, const Setup& s,
                                                                   const Outcome& out, const std::string& L) {
    const Units& units = s.c0.units;
    const std::size_t n = s.observed.size();
    svg::Chart ch;
    ch.title = s.c0.name + ": observed and simulated heights";
    ch.x_label = Units::titled("time", units.time);
    ch.y_label = Units::titled("height", units.length);
    svg::Series so_obs{"observed (" + fs::path(o.observed).filename().string() + ")", {}};
    so_obs.line = false;
    svg::Series s_start{"simulated with the case's values", {}, true, false};
    svg::Series s_best{"simulated with the calibrated values", {}, false, false};
    // Both simulated curves begin at the case's start time and initial height, which need not be
    // among the observed points. After that they have points at the observed times only.
    s_start.points.emplace_back(s.c0.start, s.c0.H0);
    s_best.points.emplace_back(s.c0.start, s.c0.H0);
    for (std::size_t i = 0; i < n; ++i) {
        so_obs.points.emplace_back(s.observed[i].x, s.observed[i].y);
        s_start.points.emplace_back(s.observed[i].x, out.start.heights[i]);
        // When the run at the end failed it has no heights to index, so this curve keeps just its
        // starting point.
        if (out.best.ok) s_best.points.emplace_back(s.observed[i].x, out.best.heights[i]);
    }
    ch.series = {s_start, s_best, so_obs};
    ch.note = "RMS residual " + g(rms(out.r_start), 3) + L + " before, " + g(rms(out.r_best), 3) + L + " after";
    svg::Chart rc;
    rc.title = s.c0.name + ": residuals, simulated minus observed";
    rc.x_label = ch.x_label;
    rc.y_label = Units::titled("residual", units.length);
    svg::Series r_series{"calibrated", {}};
    // The residual chart is still produced when the run at the end failed, but with an empty
    // series, so the set of files stays the same.
    for (std::size_t i = 0; i < n && out.best.ok; ++i) r_series.points.emplace_back(s.observed[i].x, out.r_best[i]);
    rc.series = {r_series};
    return {{"heights.svg", ch}, {"residuals.svg", rc}};
}

void print_calibration(const Setup& s, const Evaluator& ev, const Outcome& out, const std::string& L,
                       const fs::path& dir) {
    const std::vector<Free>& free = s.free;
    const std::size_t p = free.size();
    // The strings made by g() are temporaries that live until the printf call ends. Storing their
    // c_str() in a variable beforehand would leave it dangling.
    for (std::size_t a = 0; a < p; ++a)
        std::printf("  %s = %s%s (was %s)\n", free[a].key.c_str(), g(out.values[a]).c_str(),
                    std::isfinite(out.se[a]) ? (" ± " + g(out.se[a], 2)).c_str() : "", g(free[a].start).c_str());
    bool any_se = false;
    for (std::size_t a = 0; a < p; ++a) any_se = any_se || std::isfinite(out.se[a]);
    if (any_se) std::printf("  (± is one standard error)\n");
    // One off-diagonal entry stands for the whole matrix in deciding whether to print it. With a
    // single free value there is no pair, and corr[0][1] must not be read.
    if (p > 1 && std::isfinite(out.corr[0][1])) {
        std::printf("  correlation:");
        for (std::size_t a = 0; a < p; ++a)
            for (std::size_t b = a + 1; b < p; ++b)
                std::printf(" %s/%s %s", free[a].key.c_str(), free[b].key.c_str(), g(out.corr[a][b], 4).c_str());
        std::printf("\n");
    }
    for (const std::string& w : correlation_warnings(s, out)) warning(s.c0.name + ": " + w);
    if (!ev.failures().empty())
        std::printf("  %s failed during the search (counted as large residuals; see calibration.json)\n",
                    counted(static_cast<long long>(ev.failures().size()), "run").c_str());
    if (!ev.early_ends().empty()) {
        std::size_t failed = 0;
        // Early ends that were not counted as failed supplied heights to the fit, so the two kinds
        // are told apart in the message.
        for (const EarlyEnd& e : ev.early_ends()) failed += e.failed ? 1 : 0;
        const std::size_t n = ev.early_ends().size();
        std::printf("  %s before %s last output time (%zu of them counted as failed; see calibration.json)\n",
                    (counted(static_cast<long long>(n), "run") + " ended").c_str(), n == 1 ? "its" : "their", failed);
    }
    std::printf("slurrysim: calibrate: %s: RMS residual %s%s (from %s%s), %s, %s in %.1f s; %s; "
                "results in %s/\n",
                s.c0.name.c_str(), g(rms(out.r_best), 3).c_str(), L.c_str(), g(rms(out.r_start), 3).c_str(),
                L.c_str(), counted(static_cast<long long>(out.iterations), "iteration").c_str(),
                counted(ev.runs(), "run").c_str(), out.wall, out.converged ? "converged" : "did not converge",
                dir.string().c_str());
}

}  // namespace

int calibration_not_written(const std::string& why) {
    return error(kExitNotWritten, "results could not be written: " + why);
}

// The calibrated case comes first because it is the step that can be refused: an empty string
// means failure, which is unambiguous since a good text at least has its header. The file names
// used here and in calibration_charts have to agree with kCalibrationFiles. A search that did not
// converge still returns kExitOk once its results are written.
int write_calibration(const CalibrateOptions& o, const Setup& s, const Evaluator& ev, const Outcome& out,
                      const std::string& L, const fs::path& dir) {
    std::string why;
    const std::string calibrated = calibrated_case(o, s, out, L, dir, why);
    if (calibrated.empty()) return calibration_not_written(why);
    std::vector<std::pair<std::string, std::string>> files = {
        {"calibration.json", calibration_json(o, s, ev, out).dump(2) + "\n"}, {"calibrated.toml", calibrated}};
    for (const auto& [name, chart] : calibration_charts(o, s, out, L)) files.emplace_back(name, svg::render(chart));
    if (!write_result_files(dir, files, why)) return calibration_not_written(why);
    // Printed last, since the summary tells the user that the results are in `dir`.
    print_calibration(s, ev, out, L, dir);
    return kExitOk;
}

}  // namespace slurrysim::app
