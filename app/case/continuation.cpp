#include "case/continuation.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <limits>
#include <vector>

#include "base/number_text.h"
#include "slurrysim/velmor.h"
#include "base/text_file.h"
#include "base/csv.h"

namespace slurrysim::app {
namespace {

// results.json of the largest run is a few megabytes.
constexpr std::size_t kMaxResultsBytes = 256u << 20;

std::string num(double x) { return significant(x, 6); }

// A number of the file; NaN for anything else (a NaN is written as null).
double number(const nlohmann::json& j) {
    return j.is_number() ? j.get<double>() : std::numeric_limits<double>::quiet_NaN();
}

// What comes from the earlier run meets the checks it would meet if it had
// been written into the case file: void ratios greater than 0, finite
// elevations, a highest height of 0 or more that is not below the column.
bool column_ok(const Case& c, double E0, std::string& why) {
    if (!(std::isfinite(E0) && E0 > 0.0)) {
        why = "its soil gives the void ratio at zero stress E0 = A1 Z1^B1 = " + num(E0) +
              ", so its column has no void ratios";
        return false;
    }
    for (std::size_t i = 0; i < c.profile.size(); ++i) {
        const ProfilePoint& p = c.profile[i];
        const std::string node = "node " + std::to_string(i + 1) + " of its final column";
        if (!(std::isfinite(p.e) && p.e > 0.0)) {
            why = node + " has the void ratio " + num(p.e) + ": must be greater than 0";
            return false;
        }
        if (!std::isfinite(p.z)) {
            why = node + " has the elevation " + num(p.z) + ": must be a finite number";
            return false;
        }
    }
    if (!(std::isfinite(c.H0) && c.H0 >= 0.0)) {
        why = "its highest height is " + num(c.H0) + ": must be 0 or greater";
        return false;
    }
    if (!c.profile.empty() && c.H0 < c.profile.back().z) {
        why = "its highest height, " + num(c.H0) + ", is below the top of its final column, " +
              num(c.profile.back().z);
        return false;
    }
    return true;
}

// The preconsolidation stresses of the earlier run's final column, from the
// column file it left beside its results when it ran with [soil] Br: one
// per node, the fourth cell of each record after the header. Absent file:
// true, and the profile keeps none.
bool load_preconsolidation(const std::string& dir, Case& c, std::string& why) {
    const std::string path = dir + "/column.csv";
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return true;
    std::string text;
    if (!read_csv_text(path, text, why)) {
        why = path + " " + why;
        return false;
    }
    CsvReader in(text);
    CsvRecord r;
    std::size_t i = 0;
    bool header = true;
    while (in.next(r)) {
        if (r.blank()) continue;
        if (header) {
            header = false;
            continue;
        }
        const std::string node = path + ":" + std::to_string(r.line);
        if (r.cells.size() < 4 || i >= c.profile.size()) {
            why = node + ": the column file does not match the final column of results.json";
            return false;
        }
        char* end = nullptr;
        const double sp = std::strtod(r.cells[3].c_str(), &end);
        if (r.cells[3].empty() || *end != '\0' || !std::isfinite(sp) || sp < 0.0) {
            why = node + ": the preconsolidation stress " + r.cells[3] + " must be a number, 0 or greater";
            return false;
        }
        c.profile[i++].sp = sp;
    }
    if (!in.error().empty()) {
        why = path + ":" + std::to_string(in.error_line()) + ": " + in.error();
        return false;
    }
    if (i != c.profile.size()) {
        why = path + " holds " + std::to_string(i) + " nodes, the final column of results.json " +
              std::to_string(c.profile.size());
        return false;
    }
    c.profile_has_sp = true;
    return true;
}

// A dry run's column has cracked elements whose heights are their volume
// over the soil's share of the plan area; the next call would read them as
// uncracked soil and gain solids. The cracks are closed: each node keeps its
// void ratio and the elevations are rebuilt from the bottom, each element
// holding its own share of the run's solids height. The share is the
// element's nominal height over the column's, as the run ended (the
// elements next to a drying top may have been split at set-up); without
// them (results written before they were kept) every element holds the same.
bool close_cracks(Case& c, double HSOLID, const nlohmann::json& shares, std::string& why) {
    const std::size_t n = c.profile.size();
    if (n < 2) return true;
    if (!(std::isfinite(HSOLID) && HSOLID > 0.0)) {
        why = "its solids height HSOLID is " + num(HSOLID) + ": must be greater than 0 to close its cracks";
        return false;
    }
    std::vector<double> ds(n - 1, HSOLID / static_cast<double>(n - 1));
    if (shares.is_array() && shares.size() == n - 1) {
        double total = 0.0;
        for (std::size_t k = 0; k + 1 < n; ++k) total += number(shares[k]);
        if (std::isfinite(total) && total > 0.0)
            for (std::size_t k = 0; k + 1 < n; ++k) ds[k] = HSOLID * (number(shares[k]) / total);
    }
    for (double x : ds)
        if (!(std::isfinite(x) && x > 0.0)) {
            why = "its elements' solids include " + num(x) + ": each must be greater than 0 to close its cracks";
            return false;
        }
    c.cracks_closed = true;
    c.height_before_closing = c.profile.back().z - c.profile.front().z;
    for (std::size_t i = 1; i < n; ++i)
        c.profile[i].z = c.profile[i - 1].z + ((c.profile[i - 1].e + c.profile[i].e) * 0.5 + 1.0) * ds[i - 1];
    c.height_after_closing = c.profile.back().z - c.profile.front().z;
    // The column handed on is no higher than it has been.
    c.H0 = std::max(c.H0, c.profile.back().z);
    return true;
}

}  // namespace

double column_solids(const std::vector<ProfilePoint>& column) {
    double s = 0.0;
    for (std::size_t k = 1; k < column.size(); ++k)
        s += (column[k].z - column[k - 1].z) / ((column[k - 1].e + column[k].e) * 0.5 + 1.0);
    return s;
}

bool load_earlier_run(const std::string& dir, Case& c, std::string& why, double& end_time) {
    const std::string path = dir + "/results.json";
    std::string text;
    if (!read_text_file(path, kMaxResultsBytes, FileKinds::regular, text, why)) {
        why = path + " " + why + ": give the output folder of an earlier run";
        return false;
    }
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text);
    } catch (const std::exception& e) {
        why = path + " is not the results of a run (" + std::string(e.what()).substr(0, 200) + ")";
        return false;
    }
    return column_handed_on(j, dir, c, why, end_time);
}

