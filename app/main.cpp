// slurrysim: the command line of the simulator.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "base/messages.h"
#include "call/arguments.h"
#include "case/case_file.h"
#include "cli/check_report.h"
#include "case/plausibility.h"
#include "fitting/curves.h"
#ifdef SLURRYSIM_HAVE_CERES
#include "fitting/calibrate.h"
#include "fitting/fit.h"
#endif
#include "run/run_case.h"
#include "call/standard_fds.h"
#include "studies/sweep.h"
#include "case/templates.h"
#include "case/toml_limits.h"

#ifndef SLURRYSIM_VERSION
#define SLURRYSIM_VERSION "unknown"
#endif

namespace app = slurrysim::app;

namespace {

// A count or a limit that must be greater than 0. CLI11's own check names
// its range up to the largest double written out in full.
const CLI::Validator kPositive(
    [](std::string& text) -> std::string {
        double v = 0.0;
        if (CLI::detail::lexical_cast(text, v) && v > 0.0) return {};
        return "must be a number greater than 0, not " + text;
    },
    "POSITIVE");

// A case from its file, or from standard input when the path is "-"
// (its messages then name "<stdin>", and relative folders in it are taken
// from the current directory).
app::CaseRead read_case(const std::string& path) {
    if (path != "-") return app::read_case_file(path);
    // No more than one byte past what a case file may hold: the reader
    // refuses it by its size.
    std::string text;
    char buf[65536];
    while (text.size() <= app::kMaxCaseBytes && std::cin.read(buf, sizeof buf).gcount() > 0)
        text.append(buf, static_cast<std::size_t>(std::cin.gcount()));
    return app::read_case_text(text, "<stdin>");
}

// The warnings on implausible values of a case, on stderr.
void warn(const std::string& path, const app::Case& c) {
    for (const std::string& w : app::plausibility_warnings(c))
        app::warning((path == "-" ? "<stdin>" : path) + ": " + w);
}

// Reads and checks a case ("-": from standard input); prints every problem
// and, unless silenced, the warnings. Null when it has a problem.
std::unique_ptr<app::Case> load(const std::string& path, bool warnings = true) {
    app::CaseRead read = read_case(path);
    for (const std::string& e : read.errors) app::error(e);
    if (!read.ok()) {
        std::fprintf(stderr, "slurrysim: %s: nothing was run or written\n", path.c_str());
        return nullptr;
    }
    if (warnings) warn(path, read.value);
    return std::make_unique<app::Case>(std::move(read.value));
}

int check(const std::string& path, bool as_json, bool warnings) {
    app::CaseRead read = read_case(path);
    if (as_json) {
        // Everything, the problems included, goes to stdout as one document
        // for the program that asked.
        std::printf("%s\n", app::check_report(read).dump().c_str());
        return read.ok() ? app::kExitOk : app::kExitBadInput;
    }
    for (const std::string& e : read.errors) app::error(e);
    if (!read.ok()) {
        std::fprintf(stderr, "slurrysim: %s: nothing was run or written\n", path.c_str());
        return app::kExitBadInput;
    }
    if (warnings) warn(path, read.value);
    auto args = std::make_unique<app::Arguments>();
    app::to_arguments(read.value, *args);
    std::printf("%s: valid; the 55 arguments of velmor_run as they would be passed:\n%s", path.c_str(),
                app::describe_arguments(*args).c_str());
    return app::kExitOk;
}

int make_new(const std::string& name, const std::string& file, bool force) {
    const app::Template* t = app::find_template(name);
    if (!t) {
        std::string list;
        for (const auto& x : app::templates()) list += (list.empty() ? "" : ", ") + std::string(x.name);
        return app::error(app::kExitBadInput, "unknown template \"" + name + "\": choose one of " + list);
    }
    if (file.empty() || file == "-") {
        std::fputs(t->text, stdout);
        return app::kExitOk;
    }
    std::error_code ec;
    if (std::filesystem::exists(file, ec) && !force) {
        return app::error(app::kExitBadInput, file + " exists: give --force to overwrite it");
    }
    std::ofstream out(file);
    out << t->text;
    out.close();
    if (out.fail()) {
        return app::error(app::kExitNotWritten, file + " could not be written");
    }
    std::fprintf(stderr, "slurrysim: wrote the %s template to %s\n", t->name, file.c_str());
    return app::kExitOk;
}

// The options that stop a run early, shared by run and sweep.
template <class Options>
void add_run_limits(CLI::App* cmd, Options& o) {
    cmd->add_option("--max-steps", o.max_steps,
                    "Stop each run after this many accepted time steps, with its files complete "
                    "(default: no limit)")
        ->check(kPositive);
    cmd->add_option("--time-limit", o.time_limit,
                    "Stop each run after this many seconds of wall time, with its files complete "
                    "(default: no limit)")
        ->check(kPositive);
}

[[maybe_unused]] int without_ceres(const char* command) {
    return app::error(app::kExitBadInput, std::string(command) +
                                              " needs Ceres Solver, which this build did not find: "
                                              "install libceres-dev and build again");
}

void add_sampling_options(CLI::App& sweep, std::vector<std::string>& samples,
                          std::vector<std::string>& correlations, bool& random, app::SweepOptions& o) {
    sweep.add_option("--sample", samples,
                     "KEY=DIST: a value drawn from lognormal(median,factor), uniform(lo,hi), "
                     "normal(mean,sd) or triangular(lo,mode,hi) (repeatable)");
    o.sampling.samples = 100;
    o.sampling.seed = 1;
    sweep.add_option("--samples", o.sampling.samples, "How many cases to draw (default: 100)")
        ->check(kPositive);
    sweep.add_option("--seed", o.sampling.seed, "The seed of the draws (default: 1)");
    sweep.add_flag("--random", random, "Plain random draws (default: a Latin hypercube)");
    sweep.add_option("--correlate", correlations,
                     "K1,K2=RHO: two sampled keys correlated through a Gaussian copula (repeatable)");
    sweep.add_flag("--prepare", o.prepare, "Write the case folders with their case.toml and run nothing");
    sweep.add_flag("--collect", o.collect,
                   "Run nothing: summarise the results the folders already hold (after --prepare and runs elsewhere)");
}

bool take_sampling(const std::vector<std::string>& samples, const std::vector<std::string>& correlations,
                   bool random, app::SweepOptions& o) {
    std::string why;
    for (const std::string& text : samples) {
        app::SampledKey k;
        if (!app::parse_sampled_key(text, k, why)) break;
        o.sampling.keys.push_back(std::move(k));
    }
    for (const std::string& text : correlations) {
        if (!why.empty()) break;
        app::Correlation c;
        if (!app::parse_correlation(text, c, why)) break;
        o.sampling.correlations.push_back(std::move(c));
    }
    if (why.empty() && !correlations.empty() && samples.empty()) why = "--correlate needs sampled keys (--sample)";
    if (why.empty() && o.prepare && o.collect) why = "give --prepare or --collect, not both";
    if (!why.empty()) {
        app::error(why);
        return false;
    }
    o.sampling.latin = !random;
    return true;
}

}  // namespace

