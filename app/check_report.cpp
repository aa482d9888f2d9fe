// input_arguments_to_json, case_file_form, check_report: a checked case as JSON.
#include "check_report.h"

#include <filesystem>
#include <memory>

#include "results_output.h"

namespace slurrysim::app {

// Every stage array goes out with all its slots, while VOID and ELEV are cut to the ND pairs, so a
// reader should pair them by ND and not by length of the stage arrays.
nlohmann::json input_arguments_to_json(const Arguments& a) {
    using nlohmann::json;
    const auto all = [](const double* v) { return json(std::vector<double>(v, v + VELMOR_STAGE_CAPACITY)); };
    const auto nodes = [&a](const double* v) {
        // Clamping keeps the copy inside the node arrays whatever ND holds: -1 gives an empty
        // array, and a count above VELMOR_NODE_CAPACITY gives exactly that many values.
        const int32_t n = a.ND < 0 ? 0 : (a.ND > VELMOR_NODE_CAPACITY ? VELMOR_NODE_CAPACITY : a.ND);
        return json(std::vector<double>(v, v + n));
    };
    return json{{"A1", a.A1},       {"B1", a.B1},       {"C", a.C},         {"D", a.D},
                {"Z1", a.Z1},       {"KDES", a.KDES},   {"A2", a.A2},       {"B2", a.B2},
                {"a", a.a},         {"b", a.b},         {"c", a.c},         {"d", a.d},
                {"ETA", a.ETA},     {"CV", a.CV},       {"GS", a.GS},       {"GW", a.GW},
                {"H0", a.H0},       {"KFILL", a.KFILL}, {"NS", a.NS},       {"TBF", all(a.TBF)},
                {"TEF", all(a.TEF)}, {"FRH", all(a.FRH)}, {"KTOP", a.KTOP}, {"LT", a.LT},
                {"HT", a.HT},       {"VT", a.VT},       {"KBOT", a.KBOT},   {"VB", a.VB},
                {"HB", a.HB},       {"LX", a.LX},       {"ME", a.ME},       {"TSTART", a.TSTART},
                {"NO", a.NO},       {"OPT", all(a.OPT)}, {"MAXDT", a.MAXDT}, {"KINIT", a.KINIT},
                {"ND", a.ND},       {"VOID", nodes(a.VOID)}, {"ELEV", nodes(a.ELEV)}};
}

nlohmann::json case_file_form(const Case& c) {
    nlohmann::json j = case_to_json(c);
    j.erase("file");
    // The test must come first, because indexing a missing key would insert a null "filling", and
    // erasing a key from null throws.
    if (j.contains("filling")) j["filling"].erase("slots");
    if (!c.from.empty()) {
        // The earlier run gives the column and its height again when read.
        j.erase("layer");
        // The folder is resolved against the current directory and tidied as text only, without
        // following symbolic links: "../a" read in /work/runs becomes /work/a.
        j["initial"] = {{"from", std::filesystem::absolute(c.from).lexically_normal().string()}};
    }
    return j;
}

nlohmann::json check_report(const CaseRead& read) {
    nlohmann::json j = {{"file", read.value.file}, {"valid", read.ok()}, {"problems", read.errors}};
    // With a problem the answer ends here with its three keys, so no arguments are built from a
    // case that failed its checks.
    if (!read.ok()) return j;
    const Case& c = read.value;
    auto args = std::make_unique<Arguments>();
    to_arguments(c, *args);
    j["name"] = c.name;
    j["units"] = c.units;
    j["output"] = c.name + ".out";
    j["case"] = case_file_form(c);
    j["arguments"] = input_arguments_to_json(*args);
    return j;
}

}  // namespace slurrysim::app
