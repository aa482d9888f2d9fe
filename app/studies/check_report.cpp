// input_arguments_to_json, case_file_form, check_report: a checked case as JSON.
#include "studies/check_report.h"
#include "studies/plan_preview.h"

#include <filesystem>
#include <memory>

#include "call/folder_lock.h"
#include "call/steady_height.h"
#include "output/plots.h"
#include "output/results_output.h"
#include "run/run_case.h"

namespace slurrysim::app {

nlohmann::json input_arguments_to_json(const Arguments& a) {
    using nlohmann::json;
    const auto all = [](const double* v) { return json(std::vector<double>(v, v + VELMOR_STAGE_CAPACITY)); };
    const auto nodes = [&a](const double* v) {
        const int32_t n = a.ND < 0 ? 0 : (a.ND > VELMOR_NODE_CAPACITY ? VELMOR_NODE_CAPACITY : a.ND);
        return json(std::vector<double>(v, v + n));
    };
    // Every input argument; a node array as far as the given pairs reach.
    const auto array = [&](const double* v, int room) { return room == VELMOR_NODE_CAPACITY ? nodes(v) : all(v); };
    json j = json::object();
#define INPUT_SCALAR_(name, room) j[#name] = a.name;
#define INPUT_ARRAY_(name, room) j[#name] = array(a.name, room);
#define INPUT_(shape, type, name, room, use, context) \
    if (use != VELMOR_OUT) { INPUT_##shape##_(name, room) }
    VELMOR_ARGUMENT_TABLE(INPUT_, VELMOR_NO_SEPARATOR, ~)
#undef INPUT_
#undef INPUT_ARRAY_
#undef INPUT_SCALAR_
    return j;
}

nlohmann::json case_file_form(const Case& c) {
    nlohmann::json j = case_to_json(c);
    j.erase("file");
    // A case without a units label reads back without one: an empty label
    // would be refused.
    if (c.units.label.empty()) j.erase("units");
    if (j.contains("filling")) j["filling"].erase("slots");
    if (!c.phases.empty()) {
        // A plan: its phases with the keys of their kind, and what follows
        // a phase that ends early.
        nlohmann::json phases = nlohmann::json::array();
        for (const Phase& p : c.phases) {
            nlohmann::json q = {{"kind", phase_kind_name(p.kind)}, {"until", p.until}};
            if (p.kind == PhaseKind::fill) q[p.by_volume ? "volume_rate" : "rate"] = p.by_volume ? p.volume_rate : p.rate;
            else if (p.kind == PhaseKind::dry) q["evaporation"] = p.evaporation;
            else q["surcharge"] = p.surcharge;
            phases.push_back(q);
        }
        j["phase"] = phases;
        j["on_early_end"] = c.continue_on_early_end ? "continue" : "stop";
    }
    if (!c.pond_area.empty()) {
        nlohmann::json area = nlohmann::json::array();
        for (const AreaPoint& a : c.pond_area) area.push_back({a.z, a.area});
        j["pond"] = {{"area", area}};
    }
    if (!c.from.empty()) {
        // The earlier run gives the column and its height again when read.
        j.erase("layer");
        j["initial"] = {{"from", std::filesystem::absolute(c.from).lexically_normal().string()}};
    }
    return j;
}

nlohmann::json problem_objects(const CaseRead& read) {
    using nlohmann::json;
    json list = json::array();
    for (std::size_t i = 0; i < read.errors.size(); ++i) {
        const Problem* p = i < read.problems.size() ? &read.problems[i] : nullptr;
        json j = {{"table", nullptr}, {"key", nullptr}, {"index", nullptr}, {"line", nullptr},
                  {"message", read.errors[i]}};
        if (p) {
            if (!p->place.table.empty() || !p->place.key.empty()) j["table"] = p->place.table;
            if (!p->place.key.empty()) j["key"] = p->place.key;
            if (p->place.index > 0) j["index"] = p->place.index;
            if (p->line > 0) j["line"] = p->line;
        }
        list.push_back(j);
    }
    return list;
}

namespace {

// Where each key and table header stands in the text, in bytes.
nlohmann::json span_objects(const CaseRead& read, nlohmann::json& tables) {
    using nlohmann::json;
    json keys = json::array();
    for (const KeySpan& k : read.keys)
        keys.push_back({{"table", k.table}, {"key", k.key}, {"index", k.index ? json(k.index) : json(nullptr)},
                        {"line", k.line}, {"key_at", k.key_begin}, {"value", {k.value_begin, k.value_end}}});
    tables = json::array();
    for (const TableSpan& t : read.tables)
        tables.push_back({{"table", t.table}, {"index", t.index ? json(t.index) : json(nullptr)}, {"line", t.line},
                          {"header", {t.begin, t.end}}});
    return keys;
}

}  // namespace

nlohmann::json check_report(const CaseRead& read) {
    nlohmann::json j = {{"file", read.value.file}, {"valid", read.ok()}, {"problems", problem_objects(read)}};
    nlohmann::json tables;
    j["keys"] = span_objects(read, tables);
    j["tables"] = tables;
    if (!read.ok()) return j;
    const Case& c = read.value;
    auto args = std::make_unique<Arguments>();
    to_arguments(c, *args);
    j["name"] = c.name;
    j["units"] = c.units.label;
    j["output"] = c.name + ".out";
    j["case"] = case_file_form(c);
    // A plan is a chain of runs, one per phase: "arguments" are then those
    // of no call but what the case would be without its phases.
    j["phases"] = c.phases.size();
    j["arguments"] = input_arguments_to_json(*args);
    const CaseMeaning m = meaning_of(c);
    j["derived"] = meaning_to_json(c, m);
    // The same values as check prints them, labelled and with their units.
    j["description"] = describe_meaning(c, m);
    return j;
}

std::string check_description(const CaseRead& read) {
    if (!read.ok()) return "";
    return describe_meaning(read.value, meaning_of(read.value));
}

CaseMeaning meaning_of(const Case& c) {
    const SteadyHeight task = library_steady_height(c);
    CaseMeaning m = case_meaning(c, task.nominal_height);
    std::string why;
    m.steady_height = steady_state_height(c, task, why);
    m.no_steady = why;
    if (c.continuation && !c.from.empty()) m.handed_on = handed_on_json(c);
    // A plan's phases as placed, before any runs.
    if (!c.phases.empty()) {
        std::string beyond;  // a volume rate of a phase that fills beyond the pond's area curve
        m.phases = phases_to_json(c, beyond);
        m.phases_beyond = beyond.empty() ? nlohmann::json(nullptr) : nlohmann::json(beyond);
        m.phase_table = describe_phases(c);
    }
    return m;
}

nlohmann::json folder_facts() {
    using nlohmann::json;
    json files = json::array();
    for (const char* const* f = run_file_names(); *f; ++f) files.push_back(*f);
    for (const char* const* f = plot_file_names(); *f; ++f) files.push_back(*f);
    json reasons = json::array();
    for (int32_t r = VELMOR_END_NONE; r <= VELMOR_END_STOPPED; ++r)
        reasons.push_back({{"code", r}, {"name", velmor_end_reason_name(r)}, {"end", end_reason_words(r)}});
    const json statuses = {{"ok", kExitOk},
                           {"bad_input", kExitBadInput},
                           {"fatal_stop", kExitFatalStop},
                           {"not_written", kExitNotWritten},
                           {"signal_base", 128}};
    return {{"exit_statuses", statuses},
            {"lock_file", kLockFileName},
            {"run_files", files},
            {"partial_files", json::array({results_temp_name()})},
            {"end_reasons", reasons}};
}

}  // namespace slurrysim::app
