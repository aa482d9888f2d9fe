// slurrysim sweep: a case run for every combination of values, or for a
// sample drawn from distributions, in parallel.
#include <memory>
#include <string>
#include <vector>

#include "base/messages.h"
#include "cli/command.h"
#include "cli/options.h"
#include "studies/sweep.h"

namespace slurrysim::app {
namespace {

// Holds what CLI11 writes while parsing: options takes the values that need no further work, while
// sets, samples and correlations stay raw text until sweep() has them parsed. CLI11 keeps
// references to these fields, so the object must not move or end before the command has run.
struct SweepArguments {
    SweepOptions options;
    std::vector<std::string> sets;          // --set KEY=V1,V2,...
    std::vector<std::string> samples;       // --sample KEY=DIST
    std::vector<std::string> correlations;  // --correlate K1,K2=RHO
    bool random = false;
    bool no_warnings = false;
    CLI::App* command = nullptr;  // to tell the options given from their defaults
};

// A seed is a whole number that the generator takes as it is: a sign, a
// fraction, an exponent or a number past its range would be turned into
// another seed (every one past the range into the same one).
const CLI::Validator kSeed(
    [](std::string& text) -> std::string {
        // The length test makes the text comparison below valid: between two strings of 20 digits,
        // text order is also number order. So 18446744073709551616 is refused at its last digit,
        // 99 passes on its length alone, and +5 or 1e3 fails on a character. Leading zeros count
        // towards the 20.
        const bool digits = !text.empty() && text.size() <= 20 &&
                            text.find_first_not_of("0123456789") == std::string::npos;
        // 18446744073709551615 is the largest; 20 digits above it are past it.
        if (digits && (text.size() < 20 || text <= "18446744073709551615")) return {};
        return "must be a whole number from 0 to 18446744073709551615, not " + text;
    },
    "SEED");

void add_sampling_options(CLI::App& sweep, SweepArguments& a) {
    SweepOptions& o = a.options;
    sweep.add_option("--sample", a.samples,
                     "KEY=DIST: a value drawn from lognormal(median,factor), uniform(lo,hi), "
                     "normal(mean,sd) or triangular(lo,mode,hi) (repeatable)");
    // The defaults are set here because CLI11 leaves a bound variable alone when its option is not
    // given.
    o.sampling.samples = 100;
    o.sampling.seed = 1;
    sweep.add_option("--samples", o.sampling.samples, "How many cases to draw (default: 100)")->check(kPositive);
    sweep.add_option("--seed", o.sampling.seed, "The seed of the draws (default: 1)")->check(kSeed);
    sweep.add_flag("--random", a.random, "Plain random draws (default: a Latin hypercube)");
    sweep.add_option("--correlate", a.correlations,
                     "K1,K2=RHO: two sampled keys correlated through a Gaussian copula (repeatable)");
    sweep.add_flag("--prepare", o.prepare, "Write the case folders with their case.toml and run nothing");
    sweep.add_flag("--collect", o.collect,
                   "Run nothing: summarise the results the folders already hold (after --prepare and runs elsewhere)");
}

// The sampled keys and their correlations into the plan; false, with the
// error printed, when one is not.
bool take_sampling(SweepArguments& a) {
    // The first error wins: why holds it, and the later steps test it before they do anything, so
    // one message is printed.
    SweepOptions& o = a.options;
    std::string why;
    for (const std::string& text : a.samples) {
        SampledKey k;
        // A parser that returns false has to leave its reason in why, since that text, not the
        // false, tells the steps below to stop.
        if (!parse_sampled_key(text, k, why)) break;
        o.sampling.keys.push_back(std::move(k));
    }
    for (const std::string& text : a.correlations) {
        if (!why.empty()) break;
        Correlation c;
        if (!parse_correlation(text, c, why)) break;
        o.sampling.correlations.push_back(std::move(c));
    }
    // Comes after the parsing, so a malformed --correlate is told of first. It catches a --set
    // sweep given a correlation, as in --set a=1,2 --correlate a,b=0.5.
    if (why.empty() && !a.correlations.empty() && a.samples.empty()) why = "--correlate needs sampled keys (--sample)";
    if (why.empty() && o.prepare && o.collect) why = "give --prepare or --collect, not both";
    if (!why.empty()) {
        error(why);
        return false;
    }
    o.sampling.latin = !a.random;
    return true;
}

int sweep(SweepArguments& a, int& on_exception) {
    // The two tests are equal in exactly the two wrong cases: both true when neither list was
    // given, both false when both were. The inner test then picks the message.
    if (a.sets.empty() == a.samples.empty())
        return error(kExitBadInput, a.sets.empty() ? "give --set KEY=V1,V2,... or --sample "
                                                     "KEY=DISTRIBUTION (see slurrysim sweep --help)"
                                                   : "give --set or --sample, not both");
    // count() tells a typed option from its default: --samples 100 leaves the same value as no
    // option at all, yet with --set it must be refused. --random needs no count, as its flag is
    // false unless given.
    if (a.samples.empty() && (a.command->count("--samples") || a.command->count("--seed") || a.random))
        return error(kExitBadInput, "--samples, --seed and --random need sampled keys (--sample)");
    if (!take_sampling(a)) return kExitBadInput;
    for (const std::string& text : a.sets) {
        SweepParameter p;
        std::string why;
        if (!parse_sweep_parameter(text, p, why)) return error(kExitBadInput, why);
        a.options.parameters.push_back(std::move(p));
    }
    // Changed only once the input has passed: an exception in the parsing above leaves the
    // caller's status as it was, while one from run_sweep finds this one.
    on_exception = kExitNotWritten;
    a.options.warnings = !a.no_warnings;
    return run_sweep(a.options);
}

}  // namespace

CommandRun add_sweep(CLI::App& cmd) {
    auto a = std::make_shared<SweepArguments>();
    // The pointer is used when the command runs, to call count(), so the CLI::App must live until
    // then; run_command_line keeps it within its local parser.
    a->command = &cmd;
    SweepOptions& o = a->options;
    cmd.add_option("CASE", o.case_path, "The case file (TOML)")->required();
    // A list option of CLI11 would otherwise go on taking the words after it. With one value per
    // --set, the line --set soil.C=1,2 pond.toml leaves pond.toml for CASE, and take_all keeps the
    // values of a repeated --set.
    cmd.add_option("--set", a->sets, "KEY=V1,V2,...: a TOML path of the case and its values (repeatable)")
        ->take_all()
        ->allow_extra_args(false);
    cmd.add_option("-j,--jobs", o.jobs, "Runs at a time (default: the number of cores)")->check(kPositive);
    cmd.add_option("-o,--output", o.out_dir,
                   "Folder for the runs (default: the case name with .sweep, in the current directory)");
    add_sampling_options(cmd, *a);
    cmd.add_flag("--force", o.force,
                 "Run into a folder that is not empty, removing the summary and case folders of an "
                 "earlier sweep and nothing else (default: refuse)");
    add_run_limits(cmd, o);
    cmd.add_flag("-q,--quiet", o.quiet, "No progress line on stderr as each run ends (default: progress)");
    cmd.add_flag("--no-warnings", a->no_warnings, "Do not print the warnings on implausible values");
    cmd.footer(
        "Examples:\n"
        "  slurrysim sweep pond.toml --set soil.C=1e-7,2e-7,4e-7 --set layer.H0=1,2\n"
        "  slurrysim sweep pond.toml --sample 'soil.C=lognormal(1e-7,2)' --sample 'soil.D=normal(4.65,0.2)' \\\n"
        "      --correlate soil.C,soil.D=-0.6 --samples 200 --seed 7 -o mc\n"
        "  slurrysim sweep pond.toml --set bottom.type=impervious,pervious -j 2 -o runs\n"
        "\n"
        "Each combination runs in its own folder DIR/KEY=VALUE,KEY=VALUE/ (its\n"
        "results, plots and run.log); DIR/summary.csv lists the values, the exit\n"
        "status, the end reason, the final height, the settlement, the run time and\n"
        "the time reached by a run that ended before its last output time.\n"
        "Every combination is checked before any runs. Array items of tables are\n"
        "numbered from 1: filling.stage.2.rate. A value that is not TOML is a\n"
        "string: bottom.type=pervious.\n"
        "\n"
        "Exit status: 0 every run ended normally; 2 bad input (nothing was run);\n"
        "3 a run ended in a fatal stop; 4 a run could not write its results, or the\n"
        "folder is in use by another sweep.\n"
        "\n"
        "A sampled sweep (--sample) runs --samples cases drawn from the\n"
        "distributions, in folders DIR/sample-001/ ..., each with its case.toml,\n"
        "and writes DIR/bands.csv (the height, settlement and, where defined,\n"
        "the degree of consolidation U at P10, P50 and P90 against time),\n"
        "DIR/quantiles.csv (inputs, final height, settlement, t50, t90),\n"
        "bands.svg, bands_logtime.svg, bands_settlement.svg,\n"
        "bands_consolidation.svg and the\n"
        "histograms histogram_height.svg and histogram_t90.svg. The same seed\n"
        "gives the same samples. A draw the case reader refuses (outside the\n"
        "allowed range of its key) is drawn again, at most 100 times a sample,\n"
        "and the redraws are counted. lognormal(median,factor): ln x has the\n"
        "standard deviation ln factor, so two thirds of the draws lie within\n"
        "median/factor and median*factor.");
    // Shares ownership of the arguments, which the options bound above refer to without owning
    // them.
    return [a](int& on_exception) { return sweep(*a, on_exception); };
}

}  // namespace slurrysim::app
