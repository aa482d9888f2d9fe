// `slurrysim run`: one case through the library in a child process whose
// working directory is the output folder.
#pragma once

#include <string>

#include "case.h"

namespace slurrysim::app {

// The exit status of the whole program, the same for every command.
enum ExitStatus : int {
    kExitOk = 0,         // the run ended normally
    kExitBadInput = 2,   // a bad case file or bad usage
    kExitFatalStop = 3,  // the run ended in a fatal stop
    kExitNotWritten = 4, // results could not be written
};

struct RunOptions {
    std::string out_dir;  // empty: NAME.out in the current directory
    bool force = false;   // allow a folder that is not empty
};

// Runs the case and prints the summary line; returns the exit status.
int run_case(const Case& c, const RunOptions& options);

// The files a run leaves in its folder.
const char* const* run_file_names();

}  // namespace slurrysim::app
