// A deposition plan, phase after phase: each phase becomes the case of an
// ordinary call (its case.toml, so it reruns alone), continuing from the
// final column of the phase before it through `[initial] from`; `run` runs
// it into its folder; the plan then joins the phases' tables, results and
// plots. The library keeps no crack state between calls: a dry phase hands
// on its column with its cracks closed, and each dry phase starts its crust
// afresh from the column it is given.
#include "studies/plan.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include "base/messages.h"
#include "base/number_text.h"
#include "call/folder_lock.h"
#include "call/signals.h"
#include "call/worker.h"
#include "case/case_file.h"
#include "case/continuation.h"
#include "output/plots.h"
#include "output/results_output.h"
#include "output/svg.h"
#include "run/run_folder.h"
#include "slurrysim/velmor.h"

namespace slurrysim::app {
namespace fs = std::filesystem;
using nlohmann::json;
namespace {

// The area may change by this fraction of a stage's smaller area across
// one filling stage of a volume-rate phase.
constexpr double kAreaChange = 0.01;

const char* const kPlanFiles[] = {"results.json", "timeseries.csv", "steps.csv", "profiles.csv",
                                  "height.svg",   "height_logtime.svg", "profiles.svg", nullptr};
const char* const kJoinedTables[] = {"timeseries.csv", "steps.csv", "profiles.csv"};

constexpr const char* kNoCrackState =
    "the library carries no crack state from one call to the next: a dry phase hands on its column with "
    "its cracks closed (each node keeping its void ratio, the crack volume going to the next lift or the "
    "pond's water), and each dry phase starts its crust afresh from the column it is given";

std::string num(double x) { return significant(x, 6); }

std::string phase_folder(std::size_t i, std::size_t count, PhaseKind k) {
    const std::string n = std::to_string(i + 1);
    const std::size_t width = std::max<std::size_t>(2, std::to_string(count).size());
    return "phase-" + std::string(width - std::min(width, n.size()), '0') + n + "-" + phase_kind_name(k);
}

// Makes a phase's folder in the plan's, never taking a link (or anything
// else) at its name for it. False with `why`.
bool make_phase_folder(const fs::path& folder, std::string& why) {
    if (::mkdir(folder.c_str(), 0777) == 0) return true;
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::lstat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        why = folder.string() + (S_ISLNK(st.st_mode) ? " is a link" : " is no folder") +
              ": a phase is written only into a folder of its plan's own; it is left as it is";
        return false;
    }
    why = folder.string() + " cannot be made: " + std::strerror(err);
    return false;
}

// What became of one phase.
struct PhaseRun {
    std::string folder;
    double start = 0.0;
    double top = 0.0;         // the column's top when the phase started
    int status = -1;          // run's exit status; -1: never started
    json results;             // its results.json, null when it left none
    bool early = false;       // ended before its until (and not by a stop)
    VolumeCut cut;            // a volume-rate fill phase's stages
    json consolidation;       // a consolidation phase's U and t90 towards its steady state
};

// The case text of phase i: the plan's own case with the phase's top,
// stages, times and starting column.
std::string phase_toml(const Case& plan, const toml::table& base, std::size_t i, const PhaseRun& run,
                       const std::vector<double>& outputs, const std::vector<PlanStage>& stages,
                       const std::string& from) {
    const Phase& p = plan.phases[i];
    toml::table t = base;
    for (const char* k : {"phase", "pond", "on_early_end", "filling", "top", "name"}) t.erase(k);
    t.insert_or_assign("name", plan.name + "-" + run.folder);
    toml::table top;
    if (p.kind == PhaseKind::fill) {
        top.insert_or_assign("type", "surcharge");
        top.insert_or_assign("LT", 0.0);
    } else if (p.kind == PhaseKind::dry) {
        top.insert_or_assign("type", "evaporation");
        top.insert_or_assign("VT", p.evaporation);
    } else {
        top.insert_or_assign("type", "surcharge");
        top.insert_or_assign("LT", p.surcharge);
    }
    t.insert_or_assign("top", std::move(top));
    if (p.kind != PhaseKind::dry) {
        t.erase("desiccation");
        t.erase("crust");
    }
    if (p.kind == PhaseKind::fill) {
        toml::array list;
        for (const PlanStage& s : stages)
            list.push_back(toml::table{{"begin", s.begin}, {"end", s.end}, {"rate", s.rate}});
        t.insert_or_assign("filling", toml::table{{"stage", std::move(list)}});
    }
    toml::table time = base.get("time") && base.get("time")->is_table() ? *base.get("time")->as_table() : toml::table{};
    time.insert_or_assign("start", run.start);
    toml::array out;
    for (double x : outputs) out.push_back(x);
    time.insert_or_assign("outputs", std::move(out));
    t.insert_or_assign("time", std::move(time));
    if (!from.empty()) {
        t.erase("layer");
        t.insert_or_assign("initial", toml::table{{"from", from}});
    } else if (!plan.from.empty()) {
        // The earlier run the plan starts from, wherever the phase is rerun.
        std::error_code ec;
        t.insert_or_assign("initial", toml::table{{"from", fs::absolute(plan.from, ec).lexically_normal().string()}});
    }
    std::ostringstream s;
    s << "# Phase " << i + 1 << " of " << plan.phases.size() << " of the plan " << plan.file << ": "
      << phase_kind_name(p.kind) << " from " << shortest(run.start) << " until " << shortest(p.until) << ".\n"
      << "# Written by the plan; `slurrysim run case.toml` reruns this phase alone"
      << (from.empty() ? "" : " (from the folder of the phase before it)") << ".\n\n";
    s << t << '\n';
    return s.str();
}

// The rows of a run's table, without its header.
bool read_lines(const fs::path& p, std::string& header, std::vector<std::string>& rows) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    std::string line;
    if (!std::getline(in, line)) return false;
    header = line;
    while (std::getline(in, line))
        if (!line.empty()) rows.push_back(line);
    return true;
}

