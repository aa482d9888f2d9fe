#include "output/plots.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "output/results_output.h"
#include "base/text_file.h"

namespace slurrysim::app {
namespace {

const char* const kPlotFiles[] = {"height.svg", "height_logtime.svg", "profiles.svg", "cracks.svg",
                                  "volumes.svg", nullptr};

// The name of a profile in a legend: "t = 120 day".
std::string at_time(const Units& u, double t) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "t = %.6g", t);
    return std::string(buf) + Units::after(u.time);
}

svg::Chart height_chart(const Case& c, const Units& u, const std::vector<std::vector<double>>& ts,
                        const StepHistory& steps, bool log_time) {
    svg::Chart ch;
    ch.title = c.name + ": height and settlement" + (log_time ? " (log time)" : "");
    ch.x_label = Units::titled("time", u.time);
    ch.y_label = Units::titled("height, settlement", u.length);
    ch.x_log = log_time;
    svg::Series h{"height", {}}, s{"settlement from the highest so far", {}};
    // Settlement is counted from the highest the column has been so far: a
    // column being filled rises before it settles.
    double highest = c.continuation ? c.H0 : -INFINITY;
    auto add = [&](double t, double height) {
        if (!std::isfinite(t) || !std::isfinite(height)) return;
        highest = std::max(highest, height);
        h.points.emplace_back(t, height);
        s.points.emplace_back(t, highest - height);
    };
    // The heights after every time step show the peaks of a filling run that
    // the output times miss; the start comes from the first time-series row.
    if (!steps.empty()) {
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
        for (const auto& p : h.points) later += p.first > 0.0 ? 1 : 0;
        if (later < h.points.size()) ch.note = "the points at time 0 cannot be shown on a log axis";
    }
    ch.series = {h, s};
    return ch;
}

// The profiles at the output times, one colour each on one sequential
// scale from the first output to the last (a colour bar names them), the
// steady state in black, the elevation from the bottom to just above the
// highest top.
struct ProfileSet {
    std::vector<double> times;
    std::vector<std::vector<std::pair<double, double>>> rows;  // per profile: (x, z)
};

void colour_profiles(svg::Chart& ch, const Units& u, const ProfileSet& p, double top) {
    const std::size_t n = p.rows.size();
    for (std::size_t k = 0; k < n; ++k) {
        svg::Series s{at_time(u, p.times[k]), p.rows[k]};
        s.colour = svg::sequential_colour(n > 1 ? static_cast<double>(k) / static_cast<double>(n - 1) : 0.0);
        s.markers = n <= 12;
        s.in_legend = false;
        ch.series.push_back(std::move(s));
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.6g", p.times[k]);
        ch.bar.colours.push_back(ch.series.back().colour);
        ch.bar.labels.push_back(buf);
    }
    ch.bar.title = Units::titled("time", u.time);
    double bottom = 0.0;
    for (const auto& r : p.rows)
        for (const auto& pt : r) bottom = std::min(bottom, pt.second);
    ch.y_min = bottom;
    ch.y_max = top > bottom ? top + 0.04 * (top - bottom) : bottom + 1.0;
}

// The profiles of the written-back arguments: one per results-writer call,
// a repeated final state once.
ProfileSet void_ratio_profiles(const Arguments& a) {
    ProfileSet p;
    const std::size_t calls = written(a.RTIME, VELMOR_CALL_CAPACITY);
    for (std::size_t k = 0; k < calls; ++k) {
        std::vector<std::pair<double, double>> pts;
        for (std::size_t r = 0; r < VELMOR_PROFILE_ROWS; ++r) {
            const std::size_t i = k * VELMOR_PROFILE_ROWS + r;
            if (a.RNODE[i] == kUnwritten) continue;
            pts.emplace_back(a.RVOID[i], a.RELEV[i]);
        }
        if (!p.rows.empty() && p.times.back() == a.RTIME[k] && p.rows.back() == pts) continue;
        if (pts.empty()) continue;
        p.times.push_back(a.RTIME[k]);
        p.rows.push_back(std::move(pts));
    }
    return p;
}

double highest(const ProfileSet& p, const std::vector<std::pair<double, double>>& steady) {
    double top = -INFINITY;
    for (const auto& r : p.rows)
        for (const auto& pt : r) top = std::max(top, pt.second);
    for (const auto& pt : steady) top = std::max(top, pt.second);
    return top;
}

