// slurrysim fit: the compression, permeability and 3-D shrinkage laws and
// the cracking function fitted to laboratory data.
#include <memory>

#include "cli/command.h"
#include "cli/options.h"
#ifdef SLURRYSIM_HAVE_CERES
#include "fitting/fit.h"
#endif

namespace slurrysim::app {

// Fits soil laws to laboratory CSV files: the options are parsed into one shared argument struct,
// and the returned function copies it into FitOptions for run_fit. Whether a fit can run is
// settled at build time: without SLURRYSIM_HAVE_CERES the same options parse, but running the
// command only returns what without_ceres gives.
CommandRun add_fit(CLI::App& cmd) {
    struct FitArguments {
        std::string compression, permeability, shrinkage, cracking, units, out_dir = "fit", on = "e";
        double e0 = 0.0;
        // Needed because e0 holds 0.0 both when --e0 is left out and when it is given as 0; only
        // the option's count tells the two apart.
        CLI::Option* e0_option = nullptr;  // given or not
    };
    // The options write into these fields during parsing, after this function has returned, so the
    // struct must live on the heap; the lambda's copy of the pointer keeps it alive.
    auto a = std::make_shared<FitArguments>();
    cmd.add_option("--compression", a->compression, "CSV of effective stress, void ratio (header row first)");
    cmd.add_option("--permeability", a->permeability, "CSV of void ratio, hydraulic conductivity");
    cmd.add_option("--shrinkage", a->shrinkage,
                   "CSV of suction (or effective stress on the drying branch), void ratio: A2, B2");
    cmd.add_option("--cracking", a->cracking,
                   "CSV of total vertical stress, void ratio at which cracks start: a, b, c, d");
    a->e0_option = cmd.add_option(
        "--e0", a->e0,
        "Hold the void ratio at zero stress, A1 Z1^B1, at this value; no drying void ratio may lie above it "
        "(default: fit A1 freely)");
    // Any other spelling fails at parsing, so the comparison with "ln-e" below can take whatever
    // is left as e.
    cmd.add_option("--on", a->on,
                   "Least squares on the void ratio (e) or on its logarithm (ln-e), for every law of void ratio "
                   "(default: e)")
        ->check(CLI::IsMember({"e", "ln-e"}));
    cmd.add_option("--units", a->units, "Units label as in case files, e.g. \"kPa, m, day\" (default: none)");
    cmd.add_option("-o,--output", a->out_dir, "Folder for soil.toml, fit.json and fit.svg (default: fit)");
    cmd.footer(
        "Examples:\n"
        "  slurrysim fit --compression lab/compression.csv --permeability lab/permeability.csv --units \"kPa, m, day\"\n"
        "  slurrysim fit --compression lab/compression.csv --e0 12.5 -o fit-e0\n"
        "  slurrysim fit --shrinkage lab/shrinkage.csv --cracking lab/cracking.csv --units \"kPa, m, day\"\n"
        "\n"
        "Give at least one CSV. Prints the constants with their standard errors and\n"
        "writes DIR/soil.toml (the [soil] and [desiccation] tables to paste into a\n"
        "case), DIR/fit.json and DIR/fit.svg.");
    return [a](int&) {
#ifdef SLURRYSIM_HAVE_CERES
        FitOptions o;
        o.compression = a->compression, o.permeability = a->permeability, o.units = a->units;
        o.shrinkage = a->shrinkage, o.cracking = a->cracking;
        o.out_dir = a->out_dir, o.on_log_e = a->on == "ln-e";
        // Left unset without --e0, so that A1 is fitted freely; an explicit --e0 0 is still passed
        // on.
        if (a->e0_option->count() > 0) o.e0 = a->e0;
        return run_fit(o);
#else
        return without_ceres("fit");
#endif
    };
}

}  // namespace slurrysim::app
