// slurrysim report: one self-contained HTML file of a run folder.
#include <memory>

#include "cli/check_report.h"
#include "cli/command.h"
#include "serve/report.h"

namespace slurrysim::app {

CommandRun add_report(CLI::App& cmd) {
    auto o = std::make_shared<ReportOptions>();
    cmd.add_option("RUN_DIR", o->run_dir, "The folder of a run")->required();
    cmd.add_option("-o,--output", o->output, "The HTML file (default: RUN_DIR/report.html)");
    cmd.add_flag("--pdf", o->pdf,
                 "Print it to a PDF beside it too (the same name with .pdf), with headless Chromium "
                 "(default: HTML only)");
    cmd.add_option("--pdf-timeout", o->pdf_seconds,
                   "Seconds Chromium has to print it; then it is ended, with all it started (default: 120)")
        ->check(CLI::Range(1, 86400));
    cmd.footer(
        "Examples:\n"
        "  slurrysim report pond.out\n"
        "  slurrysim report pond.out -o pond-report.html --pdf\n"
        "\n"
        "The report holds the case, its derived values, the plots of the folder, the\n"
        "summary and the table of every output time, and the program's version; it\n"
        "loads nothing from elsewhere and prints on A4 or letter pages.");
    return [o](int& on_exception) {
        on_exception = kExitNotWritten;
        o->checks = {check_report, case_file_form, check_description};
        return run_report(*o);
    };
}

}  // namespace slurrysim::app