// The phases' tables joined in time order, a phase column last so that the
// run's own columns keep their places.
bool join_tables(const fs::path& dir, const std::vector<PhaseRun>& runs, std::string& why) {
    for (const char* name : kJoinedTables) {
        std::string header;
        std::vector<std::string> rows;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            if (runs[i].status < 0) continue;
            std::string h;
            std::vector<std::string> r;
            if (!read_lines(dir / runs[i].folder / name, h, r)) continue;
            if (header.empty()) header = h;
            for (auto& line : r) rows.push_back(line + "," + std::to_string(i + 1));
        }
        if (header.empty()) continue;
        const fs::path path = dir / name;
        std::ofstream out(path, std::ios::binary);
        out << header << ",phase\n";
        for (const auto& r : rows) out << r << '\n';
        out.close();
        if (out.fail()) {
            why = path.string() + " could not be written";
            return false;
        }
    }
    return true;
}

double number_or_nan(const json& j) { return j.is_number() ? j.get<double>() : std::numeric_limits<double>::quiet_NaN(); }

json last_of(const json& series, const char* key) {
    if (!series.is_object() || !series.contains(key) || !series[key].is_array() || series[key].empty()) return nullptr;
    return series[key].back();
}

double final_height(const json& r) {
    const json& s = r["summary"];
    const int n = s.value("final_nnode", 0);
    const json& elev = r["args"]["ELEV"];
    if (n < 1 || !elev.is_array() || elev.size() < static_cast<std::size_t>(n)) return NAN;
    return number_or_nan(elev[static_cast<std::size_t>(n - 1)]);
}

// The water a phase's column gave up: its outflows at the top and the
// bottom, or, for a drying column that computes none, the water it held
// at the start and was given less what it holds at the end.
std::pair<json, std::string> water_released(const json& w) {
    if (!w.is_object()) return {nullptr, ""};
    if (w["released_top"].is_number() && w["released_bottom"].is_number())
        return {w["released_top"].get<double>() + w["released_bottom"].get<double>(),
                "released at the top and the bottom"};
    return {number_or_nan(w["initial"]) + number_or_nan(w["placed"]) - number_or_nan(w["stored"]),
            "lost by the drying column: the water it held and was given less the water it holds"};
}

// (time, height) after each accepted step of a phase, from its steps.csv.
std::vector<std::pair<double, double>> step_heights(const fs::path& p) {
    std::vector<std::pair<double, double>> pts;
    std::string header;
    std::vector<std::string> rows;
    if (!read_lines(p, header, rows)) return pts;
    for (const auto& line : rows) {
        char* end = nullptr;
        const double t = std::strtod(line.c_str(), &end);
        if (!end || *end != ',') continue;
        const double h = std::strtod(end + 1, nullptr);
        pts.emplace_back(t, h);
    }
    return pts;
}

// The height of solids at the top node of the last output.
double solids_at_end(const json& results) {
    const json& p = results["profiles"];
    if (!p.is_object() || !p["time"].is_array() || p["time"].empty()) return NAN;
    const json t1 = p["time"].back();
    double s = NAN;
    for (std::size_t k = 0; k < p["time"].size(); ++k)
        if (p["time"][k] == t1)
            s = std::isnan(s) ? number_or_nan(p["solids_height"][k]) : std::max(s, number_or_nan(p["solids_height"][k]));
    return s;
}

// The column the phase hands on, as the next phase's continuation takes it
// (a dry phase's with its cracks closed): its solids, read as nodint reads
// them, and the crack volume closed. Null figures when there is none.
json handed_on(const PhaseRun& r) {
    Case c;
    std::string why;
    double end_time = 0.0;
    if (!column_handed_on(r.results, r.folder, c, why, end_time)) return {{"solids", nullptr}};
    json j = {{"solids", column_solids(c.profile)}};
    if (c.cracks_closed)
        j["cracks_closed"] = {{"height_before", c.height_before_closing},
                              {"height_after", c.height_after_closing},
                              {"crack_volume", c.height_before_closing - c.height_after_closing}};
    return j;
}

// The first time at which the consolidation reaches `degree` of its way
// from `h0` to `hs`, between accepted steps; null when it does not.
json time_to_degree(const std::vector<std::pair<double, double>>& pts, double h0, double hs, double degree) {
    for (std::size_t k = 1; k < pts.size(); ++k) {
        const double u0 = (h0 - pts[k - 1].second) / (h0 - hs), u1 = (h0 - pts[k].second) / (h0 - hs);
        if (u1 >= degree && u0 < degree)
            return pts[k - 1].first + (pts[k].first - pts[k - 1].first) * ((degree - u0) / (u1 - u0));
    }
    return nullptr;
}

