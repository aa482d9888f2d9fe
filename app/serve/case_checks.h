// What the server and the report ask of a case that `check --json` answers.
// The command that starts them hands these in, so this room needs nothing
// of the commands above it.
#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "case/case_file.h"

namespace slurrysim::app {

struct CaseChecks {
    // The answer of `check --json` for a case read.
    std::function<nlohmann::json(const CaseRead&)> report;
    // A valid case in the form of a case file, every default written out.
    std::function<nlohmann::json(const Case&)> file_form;
};

}  // namespace slurrysim::app
