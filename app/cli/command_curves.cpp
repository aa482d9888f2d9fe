// slurrysim curves: the soil laws of a case drawn over the range its run
// will see.
#include <memory>

#include "cli/case_argument.h"
#include "cli/command.h"
#include "fitting/curves.h"

namespace slurrysim::app {

// Loads a case after the parse and has its soil laws drawn: a case that load_case does not give
// ends in kExitBadInput, any other goes to run_curves with the folder from -o, which is empty when
// the option was not given.
CommandRun add_curves(CLI::App& cmd) {
    struct CurvesArguments {
        std::string case_path, out_dir;
    };
    auto a = std::make_shared<CurvesArguments>();
    cmd.add_option("CASE", a->case_path, "The case file (TOML)")->required();
    cmd.add_option("-o,--output", a->out_dir,
                   "Folder for the plots and curves.csv (default: the case name with .curves)");
    cmd.footer(
        "Example:\n  slurrysim curves pond.toml\n\n"
        "Writes compression.svg (e against log s', E0 and ME marked), permeability.svg\n"
        "(log k against e), consolidation.svg (c_v against e), for a desiccation case\n"
        "desiccation.svg (the shrinkage law and the cracking void ratio against stress),\n"
        "and curves.csv with the values drawn.");
    return [a](int&) {
        auto c = load_case(a->case_path);
        // The lambda declares no return type, so both returns must deduce the same one; the cast
        // makes this one an int.
        if (!c) return static_cast<int>(kExitBadInput);
        return run_curves(*c, a->out_dir);
    };
}

}  // namespace slurrysim::app