// U and t90 of a consolidation phase towards its steady state, the one its
// run computed (a fresh column's at set-up, a continued column's from the
// same column before the run).
json consolidation_of(const PhaseRun& r, const fs::path& folder) {
    const json& u = r.results["consolidation"];
    if (u.is_object() && u.value("swells", false)) {
        // A column below its steady height (after drying) swells towards it:
        // its approach, not a degree of consolidation.
        json j = u;
        j["steady_height_by"] = "the run";
        j["t90_after_start"] = u["t90"].is_number() ? json(u["t90"].get<double>() - r.start) : json(nullptr);
        return j;
    }
    if (!u.is_object() || !u.value("defined", false))
        return {{"defined", false}, {"why", u.is_object() ? u.value("why", std::string()) : std::string()}};
    const double h = final_height(r.results);
    auto pts = step_heights(folder / "steps.csv");
    pts.insert(pts.begin(), {r.start, r.top});
    const double h0 = u["start_height"].get<double>(), hs = u["steady_height"].get<double>();
    if (!std::isfinite(hs) || hs == h0)
        return {{"defined", false}, {"why", "the column starts at its steady-state height"}};
    const json t90 = time_to_degree(pts, h0, hs, 0.9);
    // The share of the way: a column that passed its steady height has come
    // the whole way.
    return {{"defined", true},
            {"steady_height", hs},
            {"steady_height_by", "the run"},
            {"start_height", h0},
            {"U", std::min(1.0, (h0 - h) / (h0 - hs))},
            {"t50", time_to_degree(pts, h0, hs, 0.5)},
            {"t90", t90},
            {"t90_after_start", t90.is_number() ? json(t90.get<double>() - r.start) : json(nullptr)}};
}

json phase_json(const Case& plan, std::size_t i, const PhaseRun& r) {
    const Phase& p = plan.phases[i];
    json j = {{"kind", phase_kind_name(p.kind)}, {"start", r.start}, {"until", p.until}, {"folder", r.folder}};
    if (p.kind == PhaseKind::fill) {
        if (p.by_volume) j["volume_rate"] = p.volume_rate;
        else j["rate"] = p.rate;
    }
    if (p.kind == PhaseKind::dry) j["evaporation"] = p.evaporation;
    if (p.kind == PhaseKind::consolidate) j["surcharge"] = p.surcharge;
    if (r.status < 0) {
        j["end"] = nullptr;
        j["end_reason"] = "never started";
        return j;
    }
    j["exit_status"] = r.status;
    if (r.results.is_null()) {
        j["end"] = nullptr;
        j["end_reason"] = "left no results";
        return j;
    }
    const json& s = r.results["summary"];
    j["end"] = s.value("end_time", std::numeric_limits<double>::quiet_NaN());
    j["end_reason"] = s.value("end", "");
    j["ended_early"] = r.early;
    if (s.contains("stopped_by")) j["stopped_by"] = s["stopped_by"];
    const double h = final_height(r.results);
    j["start_height"] = r.top;
    j["final_height"] = h;
    j["highest"] = s.value("hmax", std::numeric_limits<double>::quiet_NaN());
    j["settlement"] = s.value("hmax", std::numeric_limits<double>::quiet_NaN()) - h;
    j["solids_placed"] = last_of(r.results["timeseries"], "solids_placed");
    // The solids of the column at the end, in its material coordinate, and
    // those of the column it hands on: a dry phase's with its cracks closed,
    // each node keeping its void ratio, so that the next call starts with the
    // solids the dry phase ended with.
    j["solids_at_end"] = solids_at_end(r.results);
    const json handed = handed_on(r);
    j["solids_handed_on"] = handed["solids"];
    if (handed.contains("cracks_closed")) j["cracks_closed_on_hand_over"] = handed["cracks_closed"];
    const auto [w, how] = water_released(r.results["water_balance"]);
    j["water_released"] = w;
    if (!how.empty()) j["water_released_is"] = how;
    if (p.kind == PhaseKind::consolidate) j["consolidation"] = r.consolidation;
    if (p.by_volume) {
        const VolumeCut& c = r.cut;
        // What the run placed: its solids as nominal height at E0, over the
        // area at the nominal level.
        const double E0 = zero_stress_void_ratio(plan.A1, plan.B1, plan.Z1);
        const double solids = number_or_nan(j["solids_placed"]);
        const double placed_by_run = pond_volume(plan.pond_area, r.top, r.top + solids * (1.0 + E0));
        j["volume"] = {{"stages", c.stages.size()},
                       {"level_start", c.level_start},
                       {"level_end", c.level_end},
                       {"target", c.target},
                       {"placed", c.placed},
                       {"relative_error", (c.placed - c.target) / c.target},
                       {"largest_area_change_per_stage", c.largest_area_change},
                       {"largest_deviation_within_a_stage", c.largest_deviation},
                       {"placed_by_the_run", placed_by_run},
                       {"relative_error_of_the_run", (placed_by_run - c.target) / c.target},
                       {"level_is",
                        "the column's top at the phase's start plus the nominal height placed: the surface "
                        "of the slurry as placed, before it settles"}};
    }
    return j;
}