svg::Chart profile_chart(const Case& c, const Units& u, const Arguments& a,
                         const std::vector<std::pair<double, double>>& steady) {
    svg::Chart ch;
    ch.title = c.name + ": void-ratio profiles";
    ch.x_label = "void ratio";
    ch.y_label = Units::titled("elevation", u.length);
    const ProfileSet p = void_ratio_profiles(a);
    colour_profiles(ch, u, p, highest(p, steady));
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

// The stress panels beside the void ratio: effective stress (with the
// steady state's, from the compression law) and, where the run computes
// pore pressures, the excess pore pressure.
std::vector<svg::Chart> stress_charts(const Case& c, const Units& u, const std::vector<OutputState>& outputs,
                                      const std::vector<std::pair<double, double>>& steady, double top) {
    auto set_of = [&](auto value) {
        ProfileSet p;
        for (const OutputState& o : outputs) {
            std::vector<std::pair<double, double>> pts;
            for (const ProfileRow& r : o.rows) pts.emplace_back(value(r), r.elevation);
            if (!p.rows.empty() && p.times.back() == o.time && p.rows.back() == pts) continue;
            p.times.push_back(o.time);
            p.rows.push_back(std::move(pts));
        }
        return p;
    };
    std::vector<svg::Chart> charts;
    svg::Chart eff;
    eff.title = "effective stress";
    eff.x_label = Units::titled("effective stress", u.stress);
    eff.y_label = Units::titled("elevation", u.length);
    colour_profiles(eff, u, set_of([](const ProfileRow& r) { return r.effective_stress; }), top);
    // A drying crust carries stresses orders of magnitude above the wet
    // layer below it.
    if (c.desiccation) {
        eff.x_log = true;
        eff.note = "log axis: the drying crust carries far more than the layer below";
        // Stresses at round-off level below the crust would stretch the axis
        // over many empty decades: five decades below the largest of the
        // bulk are shown (a lone node of the crust may lie far above it).
        std::vector<double> values;
        for (const auto& sr : eff.series)
            for (const auto& pt : sr.points) values.push_back(pt.first);
        const double most = svg::bulk_range(std::move(values), true).hi;
        for (auto& sr : eff.series)
            for (auto& pt : sr.points)
                if (!(pt.first >= most * 1e-5)) pt.first = NAN;
    }
    if (!steady.empty()) {
        std::vector<std::pair<double, double>> pts;
        // The steady void ratios come from "vd.out" in four digits: at the top,
        // 17.88 for an E0 of 17.8766 reads as a slightly negative stress, which
        // would stretch the axis a whole tick below zero.
        for (const auto& [e, z] : steady)
            pts.emplace_back(std::max(0.0, std::pow(e / c.A1, 1 / c.B1) - c.Z1), z);
        svg::Series s{"steady state", pts};
        s.dashed = true;
        s.markers = false;
        s.colour = "black";
        eff.series.push_back(std::move(s));
    }
    // Stresses have no bound: one node may carry orders of magnitude more
    // than the rest, and the axis is that of the rest.
    eff.x_bulk = true;
    charts.push_back(std::move(eff));
    // A panel of one more profile quantity, whose axis is that of the bulk.
    auto panel = [&](const char* title, auto value) {
        svg::Chart ch;
        ch.title = title;
        ch.x_label = Units::titled(title, u.stress);
        ch.y_label = Units::titled("elevation", u.length);
        colour_profiles(ch, u, set_of(value), top);
        ch.x_bulk = true;
        charts.push_back(std::move(ch));
    };
    // What each node remembers: the largest effective stress it has carried.
    if (c.has_Br) panel("preconsolidation stress", [](const ProfileRow& r) { return r.preconsolidation; });
    if (!c.desiccation) panel("excess pore pressure", [](const ProfileRow& r) { return r.excess; });
    return charts;
}

svg::Chart crack_chart(const Case& c, const Units& u, const Arguments& a) {
    svg::Chart ch;
    ch.title = c.name + ": crack depth";
    ch.x_label = Units::titled("time", u.time);
    ch.y_label = Units::titled("crack depth", u.length);
    svg::Series s{"crack depth", {}};
    const std::size_t n = written(a.CTIME, VELMOR_SERIES_CAPACITY);
    for (std::size_t i = 0; i < n; ++i) s.points.emplace_back(a.CTIME[i], a.CDEPTH[i]);
    if (n == 0) ch.note = "no crack record was written";
    else if (n == 1 && a.CDEPTH[0] == 0.0) ch.note = "the run ended before any node cracked: its one record has depth 0";
    ch.series = {s};
    return ch;
}

svg::Chart volume_chart(const Case& c, const Units& u, const Arguments& a) {
    svg::Chart ch;
    ch.title = c.name + ": volumes per unit area";
    ch.x_label = Units::titled("time", u.time);
    ch.y_label = Units::titled("volume per unit area", u.length);
    const std::size_t n = written(a.CTIME, VELMOR_SERIES_CAPACITY);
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
            if (end == f.c_str() || *end != '\0') {
                v.clear();
                break;
            }
            v.push_back(x);
        }
        // node, elevation, void ratio, solid content, pressure, steady elevation, steady void ratio
        if (v.size() >= 7) top_first.emplace_back(v[6], v[5]);
    }
    return {top_first.rbegin(), top_first.rend()};
}

