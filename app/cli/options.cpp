/*
 * Supplies the check shared by options that must be positive, and the common refusal for commands
 * that need Ceres Solver.
 */
#include "cli/options.h"

#include <string>

#include "base/messages.h"

namespace slurrysim::app {

const CLI::Validator kPositive(
    [](std::string& text) -> std::string {
        double v = 0.0;
        // CLI11 takes an empty string as acceptance; NaN fails the comparison, so it is refused
        // like 0.
        if (CLI::detail::lexical_cast(text, v) && v > 0.0) return {};
        return "must be a number greater than 0, not " + text;
    },
    "POSITIVE");

int without_ceres(const char* command) {
    return error(kExitBadInput, std::string(command) +
                                    " needs Ceres Solver, which this build did not find: "
                                    "install libceres-dev and build again");
}

}  // namespace slurrysim::app