bool write_text(const fs::path& p, const std::string& text, std::string& why) {
    std::ofstream out(p, std::ios::binary);
    out << text;
    out.close();
    if (out.fail()) why = p.string() + " could not be written";
    return !out.fail();
}

bool write_plan_plots(const fs::path& dir, const Case& plan, const std::vector<PhaseRun>& runs, std::string& why) {
    const Units u(plan.units);
    const std::string T = Units::after(u.time);
    svg::Chart height;
    height.title = plan.name + ": height over the plan";
    height.x_label = Units::titled("time", u.time);
    height.y_label = Units::titled("height", u.length);
    height.note = "each phase in a colour of its own, numbered at its start; a dry phase starts its crust afresh";
    svg::Chart prof;
    prof.title = plan.name + ": void ratio at the end of each phase";
    prof.x_label = "void ratio";
    prof.y_label = Units::titled("elevation", u.length);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const PhaseRun& r = runs[i];
        if (r.results.is_null()) continue;
        const std::string name = std::to_string(i + 1) + " " + phase_kind_name(plan.phases[i].kind);
        auto pts = step_heights(dir / r.folder / "steps.csv");
        pts.insert(pts.begin(), {r.start, r.top});
        height.series.emplace_back(name, std::move(pts), false, false);
        height.marks.push_back({r.start, std::to_string(i + 1)});
        const json& f = r.results["final"];
        std::vector<std::pair<double, double>> col;
        if (f.is_object() && f["void_ratio"].is_array() && f["elevation"].is_array())
            for (std::size_t k = 0; k < f["void_ratio"].size() && k < f["elevation"].size(); ++k)
                col.emplace_back(number_or_nan(f["void_ratio"][k]), number_or_nan(f["elevation"][k]));
        prof.series.emplace_back(name + " at " + num(r.results["summary"].value("end_time", std::numeric_limits<double>::quiet_NaN())) + T,
                                 std::move(col), false, false);
    }
    svg::Chart log_height = height;
    log_height.title = plan.name + ": height over the plan, log time";
    log_height.x_log = true;
    return write_text(dir / "height.svg", svg::render(height), why) &&
           write_text(dir / "height_logtime.svg", svg::render(log_height), why) &&
           write_text(dir / "profiles.svg", svg::render(prof), why);
}

}  // namespace

json plan_case_json(const Case& plan) {
    json c = case_to_json(plan);
    c.erase("filling");
    json phases = json::array();
    for (const Phase& p : plan.phases) {
        json j = {{"kind", phase_kind_name(p.kind)}, {"until", p.until}};
        if (p.kind == PhaseKind::fill) {
            if (p.by_volume) j["volume_rate"] = p.volume_rate;
            else j["rate"] = p.rate;
        }
        if (p.kind == PhaseKind::dry) j["evaporation"] = p.evaporation;
        if (p.kind == PhaseKind::consolidate) j["surcharge"] = p.surcharge;
        phases.push_back(j);
    }
    c["phase"] = phases;
    if (!plan.pond_area.empty()) {
        json a = json::array();
        for (const AreaPoint& p : plan.pond_area) a.push_back({p.z, p.area});
        c["pond"] = {{"area", a}};
    }
    c["on_early_end"] = plan.continue_on_early_end ? "continue" : "stop";
    return c;
}

namespace {

// A phase's figure from its results.json's balance check; NaN when absent.
double checked(const PhaseRun& r, const char* part, const char* key) {
    const json& b = r.results["balance_check"];
    return b.is_object() && b.contains(part) ? number_or_nan(b[part].value(key, json())) : NAN;
}

// The plan's own check of its balances: the plan's solids at the end against
// those it started with and placed, and the water residuals of its phases
// (its dry phases follow no outflows) against the water it held and
// received. Warnings, a line each, in "warnings". The solids each phase
// handed on and the next started with are listed: a dry phase's set-up adds
// nodes next to its drying top, which moves its solids by some 1e-7 until
// it hands its column on again from the solids it was given.
json plan_balance(const Case& plan, const std::vector<PhaseRun>& runs, const json& phases) {
    const std::string L = Units::after(plan.units.length);
    json warnings = json::array(), hand_overs = json::array();
    double start = NAN, placed = 0.0, end = NAN, residual = 0.0, water = NAN, handed = NAN;
    bool water_checked = false;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const PhaseRun& r = runs[i];
        if (r.results.is_null() || std::isnan(checked(r, "solids", "start"))) continue;
        const double s0 = checked(r, "solids", "start");
        if (std::isnan(start)) start = s0, water = checked(r, "water", "held_and_received");
        if (std::isfinite(handed))
            hand_overs.push_back({{"phase", i + 1}, {"handed_on", handed}, {"started_with", s0}});
        placed += checked(r, "solids", "placed");
        end = checked(r, "solids", "end");
        handed = number_or_nan(phases[i]["solids_handed_on"]);
        const double w = checked(r, "water", "residual");
        if (std::isfinite(w)) {
            residual += w;
            water_checked = true;
            if (i > 0) water += (r.results["water_balance"].value("placed", 0.0));
        }
    }
    const double change = end - (start + placed);
    const bool solids_ok = !(std::fabs(change) > BalanceCheck::kSolidsTolerance * (start + placed));
    if (!solids_ok)
        warnings.push_back("the plan's solids changed by " + num(change) + L + ": it started with " + num(start) + L +
                           ", placed " + num(placed) + L + " and ended with " + num(end) + L);
    const bool water_ok = !water_checked || !(std::fabs(residual) > BalanceCheck::kWaterTolerance * water);
    if (!water_ok)
        warnings.push_back("the plan's water balance leaves a residual of " + num(residual) + L + " over its phases, " +
                           significant(100.0 * residual / water, 3) + " % of the " + num(water) + L +
                           " of water it held and received");
    return {{"solids", {{"start", start}, {"placed", placed}, {"end", end}, {"change", change}, {"ok", solids_ok},
                        {"hand_overs", hand_overs}}},
            {"water", {{"residual", water_checked ? json(residual) : json(nullptr)},
                       {"held_and_received", water},
                       {"residual_is", "the sum of the residuals of the phases that follow their outflows (every "
                                       "phase but a dry one): water made by the regridding of the filling steps, "
                                       "and rounding"},
                       {"ok", water_ok}}},
            {"ok", solids_ok && water_ok && warnings.empty()},
            {"warnings", warnings}};
}

