// slurrysim run: one case into one folder.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>

#include "base/messages.h"
#include "base/text_file.h"
#include "call/arguments.h"
#include "call/events.h"
#include "cli/case_argument.h"
#include "cli/command.h"
#include "cli/options.h"
#include "case/toml_limits.h"
#include "output/results_output.h"
#include "run/run_case.h"
#include "studies/plan.h"
#include "run/step_check.h"

namespace slurrysim::app {
namespace {

// Runs one case, one plan of phases or one raw argument set into a results folder. Parsing fills
// the shared RunArguments; run then opens the event stream and hands over to run_raw when
// --arguments was given, otherwise to run_loaded. Both refuse bad input first, then switch
// on_exception to kExitNotWritten, send the start event, run, and send the end event with the
// outcome. The event stream belongs to run and outlives both calls.
struct RunArguments {
    std::string case_path;
    RunOptions options;
    bool no_warnings = false;
    std::string events;  // --events FD|FILE
    std::string arguments;  // --arguments FILE.json: a raw argument set in place of a case
};

// The start of the run (or plan) as an event.
void tell_start(EventStream& events, const Case& c) {
    const Units units(c.units);
    // The last phase's end for a plan, else the last output time, else the start itself: outputs
    // 10 and 100 give 100, and a case with neither phases nor outputs ends where it starts. The
    // empty tests must come first, as back() on an empty vector is undefined.
    const double end = !c.phases.empty() ? c.phases.back().until : c.outputs.empty() ? c.start : c.outputs.back();
    events.start(c.name, units.time, units.length, c.start, end, static_cast<int>(c.outputs.size()),
                 static_cast<int>(c.phases.size()));
}

int run_loaded(const RunArguments& a, EventStream& events, int& on_exception) {
    // Standard input has no file name to derive a folder from. Tested before load_case, so the
    // input is not consumed for a run that cannot start.
    if (a.case_path == "-" && a.options.out_dir.empty())
        return error(kExitBadInput, "a case from standard input needs its folder: give -o DIR");
    auto c = load_case(a.case_path, !a.no_warnings);
    if (!c) return kExitBadInput;
    // From here on an exception means results not written, no longer a bad input, so this must
    // follow load_case and precede the run.
    on_exception = kExitNotWritten;
    // A copy, since the parsed arguments are const here and the events pointer set next is valid
    // only for this call.
    RunOptions o = a.options;
    // The comma puts both steps under the if: the start event goes out only when events were asked
    // for, and only for a case that loaded.
    if (events.on()) o.events = &events, tell_start(events, *c);
    RunOutcome outcome;
    // A case with [[phase]] is a plan: a chain of runs, one per phase.
    const int status = c->phases.empty() ? run_case_checked(*c, o, &outcome) : run_plan_checked(*c, o, &outcome);
    // A negative end_reason means there is none, so its words are not looked up and a null pointer
    // is passed. A run that throws never gets here and sends no end event.
    events.end(status, outcome.end_reason, outcome.end_reason >= 0 ? end_reason_words(outcome.end_reason) : nullptr,
               outcome.end_time, outcome.refused);
    return status;
}

// `run --arguments FILE.json -o DIR`: the raw argument set of FILE (- for
// standard input) through the same child, lock and results writer.
int run_raw(const RunArguments& a, EventStream& events, int& on_exception) {
    const std::string& file = a.arguments;
    // Giving --arguments only lifts the requirement for CASE; it does not forbid one, so the clash
    // is caught here.
    if (!a.case_path.empty())
        return error(kExitBadInput, "give a CASE or --arguments FILE.json, not both");
    if (a.options.out_dir.empty()) return error(kExitBadInput, "--arguments needs its folder: give -o DIR");
    // Refused instead of silently ignored, so nobody takes a raw run for one that was limited or
    // step-checked.
    if (a.options.step_check || a.options.max_steps > 0 || a.options.time_limit > 0)
        return error(kExitBadInput, "--step-check, --max-steps and --time-limit need a case; --arguments "
                                    "runs the library's own arguments as they are");
    std::string text, why;
    if (file == "-") {
        char buf[65536];
        // The loop tests gcount, not the stream: the last short read sets the fail bit yet still
        // delivers bytes. 70000 bytes arrive as 65536, then 4464, then 0, which ends it. The size
        // test keeps an endless input from filling memory.
        while (text.size() <= kMaxCaseBytes && std::cin.read(buf, sizeof buf).gcount() > 0)
            text.append(buf, static_cast<std::size_t>(std::cin.gcount()));
    } else if (!read_text_file(file, kMaxCaseBytes, FileKinds::regular_or_pipe, text, why)) {
        return error(kExitBadInput, file + " " + why);
    }
    const std::string shown = file == "-" ? "<stdin>" : file;
    // The false turns off parse exceptions: malformed text gives a discarded value, tested on the
    // next line, and so a message naming the input.
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) return error(kExitBadInput, shown + ": not a JSON document");
    auto args = std::make_unique<Arguments>();
    if (!arguments_from_json(j, *args, why)) return error(kExitBadInput, shown + ": " + why);
    // The file name without folder and extension: "sets/a.json" gives "a".
    const std::string name = file == "-" ? "arguments" : std::filesystem::path(file).stem().string();
    on_exception = kExitNotWritten;
    RunOptions o = a.options;
    // NO comes from the file and may hold any integer, while no - 1 indexes OPT below. With NO = 5
    // the end time is OPT[4]; with NO = -3, no becomes 0 and the end falls back to TSTART. Only
    // the start event uses the clamped count; args keeps its own.
    const int no = std::clamp(args->NO, 0, VELMOR_STAGE_CAPACITY);
    // A raw argument set carries no unit labels and no phases, hence the empty strings and the 0.
    events.start(name, "", "", args->TSTART, no > 0 ? args->OPT[no - 1] : args->TSTART, no, 0);
    RunOutcome outcome;
    const int status = run_arguments(*args, name, o, &outcome);
    events.end(status, outcome.end_reason, outcome.end_reason >= 0 ? end_reason_words(outcome.end_reason) : nullptr,
               outcome.end_time, outcome.refused);
    return status;
}

int run(const RunArguments& a, int& on_exception) {
    EventStream events;
    if (!a.events.empty()) {
        std::string why;
        // Opened before any case is read, so a target that cannot be opened stops the command
        // before a folder is touched.
        if (!events.open(a.events, why)) return error(kExitBadInput, why);
    }
    if (!a.arguments.empty()) return run_raw(a, events, on_exception);
    return run_loaded(a, events, on_exception);
}

}  // namespace

