#include "studies/bands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "case/case.h"
#include "base/number_text.h"
#include "output/svg.h"
#include "base/csv.h"
#include "base/text_file.h"

namespace slurrysim::app {
namespace {

constexpr double kProbabilities[] = {0.1, 0.5, 0.9};
// The common time grid: the output times and this many times spread over
// the run, most of them evenly on a log scale of the time since the start
// (consolidation is quick at first), the rest evenly in time.
constexpr int kLogTimes = 160, kLinearTimes = 40;
// A run's curve is kept to about this many points (every k-th step, the
// output calls and the end), so that thousands of samples of long runs fit
// in memory; t50 and t90 are taken before, from every step.
constexpr std::size_t kCurvePoints = 2048;

std::vector<double> numbers(const nlohmann::json& j) {
    std::vector<double> v;
    if (j.is_array())
        for (const auto& x : j) v.push_back(x.is_number() ? x.get<double>() : NAN);
    return v;
}

// How much of a run's results.json the bands read: a long run's is large.
constexpr std::size_t kMaxRunFileBytes = std::size_t{1} << 30;

// The rows of steps.csv: a header, then time and height first in each row.
// A run's own file, never a pipe or a device put in its place; a long run's
// may be large, yet not all of memory.
std::vector<std::pair<double, double>> read_steps_csv(const std::string& path) {
    constexpr std::size_t kMaxStepsBytes = std::size_t{1} << 30;
    std::vector<std::pair<double, double>> pts;
    std::string text, why;
    if (!read_text_file(path, kMaxStepsBytes, FileKinds::regular, text, why)) return pts;
    CsvReader reader(text);
    CsvRecord r;
    if (!reader.next(r)) return pts;
    while (reader.next(r)) {
        if (r.cells.size() < 2) continue;
        double x[2];
        bool numbers = true;
        for (int k = 0; k < 2 && numbers; ++k) {
            const char* p = r.cells[k].c_str();
            char* end = nullptr;
            x[k] = std::strtod(p, &end);
            numbers = end != p && *end == '\0';
        }
        if (numbers) pts.emplace_back(x[0], x[1]);
    }
    return pts;
}

double interpolate(const std::vector<std::pair<double, double>>& pts, double t) {
    if (t <= pts.front().first) return pts.front().second;
    // Past its end a run stays where it stopped: at its steady state, or
    // still at the last output time.
    if (t >= pts.back().first) return pts.back().second;
    const auto it = std::lower_bound(pts.begin(), pts.end(), t,
                                     [](const std::pair<double, double>& p, double x) { return p.first < x; });
    const auto& b = *it;
    const auto& a = *(it - 1);
    if (b.first == a.first) return b.second;
    return a.second + (b.second - a.second) * ((t - a.first) / (b.first - a.first));
}

// Settlement counted from the highest the column has been so far, as in
// the run's own height plot: a column being filled rises before it settles.
std::vector<std::pair<double, double>> settlement_curve(const RunCurve& c) {
    std::vector<std::pair<double, double>> s;
    double highest = c.highest0;
    for (const auto& [t, h] : c.points) {
        highest = std::max(highest, h);
        s.emplace_back(t, highest - h);
    }
    return s;
}

std::string cell(double x) { return std::isfinite(x) ? shortest(x) : ""; }

std::string fs_name(const std::string& folder) {
    const auto slash = folder.find_last_of('/');
    return slash == std::string::npos ? folder : folder.substr(slash + 1);
}

std::string short_number(double x) { return significant(x, 4); }

std::string csv_cell(const std::string& s) {
    if (s.find_first_of(",\"\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char ch : s) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return q + "\"";
}

// A band of one quantity over the time grid: its P10, P50 and P90.
struct Band {
    std::string name;  // "" for the height, whose columns carry no prefix
    std::vector<double> p[3];
};

Band band_of(const std::string& name, const std::vector<std::vector<std::pair<double, double>>>& curves,
             const std::vector<double>& grid) {
    Band b;
    b.name = name;
    std::vector<double> at(curves.size());
    for (double t : grid) {
        for (std::size_t i = 0; i < curves.size(); ++i) at[i] = interpolate(curves[i], t);
        std::sort(at.begin(), at.end());
        for (int q = 0; q < 3; ++q) b.p[q].push_back(sorted_quantile(at, kProbabilities[q]));
    }
    return b;
}

svg::Chart band_chart(const std::string& title, const std::string& x_label, const std::string& y_label,
                      const Band& b, const std::vector<double>& grid, const std::string& note,
                      bool log_time = false) {
    svg::Chart ch;
    ch.x_log = log_time;
    ch.title = title;
    ch.x_label = x_label;
    ch.y_label = y_label;
    ch.note = note;
    const char* names[] = {"P10", "P50", "P90"};
    const char* colours[] = {"#1f77b4", "#d62728", "#2ca02c"};
    for (int q : {2, 1, 0}) {
        svg::Series s{names[q], {}, q != 1, false, colours[q]};
        for (std::size_t i = 0; i < grid.size(); ++i) s.points.emplace_back(grid[i], b.p[q][i]);
        ch.series.push_back(std::move(s));
    }
    return ch;
}

// The histogram as the outline of its bars, with the P10, P50 and P90
// marked as vertical lines.
svg::Chart histogram_chart(const std::string& title, const std::string& x_label, std::vector<double> x,
                           const std::string& note) {
    svg::Chart ch;
    ch.title = title;
    ch.x_label = x_label;
    ch.y_label = "number of samples";
    ch.note = note;
    std::sort(x.begin(), x.end());
    if (x.empty()) return ch;
    // Times spread over decades are binned on a log scale.
    ch.x_log = x.front() > 0.0 && x.back() > 20.0 * x.front();
    auto to = [&](double v) { return ch.x_log ? std::log10(v) : v; };
    auto back = [&](double v) { return ch.x_log ? std::pow(10.0, v) : v; };
    const double lo = to(x.front()), hi = to(x.back());
    const int bins = std::clamp(static_cast<int>(std::ceil(std::sqrt(static_cast<double>(x.size())))), 5, 40);
    const double width = hi > lo ? (hi - lo) / bins : (std::fabs(lo) > 0 ? std::fabs(lo) * 1e-3 : 1e-3);
    const double from = hi > lo ? lo : lo - width * bins / 2.0;
    std::vector<int> count(bins, 0);
    for (double v : x) count[std::clamp(static_cast<int>((to(v) - from) / width), 0, bins - 1)]++;
    svg::Series bars{"samples per bin", {}, false, false, "#555555"};
    int top = 0;
    for (int k = 0; k < bins; ++k) {
        const double a = back(from + k * width), b = back(from + (k + 1) * width);
        // Each bar is closed down to the axis, so neighbours stay apart.
        bars.points.emplace_back(a, 0.0);
        bars.points.emplace_back(a, count[k]);
        bars.points.emplace_back(b, count[k]);
        bars.points.emplace_back(b, 0.0);
        top = std::max(top, count[k]);
    }
    ch.series.push_back(std::move(bars));
    const char* names[] = {"P10", "P50", "P90"};
    const char* colours[] = {"#1f77b4", "#d62728", "#2ca02c"};
    for (int q = 0; q < 3; ++q) {
        const double v = sorted_quantile(x, kProbabilities[q]);
        ch.series.push_back(svg::Series{std::string(names[q]) + " = " + short_number(v),
                                        {{v, 0.0}, {v, static_cast<double>(top)}}, true, false, colours[q]});
    }
    return ch;
}

}  // namespace

namespace {
bool read_curve(const std::string& folder, RunCurve& c);
}  // namespace

bool read_run_curve(const std::string& folder, RunCurve& c) {
    try {
        return read_curve(folder, c);
    } catch (const nlohmann::json::exception&) {
        return false;  // a value of another kind than a run writes
    }
}

namespace {

bool read_curve(const std::string& folder, RunCurve& c) {
    c = RunCurve{};
    std::string text, why;
    if (!read_text_file(folder + "/results.json", kMaxRunFileBytes, FileKinds::regular, text, why)) return false;
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.contains("summary") || !j.contains("args") || !j.contains("case")) return false;
    const auto& s = j["summary"];
    const auto& a = j["args"];
    const auto& k = j["case"];
    const int n = s.value("final_nnode", 0);
    const std::vector<double> elev = numbers(a.value("ELEV", nlohmann::json()));
    if (n < 1 || static_cast<std::size_t>(n) > elev.size()) return false;
    c.final_height = elev[n - 1];
    c.start = k.contains("time") ? k["time"].value("start", 0.0) : 0.0;
    if (k.contains("time") && k["time"].contains("outputs")) c.outputs = numbers(k["time"]["outputs"]);
    const bool continuation = k.contains("initial");
    const bool filled = k.contains("filling");
    c.highest0 = continuation && k.contains("layer") ? k["layer"].value("H0", -INFINITY) : -INFINITY;

    const std::vector<double> t = numbers(a.value("RTIME", nlohmann::json()));
    const std::vector<double> h = numbers(a.value("RHGT", nlohmann::json()));
    std::vector<std::pair<double, double>> pts;
    std::vector<double> calls;
    for (std::size_t i = 0; i < t.size() && i < h.size(); ++i)
        if (std::isfinite(t[i]) && std::isfinite(h[i])) pts.emplace_back(t[i], h[i]), calls.push_back(t[i]);
    std::sort(calls.begin(), calls.end());
    for (const auto& p : read_steps_csv(folder + "/steps.csv"))
        if (std::isfinite(p.first) && std::isfinite(p.second)) pts.push_back(p);
    std::stable_sort(pts.begin(), pts.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& p : pts)
        if (c.points.empty() || p.first > c.points.back().first) c.points.push_back(p);
    if (c.points.empty()) c.points.emplace_back(s.value("end_time", c.start), c.final_height);
    if (c.points.back().second != c.final_height && s.value("end_time", c.points.back().first) >= c.points.back().first)
        c.points.emplace_back(std::max(s.value("end_time", c.points.back().first), c.points.back().first),
                              c.final_height);

    auto time_or_nan = [](const nlohmann::json& x) { return x.is_number() ? x.get<double>() : NAN; };
    if (j.contains("consolidation") && j["consolidation"].is_object()) {
        const auto& u = j["consolidation"];
        c.steady = u.value("defined", false) && u.contains("start_height") && u.contains("steady_height");
        if (c.steady) {
            c.start_height = u["start_height"].get<double>();
            c.steady_height = u["steady_height"].get<double>();
            c.t50 = time_or_nan(u.value("t50", nlohmann::json()));
            c.t90 = time_or_nan(u.value("t90", nlohmann::json()));
            c.from_time = u.value("from_time", -INFINITY);
            c.reported = true;
        }
    } else {
        const auto& sh = s.contains("steady_height") ? s["steady_height"] : nlohmann::json();
        c.steady = !filled && s.value("has_steady", 0) != 0 && sh.is_number();
        if (c.steady) {
            c.start_height = c.points.front().second;
            c.steady_height = sh.get<double>();
            c.t50 = time_to_degree(c, 0.5);
            c.t90 = time_to_degree(c, 0.9);
        }
    }
    if (c.points.size() > kCurvePoints) {
        const std::size_t stride = (c.points.size() + kCurvePoints - 1) / kCurvePoints;
        std::vector<std::pair<double, double>> kept;
        for (std::size_t i = 0; i < c.points.size(); ++i)
            if (i % stride == 0 || i + 1 == c.points.size() ||
                std::binary_search(calls.begin(), calls.end(), c.points[i].first))
                kept.push_back(c.points[i]);
        c.points.swap(kept);
    }
    return true;
}

}  // namespace

double sorted_quantile(const std::vector<double>& x, double p) {
    const double h = (static_cast<double>(x.size()) - 1.0) * p;
    const std::size_t lo = static_cast<std::size_t>(std::floor(h));
    if (lo + 1 >= x.size()) return x.back();
    return x[lo] + (h - static_cast<double>(lo)) * (x[lo + 1] - x[lo]);
}

std::vector<double> consolidation_degree(const RunCurve& c) {
    if (!c.steady || c.points.empty()) return {};
    const double h0 = c.start_height;
    const double span = h0 - c.steady_height;
    // A column already at its steady state has nothing left to consolidate.
    if (!(std::fabs(span) > 1e-12 * std::max(1.0, std::fabs(h0)))) return {};
    // A column below its steady height swells towards it: no consolidation.
    if (span < 0) return {};
    std::vector<double> u;
    // Before the time U is counted from (the end of filling) it is not defined;
    // a column that passed its steady height has come the whole way.
    const double from = c.from_time - 1e-9 * std::max(1.0, std::fabs(c.from_time));
    for (const auto& p : c.points) u.push_back(p.first >= from ? std::min(1.0, (h0 - p.second) / span) : NAN);
    return u;
}

double time_to_degree(const RunCurve& c, double target) {
    const std::vector<double> u = consolidation_degree(c);
    for (std::size_t i = 0; i < u.size(); ++i) {
        if (!(u[i] >= target)) continue;
        if (i == 0 || !std::isfinite(u[i - 1])) return c.points[i].first;
        const double t0 = c.points[i - 1].first, t1 = c.points[i].first;
        return t0 + (t1 - t0) * (target - u[i - 1]) / (u[i] - u[i - 1]);
    }
    return NAN;
}

namespace {

// The spread of one quantity over the samples: an input as drawn or what came out.
struct SpreadRow {
    std::string name;
    std::vector<double> x;  // ascending
    std::string redraws;
};

// All that the files of the bands show, computed before any is written.
struct SweepBands {
    std::string note;                // "bands of 38 of 40 samples; ..."
    std::size_t used = 0;            // the samples whose curves the bands are of
    std::vector<double> grid;        // the common times
    std::vector<Band> bands;         // height, settlement and, where defined for all, U
    bool all_u = true;               // U is defined for every sample used
    std::vector<SpreadRow> spread;   // the sampled keys, then the final height, settlement, t50 and t90
    std::vector<double> final_heights, t90s;
};

// The curves of the samples that ended normally and could be read, with an
// account of the others in `note`.
std::vector<RunCurve> read_sample_curves(const BandInput& in, std::string& note) {
    std::vector<RunCurve> curves;
    std::size_t unread = 0, not_normal = 0;
    std::string failed;  // the first few folders of samples that did not end normally
    for (const BandSample& s : in.samples) {
        if (s.status != 0) {
            if (++not_normal <= 4) failed += (failed.empty() ? "" : ", ") + fs_name(s.folder);
            else if (not_normal == 5) failed += ", ...";
            continue;
        }
        RunCurve c;
        if (s.curve) c = *s.curve;
        else if (!read_run_curve(s.folder, c)) {
            ++unread;
            continue;
        }
        curves.push_back(std::move(c));
    }
    note = "bands of " + std::to_string(curves.size()) + " of " + std::to_string(in.samples.size()) + " samples";
    if (not_normal)
        note += "; " + std::to_string(not_normal) + " did not end normally: " + failed + " (see summary.csv)";
    if (unread) note += "; the results of " + std::to_string(unread) + " could not be read";
    return curves;
}

// The common time grid of the curves (not empty).
std::vector<double> time_grid(const std::vector<RunCurve>& curves) {
    double start = curves.front().start, end = start, first = INFINITY;
    for (const RunCurve& c : curves) {
        start = std::min(start, c.start);
        end = std::max(end, c.points.back().first);
        for (const auto& p : c.points)
            if (p.first > c.start) {
                first = std::min(first, p.first - c.start);
                break;
            }
    }
    std::vector<double> grid = {start};
    if (end > start) {
        const double span = end - start;
        if (!(first < span)) first = span * 1e-4;
        first = std::max(first, span * 1e-6);
        for (int i = 0; i <= kLogTimes; ++i)
            grid.push_back(start + first * std::pow(span / first, static_cast<double>(i) / kLogTimes));
        for (int i = 1; i <= kLinearTimes; ++i) grid.push_back(start + span * i / kLinearTimes);
        for (double t : curves.front().outputs) grid.push_back(t);
    }
    std::sort(grid.begin(), grid.end());
    // Of two times a rounding apart, an output time is kept as written.
    const std::vector<double>& outputs = curves.front().outputs;
    auto near = [](double a, double b) { return std::fabs(a - b) <= 1e-12 * std::max(1.0, std::fabs(a)); };
    std::vector<double> g;
    for (double t : grid) {
        if (t > end && !near(t, end)) break;
        if (g.empty() || !near(t, g.back())) g.push_back(t);
        else if (std::find(outputs.begin(), outputs.end(), t) != outputs.end()) g.back() = t;
    }
    return g;
}

// The bands of the height, the settlement and U over the grid; the
// settlement curves are kept in `settlements` for the final settlements.
void compute_bands(const std::vector<RunCurve>& curves, SweepBands& b,
                   std::vector<std::vector<std::pair<double, double>>>& settlements) {
    std::vector<std::vector<std::pair<double, double>>> heights, degrees;
    b.all_u = true;
    for (const RunCurve& c : curves) {
        heights.push_back(c.points);
        settlements.push_back(settlement_curve(c));
        const std::vector<double> u = consolidation_degree(c);
        if (u.empty()) {
            b.all_u = false;
            continue;
        }
        std::vector<std::pair<double, double>> d;
        for (std::size_t i = 0; i < u.size(); ++i) d.emplace_back(c.points[i].first, u[i]);
        degrees.push_back(std::move(d));
    }
    b.bands = {band_of("", heights, b.grid), band_of("settlement", settlements, b.grid)};
    if (b.all_u) b.bands.push_back(band_of("U", degrees, b.grid));
}

// The spread of the inputs as drawn and of what came out, each row sorted.
void compute_spread(const BandInput& in, const std::vector<RunCurve>& curves,
                    const std::vector<std::vector<std::pair<double, double>>>& settlements, SweepBands& b) {
    const Units& units = in.units;
    const std::string L = units.length, T = units.time;
    for (std::size_t k = 0; k < in.keys.size(); ++k) {
        SpreadRow r{in.keys[k], {}, std::to_string(k < in.redraws.size() ? in.redraws[k] : 0)};
        for (const BandSample& s : in.samples)
            if (k < s.values.size()) r.x.push_back(s.values[k]);
        b.spread.push_back(std::move(r));
    }
    SpreadRow height{Units::titled("final height", L), {}, ""}, settle{Units::titled("final settlement", L), {}, ""};
    SpreadRow t50{Units::titled("t50", T), {}, ""}, t90{Units::titled("t90", T), {}, ""};
    for (std::size_t i = 0; i < curves.size(); ++i) {
        height.x.push_back(curves[i].final_height);
        settle.x.push_back(settlements[i].back().second);
        const double a = curves[i].t50, c = curves[i].t90;
        if (std::isfinite(a)) t50.x.push_back(a);
        if (std::isfinite(c)) t90.x.push_back(c);
    }
    // The histograms take the samples in the order they came.
    b.final_heights = height.x;
    b.t90s = t90.x;
    for (SpreadRow* r : {&height, &settle, &t50, &t90}) b.spread.push_back(std::move(*r));
    for (SpreadRow& r : b.spread) std::sort(r.x.begin(), r.x.end());
}

// Reads the samples' runs and computes the bands; false with `why` when no
// sample ended normally.
bool compute_sweep_bands(const BandInput& in, SweepBands& b, std::string& why) {
    const std::vector<RunCurve> curves = read_sample_curves(in, b.note);
    b.used = curves.size();
    if (curves.empty()) {
        why = "no sample ended normally: no bands (see summary.csv)";
        return false;
    }
    b.grid = time_grid(curves);
    std::vector<std::vector<std::pair<double, double>>> settlements;
    compute_bands(curves, b, settlements);
    compute_spread(in, curves, settlements, b);
    return true;
}

std::string bands_csv(const SweepBands& b) {
    std::ostringstream csv;
    csv << "time";
    for (const Band& band : b.bands)
        for (const char* q : {"p10", "p50", "p90"}) csv << ',' << (band.name.empty() ? "" : band.name + " ") << q;
    csv << '\n';
    for (std::size_t i = 0; i < b.grid.size(); ++i) {
        csv << cell(b.grid[i]);
        for (const Band& band : b.bands)
            for (int q = 0; q < 3; ++q) csv << ',' << cell(band.p[q][i]);
        csv << '\n';
    }
    return csv.str();
}

std::string quantiles_csv(const SweepBands& b) {
    std::ostringstream csv;
    csv << "quantity,samples,mean,min,p10,p50,p90,max,redraws\n";
    for (const SpreadRow& r : b.spread) {
        csv << csv_cell(r.name) << ',' << r.x.size();
        if (r.x.empty()) {
            csv << ",,,,,,," << r.redraws << '\n';
            continue;
        }
        double sum = 0.0;
        for (double v : r.x) sum += v;
        csv << ',' << cell(sum / static_cast<double>(r.x.size())) << ',' << cell(r.x.front());
        for (double p : kProbabilities) csv << ',' << cell(sorted_quantile(r.x, p));
        csv << ',' << cell(r.x.back()) << ',' << r.redraws << '\n';
    }
    return csv.str();
}

// The band plots and the histograms, by file name.
std::vector<std::pair<std::string, svg::Chart>> band_charts(const BandInput& in, const SweepBands& b) {
    const Units& units = in.units;
    const std::string L = units.length, T = units.time;
    const std::string x_label = Units::titled("time", T);
    const std::string& note = b.note;
    std::vector<std::pair<std::string, svg::Chart>> charts;
    charts.emplace_back("bands.svg", band_chart(in.name + ": height, P10 to P90 of the samples", x_label,
                                                Units::titled("height", L), b.bands[0], b.grid, note));
    charts.emplace_back("bands_logtime.svg",
                        band_chart(in.name + ": height, P10 to P90 of the samples (log time)", x_label,
                                   Units::titled("height", L), b.bands[0], b.grid, note, true));
    charts.emplace_back("bands_settlement.svg",
                        band_chart(in.name + ": settlement from the highest so far, P10 to P90", x_label,
                                   Units::titled("settlement", L), b.bands[1], b.grid, note));
    if (b.all_u)
        charts.emplace_back("bands_consolidation.svg",
                            band_chart(in.name + ": degree of consolidation U, P10 to P90 (log time)", x_label,
                                       "degree of consolidation U",
                                       b.bands[2], b.grid, note, true));
    charts.emplace_back("histogram_height.svg",
                        histogram_chart(in.name + ": final height of " + std::to_string(b.final_heights.size()) +
                                            " samples",
                                        Units::titled("final height", L), b.final_heights, note));
    std::string t90_note = std::to_string(b.t90s.size()) + " of " + std::to_string(b.used) +
                           " samples reached U = 0.9";
    if (!b.all_u) t90_note += " (U is defined for a column that has a steady state)";
    charts.emplace_back("histogram_t90.svg",
                        histogram_chart(in.name + ": t90, the time to 90 % consolidation", Units::titled("t90", T),
                                        b.t90s, t90_note));
    return charts;
}

}  // namespace

bool write_bands(const std::string& dir, const BandInput& in, std::string& note, std::string& why) {
    SweepBands b;
    const bool computed = compute_sweep_bands(in, b, why);
    note = b.note;
    if (!computed) return false;
    if (!write_file(dir + "/bands.csv", bands_csv(b), why)) return false;
    if (!write_file(dir + "/quantiles.csv", quantiles_csv(b), why)) return false;
    for (const auto& [file, chart] : band_charts(in, b)) {
        // A histogram of no sample is no plot: a line says why it is empty.
        const bool empty = file.rfind("histogram_", 0) == 0 && chart.series.empty();
        const std::string text = empty ? svg::message(chart.title, "no histogram: " + chart.note) : svg::render(chart);
        if (!write_file(dir + "/" + file, text, why)) return false;
    }
    return true;
}

}  // namespace slurrysim::app