// results.json of the plan: the phases, the plan's summary, and, so that a
// sweep reads a plan's folder as it reads a run's, a summary and
// written-back arguments shaped like a run's (the last phase's column, the
// heights at every phase's outputs).
bool write_plan_results(const fs::path& dir, const Case& plan, const std::vector<PhaseRun>& runs,
                        const std::string& ended, bool complete, std::string& why) {
    json j;
    j["case"] = plan_case_json(plan);
    json phases = json::array();
    double solids = 0.0, water = 0.0, hmax = -INFINITY;
    bool water_known = true;
    const PhaseRun* last = nullptr;
    json rtime = json::array(), rhgt = json::array();
    for (std::size_t i = 0; i < runs.size(); ++i) {
        phases.push_back(phase_json(plan, i, runs[i]));
        const json& p = phases.back();
        if (runs[i].results.is_null()) continue;
        last = &runs[i];
        if (p["solids_placed"].is_number()) solids += p["solids_placed"].get<double>();
        if (p["water_released"].is_number()) water += p["water_released"].get<double>();
        else water_known = false;
        hmax = std::max(hmax, runs[i].results["summary"].value("hmax", -static_cast<double>(INFINITY)));
        const json& a = runs[i].results["args"];
        if (a["RTIME"].is_array() && a["RHGT"].is_array())
            for (std::size_t k = 0; k < a["RTIME"].size() && k < a["RHGT"].size(); ++k)
                rtime.push_back(a["RTIME"][k]), rhgt.push_back(a["RHGT"][k]);
    }
    j["phases"] = phases;
    j["balance_check"] = plan_balance(plan, runs, phases);
    json s;
    if (last) {
        s = last->results["summary"];
        s["hmax"] = hmax;
    } else {
        s = {{"end_reason", VELMOR_END_NONE}, {"final_nnode", 0}};
    }
    s["end"] = ended;
    s["complete"] = complete;
    s["phases_run"] = std::count_if(runs.begin(), runs.end(), [](const PhaseRun& r) { return !r.results.is_null(); });
    s["phases"] = runs.size();
    const double h = last ? final_height(last->results) : NAN;
    s["final_height"] = last ? json(h) : json(nullptr);
    s["settlement"] = last ? json(hmax - h) : json(nullptr);
    s["solids_placed"] = solids;
    s["water_released"] = water_known ? json(water) : json(nullptr);
    s["note"] = kNoCrackState;
    j["summary"] = s;
    j["consolidation"] = {{"defined", false},
                          {"why", "a plan fills and dries its column in phases: the degree of consolidation of each "
                                  "consolidation phase towards its own steady state is in phases"}};
    if (last) {
        j["final"] = last->results["final"];
        j["args"] = {{"ELEV", last->results["args"]["ELEV"]},
                     {"VOID", last->results["args"]["VOID"]},
                     {"RTIME", rtime},
                     {"RHGT", rhgt}};
    }
    const fs::path path = dir / "results.json", temp = dir / results_temp_name();
    if (!write_text(temp, j.dump(1) + "\n", why)) {
        std::error_code ec;
        fs::remove(temp, ec);
        why = path.string() + " could not be written";
        return false;
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        why = path.string() + " could not be written";
        return false;
    }
    return true;
}

}  // namespace

const char* const* plan_file_names() { return kPlanFiles; }

double pond_area_at(const std::vector<AreaPoint>& curve, double z) {
    if (curve.size() == 1 || z <= curve.front().z) return curve.front().area;
    if (z >= curve.back().z) return curve.back().area;
    std::size_t k = 1;
    while (curve[k].z < z) ++k;
    const AreaPoint &a = curve[k - 1], &b = curve[k];
    return a.area + (b.area - a.area) * ((z - a.z) / (b.z - a.z));
}