CommandRun add_run(CLI::App& cmd) {
    auto a = std::make_shared<RunArguments>();
    // Kept so that --arguments below can lift the requirement.
    CLI::Option* case_option =
        cmd.add_option("CASE", a->case_path, "The case file (TOML); - reads it from standard input")->required();
    cmd.add_option("-o,--output", a->options.out_dir,
                   "Folder for the results (default: the case name with .out, in the current directory; "
                   "required when the case comes from standard input)");
    cmd.add_flag("--force", a->options.force,
                 "Run into a folder that is not empty, replacing the files of an earlier run "
                 "(default: refuse)");
    add_run_limits(cmd, a->options);
    cmd.add_flag("-q,--quiet", a->options.quiet, "No progress on stderr (default: progress)");
    cmd.add_flag("-v,--verbose", a->options.verbose,
                 "A progress line per output time even on a terminal, and the files written (default: off)");
    cmd.add_flag("--full-console", a->options.full_console,
                 "Keep the whole console transcript in console.txt (default: its first and last 2 MB)");
    cmd.add_flag("--no-warnings", a->no_warnings, "Do not print the warnings on implausible values");
    cmd.add_option("--events", a->events,
                   "Write what the run does as data to a descriptor (a number) or a file: one JSON object a "
                   "line (start, progress, each phase of a plan, end), besides the progress on stderr "
                   "(default: none)");
    // The callback makes CASE optional as soon as this option is parsed, before missing arguments
    // are reported. CASE then stays empty, which is what run_raw expects.
    cmd.add_option("--arguments", a->arguments,
                   "Run the library's 55 arguments as check --json prints them under \"arguments\" (a JSON "
                   "file of names and values; - reads standard input) in place of a case; needs -o DIR")
        ->each([case_option](const std::string&) { case_option->required(false); })
        ->trigger_on_parse();
    cmd.add_flag("--step-check", a->options.step_check,
                 "Run the case again at half its max_step, in a scratch folder that is removed afterwards, "
                 "and tell how much the final height, the settlement and t90 (of a plan: each consolidation "
                 "phase's t90) moved; a warning when one moved by more than 1 % (default: off)");
    cmd.footer(
        "Examples:\n"
        "  slurrysim run pond.toml\n"
        "  slurrysim run pond.toml -o runs/pond-1\n"
        "  slurrysim run pond.toml --force\n"
        "\n"
        "  slurrysim run - -o piped < pond.toml\n"
        "  slurrysim run pond.toml --time-limit 600\n"
        "  slurrysim run pond.toml --step-check\n"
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
    // on_exception is passed on by reference because its value changes midway through the run, and
    // the caller needs the latest one after a throw.
    return [a](int& on_exception) { return run(*a, on_exception); };
}

}  // namespace slurrysim::app
