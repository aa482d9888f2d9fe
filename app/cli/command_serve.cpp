// slurrysim serve: the page and its API on 127.0.0.1.
#include <memory>

#include "cli/command.h"
#include "serve/serve.h"

namespace slurrysim::app {

// The options live in a shared ServeOptions because CLI11 keeps references to its fields and fills
// them only when the command line is parsed, after this function has returned; a plain local would
// be gone by then. run_command_line calls this whichever command is named, so nothing here may
// start the server.
CommandRun add_serve(CLI::App& cmd) {
    auto o = std::make_shared<ServeOptions>();
    cmd.add_option("--port", o->port, "Port on 127.0.0.1; 0 picks a free one (default: 8750)")
        ->check(CLI::Range(0, 65535));
    cmd.add_option("--root", o->root, "Folder of the runs, one folder each (default: ./slurrysim-runs/)");
    cmd.add_option("-j,--jobs", o->jobs, "Runs at a time; the rest wait in order (default: the number of cores)")
        ->check(CLI::PositiveNumber);
    cmd.add_flag("--no-browser", o->no_browser, "Do not open a browser (default: open one when there is a display)");
    cmd.footer(
        "Examples:\n"
        "  slurrysim serve\n"
        "  slurrysim serve --port 0 --no-browser --root runs -j 4\n"
        "\n"
        "Listens on 127.0.0.1 only and prints one line with the address and its\n"
        "token, which every request needs (scripts send Authorization: Bearer\n"
        "TOKEN; the page moves to a path of this start, /s/PREFIX/, and keeps a\n"
        "session there in a cookie, never the token). ROOT must be a folder only\n"
        "you may write. Each run is an ordinary run folder\n"
        "ROOT/run-NNNN/ made by `slurrysim run`, with its case.toml and run.log.\n"
        "The API: POST /api/check, POST /api/runs, GET /api/runs, GET /api/runs/ID,\n"
        "GET /api/runs/ID/events, POST /api/runs/ID/stop, GET /api/runs/ID/files/NAME,\n"
        "GET /api/runs/ID/report, DELETE /api/runs/ID, GET /api/templates.\n"
        "Ctrl-C (SIGINT) or SIGTERM stops the running cases after their current step,\n"
        "with every file complete, and then the server (exit status 130, 143).");
    // The closure holds a share of the options, so they last until the command runs, and they are
    // read only then, with the parsed values in place.
    return [o](int& on_exception) {
        // Set before run_serve starts, so an exception that leaves it finds this status already in
        // the caller's variable.
        on_exception = kExitNotWritten;
        return run_serve(*o);
    };
}

}  // namespace slurrysim::app
