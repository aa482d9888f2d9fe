/*
 * Turns the results.json of an earlier run into the starting state of a new one: a node profile,
 * an initial height and the time to go on from. The end reason is checked first, then values are
 * copied into the caller's case. A failure returns false with a sentence in `why`, and a late one
 * can leave the case partly filled, so use it only after true.
 */
#include "continuation.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>

#include "slurrysim/velmor.h"

namespace slurrysim::app {

bool load_earlier_run(const std::string& dir, Case& c, std::string& why, double& end_time) {
    const std::string path = dir + "/results.json";
    std::ifstream in(path);
    if (!in) {
        why = path + " cannot be read: give the output folder of an earlier run";
        return false;
    }
    nlohmann::json j;
    try {
        in >> j;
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
        const double E0 = zero_stress_void_ratio(soil.at("A1").get<double>(), soil.at("B1").get<double>(),
                                                 soil.at("Z1").get<double>());
        const std::size_t n = summary.at("final_nnode").get<std::size_t>();
        const auto& VOID = args.at("VOID");
        const auto& ELEV = args.at("ELEV");
        // Indexing a const JSON array past its end is undefined rather than an exception, so 50
        // nodes with 49 heights must stop here.
        if (VOID.size() < n || ELEV.size() < n) {
            why = path + " holds fewer than its " + std::to_string(n) + " final nodes";
            return false;
        }
        c.profile.clear();
        for (std::size_t i = 0; i < n; ++i)
            c.profile.push_back({VOID[i].get<double>() * E0, ELEV[i].get<double>()});
        c.H0 = summary.at("hmax").get<double>();
        end_time = summary.at("end_time").get<double>();
        // The time a run ended comes back through its scaling; a run that
        // reached its last output time ended exactly there.
        const auto& outputs = j.at("case").at("time").at("outputs");
        // With a last output of 100, a stored 99.9999999 becomes exactly 100.
        if (reason == VELMOR_END_LAST_OUTPUT && !outputs.empty()) end_time = outputs.back().get<double>();
        if (!std::isfinite(c.H0) || !std::isfinite(end_time)) {
            why = path + " has no finite highest height or end time";
            return false;
        }
    } catch (const nlohmann::json::exception& e) {
        // Malformed JSON, an absent key and a value of the wrong type all throw and end here.
        why = path + " is not the results of a run (" + e.what() + ")";
        return false;
    }
    return true;
}

}  // namespace slurrysim::app
