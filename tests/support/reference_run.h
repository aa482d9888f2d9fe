// Whole-run golden checks: run one case of the reference runs in a child
// process, and compare a run folder with a reference folder.
//
// A run folder holds what one call leaves behind: the six files written in
// its working directory, "console.txt" (everything on standard output),
// "stderr.txt", "args.json" (the written-back arguments, only when the call
// returned normally) and "meta.json" ({"returned": ...}).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace slurrysim::golden {

// How one call of a case ended, as seen from the parent.
struct RunOutcome {
    bool started = false;    // the case was readable and a child ran it
    std::string error;       // why nothing ran (unreadable or unknown case data)
    bool timed_out = false;  // the child was killed after the time limit
    int signal = 0;          // the signal that ended the child, else 0
    int exit_status = -1;    // the child's exit status when it exited
    int return_code = -1;    // what velmor_run returned, -1 when it never did
    bool returned = false;   // the call returned 0 and "args.json" was written

    std::string describe() const;
};

// Runs the case once in a fresh child whose working directory is workdir
// (emptied first), as a host would: every scalar not given is 0, arrays are
// padded with 0.0 to their room, result arrays start at -7777.0.
RunOutcome run_case(const std::string& case_json_path, const std::string& workdir,
                    double timeout_seconds = 600.0);

// Runs the case once per folder, one call after the other in the same child
// (the library's process-wide state carries over from one call to the next).
std::vector<RunOutcome> run_case_repeatedly(const std::string& case_json_path,
                                            const std::vector<std::string>& workdirs,
                                            double timeout_seconds = 600.0);

struct CompareOptions {
    // The same arithmetic gives the same doubles, so a free-format number that
    // is only written in another form agrees far inside this.
    double rtol = 1e-9;
    // Agreement near zero only: any difference a run can print is a finding.
    double atol = 1e-300;
    // Differences collected per file before the file is given up on.
    int max_per_file = 20;
};

struct Difference {
    std::string file;    // "vd.out", "args.json", "(file set)" ...
    int line = 0;        // 1-based line number, 0 when the difference has none
    std::string reason;  // "number differs: 0.1788E+02 vs 0.1789E+02" ...
    std::string ours;    // our line (or value)
    std::string ref;     // the reference's line (or value)
};

struct CompareResult {
    std::vector<Difference> differences;
    std::vector<std::string> files;  // one summary per differing file

    bool ok() const { return differences.empty(); }
    // The per-file summaries, then the first max_shown differences.
    std::string report(std::size_t max_shown = 10) const;
};

// Compares the run folder ours with the reference folder ref.
CompareResult compare_dirs(const std::string& ours, const std::string& ref,
                           const CompareOptions& options = {});

// Compares one line of ours with the same line of the reference, file being
// the name of the file the lines come from. Returns "" when they agree, else
// the reason.
std::string compare_lines(std::string_view ours, std::string_view ref, std::string_view file,
                          const CompareOptions& options = {});

// The sorted names of the folders under root that hold a "case.json".
std::vector<std::string> list_reference_cases(const std::string& root);

// A line quoted for a report: tabs and other control bytes made visible.
std::string printable(std::string_view line);

}  // namespace slurrysim::golden
