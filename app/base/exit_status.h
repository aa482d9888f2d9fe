// The exit status of the program, the same for every command.
#pragma once

namespace slurrysim::app {

enum ExitStatus : int {
    kExitOk = 0,         // the run ended normally
    kExitBadInput = 2,   // a bad case file or bad usage
    kExitFatalStop = 3,  // the run ended in a fatal stop
    kExitNotWritten = 4, // results could not be written
};

}  // namespace slurrysim::app
