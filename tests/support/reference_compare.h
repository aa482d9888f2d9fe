// The comparison of a run folder with a reference folder, file by file and
// line by line.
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

// A line quoted for a report: tabs and other control bytes made visible.
std::string printable(std::string_view line);

}  // namespace slurrysim::golden
