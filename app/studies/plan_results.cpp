// A plan's results: the phases' tables joined, results.json (each phase,
// the plan's summary and balance check) and the plan's plots.
#include "studies/plan_results.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>

#include "base/number_text.h"
#include "case/continuation.h"
#include "output/results_output.h"
#include "output/svg.h"
#include "run/run_folder.h"
#include "slurrysim/velmor.h"
#include "studies/plan.h"
#include "studies/plan_rows.h"

namespace slurrysim::app {
namespace fs = std::filesystem;
using nlohmann::json;
namespace {

const char* const kPlanFiles[] = {"results.json", "timeseries.csv", "steps.csv", "profiles.csv",
                                  "height.svg",   "height_logtime.svg", "profiles.svg", nullptr};
const char* const kJoinedTables[] = {"timeseries.csv", "steps.csv", "profiles.csv"};

constexpr const char* kNoCrackState =
    "the library carries no crack state from one call to the next: a dry phase hands on its column with "
    "its cracks closed (each node keeping its void ratio, the crack volume going to the next lift or the "
    "pond's water), and each dry phase starts its crust afresh from the column it is given";

std::string num(double x) { return significant(x, 6); }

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

}  // namespace

// The phases' tables joined in time order, a phase column last so that the
// run's own columns keep their places; the settlements and the cumulative
// water counted from the plan's start.
bool join_tables(const fs::path& dir, const std::vector<PhaseRun>& runs, std::string& why) {
    for (const char* name : kJoinedTables) {
        std::string header;
        std::vector<std::string> rows;
        std::optional<PlanRows> plan;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            if (runs[i].status < 0) continue;
            std::string h;
            std::vector<std::string> r;
            if (!read_lines(dir / runs[i].folder / name, h, r)) continue;
            if (header.empty()) header = h, plan.emplace(h);
            for (auto& line : r) rows.push_back(plan->row(i, line) + "," + std::to_string(i + 1));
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

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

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

}  // namespace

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

const char* const* plan_file_names() { return kPlanFiles; }

}  // namespace slurrysim::app
