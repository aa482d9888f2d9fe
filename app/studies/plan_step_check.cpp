// `slurrysim run --step-check` of a plan: the plan again at half its
// max_step, compared on its final height, its settlement from its highest
// and each consolidation phase's t90, as its results.json tells them.
#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include <sstream>

#include "base/csv.h"
#include "base/text_file.h"
#include "case/units.h"
#include "run/step_check.h"
#include "studies/plan.h"

namespace slurrysim::app {
namespace fs = std::filesystem;
using nlohmann::json;
namespace {

double number_in(const json& j, const char* key) {
    return j.is_object() && j.contains(key) && j[key].is_number() ? j[key].get<double>() : NAN;
}

std::vector<StepMeasure> plan_measures(const Case& plan, const fs::path& dir, const RunOutcome&) {
    const Units u(plan.units);
    const std::string L = Units::after(u.length), T = Units::after(u.time);
    std::string text, why;
    json r;
    if (read_text_file((dir / "results.json").string(), kMaxDataBytes, FileKinds::regular, text, why))
        r = json::parse(text, nullptr, false);
    const json s = r.is_object() ? r.value("summary", json::object()) : json::object();
    std::vector<StepMeasure> m = {{"final height", number_in(s, "final_height"), L, false, s.is_object()},
                                  {"settlement", number_in(s, "settlement"), L, false, s.is_object()}};
    for (std::size_t i = 0; i < plan.phases.size(); ++i) {
        if (plan.phases[i].kind != PhaseKind::consolidate) continue;
        json u90;
        if (r.is_object() && r["phases"].is_array() && i < r["phases"].size())
            u90 = r["phases"][i].value("consolidation", json::object());
        m.push_back({"phase " + std::to_string(i + 1) + " t90", number_in(u90, "t90"), T, true,
                     u90.is_object() && u90.value("defined", false)});
    }
    return m;
}

// A plan writes its phases' cases from its own text: the half step goes
// into that text's [time] as well.
Case halved_plan(const Case& plan) {
    Case half = plan;
    half.max_step = plan.max_step * 0.5;
    toml::table t = toml::parse(plan.source, plan.file);
    toml::table time = t.get("time") && t.get("time")->is_table() ? *t.get("time")->as_table() : toml::table{};
    time.insert_or_assign("max_step", half.max_step);
    t.insert_or_assign("time", std::move(time));
    std::ostringstream text;
    text << t << "\n";
    half.source = text.str();
    return half;
}

}  // namespace

int run_plan_checked(const Case& plan, const RunOptions& options, RunOutcome* outcome) {
    return run_step_checked(
        plan, options, [](const Case& c, const RunOptions& o, RunOutcome* r) { return run_plan(c, o, r); },
        plan_measures, halved_plan, outcome);
}

}  // namespace slurrysim::app