std::vector<std::pair<std::string, svg::Chart>> run_charts(
    const Case& c, const Arguments& a, const std::vector<std::vector<double>>& ts,
    const std::vector<std::pair<double, double>>& steady, const StepHistory& steps) {
    const Units& u = c.units;
    std::vector<std::pair<std::string, svg::Chart>> charts;
    charts.emplace_back(kPlotFiles[0], height_chart(c, u, ts, steps, false));
    charts.emplace_back(kPlotFiles[1], height_chart(c, u, ts, steps, true));
    charts.emplace_back(kPlotFiles[2], profile_chart(c, u, a, steady));
    if (c.desiccation) {
        charts.emplace_back(kPlotFiles[3], crack_chart(c, u, a));
        charts.emplace_back(kPlotFiles[4], volume_chart(c, u, a));
    }
    return charts;
}

std::string profiles_document(const Case& c, const Arguments& a, const std::vector<OutputState>& outputs,
                              const std::vector<std::pair<double, double>>& steady) {
    const Units& u = c.units;
    svg::Chart e = profile_chart(c, u, a, steady);
    if (outputs.empty()) return svg::render(e);
    // Three narrower panels with one colour bar, on the last.
    const double top = e.y_max;
    std::vector<svg::Chart> panels = {e};
    for (auto& ch : stress_charts(c, u, outputs, steady, top)) panels.push_back(std::move(ch));
    // The panels are narrow: the first carries the case name alone.
    panels.front().title = c.name.size() <= 32 ? c.name : c.name.substr(0, 31) + "...";
    std::vector<std::string> docs;
    for (std::size_t k = 0; k < panels.size(); ++k) {
        svg::Chart& ch = panels[k];
        ch.plot_width = 300.0;
        ch.y_min = e.y_min, ch.y_max = e.y_max;
        if (k + 1 < panels.size()) ch.legend = false;
        // The legend of the last panel names the steady state of the others.
        if (k + 1 == panels.size() && !steady.empty() && (ch.series.empty() || ch.series.back().name != "steady state")) {
            svg::Series s{"steady state", {}};
            s.dashed = true;
            s.markers = false;
            s.colour = "black";
            ch.series.push_back(std::move(s));
        }
        if (k > 0 && ch.note.empty() && !e.note.empty()) ch.note = " ";  // the plots keep one height
        docs.push_back(svg::render(ch));
    }
    return svg::side_by_side(docs);
}

bool write_plots(const std::string& dir, const Case& c, const Arguments& a, const velmor_summary& s,
                 std::string& why, const StepHistory& steps, const std::vector<OutputState>& outputs) {
    const auto ts = read_time_series(dir + "/ts.out");
    const auto steady = s.has_steady ? read_steady_profile(dir + "/vd.out") : std::vector<std::pair<double, double>>{};
    for (const auto& [name, chart] : run_charts(c, a, ts, steady, steps)) {
        const std::string text = name == kPlotFiles[2] ? profiles_document(c, a, outputs, steady) : svg::render(chart);
        if (!write_file(dir + "/" + name, text, why)) return false;
    }
    return true;
}

}  // namespace slurrysim::app
