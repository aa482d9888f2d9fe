// The commands of the program and the one place that parses a command line
// and runs the command it names.
#include <cstring>

#include "base/messages.h"
#include "cli/command.h"

namespace slurrysim::app {
namespace {

// The table of commands, in the order the help lists them: name, the line
// of `slurrysim --help`, and the function in cli/command_NAME.cpp that adds
// the command's options and returns what it runs.
//
// A new command is a file cli/command_NAME.cpp that defines
//     CommandRun add_NAME(CLI::App& cmd);
// and its line here; the help, the unknown-command message and the
// dispatch follow from the table.
#define SLURRYSIM_COMMANDS(X)                                                                        \
    X(run, "Run a case; its files go into a folder")                                                 \
    X(check, "Validate a case and print the 55 arguments as they would be passed")                   \
    X(new, "Write a commented case file from a template")                                            \
    X(sweep, "Run a case for every combination of parameter values, in parallel")                    \
    X(curves, "Draw the soil laws of a case over the range its run will see")                        \
    X(fit, "Fit the soil laws and the drying constants to laboratory data")                         \
    X(calibrate, "Fit case values to observed heights against time, run by run")                     \
    X(serve, "Edit, check, run, watch and compare cases in a browser on this machine")               \
    X(report, "Write one self-contained HTML report of a run folder")

#define SLURRYSIM_DECLARE_COMMAND(name, summary) CommandRun add_##name(CLI::App& cmd);
#define SLURRYSIM_COMMAND_ENTRY(name, summary) {#name, summary, add_##name},

}  // namespace

SLURRYSIM_COMMANDS(SLURRYSIM_DECLARE_COMMAND)

namespace {

const Command kCommands[] = {SLURRYSIM_COMMANDS(SLURRYSIM_COMMAND_ENTRY)};

#undef SLURRYSIM_COMMAND_ENTRY
#undef SLURRYSIM_DECLARE_COMMAND
#undef SLURRYSIM_COMMANDS

const char kFooter[] =
    "Examples:\n"
    "  slurrysim new fresh > pond.toml      # a commented case file to edit\n"
    "  slurrysim check pond.toml            # validate it, show the 55 arguments\n"
    "  slurrysim run pond.toml              # run it; results and plots in pond.out/\n"
    "  slurrysim sweep pond.toml --set soil.C=1e-7,2e-7   # one run per value\n"
    "  slurrysim fit --compression oedometer.csv --permeability k.csv   # the soil laws from lab data\n"
    "  slurrysim curves pond.toml           # draw the laws of a case\n"
    "  slurrysim calibrate column.toml --observed heights.csv --free soil.C,soil.D\n"
    "  slurrysim serve                      # the same in a browser: edit, run, watch, compare\n"
    "  slurrysim report pond.out            # one HTML report of a run, to read or print\n"
    "\n"
    "Exit status: 0 the run ended normally; 2 a bad case file or bad usage;\n"
    "3 the run ended in a fatal stop; 4 results could not be written, or the\n"
    "output folder is in use by another run.";

}  // namespace

std::span<const Command> commands() { return kCommands; }

std::string unknown_command_message(const std::string& word) {
    std::string names;
    for (const Command& c : kCommands) names += (names.empty() ? "" : ", ") + std::string(c.name);
    return "unknown command \"" + word + "\": choose one of " + names + " (slurrysim --help)";
}

int run_command_line(int argc, char** argv, const std::string& version, int& on_exception) {
    CLI::App cli{version +
                 ": one-dimensional large-strain consolidation and desiccation of soft soil placed as a slurry"};
    cli.set_version_flag("--version", version);
    cli.require_subcommand(1);
    cli.footer(kFooter);

    // A first word that is no command is named, with the commands there are.
    if (argc > 1 && argv[1][0] != '-') {
        bool known = false;
        for (const Command& c : kCommands) known = known || std::strcmp(c.name, argv[1]) == 0;
        if (!known) return error(kExitBadInput, unknown_command_message(argv[1]));
    }

    CommandRun runs[std::size(kCommands)];
    CLI::App* subs[std::size(kCommands)];
    for (std::size_t i = 0; i < std::size(kCommands); ++i) {
        subs[i] = cli.add_subcommand(kCommands[i].name, kCommands[i].summary);
        runs[i] = kCommands[i].add(*subs[i]);
        // Every command answers --version as the program does.
        subs[i]->set_version_flag("--version", version);
    }

    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int rc = cli.exit(e);
        return rc == 0 ? kExitOk : kExitBadInput;
    }
    for (std::size_t i = 0; i < std::size(kCommands); ++i)
        if (*subs[i]) return runs[i](on_exception);
    return kExitBadInput;  // require_subcommand(1) leaves no way here
}

}  // namespace slurrysim::app