bool column_handed_on(const nlohmann::json& j, const std::string& dir, Case& c, std::string& why,
                      double& end_time) {
    const std::string path = dir + "/results.json";
    try {
        const auto& summary = j.at("summary");
        const auto& args = j.at("args");
        const auto& soil = j.at("case").at("soil");
        const int reason = summary.at("end_reason").get<int>();
        if (reason == VELMOR_END_NONE || reason == VELMOR_END_FATAL_STOP ||
            reason == VELMOR_END_WRITE_FAILED) {
            why = "the run in " + dir + " did not end normally, so it has no final column to go on from";
            return false;
        }
        // The returned column holds void ratios relative to the earlier run's
        // E0; the continuation is given the void ratios themselves.
        const double E0 = zero_stress_void_ratio(number(soil.at("A1")), number(soil.at("B1")), number(soil.at("Z1")));
        const std::size_t n = summary.at("final_nnode").get<std::size_t>();
        const auto& VOID = args.at("VOID");
        const auto& ELEV = args.at("ELEV");
        if (!VOID.is_array() || !ELEV.is_array() || VOID.size() < n || ELEV.size() < n) {
            why = path + " holds fewer than its " + std::to_string(n) + " final nodes";
            return false;
        }
        if (n > VELMOR_NODE_CAPACITY) {
            why = path + " has " + std::to_string(n) + " final nodes; at most " +
                  std::to_string(VELMOR_NODE_CAPACITY) + " are allowed";
            return false;
        }
        c.profile.clear();
        for (std::size_t i = 0; i < n; ++i) c.profile.push_back({number(VOID[i]) * E0, number(ELEV[i])});
        c.H0 = number(summary.at("hmax"));
        c.cracks_closed = false;
        std::string wrong;
        const nlohmann::json shares = j.contains("final") ? j["final"].value("element_solids", nlohmann::json()) : nlohmann::json();
        if (j.at("case").contains("desiccation") && !close_cracks(c, number(args.at("HSOLID")), shares, wrong)) {
            why = "the run in " + dir + ": " + wrong;
            return false;
        }
        end_time = number(summary.at("end_time"));
        // The time a run ended comes back through its scaling; a run that
        // reached its last output time ended exactly there.
        const auto& outputs = j.at("case").at("time").at("outputs");
        if (reason == VELMOR_END_LAST_OUTPUT && outputs.is_array() && !outputs.empty())
            end_time = number(outputs.back());
        if (!column_ok(c, E0, wrong)) {
            why = "the run in " + dir + ": " + wrong;
            return false;
        }
        if (!std::isfinite(end_time)) {
            why = path + " has no finite end time";
            return false;
        }
        c.profile_has_sp = false;
        if (!load_preconsolidation(dir, c, why)) return false;
    } catch (const std::exception& e) {
        why = path + " is not the results of a run (" + std::string(e.what()).substr(0, 200) + ")";
        return false;
    }
    return true;
}

}  // namespace slurrysim::app
