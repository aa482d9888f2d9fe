/*
 * Holds the tables and keys of a case file as fixed lists and answers questions about them: one
 * key by table and name, the names of a table's keys, or everything as JSON. The two lists are
 * tied only by text, a key belonging to the table whose name equals its `table`. The order of the
 * rows is the order in which names and JSON come out. Nothing here changes the lists once they are
 * built, so references handed out stay valid while the program runs.
 */
#include "case/case_keys.h"

#include <cstdio>
#include <cstdlib>

namespace slurrysim::app {
namespace {

using D = Dimension;
using K = KeyKind;
using R = Range;

// A pointer to a literal is set before any code of the program runs, so law() can use it at
// whatever moment keys() is first called.
const char* const kLaw = "of the compression law e = A1 (s + Z1)^B1";

// The tables in the order a case file's reader and its form take them.
const std::vector<CaseTable> kTables = {
    {"", "Case", false, ""},
    {"soil", "Soil", false, "always"},
    {"layer", "Layer", false, "for a fresh column"},
    {"top", "Top", false, "without [[phase]]"},
    {"bottom", "Bottom", false, "always"},
    {"filling.stage", "Filling stages", true, ""},
    {"desiccation", "Desiccation", false, "for drying"},
    {"crust", "Crust", false, ""},
    {"initial", "Initial column (continuation)", false, ""},
    {"time", "Times", false, "always"},
    {"phase", "Deposition plan: phases", true, ""},
    {"pond", "Pond (a plan's volume_rate)", false, ""},
};

// Returns a new string, so a caller that keeps its c_str() must keep the string too. law("the
// exponent") gives "the exponent of the compression law e = A1 (s + Z1)^B1".
std::string law(const char* what) { return std::string(what) + " " + kLaw; }

// Builds the list on the first call and returns the same one afterwards; the language makes that
// first call happen once even with several threads. The rows are filled by position in the order
// of CaseKey's fields, so a field added in the middle of the struct shifts the rest of each row.
// The last three entries of a row are fallback, only and one_of.
const std::vector<CaseKey>& keys() {
    // The rows for B1 and Z1 keep only pointers into these two strings. They must therefore be
    // static and stand before the list: as ordinary locals they would be gone after the first call
    // and leave both meanings dangling.
    static const std::string b1 = law("the exponent"), z1 = law("the stress offset");
    // A pair of table and key must stand here once only, since case_key() returns the first match.
    // The key name alone is not enough: "type" is in both [top] and [bottom], and "rate" in both
    // [[filling.stage]] and [[phase]].
    static const std::vector<CaseKey> k = {
        {"", "units", K::text, D::none, R::any, "the stress, length and time units, such as \"kPa, m, day\"", "", {},
         nullptr, nullptr, nullptr},
        {"", "name", K::text, D::none, R::any, "names the run and its output folder", "", {}, "the file's name",
         nullptr, nullptr},
        {"", "on_early_end", K::choice, D::none, R::any, "what follows a phase that ends before its until", "",
         {"stop", "continue"}, "stop", nullptr, nullptr},
        {"soil", "A1", K::number, D::none, R::positive, "the constant of the compression law", "", {}, nullptr,
         nullptr, "placed"},
        {"soil", "e0", K::number, D::none, R::positive, "the placed state", "", {}, nullptr, nullptr, "placed"},
        {"soil", "solids_content", K::number, D::none, R::fraction, "the placed state", "", {}, nullptr, nullptr,
         "placed"},
        {"soil", "dry_density", K::number, D::density, R::positive, "the placed state", "density", {}, nullptr,
         nullptr, "placed"},
        {"soil", "B1", K::number, D::none, R::negative, b1.c_str(), "", {}, nullptr, nullptr, nullptr},
        {"soil", "Z1", K::number, D::stress, R::positive, z1.c_str(), "stress", {}, nullptr, nullptr, nullptr},
        {"soil", "C", K::number, D::velocity, R::positive, "the constant of the permeability law k = C e^D",
         "length/time", {}, nullptr, nullptr, nullptr},
        {"soil", "D", K::number, D::none, R::any, "the exponent of the permeability law k = C e^D", "", {}, nullptr,
         nullptr, nullptr},
        {"soil", "GS", K::number, D::none, R::positive, "the specific gravity of the solids", "", {}, nullptr,
         nullptr, nullptr},
        {"soil", "GW", K::number, D::unit_weight, R::positive, "the unit weight of water", "stress/length", {},
         nullptr, nullptr, nullptr},
        {"soil", "ME", K::number, D::none, R::non_negative, "the minimum void ratio at which the run stops", "", {},
         nullptr, nullptr, nullptr},
        {"soil", "Br", K::number, D::none, R::any,
         "the exponent of the recompression branch below each node's preconsolidation stress, from B1 up to (not at) 0", "", {},
         "B1: the single law", nullptr, nullptr},
        {"layer", "H0", K::number, D::length, R::non_negative, "the initial height of the slurry", "length", {},
         nullptr, nullptr, nullptr},
        {"top", "type", K::choice, D::none, R::any, "the top boundary", "", {"surcharge", "evaporation"},
         nullptr, nullptr, nullptr},
        {"top", "LT", K::number, D::stress, R::non_negative, "the surcharge", "stress", {}, "0",
         "type=surcharge", nullptr},
        {"top", "VT", K::number, D::velocity, R::any, "the evaporation rate at the top", "length/time", {},
         nullptr, "type=evaporation", nullptr},
        {"bottom", "type", K::choice, D::none, R::any, "the bottom boundary", "",
         {"impervious", "pervious", "pressure-head", "velocity"}, nullptr, nullptr, nullptr},
        {"bottom", "HB", K::number, D::length, R::any, "the pressure head of water at the bottom", "length", {},
         nullptr, "type=pressure-head", nullptr},
        {"bottom", "VB", K::number, D::velocity, R::any, "the velocity at the bottom", "length/time", {}, nullptr,
         "type=velocity", nullptr},
        {"filling.stage", "begin", K::number, D::time, R::any, "the time the stage begins", "time", {}, nullptr,
         nullptr, "stage"},
        {"filling.stage", "end", K::number, D::time, R::any, "the time the stage ends", "time", {}, nullptr,
         nullptr, "stage"},
        {"filling.stage", "rate", K::number, D::velocity, R::non_negative,
         "the nominal filling rate (0 for a pause)", "length/time", {}, nullptr, nullptr, "stage"},
        {"filling.stage", "at", K::number, D::time, R::any, "the time at which the height is placed", "time", {},
         nullptr, nullptr, "stage"},
        {"filling.stage", "height", K::number, D::length, R::positive, "the nominal height placed at once",
         "length", {}, nullptr, nullptr, "stage"},
        {"desiccation", "A2", K::number, D::none, R::any, "the constant of the 3-D shrinkage law", "", {}, nullptr,
         nullptr, nullptr},
        {"desiccation", "B2", K::number, D::none, R::any, "the exponent of the 3-D shrinkage law", "", {}, nullptr,
         nullptr, nullptr},
        {"desiccation", "a", K::number, D::none, R::any, "the constant a of the cracking function", "", {}, nullptr,
         nullptr, nullptr},
        {"desiccation", "b", K::number, D::none, R::any, "the constant b of the cracking function", "", {}, nullptr,
         nullptr, nullptr},
        {"desiccation", "c", K::number, D::none, R::any, "the constant c of the cracking function", "", {}, nullptr,
         nullptr, nullptr},
        {"desiccation", "d", K::number, D::none, R::any, "the constant d of the cracking function", "", {}, nullptr,
         nullptr, nullptr},
        {"desiccation", "ETA", K::number, D::none, R::any, "the crack-wall loss parameter", "", {}, nullptr, nullptr,
         nullptr},
        {"crust", "CV", K::number, D::none, R::non_negative, "the crust void ratio", "", {}, "0", nullptr, nullptr},
        {"initial", "profile", K::pairs, D::none, R::any, "the column as [[e, z], ...], bottom first",
         "; length", {}, nullptr, nullptr, "initial"},
        {"initial", "from", K::text, D::none, R::any, "the folder of an earlier run the column continues", "", {},
         nullptr, nullptr, "initial"},
        {"time", "start", K::number, D::time, R::any, "the starting time", "time", {},
         "0, or the end of the earlier run", nullptr, nullptr},
        {"time", "outputs", K::times, D::time, R::any, "the output times, a list of ascending times after the start",
         "time", {}, nullptr, nullptr, nullptr},
        {"time", "max_step", K::number, D::time, R::positive, "the largest time step", "time", {}, nullptr, nullptr,
         nullptr},
        {"phase", "kind", K::choice, D::none, R::any, "what the phase does", "", {"fill", "consolidate", "dry"},
         nullptr, nullptr, nullptr},
        {"phase", "until", K::number, D::time, R::any, "the time the phase ends", "time", {}, nullptr, nullptr,
         nullptr},
        {"phase", "rate", K::number, D::velocity, R::positive, "the nominal filling rate", "length/time", {},
         nullptr, "kind=fill", "fill"},
        {"phase", "volume_rate", K::number, D::none, R::positive, "the volume filling rate", "length³/time", {},
         nullptr, "kind=fill", "fill"},
        {"phase", "evaporation", K::number, D::velocity, R::any, "the evaporation rate at the top", "length/time",
         {}, nullptr, "kind=dry", nullptr},
        {"phase", "surcharge", K::number, D::stress, R::non_negative, "the load on the top", "stress", {}, "0",
         "kind=consolidate", nullptr},
        {"pond", "area", K::pairs, D::none, R::any, "the pond's area at elevations above its bottom, [[z, area], ...]",
         "length; length²", {}, nullptr, nullptr, nullptr},
    };
    return k;
}

// These words go into the schema as "kind", so changing one changes what a form reads. The switch
// has no default, which lets a compiler warn when a new kind is added without its word; the ""
// after it serves only a value outside the enumeration.
const char* kind_name(KeyKind k) {
    switch (k) {
        case K::number: return "number";
        case K::text: return "text";
        case K::choice: return "choice";
        case K::times: return "times";
        case K::pairs: return "pairs";
    }
    return "";
}

// The schema's word for a dimension. case_schema() tests for none before it calls this and writes
// null there, so the "" does not reach the JSON for a key without a dimension.
const char* dimension_name(Dimension d) {
    switch (d) {
        case D::length: return "length";
        case D::time: return "time";
        case D::stress: return "stress";
        case D::unit_weight: return "unit_weight";
        case D::velocity: return "velocity";
        case D::density: return "density";
        case D::none: break;
    }
    return "";
}

}  // namespace

// The words must read on after "must be", and they also go into the schema as "range". A fraction
// excludes both ends: 0.3 is allowed, 0 and 1 are not.
const char* range_words(Range r) {
    switch (r) {
        case R::positive: return "greater than 0";
        case R::non_negative: return "0 or greater";
        case R::negative: return "less than 0";
        case R::fraction: return "greater than 0 and less than 1";
        case R::any: break;
    }
    return "";
}

const std::vector<CaseTable>& case_tables() { return kTables; }
const std::vector<CaseKey>& case_keys() { return keys(); }

// Compares both texts from the first row on, by content and not by pointer. The reference points
// into the list of keys(), so the caller may keep it. A pair that is not found ends the process,
// so a name taken from a user's file must be checked against case_key_names() first.
const CaseKey& case_key(const std::string& table, const std::string& key) {
    for (const CaseKey& k : keys())
        if (table == k.table && key == k.key) return k;
    // A key the reader asks for is in the table: anything else is a slip of
    // this program, never of the case.
    std::fprintf(stderr, "slurrysim: internal error: no key %s.%s in the case's key table\n", table.c_str(),
                 key.c_str());
    std::abort();
}

// Unlike case_key(), an unknown table is no error here and gives an empty list. "crust" gives just
// "CV".
std::vector<std::string> case_key_names(const std::string& table) {
    std::vector<std::string> names;
    for (const CaseKey& k : keys())
        if (table == k.table) names.push_back(k.key);
    return names;
}

// Goes through the tables in order and, for each, through all the keys to pick out its own. A key
// whose table is not in kTables would be dropped without a message, although case_key() would
// still find it, so a new table needs its row there as well.
nlohmann::json case_schema() {
    using nlohmann::json;
    // Made an array at once, because a json value with nothing in it is null and an empty list
    // should be written as [].
    json tables = json::array();
    for (const CaseTable& t : kTables) {
        json list = json::array();
        for (const CaseKey& k : keys()) {
            // One side is made a std::string so that the texts are compared; two char pointers
            // would be compared by address.
            if (std::string(t.name) != k.table) continue;
            // These four entries, with "dimension" and "default" below, are there for every key.
            // The others are written only when they apply, so a program that reads the schema must
            // expect "range", "values", "only" and "one_of" to be absent.
            json j = {{"key", k.key}, {"kind", kind_name(k.kind)}, {"meaning", k.meaning}, {"unit", k.unit}};
            // Null tells a form that the key takes no unit of its own. That can hold even when
            // "unit" is not empty: volume_rate is in length³/time but has no dimension.
            j["dimension"] = k.dim == D::none ? json(nullptr) : json(dimension_name(k.dim));
            if (k.range != R::any) j["range"] = range_words(k.range);
            if (!k.values.empty()) j["values"] = k.values;
            // The default is text even for a number, and may be a phrase: "0" for LT, "B1: the
            // single law" for Br. A form can show it but must not count on parsing it.
            j["default"] = k.fallback ? json(k.fallback) : json(nullptr);
            // The null tests here and in the next line are needed because a json string cannot be
            // built from a null char pointer.
            if (k.only) j["only"] = k.only;
            if (k.one_of) j["one_of"] = k.one_of;
            list.push_back(j);
        }
        // Each inner pair starts with a string, so the json library reads the braces as an object
        // and not as an array of arrays.
        tables.push_back({{"table", t.name}, {"title", t.title}, {"list", t.list}, {"needed", t.needed},
                          {"keys", list}});
    }
    return {{"tables", tables},
            {"units", "the units label \"stress, length, time\" names the units a key's unit is written in; "
                      "a key with a dimension may be written with a unit of its own, \"4 mm/day\""}};
}

}  // namespace slurrysim::app
