// What the program tells its user on stderr when something is wrong: one
// line each, under one prefix.
//
// The convention across the app: a step that can fail returns false (or an
// empty value) and says why in a `std::string& why`, without the prefix; the
// command that called it prints the line and ends with its exit status,
//     if (!write_file(path, text, why)) return error(kExitNotWritten, why);
// A list of problems (a case with several) is printed a line each, and the
// command then says once what it did not do ("nothing was run or written").
#pragma once

#include <string>

#include "base/exit_status.h"

namespace slurrysim::app {

// Every error line begins so; a sweep finds the last one in a run's log.
inline constexpr char kErrorPrefix[] = "slurrysim: error: ";

// "slurrysim: error: TEXT" on stderr.
void error(const std::string& text);
// The same line, and the status the command ends with.
int error(ExitStatus status, const std::string& text);

// "slurrysim: warning: TEXT" on stderr.
void warning(const std::string& text);

}  // namespace slurrysim::app