double pond_volume(const std::vector<AreaPoint>& curve, double lo, double hi) {
    // Exact for an area linear between the points: the trapezoid of each piece.
    std::vector<double> cuts = {lo};
    for (const AreaPoint& p : curve)
        if (p.z > lo && p.z < hi) cuts.push_back(p.z);
    cuts.push_back(hi);
    double v = 0.0;
    for (std::size_t k = 1; k < cuts.size(); ++k)
        v += 0.5 * (pond_area_at(curve, cuts[k - 1]) + pond_area_at(curve, cuts[k])) * (cuts[k] - cuts[k - 1]);
    return v;
}

VolumeCut cut_volume_phase(const std::vector<AreaPoint>& curve, double volume_rate, double start, double until,
                           double top, const std::string& length_unit) {
    VolumeCut c;
    c.level_start = top;
    c.target = volume_rate * (until - start);
    // The nominal height that holds the pumped volume: the volume grows
    // with the height, so bisection finds it to the last bit.
    double lo = 0.0, hi = c.target / std::min_element(curve.begin(), curve.end(), [](auto& x, auto& y) {
                                         return x.area < y.area;
                                     })->area;
    for (int k = 0; k < 200 && hi > lo; ++k) {
        const double mid = 0.5 * (lo + hi);
        if (mid <= lo || mid >= hi) break;
        (pond_volume(curve, top, top + mid) < c.target ? lo : hi) = mid;
    }
    const double H = hi;
    c.level_end = top + H;
    if (curve.size() > 1 && (top < curve.front().z || c.level_end > curve.back().z)) {
        const std::string& L = length_unit;
        c.why = "its level would run from " + num(top) + L + " to " + num(c.level_end) + L +
                ", beyond [pond] area, which gives the area from " + num(curve.front().z) + L + " to " +
                num(curve.back().z) + L;
        return c;
    }
    // Stages of equal height, as many as keep the change of the area across
    // one under kAreaChange of its smaller area.
    double steepest = 0.0, smallest = INFINITY;
    for (std::size_t k = 1; k < curve.size(); ++k) {
        const AreaPoint &a = curve[k - 1], &b = curve[k];
        if (b.z <= top || a.z >= c.level_end) continue;
        steepest = std::max(steepest, std::abs(b.area - a.area) / (b.z - a.z));
    }
    for (double z : {top, c.level_end}) smallest = std::min(smallest, pond_area_at(curve, z));
    for (const AreaPoint& p : curve)
        if (p.z > top && p.z < c.level_end) smallest = std::min(smallest, p.area);
    std::size_t n = steepest == 0.0 ? 1 : static_cast<std::size_t>(std::ceil(steepest * H / (kAreaChange * smallest)));
    n = std::clamp<std::size_t>(n, 1, VELMOR_STAGE_CAPACITY);
    double t_prev = start, h_prev = 0.0;
    for (std::size_t k = 1; k <= n; ++k) {
        const double h = k == n ? H : H * static_cast<double>(k) / static_cast<double>(n);
        const double t = k == n ? until : start + pond_volume(curve, top, top + h) / volume_rate;
        const double a0 = pond_area_at(curve, top + h_prev), a1 = pond_area_at(curve, top + h);
        // Over a constant area the height rate is the volume rate over it.
        const double rate = n == 1 && steepest == 0.0 ? volume_rate / a0 : (h - h_prev) / (t - t_prev);
        c.stages.push_back({t_prev, t, rate});
        c.largest_area_change = std::max(c.largest_area_change, std::abs(a1 - a0) / std::min(a0, a1));
        t_prev = t, h_prev = h;
    }
    // What the stages place, and how far from the pumped volume it strays
    // within a stage (most in its middle for an area linear across it).
    double placed = 0.0;
    for (const PlanStage& s : c.stages) {
        const double h_mid = placed + s.rate * (0.5 * (s.end - s.begin));
        const double dev = pond_volume(curve, top, top + h_mid) - volume_rate * (0.5 * (s.begin + s.end) - start);
        c.largest_deviation = std::max(c.largest_deviation, std::abs(dev) / c.target);
        placed += s.rate * (s.end - s.begin);
    }
    c.placed = pond_volume(curve, top, top + placed);
    return c;
}

int run_case_or_plan(const Case& c, const RunOptions& o, RunOutcome* outcome) {
    return c.phases.empty() ? run_case(c, o, outcome) : run_plan(c, o, outcome);
}

namespace {

// Takes the plan's folder, clears what an earlier plan or run left in it,
// and records the phase folders this plan writes, none of which may be
// someone else's. The exit status when the folder cannot be used, else -1.
int ready_plan_folder(const fs::path& dir, const Case& plan, const RunOptions& o, const std::vector<PhaseRun>& runs,
                      FolderLock& lock) {
    if (const int status = take_run_folder(dir, o.force, lock); status >= 0) return status;
    if (std::string busy; !clear_run_folder(dir, busy)) {
        error(busy);
        return kExitNotWritten;
    }
    std::vector<std::string> folders;
    for (const PhaseRun& r : runs) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(dir / r.folder, ec))) {
            error((dir / r.folder).string() + " was not written by a plan: a rerun replaces only what an earlier "
                                              "plan wrote; move it away or choose another folder with -o DIR");
            return kExitBadInput;
        }
        folders.push_back(r.folder);
    }
    std::string why;
    if (!write_folder_record(dir.string(), kPlanRecord, {}, folders, why)) {
        error("results could not be written: " + why);
        return kExitNotWritten;
    }
    return keep_case_text(dir, plan);
}

