// The report of a run folder: one HTML file that needs nothing else (the
// summary, a plan's phases or a drying run's cracks, the derived values,
// the folder's plots inline, the water balance, the table of the output
// times, the case as written and the program's version), made to print on
// A4 or letter.
#pragma once

#include <filesystem>
#include <string>


namespace slurrysim::app {

// The program's version, as the report and the page name it.
const char* program_version();

// What the report may load and run: no script, nothing from elsewhere.
const char* report_policy();

// How the report is made: the paper it prints on, and, when the server
// gives it, a link that downloads it.
struct ReportForm {
    std::string paper = "A4";    // or "letter"
    std::string download;        // "": no link
    std::string download_name;   // the file name the link suggests
};

// The report's text; "" with `why` when the folder holds no run.
std::string report_html(const std::filesystem::path& run_dir, std::string& why, const ReportForm& form = {});

struct ReportOptions {
    std::string run_dir;
    std::string output;  // "": RUN_DIR/report.html
    bool pdf = false;    // print it to a PDF beside it too
    std::string paper = "A4";  // or "letter"
    int pdf_seconds = 120;  // Chromium is ended when it has not printed it by then
};

// `slurrysim report`: the exit status.
int run_report(const ReportOptions& o);


}  // namespace slurrysim::app
