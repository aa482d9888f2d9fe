// The case a command names on its command line: a case file, or standard
// input when the path is "-" (its messages then name "<stdin>", and
// relative folders in it are taken from the current directory).
#pragma once

#include <memory>
#include <string>

#include "case/case_file.h"

namespace slurrysim::app {

// The case as read, with its problems.
CaseRead read_case_argument(const std::string& path);

// The warnings on implausible values of a case read from `path`, on stderr.
void warn_implausible(const std::string& path, const Case& c);

// Prints every problem of a case read, and says nothing was done when it
// has one; false then.
bool report_problems(const std::string& path, const CaseRead& read);

// Reads and checks a case; prints every problem and, unless silenced, the
// warnings. Null when it has a problem.
std::unique_ptr<Case> load_case(const std::string& path, bool warnings = true);

}  // namespace slurrysim::app
