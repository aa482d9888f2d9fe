// slurrysim report: one self-contained HTML file of a run folder.
#include <memory>

#include "cli/command.h"
#include "serve/report.h"

namespace slurrysim::app {

// Turns a run folder into an HTML report, and a PDF on request. The options are parsed straight
// into a shared ReportOptions, which the returned function hands to run_report unchanged.
CommandRun add_report(CLI::App& cmd) {
    auto o = std::make_shared<ReportOptions>();
    cmd.add_option("RUN_DIR", o->run_dir, "The folder of a run")->required();
    cmd.add_option("-o,--output", o->output, "The HTML file (default: RUN_DIR/report.html)");
    cmd.add_flag("--pdf", o->pdf,
                 "Print it to a PDF beside it too (the same name with .pdf), with headless Chromium "
                 "(default: HTML only)");
    // A transform, not a check: it replaces what was typed by the listed spelling, so "a4" is
    // stored as "A4" and "LETTER" as "letter".
    cmd.add_option("--paper", o->paper, "The paper it prints on, in a browser and with --pdf: A4 or letter (default: A4)")
        ->transform(CLI::IsMember({"A4", "letter"}, CLI::ignore_case));
    // Both ends are allowed: 1 second up to 86400, one day; 0 is refused at parsing.
    cmd.add_option("--pdf-timeout", o->pdf_seconds,
                   "Seconds Chromium has to print it; then it is ended, with all it started (default: 120)")
        ->check(CLI::Range(1, 86400));
    cmd.footer(
        "Examples:\n"
        "  slurrysim report pond.out\n"
        "  slurrysim report pond.out -o pond-report.html --pdf\n"
        "\n"
        "The report holds the summary, the phases of a plan (one row each) or the\n"
        "cracks of a drying run, the derived values, the plots of the folder, the\n"
        "water balance, the table of every output time, the case as written and\n"
        "the program's version; it loads nothing from elsewhere and prints on A4\n"
        "(or --paper letter) with every column on the page.");
    return [o](int& on_exception) {
        // Set before the call because reading and writing both happen inside run_report: whatever
        // it throws ends the program with this status.
        on_exception = kExitNotWritten;
        return run_report(*o);
    };
}

}  // namespace slurrysim::app
