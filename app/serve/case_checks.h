// What the server and the report ask of a case that `check --json` answers.
// The command that starts them hands these in, so this room needs nothing
// of the commands above it.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "case/case_file.h"

namespace slurrysim::app {

struct CaseChecks {
    // The answer of `check --json` for a case read.
    std::function<nlohmann::json(const CaseRead&)> report;
    // A valid case in the form of a case file, every default written out.
    std::function<nlohmann::json(const Case&)> file_form;
    // What `check` prints of a valid case below its first line: the slurry
    // as placed, at E0, the column and the warnings; "" for a case with
    // problems.
    std::function<std::string(const CaseRead&)> describe;
};

}  // namespace slurrysim::app
