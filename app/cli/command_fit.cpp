// slurrysim fit: the compression and permeability laws fitted to laboratory
// data.
#include <memory>

#include "cli/command.h"
#include "cli/options.h"
#ifdef SLURRYSIM_HAVE_CERES
#include "fitting/fit.h"
#endif

namespace slurrysim::app {

// Collects the names of the laboratory files and the choices of the fit, and after the parse hands
// them to run_fit as a FitOptions. Without SLURRYSIM_HAVE_CERES the options still parse and the
// call ends in without_ceres.
CommandRun add_fit(CLI::App& cmd) {
    struct FitArguments {
        std::string compression, permeability, units, out_dir = "fit", on = "e";
        double e0 = 0.0;
        // The value of e0 cannot tell a missing --e0 from --e0 0, but the count of this option
        // can. The App owns the option, and run_command_line keeps the App until the command has
        // run.
        CLI::Option* e0_option = nullptr;  // given or not
    };
    auto a = std::make_shared<FitArguments>();
    cmd.add_option("--compression", a->compression, "CSV of effective stress, void ratio (header row first)")
        ->required();
    cmd.add_option("--permeability", a->permeability, "CSV of void ratio, hydraulic conductivity (optional)");
    a->e0_option = cmd.add_option(
        "--e0", a->e0, "Hold the void ratio at zero stress, A1 Z1^B1, at this value (default: fit A1 freely)");
    // With only e and ln-e let through, the single comparison with ln-e below settles the choice:
    // anything else is e.
    cmd.add_option("--on", a->on, "Least squares on the void ratio (e) or on its logarithm (ln-e) (default: e)")
        ->check(CLI::IsMember({"e", "ln-e"}));
    cmd.add_option("--units", a->units, "Units label as in case files, e.g. \"kPa, m, day\" (default: none)");
    cmd.add_option("-o,--output", a->out_dir, "Folder for soil.toml, fit.json and fit.svg (default: fit)");
    cmd.footer(
        "Examples:\n"
        "  slurrysim fit --compression lab/compression.csv --permeability lab/permeability.csv --units \"kPa, m, day\"\n"
        "  slurrysim fit --compression lab/compression.csv --e0 12.5 -o fit-e0\n"
        "\n"
        "Prints the constants with their standard errors and writes DIR/soil.toml (a\n"
        "[soil] table to paste into a case), DIR/fit.json and DIR/fit.svg.");
    return [a](int&) {
#ifdef SLURRYSIM_HAVE_CERES
        FitOptions o;
        o.compression = a->compression, o.permeability = a->permeability, o.units = a->units;
        o.out_dir = a->out_dir, o.on_log_e = a->on == "ln-e";
        // With --e0 12.5 the count is 1 and o.e0 becomes 12.5; without it o.e0 keeps the initial
        // value that FitOptions gives it.
        if (a->e0_option->count() > 0) o.e0 = a->e0;
        return run_fit(o);
#else
        return without_ceres("fit");
#endif
    };
}

}  // namespace slurrysim::app
