// Runs one case.json of the reference runs through velmor_run in the working
// directory, as a host would: a scalar not given is 0, an array given
// shorter is padded with 0.0 to its room, result arrays start at -7777.0.
// Exits with velmor_run's return code. Used to run the library under
// valgrind, which needs a plain (unsanitized) build.
//   case_json_run CASE.json
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "slurrysim/velmor.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CASE.json\n", argv[0]);
        return 64;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "%s: cannot be read\n", argv[1]);
        return 66;
    }
    const nlohmann::json args = nlohmann::json::parse(in).at("args");

    std::map<std::string, double> real;
    std::map<std::string, int32_t> integer;
    std::map<std::string, std::vector<double>> array;
    const char* const reals[] = {"A1", "B1", "C",  "D",  "Z1", "A2", "B2", "a",  "b",
                                 "c",  "d",  "ETA", "CV", "GS", "GW", "H0", "LT", "HT",
                                 "VT", "VB", "HB", "LX", "ME", "TSTART", "MAXDT",
                                 "HSOLID", "TDES", "TSWE"};
    const char* const ints[] = {"KDES", "KFILL", "NS", "KTOP", "KBOT", "NO", "KINIT", "ND"};
    for (const char* k : reals) real[k] = args.value(k, 0.0);
    for (const char* k : ints) integer[k] = args.value(k, 0);
    const std::pair<const char*, int> given[] = {{"TBF", VELMOR_STAGE_CAPACITY},
                                                 {"TEF", VELMOR_STAGE_CAPACITY},
                                                 {"FRH", VELMOR_STAGE_CAPACITY},
                                                 {"OPT", VELMOR_STAGE_CAPACITY},
                                                 {"VOID", VELMOR_NODE_CAPACITY},
                                                 {"ELEV", VELMOR_NODE_CAPACITY}};
    for (const auto& [k, room] : given) {
        std::vector<double> v = args.value(k, std::vector<double>{});
        v.resize(static_cast<size_t>(room), 0.0);
        array[k] = v;
    }
    const std::pair<const char*, int> results[] = {
        {"RNODE", VELMOR_PROFILE_CAPACITY}, {"RELEV", VELMOR_PROFILE_CAPACITY},
        {"RVOID", VELMOR_PROFILE_CAPACITY}, {"RHGT", VELMOR_CALL_CAPACITY},
        {"RTIME", VELMOR_CALL_CAPACITY},    {"CTIME", VELMOR_SERIES_CAPACITY},
        {"CDEPTH", VELMOR_SERIES_CAPACITY}, {"CHGT", VELMOR_SERIES_CAPACITY},
        {"CVTOT", VELMOR_SERIES_CAPACITY},  {"CVCRK", VELMOR_SERIES_CAPACITY},
        {"CVFLU", VELMOR_SERIES_CAPACITY},  {"CLOSS", VELMOR_SERIES_CAPACITY},
        {"CRATE", VELMOR_SERIES_CAPACITY}};
    for (const auto& [k, room] : results) array[k].assign(static_cast<size_t>(room), -7777.0);
    for (const char* k : {"HSOLID", "TDES", "TSWE"}) real[k] = -7777.0;

    auto r = [&](const char* k) { return &real[k]; };
    auto i = [&](const char* k) { return &integer[k]; };
    auto x = [&](const char* k) { return array[k].data(); };
    return velmor_run(r("A1"), r("B1"), r("C"), r("D"), r("Z1"), i("KDES"), r("A2"), r("B2"),
                      r("a"), r("b"), r("c"), r("d"), r("ETA"), r("CV"), r("GS"), r("GW"),
                      r("H0"), i("KFILL"), i("NS"), x("TBF"), x("TEF"), x("FRH"), i("KTOP"),
                      r("LT"), r("HT"), r("VT"), i("KBOT"), r("VB"), r("HB"), r("LX"), r("ME"),
                      r("TSTART"), i("NO"), x("OPT"), r("MAXDT"), i("KINIT"), i("ND"), x("VOID"),
                      x("ELEV"), x("RNODE"), x("RELEV"), x("RVOID"), x("RHGT"), x("RTIME"),
                      x("CTIME"), x("CDEPTH"), x("CHGT"), x("CVTOT"), x("CVCRK"), x("CVFLU"),
                      x("CLOSS"), x("CRATE"), r("HSOLID"), r("TDES"), r("TSWE"));
}
