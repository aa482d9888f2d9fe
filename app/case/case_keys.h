// The keys of a case file, table by table: what each holds, its unit, the
// values it allows and what it means. The case reader checks a file by
// these, and `check --schema` (and the server's /api/schema) gives them as
// they are, so a form of the case is built from the reader's own tables.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "case/units.h"

namespace slurrysim::app {

enum class Range { any, positive, non_negative, negative, fraction };
// "greater than 0"; "" for any.
const char* range_words(Range r);

enum class KeyKind { number, text, choice, times, pairs };

struct CaseKey {
    const char* table;  // "" for the top level; "filling.stage" and "phase" are lists of tables
    const char* key;
    KeyKind kind;
    Dimension dim;         // a number that may be written with its unit ("4 mm/day")
    Range range;
    const char* meaning;   // completes "missing: ..." and explains the key
    const char* unit;      // in the case's units: "length/time"; "" for a pure number
    std::vector<std::string> values;  // a choice's allowed values
    const char* fallback;  // the default when the key is left out; nullptr when it has none
    const char* only;      // "type=evaporation", "kind=fill": the key is for that case alone
    const char* one_of;    // keys of one group of which exactly one is given ("placed", "fill")
};

struct CaseTable {
    const char* name;   // "soil"; "" for the top level
    const char* title;  // "Soil"
    bool list;          // [[name]]: an item per table
    const char* needed; // when the file must have it ("always", "without [[phase]]", "")
};

const std::vector<CaseTable>& case_tables();
const std::vector<CaseKey>& case_keys();
// The key of a table; the reader asks only for keys the table holds.
const CaseKey& case_key(const std::string& table, const std::string& key);
// The names of a table's keys in order.
std::vector<std::string> case_key_names(const std::string& table);

// The tables and keys as one JSON document: `slurrysim check --schema` and
// GET /api/schema.
nlohmann::json case_schema();

}  // namespace slurrysim::app
