// slurrysim: the command line of the simulator. The commands are in cli/.
#include <cstdio>
#include <cstring>
#include <exception>

#include "base/messages.h"
#include "call/standard_fds.h"
#include "cli/command.h"

#ifndef SLURRYSIM_VERSION
#define SLURRYSIM_VERSION "unknown"
#endif

namespace app = slurrysim::app;

int main(int argc, char** argv) {
    app::open_standard_fds();
    // Whatever goes wrong ends in a message and an exit status, never in an
    // abort: a bad input before anything ran, results not written after.
    int on_exception = app::kExitBadInput;
    try {
        return app::run_command_line(argc, argv, "slurrysim " SLURRYSIM_VERSION, on_exception);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        app::error(e.what());
    } catch (...) {
        std::fflush(stdout);
        app::error("an unexpected failure");
    }
    return on_exception;
}