namespace {

int run_command(int argc, char** argv, int& on_exception) {
    CLI::App cli{"slurrysim " SLURRYSIM_VERSION
                 ": one-dimensional large-strain consolidation and desiccation of soft soil "
                 "placed as a slurry"};
    cli.set_version_flag("--version", "slurrysim " SLURRYSIM_VERSION);
    cli.require_subcommand(1);
    cli.footer(
        "Examples:\n"
        "  slurrysim new fresh > pond.toml      # a commented case file to edit\n"
        "  slurrysim check pond.toml            # validate it, show the 55 arguments\n"
        "  slurrysim run pond.toml              # run it; results and plots in pond.out/\n"
        "  slurrysim sweep pond.toml --set soil.C=1e-7,2e-7   # one run per value\n"
        "  slurrysim fit --compression oedometer.csv --permeability k.csv   # the soil laws from lab data\n"
        "  slurrysim curves pond.toml           # draw the laws of a case\n"
        "  slurrysim calibrate column.toml --observed heights.csv --free soil.C,soil.D\n"
        "\n"
        "Exit status: 0 the run ended normally; 2 a bad case file or bad usage;\n"
        "3 the run ended in a fatal stop; 4 results could not be written, or the\n"
        "output folder is in use by another run.");

    std::string run_case_path;
    app::RunOptions run_options;
    bool run_no_warnings = false;
    auto* run = cli.add_subcommand("run", "Run a case; its files go into a folder");
    run->add_option("CASE", run_case_path, "The case file (TOML); - reads it from standard input")->required();
    run->add_option("-o,--output", run_options.out_dir,
                    "Folder for the results (default: the case name with .out, in the current directory; "
                    "required when the case comes from standard input)");
    run->add_flag("--force", run_options.force,
                  "Run into a folder that is not empty, replacing the files of an earlier run "
                  "(default: refuse)");
    add_run_limits(run, run_options);
    run->add_flag("-q,--quiet", run_options.quiet, "No progress on stderr (default: progress)");
    run->add_flag("-v,--verbose", run_options.verbose,
                  "A progress line per output time even on a terminal, and the files written (default: off)");
    run->add_flag("--full-console", run_options.full_console,
                  "Keep the whole console transcript in console.txt (default: its first and last 2 MB)");
    run->add_flag("--no-warnings", run_no_warnings, "Do not print the warnings on implausible values");
    run->footer(
        "Examples:\n"
        "  slurrysim run pond.toml\n"
        "  slurrysim run pond.toml -o runs/pond-1\n"
        "  slurrysim run pond.toml --force\n"
        "\n"
        "  slurrysim run - -o piped < pond.toml\n"
        "  slurrysim run pond.toml --time-limit 600\n"
        "\n"
        "The folder receives the library's files (input, vd.out, ts.out, tc.out, ...),\n"
        "console.txt (its console transcript, first and last 2 MB), results.json,\n"
        "timeseries.csv (each output), steps.csv (each accepted step), profiles.csv\n"
        "(stresses and pore pressures at each output) and, for a desiccation run,\n"
        "cracks.csv, and the plots height.svg, height_logtime.svg, profiles.svg (and\n"
        "cracks.svg, volumes.svg). Progress goes to stderr; the one summary line goes\n"
        "to stdout. Ctrl-C (SIGINT) or SIGTERM stops the run after its current step\n"
        "with every file complete (exit status 130, 143).\n"
        "\n"
        "While it runs, the run holds its folder: a second run into it is refused\n"
        "at once (exit status 4), with or without --force.");

    std::string check_path;
    bool check_json = false;
    auto* chk = cli.add_subcommand("check", "Validate a case and print the 55 arguments as they would be passed");
    chk->add_option("CASE", check_path, "The case file (TOML); - reads it from standard input")->required();
    bool check_no_warnings = false;
    chk->add_flag("--no-warnings", check_no_warnings, "Do not print the warnings on implausible values");
    chk->add_flag("--json", check_json,
                  "Print one JSON document instead: the problems with their file:line, or the case with "
                  "every default, its name, units, results folder and input arguments (default: text)");
    chk->footer(
        "Examples:\n  slurrysim check pond.toml\n  slurrysim check --json pond.toml\n"
        "  slurrysim check --json - < pond.toml\n\nExit status 0 when the case is valid, 2 otherwise.");

    std::string template_name, new_file;
    bool new_force = false;
    auto* fresh = cli.add_subcommand("new", "Write a commented case file from a template");
    fresh->add_option("TEMPLATE", template_name, "fresh, filling, desiccation or continuation")->required();
    fresh->add_option("-o,--output", new_file, "File to write (default: standard output)");
    fresh->add_flag("--force", new_force, "Overwrite an existing file (default: refuse)");
    fresh->footer(
        "Examples:\n"
        "  slurrysim new fresh > pond.toml\n"
        "  slurrysim new filling -o staged.toml\n"
        "  slurrysim new desiccation -o drying.toml\n"
        "  slurrysim new continuation -o later.toml");

    app::SweepOptions sweep_options;
    std::vector<std::string> sweep_sets;
    auto* sweep = cli.add_subcommand("sweep", "Run a case for every combination of parameter values, in parallel");
    sweep->add_option("CASE", sweep_options.case_path, "The case file (TOML)")->required();
    sweep->add_option("--set", sweep_sets, "KEY=V1,V2,...: a TOML path of the case and its values (repeatable)")
        ->take_all()
        ->allow_extra_args(false);
    sweep->add_option("-j,--jobs", sweep_options.jobs, "Runs at a time (default: the number of cores)")
        ->check(kPositive);
    sweep->add_option("-o,--output", sweep_options.out_dir,
                      "Folder for the runs (default: the case name with .sweep, in the current directory)");
    std::vector<std::string> sweep_samples, sweep_correlations;
    bool sweep_random = false;
    add_sampling_options(*sweep, sweep_samples, sweep_correlations, sweep_random, sweep_options);
    sweep->add_flag("--force", sweep_options.force,
                    "Run into a folder that is not empty, removing the summary and case folders of an "
                    "earlier sweep and nothing else (default: refuse)");
    add_run_limits(sweep, sweep_options);
    bool sweep_no_warnings = false;
    sweep->add_flag("--no-warnings", sweep_no_warnings, "Do not print the warnings on implausible values");
    sweep->footer(
        "Examples:\n"
        "  slurrysim sweep pond.toml --set soil.C=1e-7,2e-7,4e-7 --set layer.H0=1,2\n"
        "  slurrysim sweep pond.toml --sample 'soil.C=lognormal(1e-7,2)' --sample 'soil.D=normal(4.65,0.2)' \\\n"
        "      --correlate soil.C,soil.D=-0.6 --samples 200 --seed 7 -o mc\n"
        "  slurrysim sweep pond.toml --set bottom.type=impervious,pervious -j 2 -o runs\n"
        "\n"
        "Each combination runs in its own folder DIR/KEY=VALUE,KEY=VALUE/ (its\n"
        "results, plots and run.log); DIR/summary.csv lists the values, the exit\n"
        "status, the end reason, the final height, the settlement and the run time.\n"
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

    std::string curves_path, curves_dir;
    auto* curves = cli.add_subcommand("curves", "Draw the soil laws of a case over the range its run will see");
    curves->add_option("CASE", curves_path, "The case file (TOML)")->required();
    curves->add_option("-o,--output", curves_dir,
                       "Folder for the plots and curves.csv (default: the case name with .curves)");
    curves->footer(
        "Example:\n  slurrysim curves pond.toml\n\n"
        "Writes compression.svg (e against log s', E0 and ME marked), permeability.svg\n"
        "(log k against e), consolidation.svg (c_v against e), for a desiccation case\n"
        "desiccation.svg (the shrinkage law and the cracking void ratio against stress),\n"
        "and curves.csv with the values drawn.");

    // Fitting the soil laws to laboratory data.
    std::string fit_compression, fit_permeability, fit_units, fit_dir = "fit", fit_on = "e";
    double fit_e0 = 0.0;
    auto* fit = cli.add_subcommand("fit", "Fit the compression and permeability laws to laboratory data");
    fit->add_option("--compression", fit_compression, "CSV of effective stress, void ratio (header row first)")
        ->required();
    fit->add_option("--permeability", fit_permeability, "CSV of void ratio, hydraulic conductivity (optional)");
    auto* fit_e0_option = fit->add_option(
        "--e0", fit_e0, "Hold the void ratio at zero stress, A1 Z1^B1, at this value (default: fit A1 freely)");
    fit->add_option("--on", fit_on, "Least squares on the void ratio (e) or on its logarithm (ln-e) (default: e)")
        ->check(CLI::IsMember({"e", "ln-e"}));
    fit->add_option("--units", fit_units, "Units label as in case files, e.g. \"kPa, m, day\" (default: none)");
    fit->add_option("-o,--output", fit_dir, "Folder for soil.toml, fit.json and fit.svg (default: fit)");
    fit->footer(
        "Examples:\n"
        "  slurrysim fit --compression lab/compression.csv --permeability lab/permeability.csv --units \"kPa, m, day\"\n"
        "  slurrysim fit --compression lab/compression.csv --e0 12.5 -o fit-e0\n"
        "\n"
        "Prints the constants with their standard errors and writes DIR/soil.toml (a\n"
        "[soil] table to paste into a case), DIR/fit.json and DIR/fit.svg.");

    // Back-analysis of observed heights.
    std::string cal_case, cal_observed, cal_dir;
    std::vector<std::string> cal_free, cal_bounds;
    int cal_jobs = 0, cal_iterations = 50;
    bool cal_central = false;
    double cal_step = 1e-4;
    auto* cal = cli.add_subcommand("calibrate", "Fit case values to observed heights against time, run by run");
    cal->add_option("CASE", cal_case, "The case file (TOML)")->required();
    cal->add_option("--observed", cal_observed, "CSV of time, height (header row first)")->required();
    cal->add_option("--free", cal_free, "KEY,KEY,...: the case values to fit, e.g. soil.C,soil.D")->required();
    cal->add_option("--bound", cal_bounds, "KEY=LO:HI: keep a free value within bounds (repeatable; a side may be empty)");
    cal->add_option("-j,--jobs", cal_jobs, "Runs at a time (default: the number of cores)")->check(kPositive);
    cal->add_option("-o,--output", cal_dir, "Folder for the results (default: the case name with .calibration)");
    cal->add_option("--max-iterations", cal_iterations, "Iterations of the search at most (default: 50)")
        ->check(kPositive);
    cal->add_flag("--central", cal_central, "Central differences for the derivatives: twice the runs (default: forward)");
    cal->add_option("--step", cal_step,
                    "Finite-difference step: relative for values that keep their sign, else times max(1, |x|) "
                    "(default: 1e-4)")
        ->check(kPositive);
    cal->footer(
        "Examples:\n"
        "  slurrysim calibrate column.toml --observed heights.csv --free soil.C,soil.D\n"
        "  slurrysim calibrate pond.toml --observed survey.csv --free soil.C,soil.D,soil.Z1 -j 4 \\\n"
        "      --bound soil.D=2:10 -o pond-fit\n"
        "\n"
        "Each evaluation is a full run with the observed times as its output times.\n"
        "Values the case file keeps on one side of zero (C, A1, Z1, B1, ...) are\n"
        "searched as ln|x|. DIR receives calibration.json (values, standard errors,\n"
        "correlation, residuals, failed runs), calibrated.toml (the case with the\n"
        "fitted values), heights.svg (observed against simulated, before and after) and\n"
        "residuals.svg; DIR/runs/ holds the folders of the last runs. A line per\n"
        "iteration goes to stderr.");

    // Every sub-command answers --version as the program does.
    for (CLI::App* sub : cli.get_subcommands([](CLI::App*) { return true; }))
        sub->set_version_flag("--version", "slurrysim " SLURRYSIM_VERSION);

    // A first word that is no sub-command is named, with the ones there are.
    if (argc > 1 && argv[1][0] != '-') {
        bool known = false;
        std::string names;
        for (CLI::App* sub : cli.get_subcommands([](CLI::App*) { return true; })) {
            known = known || sub->get_name() == argv[1];
            names += (names.empty() ? "" : ", ") + sub->get_name();
        }
        if (!known) {
            return app::error(app::kExitBadInput, std::string("unknown command \"") + argv[1] +
                                                      "\": choose one of " + names + " (slurrysim --help)");
        }
    }

    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int rc = cli.exit(e);
        return rc == 0 ? app::kExitOk : app::kExitBadInput;
    }

    if (*run) {
        if (run_case_path == "-" && run_options.out_dir.empty()) {
            return app::error(app::kExitBadInput, "a case from standard input needs its folder: give -o DIR");
        }
        auto c = load(run_case_path, !run_no_warnings);
        if (!c) return app::kExitBadInput;
        on_exception = app::kExitNotWritten;
        return app::run_case(*c, run_options);
    }
    if (*sweep) {
        if (sweep_sets.empty() == sweep_samples.empty()) {
            return app::error(app::kExitBadInput, sweep_sets.empty() ? "give --set KEY=V1,V2,... or --sample "
                                                                       "KEY=DISTRIBUTION (see slurrysim sweep --help)"
                                                                     : "give --set or --sample, not both");
        }
        if (sweep_samples.empty() && (sweep->count("--samples") || sweep->count("--seed") || sweep_random)) {
            return app::error(app::kExitBadInput, "--samples, --seed and --random need sampled keys (--sample)");
        }
        if (!take_sampling(sweep_samples, sweep_correlations, sweep_random, sweep_options)) return app::kExitBadInput;
        for (const std::string& text : sweep_sets) {
            app::SweepParameter p;
            std::string why;
            if (!app::parse_sweep_parameter(text, p, why)) return app::error(app::kExitBadInput, why);
            sweep_options.parameters.push_back(std::move(p));
        }
        on_exception = app::kExitNotWritten;
        sweep_options.warnings = !sweep_no_warnings;
        return app::run_sweep(sweep_options);
    }
    if (*chk) return check(check_path, check_json, !check_no_warnings);
    if (*curves) {
        auto c = load(curves_path);
        if (!c) return app::kExitBadInput;
        return app::run_curves(*c, curves_dir);
    }
    if (*cal) {
#ifdef SLURRYSIM_HAVE_CERES
        app::CalibrateOptions o;
        o.case_path = cal_case, o.observed = cal_observed, o.free = cal_free, o.bounds = cal_bounds;
        o.jobs = cal_jobs, o.out_dir = cal_dir, o.max_iterations = cal_iterations, o.central = cal_central;
        o.step = cal_step;
        return app::run_calibration(o);
#else
        return without_ceres("calibrate");
#endif
    }
    if (*fit) {
#ifdef SLURRYSIM_HAVE_CERES
        app::FitOptions o;
        o.compression = fit_compression, o.permeability = fit_permeability, o.units = fit_units;
        o.out_dir = fit_dir, o.on_log_e = fit_on == "ln-e";
        if (fit_e0_option->count() > 0) o.e0 = fit_e0;
        return app::run_fit(o);
#else
        (void)fit_e0_option;
        return without_ceres("fit");
#endif
    }
    on_exception = app::kExitNotWritten;
    return make_new(template_name, new_file, new_force);
}

}  // namespace

int main(int argc, char** argv) {
    app::open_standard_fds();
    // Whatever goes wrong ends in a message and an exit status, never in an
    // abort: a bad input before anything ran, results not written after.
    int on_exception = app::kExitBadInput;
    try {
        return run_command(argc, argv, on_exception);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        app::error(e.what());
    } catch (...) {
        std::fflush(stdout);
        app::error("an unexpected failure");
    }
    return on_exception;
}
