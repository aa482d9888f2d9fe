// `slurrysim serve`: a local web application over the same case files,
// checks, runs and results as the command line.
#pragma once

#include <string>

namespace slurrysim::app {

struct ServeOptions {
    int port = 8750;
    std::string root = "slurrysim-runs";
    int jobs = 0;  // 0: the cores
    bool no_browser = false;
};

// Serves until SIGINT or SIGTERM, which stop the running cases first; the
// exit status (128 plus the signal's number after a signal).
int run_serve(const ServeOptions& o);

}  // namespace slurrysim::app
