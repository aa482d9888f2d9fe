// `slurrysim run`: one case through the library in a child process whose
// working directory is the output folder.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/exit_status.h"
#include "call/arguments.h"
#include "call/events.h"
#include "call/folder_lock.h"
#include "case/case.h"

namespace slurrysim::app {

struct RunOptions {
    std::string out_dir;        // empty: NAME.out in the current directory
    bool force = false;         // allow a folder that is not empty
    bool quiet = false;         // no progress on stderr
    bool verbose = false;       // a progress line per output time, and the files written
    bool full_console = false;  // keep the whole console transcript
    int64_t max_steps = 0;      // stop after this many accepted steps (0: no limit)
    double time_limit = 0.0;    // stop after this many seconds of wall time (0: no limit)
    bool summary_on_stderr = false;  // the summary line as progress (a phase of a plan), not the result
    bool summary = true;        // print the summary line, and the warning of an early end
    bool step_check = false;    // run the case again at half its largest step, and compare
    EventStream* events = nullptr;  // the run's progress as data too (--events), when given
};

// How the library's run ended, for a caller that tells a run stopped early
// (by a limit or a signal) from one that ended: the summary's end reason
// (-1 when the run gave none) and the signal that stopped it, if any.
struct RunOutcome {
    int32_t end_reason = -1;
    int32_t signal = 0;
    // What the run's summary line says of the column (NaN when it says
    // nothing: a fatal stop, an undefined U, a t90 not reached).
    double end_time = NAN;
    double final_height = NAN;
    double highest = NAN;
    int32_t has_u = 0;
    double t90 = NAN;
    // Why the run's folder was refused, when it was (FolderLock::refusal).
    const char* refused = "";
};

// Runs the case and prints the summary line; returns the exit status (128
// plus the signal's number when SIGINT or SIGTERM stopped it). `outcome`, when
// given, receives how the run ended.
int run_case(const Case& c, const RunOptions& options, RunOutcome* outcome = nullptr);

// Runs a raw argument set (`run --arguments`) into `options.out_dir`, as a
// case runs: in a child in the folder, held by its lock and cleared as a
// run clears it, its console in console.txt; the library's files and
// results.json (write_argument_results) are left there, and one line on
// stdout names `name`, the end and the final height. The exit status.
int run_arguments(const Arguments& args, const std::string& name, const RunOptions& options,
                  RunOutcome* outcome = nullptr);

// Takes a folder for a run (or a plan) with its lock held in `lock`, and
// refuses one that is not empty unless `force`: the exit status when it
// cannot be used (the message printed), else -1.
int take_run_folder(const std::filesystem::path& dir, bool force, FolderLock& lock);

// The name of the case's text in a run's folder.
inline constexpr const char* kCaseText = "case.toml";

// Keeps the case's own text in the run's folder as case.toml (its
// comments, units and order as written), so that the folder tells what was
// run; nothing when the case was read from that very file.
// The exit status when it cannot be written (the message printed), else -1.
int keep_case_text(const std::filesystem::path& dir, const Case& c);

// The files a run leaves in its folder.
const char* const* run_file_names();

}  // namespace slurrysim::app