// How a plan ended: its exit status, the words of its summary line, and
// whether every phase ran (to its until, or on after an early end).
struct PlanEnd {
    int status = kExitOk;
    std::string ended = "every phase ran to its until";
    bool complete = true;

    // The plan stops here; false, so a phase can return it.
    bool stop(std::string words, int exit_status = kExitOk) {
        if (exit_status != kExitOk) status = exit_status;
        complete = false;
        ended = std::move(words);
        return false;
    }
};

// What the plan's loop keeps for every phase.
struct PlanRun {
    const Case& plan;
    const toml::table& base;  // the plan's own case text, read again
    fs::path dir;
    const RunOptions& options;
    RunOutcome* outcome;
    std::vector<PhaseRun> runs;
    std::string T;            // " day": the time unit after a number
    PlanEnd end;
};

// Writes phase i's case into its folder and reads it back as the case it
// runs; false when the plan stops before it (said in pr.end).
bool prepare_phase(PlanRun& pr, std::size_t i, const std::string& which, std::optional<Case>& out) {
    const Case& plan = pr.plan;
    const Phase& p = plan.phases[i];
    PhaseRun& r = pr.runs[i];
    std::string from, why;
    if (i == 0) {
        r.start = plan.start;
        r.top = plan.continuation ? plan.profile.back().z : plan.H0;
    } else {
        from = "../" + pr.runs[i - 1].folder;
        Case before;
        double end_time = 0.0;
        if (!load_earlier_run((pr.dir / pr.runs[i - 1].folder).string(), before, why, end_time)) {
            error(which + " cannot start: " + why);
            return pr.end.stop(which + " could not start", kExitNotWritten);
        }
        r.start = end_time;
        r.top = before.profile.back().z;
    }
    if (!(p.until > r.start)) {
        // Only after an early end: the phase's whole time has gone by.
        r.status = kExitOk;
        std::fprintf(stderr, "slurrysim: %s: its until, %s, is not after its start, %s: nothing to run\n",
                     which.c_str(), num(p.until).c_str(), num(r.start).c_str());
        return true;
    }
    std::vector<double> outputs;
    for (double t : plan.outputs)
        if (t > r.start && t < p.until) outputs.push_back(t);
    outputs.push_back(p.until);
    if (outputs.size() > VELMOR_STAGE_CAPACITY) {
        error(which + ": " + std::to_string(outputs.size()) + " output times fall in it from " + num(r.start) +
              " to its until, " + num(p.until) + "; at most " + std::to_string(VELMOR_STAGE_CAPACITY) +
              " are allowed in one phase");
        return pr.end.stop(which + " has too many output times", kExitBadInput);
    }
    std::vector<PlanStage> stages;
    if (p.kind == PhaseKind::fill) {
        if (p.by_volume) {
            r.cut = cut_volume_phase(plan.pond_area, p.volume_rate, r.start, p.until, r.top,
                                     Units::after(plan.units.length));
            if (!r.cut.why.empty()) {
                error(which + ": volume_rate = " + num(p.volume_rate) + ": " + r.cut.why);
                return pr.end.stop(which + " fills beyond [pond] area", kExitBadInput);
            }
            stages = r.cut.stages;
        } else {
            stages.push_back({r.start, p.until, p.rate});
        }
    }
    const fs::path folder = pr.dir / r.folder;
    const std::string text = phase_toml(plan, pr.base, i, r, outputs, stages, from);
    if (!make_phase_folder(folder, why) || !write_text(folder / "case.toml", text, why)) {
        error("results could not be written: " + why);
        return pr.end.stop(which + " could not be written", kExitNotWritten);
    }
    CaseRead read = read_case_file((folder / "case.toml").string());
    if (!read.ok()) {
        for (const auto& e : read.errors) error(e);
        error(which + ": its case is refused, so the plan stops before it");
        return pr.end.stop(which + " was refused", kExitBadInput);
    }
    out = std::move(read.value);
    return true;
}

