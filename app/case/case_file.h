// Reading a case file: TOML in, a checked Case out, or every problem of the
// file with its line, key, value and what is allowed.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "case/case.h"
#include "case/problems.h"

namespace slurrysim::app {

// A key as it stands in the text: its table ("" for the top level, "soil",
// "phase"), its name, the number of its item in a list of tables (from 1; 0
// outside one), its line and the bytes of its name and of its value, so a
// program may change one value and leave the rest of the text as it was.
struct KeySpan {
    std::string table, key;
    int index = 0;
    int line = 0;
    std::size_t key_begin = 0, value_begin = 0, value_end = 0;  // value_end is one past its last byte
};
// A table's header ("[soil]", "[[phase]]") as it stands in the text.
struct TableSpan {
    std::string table;
    int index = 0;
    int line = 0;
    std::size_t begin = 0, end = 0;
};

struct CaseRead {
    Case value;
    std::vector<std::string> errors;  // "case.toml:12: [soil] C = -1: must be greater than 0"
    std::vector<Problem> problems;    // the same problems in the same order, each with its place
    // Every key and table of a text that parses, valid or not.
    std::vector<KeySpan> keys;
    std::vector<TableSpan> tables;
    bool ok() const { return errors.empty(); }
};

CaseRead read_case_file(const std::string& path);
// The same from text already in memory; `path` names the file in messages,
// gives the default name and the folder that a relative `from` starts in.
CaseRead read_case_text(std::string_view text, const std::string& path);

// Where a value was written: its line and its text as the user wrote it.
struct Origin {
    int line = 0;
    std::string text;
    bool ok = false;  // the value passed its own checks
};
// Keyed "soil.C", "time.outputs", "filling.stage.3" (stages from 1), and
// "soil" for the line of a table.
using Origins = std::map<std::string, Origin>;

// The closest of `known` to a misspelt `word`, or "" when none is close.
std::string nearest(std::string_view word, const std::vector<std::string>& known);

}  // namespace slurrysim::app
