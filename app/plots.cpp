/*
 * Turns the results of a run into SVG line charts and writes them into the run's folder.
 * write_plots reads the time series and, when the summary reports one, the steady profile back
 * from that folder, so both files must be complete before it is called; profiles and crack records
 * come straight from the arrays in Arguments. run_charts builds the charts in memory, paired with
 * their file names, and svg::render turns each into text just before it is written. The arrays
 * have a fixed capacity with kUnwritten in unused entries, so the chart builders first work out
 * how much of them counts.
 */
#include "plots.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "results_output.h"

namespace slurrysim::app {
namespace {

// run_charts picks these names by position, so the order must match its indices. The closing
// nullptr ends the loop that clears an earlier run's plots; a name missing here would leave a
// stale chart behind.
const char* const kPlotFiles[] = {"height.svg", "height_logtime.svg", "profiles.svg", "cracks.svg",
                                  "volumes.svg", nullptr};

// Scans back from the end, so a gap between written values stays inside the count: {0, 1,
// kUnwritten, 3, kUnwritten} gives 4. An array with nothing written gives 0.
std::size_t written(const double* v, std::size_t room) {
    std::size_t n = room;
    while (n > 0 && v[n - 1] == kUnwritten) --n;
    return n;
}

struct Labels {
    std::string length, time;
    explicit Labels(const std::string& units) {
        // Anything but exactly three parts leaves both units empty, and the labels then carry no
        // unit at all.
        const auto parts = split_units(units);
        if (parts.size() == 3) length = parts[1], time = parts[2];
    }
    static std::string with(const std::string& what, const std::string& unit) {
        return unit.empty() ? what : what + " [" + unit + "]";
    }
    std::string at(double t) const {
        char buf[48];
        std::snprintf(buf, sizeof buf, "t = %.6g", t);
        return time.empty() ? std::string(buf) : std::string(buf) + " " + time;
    }
};

// Plots height and settlement from the same accepted points, so both series have the same times.
// Heights 1.0, 1.5, 1.2 in a run that is no continuation give settlements 0, 0, 0.3.
svg::Chart height_chart(const Case& c, const Labels& u, const std::vector<std::vector<double>>& ts,
                        const StepHistory& steps, bool log_time) {
    svg::Chart ch;
    ch.title = c.name + ": height and settlement" + (log_time ? " (log time)" : "");
    ch.x_label = Labels::with("time", u.time);
    ch.y_label = Labels::with("height, settlement", u.length);
    ch.x_log = log_time;
    svg::Series h{"height", {}}, s{"settlement from the highest so far", {}};
    // Settlement is counted from the highest the column has been so far: a
    // column being filled rises before it settles.
    double highest = c.continuation ? c.H0 : -INFINITY;
    // Must be called in time order, since `highest` carries over from point to point. It is raised
    // before the subtraction, which keeps settlement from going negative. An infinite height let
    // through here would stay the highest and spoil each later settlement.
    auto add = [&](double t, double height) {
        if (!std::isfinite(t) || !std::isfinite(height)) return;
        highest = std::max(highest, height);
        h.points.emplace_back(t, height);
        s.points.emplace_back(t, highest - height);
    };
    // The heights after every time step show the peaks of a filling run that
    // the output times miss; the start comes from the first time-series row.
    if (!steps.empty()) {
        // The strict comparison adds the first row only when it lies before the first step, so the
        // start is neither doubled nor out of order.
        if (!ts.empty() && ts.front().size() >= 2 && ts.front()[0] < steps.front().first)
            add(ts.front()[0], ts.front()[1]);
        for (const auto& [t, height] : steps) add(t, height);
    } else {
        for (const auto& row : ts)
            if (row.size() >= 2) add(row[0], row[1]);
    }
    // Markers on thousands of points would hide the curve.
    if (h.points.size() > 60) h.markers = s.markers = false;
    if (log_time) {
        std::size_t later = 0;
        // Counts the points a log axis can show; fewer than the total means rendering will drop
        // some, which the note explains.
        for (const auto& p : h.points) later += p.first > 0.0 ? 1 : 0;
        if (later < h.points.size()) ch.note = "the points at time 0 cannot be shown on a log axis";
    }
    ch.series = {h, s};
    return ch;
}

// Draws one curve of void ratio against elevation for each output time that has rows, then the
// steady state on top, dashed and black to stand apart from the palette colours.
svg::Chart profile_chart(const Case& c, const Labels& u, const Arguments& a,
                         const std::vector<std::pair<double, double>>& steady) {
    svg::Chart ch;
    ch.title = c.name + ": void-ratio profiles";
    ch.x_label = "void ratio";
    ch.y_label = Labels::with("elevation", u.length);
    const std::size_t calls = written(a.RTIME, VELMOR_CALL_CAPACITY);
    for (std::size_t k = 0; k < calls; ++k) {
        svg::Series s{u.at(a.RTIME[k]), {}};
        for (std::size_t r = 0; r < VELMOR_PROFILE_ROWS; ++r) {
            // The profiles lie one after another in flat arrays, each taking VELMOR_PROFILE_ROWS
            // entries whether filled or not: row 3 of profile 2 is at 2 * VELMOR_PROFILE_ROWS + 3.
            const std::size_t i = k * VELMOR_PROFILE_ROWS + r;
            if (a.RNODE[i] == kUnwritten) continue;
            s.points.emplace_back(a.RVOID[i], a.RELEV[i]);
        }
        // The end of a run can write its final state a second time.
        if (!ch.series.empty() && ch.series.back().name == s.name && ch.series.back().points == s.points) continue;
        if (!s.points.empty()) ch.series.push_back(std::move(s));
    }
    if (!steady.empty()) {
        svg::Series s{"steady state", steady};
        s.dashed = true;
        s.markers = false;
        s.colour = "black";
        ch.series.push_back(std::move(s));
    } else {
        ch.note = "no steady-state profile was computed for this run";
    }
    return ch;
}

svg::Chart crack_chart(const Case& c, const Labels& u, const Arguments& a) {
    svg::Chart ch;
    ch.title = c.name + ": crack depth";
    ch.x_label = Labels::with("time", u.time);
    ch.y_label = Labels::with("crack depth", u.length);
    svg::Series s{"crack depth", {}};
    // The count comes from the time column alone and also bounds the reading of CDEPTH.
    const std::size_t n = written(a.CTIME, VELMOR_SERIES_CAPACITY);
    for (std::size_t i = 0; i < n; ++i) s.points.emplace_back(a.CTIME[i], a.CDEPTH[i]);
    if (n == 0) ch.note = "no crack record was written";
    else if (n == 1 && a.CDEPTH[0] == 0.0) ch.note = "the run ended before any node cracked: its one record has depth 0";
    ch.series = {s};
    return ch;
}

svg::Chart volume_chart(const Case& c, const Labels& u, const Arguments& a) {
    svg::Chart ch;
    ch.title = c.name + ": volumes per unit area";
    ch.x_label = Labels::with("time", u.time);
    ch.y_label = Labels::with("volume per unit area", u.length);
    const std::size_t n = written(a.CTIME, VELMOR_SERIES_CAPACITY);
    // The four columns share the time column, so the single count `n` serves them all and entry i
    // of each belongs to CTIME[i].
    const std::pair<const char*, const double*> columns[] = {
        {"total volume", a.CVTOT}, {"crack volume", a.CVCRK}, {"fluid volume", a.CVFLU}, {"side-wall loss", a.CLOSS}};
    for (const auto& [name, v] : columns) {
        svg::Series s{name, {}};
        for (std::size_t i = 0; i < n; ++i) s.points.emplace_back(a.CTIME[i], v[i]);
        ch.series.push_back(std::move(s));
    }
    if (n == 0) ch.note = "no crack record was written";
    else if (n == 1) ch.note = "one record: the run ended before any node cracked";
    return ch;
}

}  // namespace

const char* const* plot_file_names() { return kPlotFiles; }

// Returns (void ratio, elevation) pairs from the first time block, ready to plot as x and y. A
// file that cannot be opened gives an empty list, not an error.
std::vector<std::pair<double, double>> read_steady_profile(const std::string& path) {
    std::vector<std::pair<double, double>> top_first;
    std::ifstream in(path);
    bool in_block = false;
    for (std::string line; std::getline(in, line);) {
        if (line.find("TIME =") != std::string::npos) {
            if (in_block) break;  // the second block has no steady state
            in_block = true;
            continue;
        }
        std::istringstream fields(line);
        std::vector<double> v;
        for (std::string f; fields >> f;) {
            char* end = nullptr;
            const double x = std::strtod(f.c_str(), &end);
            // A field counts only if strtod consumes all of it: "1.2e-3" passes, "12)" does not.
            // One bad field empties the whole line, so headings fall out at the size check below.
            if (end == f.c_str() || *end != '\0') {
                v.clear();
                break;
            }
            v.push_back(x);
        }
        // node, elevation, void ratio, solid content, pressure, steady elevation, steady void ratio
        if (v.size() >= 7) top_first.emplace_back(v[6], v[5]);
    }
    // Reverses the order of the file's lines.
    return {top_first.rbegin(), top_first.rend()};
}

std::vector<std::pair<std::string, svg::Chart>> run_charts(
    const Case& c, const Arguments& a, const std::vector<std::vector<double>>& ts,
    const std::vector<std::pair<double, double>>& steady, const StepHistory& steps) {
    const Labels u(c.units);
    std::vector<std::pair<std::string, svg::Chart>> charts;
    charts.emplace_back(kPlotFiles[0], height_chart(c, u, ts, steps, false));
    charts.emplace_back(kPlotFiles[1], height_chart(c, u, ts, steps, true));
    charts.emplace_back(kPlotFiles[2], profile_chart(c, u, a, steady));
    // The crack and volume charts exist only for a desiccation case; other runs get the first
    // three files.
    if (c.desiccation) {
        charts.emplace_back(kPlotFiles[3], crack_chart(c, u, a));
        charts.emplace_back(kPlotFiles[4], volume_chart(c, u, a));
    }
    return charts;
}

// Stops at the first file that fails and names it in `why`, which is left untouched on success.
// Charts written before the failure stay in the folder.
bool write_plots(const std::string& dir, const Case& c, const Arguments& a, const velmor_summary& s,
                 std::string& why, const StepHistory& steps) {
    const auto ts = read_time_series(dir + "/ts.out");
    const auto steady = s.has_steady ? read_steady_profile(dir + "/vd.out") : std::vector<std::pair<double, double>>{};
    for (const auto& [name, chart] : run_charts(c, a, ts, steady, steps)) {
        const std::string path = dir + "/" + name;
        std::ofstream out(path);
        out << svg::render(chart);
        // Closing flushes what is still buffered, so an error such as a full disk may show only
        // now; the check has to come after it. It also catches a file that never opened.
        out.close();
        if (out.fail()) {
            why = path + " could not be written";
            return false;
        }
    }
    return true;
}

}  // namespace slurrysim::app
