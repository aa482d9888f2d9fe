// The report of a run folder: one HTML file that needs nothing else (the
// case, its derived values, the folder's plots inline, the summary, the
// table of the output times and the program's version), made to print.
#pragma once

#include <filesystem>
#include <string>

#include "case_checks.h"

namespace slurrysim::app {

// The program's version, as the report and the page name it.
const char* program_version();

// What the report may load and run: no script, nothing from elsewhere.
const char* report_policy();

// The report's text; "" with `why` when the folder holds no run.
std::string report_html(const std::filesystem::path& run_dir, const CaseChecks& checks, std::string& why);

struct ReportOptions {
    std::string run_dir;
    std::string output;  // "": RUN_DIR/report.html
    bool pdf = false;    // print it to a PDF beside it too
    int pdf_seconds = 120;  // Chromium is ended when it has not printed it by then
    CaseChecks checks;
};

// `slurrysim report`: the exit status.
int run_report(const ReportOptions& o);


}  // namespace slurrysim::app