// Runs phase i into its folder, as `run` would; false when the plan stops
// after it (said in pr.end).
bool run_phase(PlanRun& pr, std::size_t i) {
    const Case& plan = pr.plan;
    const Phase& p = plan.phases[i];
    PhaseRun& r = pr.runs[i];
    const std::string which = "phase " + std::to_string(i + 1) + " (" + phase_kind_name(p.kind) + ")";
    std::optional<Case> c;
    if (!prepare_phase(pr, i, which, c)) return false;
    if (!c) return true;  // nothing left to run in it
    const fs::path folder = pr.dir / r.folder;
    if (!pr.options.quiet)
        std::fprintf(stderr, "slurrysim: %s: %s from %s to %s%s\n", plan.name.c_str(), which.c_str(),
                     num(r.start).c_str(), num(p.until).c_str(), pr.T.c_str());
    if (pr.options.events)
        pr.options.events->phase(static_cast<int>(i + 1), static_cast<int>(plan.phases.size()),
                                 phase_kind_name(p.kind), r.start, p.until);
    RunOptions po = pr.options;
    po.out_dir = folder.string();
    po.force = true;
    po.summary_on_stderr = true;
    r.status = run_case(*c, po, pr.outcome);
    std::ifstream in(folder / "results.json");
    r.results = in ? json::parse(in, nullptr, false) : json();
    if (r.results.is_discarded() || !r.results.is_object() || !r.results.contains("summary")) r.results = json();
    if (r.status != kExitOk || r.results.is_null()) {
        const int status = r.status != kExitOk ? r.status : kExitNotWritten;
        const bool by_signal = status == signals::exit_status(SIGINT) || status == signals::exit_status(SIGTERM);
        return pr.end.stop(which + (by_signal ? " was stopped by " + std::string(signals::name(signals::received()))
                                    : status == kExitFatalStop ? " ended in a fatal stop"
                                                               : " could not write its results"),
                           status);
    }
    if (p.kind == PhaseKind::consolidate) r.consolidation = consolidation_of(r, folder);
    const json& s = r.results["summary"];
    const int reason = s.value("end_reason", VELMOR_END_NONE);
    if (reason == VELMOR_END_STOPPED)
        return pr.end.stop(which + " was stopped by " + s.value("stopped_by", std::string("the host")));
    if (reason != VELMOR_END_LAST_OUTPUT) {
        r.early = true;
        const std::string how = which + " ended early at time " +
                                num(s.value("end_time", std::numeric_limits<double>::quiet_NaN())) + pr.T +
                                ", before its until " + num(p.until) + pr.T + ": " + s.value("end", std::string());
        if (!plan.continue_on_early_end) {
            if (i + 1 < plan.phases.size())
                std::fprintf(stderr, "slurrysim: %s; the plan stops here (on_early_end = \"continue\" would go on "
                                     "from where it stopped)\n", how.c_str());
            return pr.end.stop(how + "; the plan stopped there");
        }
        std::fprintf(stderr, "slurrysim: %s; the plan goes on from there (on_early_end = \"continue\")\n",
                     how.c_str());
        pr.end.ended = "every phase ran, one or more ending early";
    }
    return true;
}

// The plan's one line on stdout, from its results.json.
void print_plan_line(const Case& plan, const fs::path& dir, const std::string& ended, double seconds) {
    std::ifstream in(dir / "results.json");
    const json j = json::parse(in, nullptr, false);
    const json& s = j["summary"];
    if (j["balance_check"]["warnings"].is_array())
        for (const json& w : j["balance_check"]["warnings"]) warning(plan.name + ": " + w.get<std::string>());
    const std::string L = Units::after(plan.units.length);
    std::string line = "slurrysim: " + plan.name + ": plan of " +
                       counted(static_cast<long long>(plan.phases.size()), "phase") + ": " + ended;
    if (s["final_height"].is_number()) {
        line += "; height " + num(s["final_height"].get<double>()) + L + ", settlement " +
                num(s["settlement"].get<double>()) + L + " from its highest " + num(s["hmax"].get<double>()) + L +
                ", solids placed " + num(s["solids_placed"].get<double>()) + L;
        if (s["water_released"].is_number()) line += ", water released " + num(s["water_released"].get<double>()) + L;
    }
    const bool dries_later = std::any_of(plan.phases.begin() + 1, plan.phases.end(),
                                         [](const Phase& p) { return p.kind == PhaseKind::dry; });
    if (dries_later) line += "; each dry phase starts its crust afresh";
    char wall[32];
    std::snprintf(wall, sizeof wall, "%.2f s", seconds);
    line += "; " + std::string(wall) + "; results in " + dir.string() + "/";
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int run_plan(const Case& plan, const RunOptions& o, RunOutcome* outcome) {
    const auto began = std::chrono::steady_clock::now();
    const fs::path dir = o.out_dir.empty() ? fs::path(plan.name + ".out") : fs::path(o.out_dir);
    // The plan holds its folder as a run does; each phase holds its own.
    const std::size_t n = plan.phases.size();
    std::vector<PhaseRun> runs(n);
    for (std::size_t i = 0; i < n; ++i) runs[i].folder = phase_folder(i, n, plan.phases[i].kind);
    FolderLock lock;
    if (const int status = ready_plan_folder(dir, plan, o, runs, lock); status >= 0) {
        if (outcome) outcome->refused = lock.refusal();
        return status;
    }
    ignore_file_size_signal();
    signals::forward_to_children();
    if (o.events) o.events->set_plan_span(plan.start, plan.phases.back().until);

    toml::table base;
    try {
        base = toml::parse(plan.source, plan.file);
    } catch (const toml::parse_error& e) {
        error(plan.file + ": the plan's case cannot be read again: " + std::string(e.description()));
        return kExitBadInput;
    }

    PlanRun pr{plan, base, dir, o, outcome, std::move(runs), Units::after(plan.units.time), {}};
    for (std::size_t i = 0; i < n; ++i)
        if (!run_phase(pr, i)) break;

    std::string why;
    const bool written = join_tables(dir, pr.runs, why) &&
                         write_plan_results(dir, plan, pr.runs, pr.end.ended, pr.end.complete, why) &&
                         write_plan_plots(dir, plan, pr.runs, why);
    if (!written) {
        error("results could not be written: " + why);
        return pr.end.status == kExitOk ? kExitNotWritten : pr.end.status;
    }
    if (o.summary)
        print_plan_line(plan, dir, pr.end.ended,
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    return pr.end.status;
}

}  // namespace slurrysim::app
