#include "run/run_case.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include <thread>
#include <vector>

#include "call/arguments.h"
#include "call/folder_lock.h"
#include "base/messages.h"
#include "base/text_file.h"
#include "base/number_text.h"
#include "base/text_limits.h"
#include "output/plots.h"
#include "call/progress.h"
#include "output/results_output.h"
#include "call/run_record.h"
#include "call/steady_height.h"
#include "call/signals.h"
#include "call/transcript.h"
#include "call/velmor_call.h"
#include "call/child.h"
#include "call/unique_fd.h"
#include "call/worker.h"
#include "run/run_folder.h"

namespace slurrysim::app {
namespace fs = std::filesystem;
namespace {

const char* const kRunFiles[] = {"input",        "vd.out",       "ts.out",         "tc.out",
                                 "heights.out",  "voids.out",    "console.txt",    "results.json",
                                 "profiles.csv", "timeseries.csv", "cracks.csv",   "steps.csv",   "column.csv",
                                 kCaseText,      nullptr};

// What the child that ran the case tells the parent.
struct Report {
    int32_t rc = -1;       // velmor_run's status
    int32_t written = 0;   // 1 when the host's own files were written
    velmor_summary summary{};
    double final_height = 0.0;
    int32_t signal = 0;          // SIGINT or SIGTERM, when one stopped the run
    double highest = NAN;        // the highest top the column had (RunRecorder::highest)
    int32_t ended_early = 0;     // 1 when the run ended before its last output time
    int32_t has_u = 0;           // the degree of consolidation is defined
    double steady_height = NAN;  // what U tends to (a continuation's from the host)
    double t50 = NAN, t90 = NAN; // NaN when not reached
    int64_t non_finite_step = 0; // the first step whose time or height is no finite number
    double last_finite_time = NAN;
    int32_t swells = 0;          // the column swells towards its steady state: t50, t90 of its approach
    BalanceCheck balance;        // the run's own check of its solids and water
    char stopped_by[64] = {};    // what stopped the run when the host did
    char why[512] = {};
};

// In the run's child: its working directory is the folder and its fd 1
// the console transcript (the pipe to the parent, or console.txt itself);
// "" when so, else why not.
std::string enter_run_folder(const fs::path& dir, UniqueFd& console) {
    if (::chdir(dir.c_str()) != 0) return dir.string() + " cannot be entered: " + std::strerror(errno);
    if (!console) {
        console.reset(::open("console.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!console) return (dir / "console.txt").string() + " cannot be written: " + std::strerror(errno);
    }
    if (::dup2(console.get(), 1) < 0)
        return (dir / "console.txt").string() + " cannot be written: " + std::strerror(errno);
    console.reset();
    return "";
}

// The library's console transcript (fd 1) goes into the folder, through
// the parent when it is kept within bounds; the terminal keeps stderr for
// the progress. Runs in the child; the report tells the parent the rest.
int run_in_child(const Case& c, Arguments& args, const fs::path& dir, UniqueFd console, const RunOptions& o,
                 ReportWriter& out) {
    signals::stop_run_on_signal();
    Report r;
    auto fail = [&](const std::string& why) {
        r.rc = 2;
        copy_whole_characters(r.why, sizeof r.why, why);
        out.send_value(r);
        return 0;
    };
    if (const std::string why = enter_run_folder(dir, console); !why.empty()) return fail(why);

    std::FILE* steps = std::fopen("steps.csv", "we");
    if (!steps) return fail((dir / "steps.csv").string() + " cannot be written: " + std::strerror(errno));
    RunRecorder record(c, steps, {o.max_steps, o.time_limit});
    if (c.continuation && !c.desiccation) {
        const SteadyHeight steady = continuation_steady_height(c);
        if (steady.found) record.set_steady_height(steady.height);
        else record.set_no_steady_height(steady.why_not);
    }
    Progress progress(c, o.quiet ? nullptr : stderr, !o.verbose && ::isatty(2) == 1);
    progress.set_events(o.events);
    velmor_set_progress(&Progress::callback, &progress);
    velmor_set_record_hook(&RunRecorder::hook, &record);
    auto branch = std::make_unique<velmor_recompression>();
    const bool has_branch = to_recompression(c, *branch);
    r.rc = call_velmor(args, has_branch ? branch.get() : nullptr);
    velmor_set_record_hook(nullptr, nullptr);
    velmor_set_progress(nullptr, nullptr);
    progress.finish();
    const bool steps_ok = std::fclose(steps) == 0 && record.steps_written();
    velmor_last_summary(&r.summary);
    r.summary.end_time = record.reported_time(r.summary.end_time);
    const int n = r.summary.final_nnode;
    if (n > 0 && n <= VELMOR_NODE_CAPACITY) r.final_height = args.ELEV[n - 1];
    std::string stopped_by;
    if (r.summary.end_reason == VELMOR_END_STOPPED) {
        r.signal = signals::received();
        stopped_by = r.signal ? signals::name(r.signal) : record.limit_reached();
        copy_whole_characters(r.stopped_by, sizeof r.stopped_by, stopped_by);
    }
    r.highest = record.highest();
    r.non_finite_step = record.first_non_finite_step();
    r.last_finite_time = record.last_finite_time();
    if (r.rc == 0 && r.non_finite_step == 0 &&
        !(std::isfinite(r.final_height) && std::isfinite(r.summary.end_time) && std::isfinite(r.highest)))
        r.non_finite_step = record.steps() + 1;
    r.ended_early = run_end(c, r.summary).early ? 1 : 0;
    const Consolidation& u = record.consolidation();
    r.has_u = u.defined && !u.swells ? 1 : 0;
    r.swells = u.defined && u.swells ? 1 : 0;
    r.balance = record.balance();
    if (u.defined) r.steady_height = u.steady_height;
    if (u.t50) r.t50 = *u.t50;
    if (u.t90) r.t90 = *u.t90;

    std::string why;
    if (!steps_ok) why = (dir / "steps.csv").string() + " could not be written";
    r.written = steps_ok &&
                        write_results(dir.string(), c, args, r.summary, record, stopped_by, why,
                                      has_branch ? branch.get() : nullptr) &&
                        write_plots(dir.string(), c, args, r.summary, why, progress.history(), record.outputs())
                    ? 1
                    : 0;
    if (!r.written) copy_whole_characters(r.why, sizeof r.why, why);
    std::fflush(nullptr);
    out.send_value(r);
    return 0;
}

std::string number(double x) { return significant(x, 6); }

void print_summary(const Case& c, const Report& r, double seconds, const fs::path& dir, bool on_stderr) {
    const Units& units = c.units;
    const std::string L = Units::after(units.length), T = Units::after(units.time);
    const velmor_summary& s = r.summary;
    const std::string how = s.end_reason == VELMOR_END_STOPPED
                                ? std::string("stopped by ") + (r.stopped_by[0] ? r.stopped_by : "the host")
                                : end_reason_words(s.end_reason);
    std::string line = "slurrysim: " + c.name + ": " + how + " at time " + number(s.end_time) + T;
    // After a fatal stop the column is where the stop found it: no result.
    if (r.rc == 0) {
        line += "; height " + number(r.final_height) + L + ", settlement " + number(r.highest - r.final_height) +
                L + " from its highest " + number(r.highest) + L;
        if (s.has_steady) line += ", steady-state height " + number(s.steady_height) + L;
        else if (r.has_u || r.swells) line += ", steady-state height " + number(r.steady_height) + L;
        if (r.swells)
            line += "; swells towards it: half way " +
                    (std::isnan(r.t50) ? std::string("not reached") : "at " + number(r.t50) + T) + ", 90 % " +
                    (std::isnan(r.t90) ? std::string("not reached") : "at " + number(r.t90) + T);
        if (r.has_u)
            line += "; t50 " + (std::isnan(r.t50) ? std::string("not reached") : number(r.t50) + T) + ", t90 " +
                    (std::isnan(r.t90) ? std::string("not reached") : number(r.t90) + T);
    }
    char wall[32];
    std::snprintf(wall, sizeof wall, "%.2f s", seconds);
    line += "; " + std::string(wall) + "; results in " + dir.string() + "/";
    std::FILE* to = on_stderr ? stderr : stdout;
    std::fprintf(to, "%s\n", line.c_str());
    std::fflush(to);
}

}  // namespace

const char* const* run_file_names() { return kRunFiles; }

// Advice on the fatal stops a user can act on.
std::string advice(const std::string& message) {
    if (message.find("MATERIAL INSTABILITY") != std::string::npos)
        return " The bottom carries no effective stress: lower the bottom velocity or pressure head, "
               "or raise the surcharge.";
    return "";
}

int take_run_folder(const fs::path& dir, bool force, FolderLock& lock) {
    if (const std::string why = take_output_folder(dir.string(), lock); !why.empty()) {
        error(why);
        return kExitNotWritten;
    }
    if (!force && !folder_is_unused(dir.string())) {
        lock.set_refusal("folder_not_empty");
        error(dir.string() + " is not empty: give --force to run into it anyway, "
                             "or choose another folder with -o DIR");
        return kExitBadInput;
    }
    return -1;
}

int keep_case_text(const fs::path& dir, const Case& c) {
    const fs::path file = dir / kCaseText;
    std::error_code ec;
    if (!c.file.empty() && fs::equivalent(c.file, file, ec)) return -1;
    std::string why;
    if (write_file(file.string(), c.source, why)) return -1;
    error(why);
    return kExitNotWritten;
}

namespace {

// Takes the run's folder and clears what an earlier run or plan left in
// it, and writes the case's own text there (none for a raw argument set,
// which leaves no case.toml of an earlier run); the exit status when the
// folder cannot be used, else -1.
int ready_run_folder(const fs::path& dir, const Case* c, const RunOptions& o, FolderLock& lock) {
    if (const int status = take_run_folder(dir, o.force, lock); status >= 0) return status;
    if (std::string busy; !clear_run_folder(dir, busy, c != nullptr)) {
        error(busy);
        return kExitNotWritten;
    }
    return c ? keep_case_text(dir, *c) : -1;
}

// What a run's child does with the console it is given (the pipe's write
// end, or none when console.txt is written whole) and its report.
using RunBody = std::function<int(UniqueFd console, ReportWriter& out)>;

// Runs `body` in a child whose console goes to console.txt in `abs`;
// false with `why` when the child could not start. `console_ok` tells
// whether the transcript was written whole.
bool run_child(const RunBody& body, const RunOptions& o, const fs::path& abs, ChildEnd& end, bool& console_ok,
               std::string& why) {
    Pipe console;
    if (!o.full_console && !make_pipe(console, why)) return false;
    // SIGINT and SIGTERM reach the run as a stop request; the parent waits
    // for the run to write its files.
    signals::forward_to_children();
    // The transcript is written here: a write past the file-size limit
    // must fail as a write, not end the program.
    ignore_file_size_signal();
    Child child;
    const bool started = child.start(
        [&](ReportWriter& out) {
            console.read.reset();
            return body(std::move(console.write), out);
        },
        ChildOptions{}, why);
    console.write.reset();
    if (!started) return false;
    std::thread keeper;
    console_ok = true;
    if (console.read) {
        const std::string path = (abs / "console.txt").string();
        keeper = std::thread([in = std::move(console.read), path, &console_ok] {
            console_ok = BoundedTranscript::copy(in.get(), path, BoundedTranscript::kDefaultPart,
                                                 BoundedTranscript::kDefaultPart);
        });
    }
    end = child.wait();
    if (keeper.joinable()) keeper.join();
    return true;
}

// A child that ended without its report: the signal or the library that
// ended its process.
int tell_lost_run(const fs::path& dir, const fs::path& abs, const ChildEnd& end) {
    std::error_code ec;
    // A results.json cut short by the end of the process is no result.
    fs::remove(abs / results_temp_name(), ec);
    const std::string last = last_console_line(abs);
    const std::string so_far = (last.empty() ? "" : ": " + last) + "; the files so far are in " + dir.string() + "/";
    // A signal that ended the run is no stop of the library: its
    // results were never written.
    if (end.signal != 0) {
        error("the run was ended by " + end.signal_words() + so_far);
        return kExitNotWritten;
    }
    // The library ended the process itself.
    error("the run ended the process (status " + std::to_string(end.exit_status) + ")" + so_far);
    return kExitFatalStop;
}

// The run's folder taken and cleared (ready_run_folder), with its absolute
// path in `abs`; the exit status when it cannot be used (the refusal in
// `outcome`), else -1.
int held_run_folder(const fs::path& dir, const Case* c, const RunOptions& o, FolderLock& lock, RunOutcome* outcome,
                    fs::path& abs) {
    if (const int status = ready_run_folder(dir, c, o, lock); status >= 0) {
        if (outcome) outcome->refused = lock.refusal();
        return status;
    }
    std::error_code ec;
    abs = fs::absolute(dir, ec).lexically_normal();
    return -1;
}

// Runs `body` in the run's child and takes its report into `r`: the exit
// status when the child could not start or ended without one (told), else -1.
template <class R>
int run_for_report(const RunBody& body, const RunOptions& o, const fs::path& dir, const fs::path& abs,
                   ChildEnd& end, bool& console_ok, R& r) {
    std::string why;
    if (!run_child(body, o, abs, end, console_ok, why)) {
        error("cannot start the run: " + why);
        return kExitNotWritten;
    }
    return end.report_as(r) ? -1 : tell_lost_run(dir, abs, end);
}

// How the run ended, for the caller that asked (`run`'s and a plan's).
template <class R>
void tell_outcome(RunOutcome& outcome, const R& r) {
    outcome = RunOutcome{};
    outcome.end_reason = r.summary.end_reason;
    outcome.signal = r.summary.end_reason == VELMOR_END_STOPPED ? r.signal : 0;
    outcome.end_time = r.summary.end_time;
    if (r.rc == 0) outcome.final_height = r.final_height;
}

// A run whose column left the numbers a double holds (NaN or infinite
// heights or times) has no result: its results.json goes, so nothing takes
// it for one, and the files so far stay to be looked at.
int tell_non_finite_run(const Case& c, const fs::path& dir, const fs::path& abs, const Report& r) {
    std::error_code ec;
    fs::remove(abs / "results.json", ec);
    const std::string T = Units::after(c.units.time);
    const std::string since = std::isfinite(r.last_finite_time) ? " after time " + number(r.last_finite_time) + T : "";
    error(c.name + ": the run's heights or times became no finite number at step " +
          std::to_string(r.non_finite_step) + since +
          ": its values go beyond what double arithmetic carries through a run, so it has no result; "
          "check the case's heights and soil constants; the files so far are in " + dir.string() + "/");
    return kExitFatalStop;
}

// Prints how the run ended, from its report, and returns the exit status.
int tell_run_end(const Case& c, const RunOptions& o, const fs::path& dir, const fs::path& abs, const Report& r,
                 double seconds, bool console_ok) {
    if (r.rc == 1) {
        std::string message(r.summary.message, strnlen(r.summary.message, sizeof r.summary.message));
        const auto b = message.find_first_not_of(' ');
        message = b == std::string::npos ? last_console_line(abs) : message.substr(b);
        if (o.summary && !(o.summary_on_stderr && o.quiet)) print_summary(c, r, seconds, dir, o.summary_on_stderr);
        error("the run ended in a fatal stop: " + message + "." + advice(message));
        return kExitFatalStop;
    }
    if (r.rc == 2 || !r.written) {
        // The library's own files fail before the host's: the first file
        // that failed is the one to name.
        const std::string library_why(r.summary.message, strnlen(r.summary.message, sizeof r.summary.message));
        const auto b = library_why.find_first_not_of(' ');
        const std::string why = r.rc == 2 && b != std::string::npos ? library_why.substr(b)
                                : r.why[0]                          ? std::string(r.why)
                                                                    : library_why;
        error("results could not be written: " + why);
        return kExitNotWritten;
    }
    if (!console_ok) {
        error("results could not be written: " + (dir / "console.txt").string() + " could not be written");
        return kExitNotWritten;
    }
    if (r.rc == 0 && r.non_finite_step > 0) return tell_non_finite_run(c, dir, abs, r);
    if (o.summary && !(o.summary_on_stderr && o.quiet)) print_summary(c, r, seconds, dir, o.summary_on_stderr);
    if (o.summary && r.ended_early && r.summary.end_reason != VELMOR_END_STOPPED) {
        const RunEnd e = run_end(c, r.summary);
        const std::string T = Units::after(c.units.time);
        warning(c.name + ": the run ended at time " + number(e.reached) + T + ", before its last output time " +
                number(e.asked) + T + ": " + e.because);
    }
    for (const std::string& w : balance_warnings(c, r.balance)) warning(c.name + ": " + w);
    if (o.verbose) {
        // In name order, without the lock this run still holds on its folder.
        std::error_code ec;
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(abs, ec))
            if (e.path().filename() != kLockFileName) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        std::string files;
        for (const auto& n : names) files += " " + n;
        std::fprintf(stderr, "slurrysim: files in %s/:%s\n", dir.string().c_str(), files.c_str());
    }
    // A run stopped by a signal ends the program as that signal would, but
    // with its files complete.
    const int sig = r.summary.end_reason == VELMOR_END_STOPPED ? r.signal : 0;
    if (sig != 0) return signals::exit_status(sig);
    return kExitOk;
}

}  // namespace

int run_case(const Case& c, const RunOptions& o, RunOutcome* outcome) {
    const fs::path dir = o.out_dir.empty() ? fs::path(c.name + ".out") : fs::path(o.out_dir);
    // Held until the run and its files are done: whether the folder is
    // used, and what is in it, is decided by this run alone.
    FolderLock lock;
    fs::path abs;
    if (const int status = held_run_folder(dir, &c, o, lock, outcome, abs); status >= 0) return status;
    auto args = std::make_unique<Arguments>();
    to_arguments(c, *args);
    const RunBody body = [&](UniqueFd console, ReportWriter& out) {
        return run_in_child(c, *args, abs, std::move(console), o, out);
    };
    ChildEnd end;
    bool console_ok = true;
    Report r;
    if (const int status = run_for_report(body, o, dir, abs, end, console_ok, r); status >= 0) return status;
    if (outcome) {
        tell_outcome(*outcome, r);
        if (r.rc == 0) outcome->highest = r.highest;
        outcome->has_u = r.has_u;
        outcome->t90 = r.t90;
    }
    return tell_run_end(c, o, dir, abs, r, end.seconds, console_ok);
}

namespace {

// What the child of a raw argument run tells the parent.
struct ArgumentsReport {
    int32_t rc = -1;       // velmor_run's status; 2 also when the folder could not be used
    int32_t written = 0;   // 1 when results.json was written
    int32_t signal = 0;    // SIGINT or SIGTERM, when one stopped the run
    velmor_summary summary{};
    double final_height = NAN;
    char why[512] = {};
};

int run_arguments_in_child(Arguments& args, const fs::path& dir, UniqueFd console, ReportWriter& out) {
    signals::stop_run_on_signal();
    ArgumentsReport r;
    if (const std::string why = enter_run_folder(dir, console); !why.empty()) {
        r.rc = 2;
        std::snprintf(r.why, sizeof r.why, "%s", why.c_str());
        out.send_value(r);
        return 0;
    }
    r.rc = call_velmor(args);
    velmor_last_summary(&r.summary);
    const int n = r.summary.final_nnode;
    if (n > 0 && n <= VELMOR_NODE_CAPACITY) r.final_height = args.ELEV[n - 1];
    std::string stopped_by;
    if (r.summary.end_reason == VELMOR_END_STOPPED) {
        r.signal = signals::received();
        stopped_by = r.signal ? signals::name(r.signal) : "";
    }
    std::string why;
    r.written = write_argument_results(dir.string(), args, r.summary, stopped_by, why) ? 1 : 0;
    if (!r.written) std::snprintf(r.why, sizeof r.why, "%s", why.c_str());
    std::fflush(nullptr);
    out.send_value(r);
    return 0;
}

// The summary line of a raw argument run, and its exit status.
int tell_arguments_end(const std::string& name, const RunOptions& o, const fs::path& dir, const fs::path& abs,
                       const ArgumentsReport& r, double seconds, bool console_ok) {
    const velmor_summary& s = r.summary;
    const std::string library_why(s.message, strnlen(s.message, sizeof s.message));
    const auto b = library_why.find_first_not_of(' ');
    if (r.rc == 1) {
        const std::string message = b == std::string::npos ? last_console_line(abs) : library_why.substr(b);
        error("the run ended in a fatal stop: " + message + "." + advice(message));
        return kExitFatalStop;
    }
    if (r.rc == 2 || !r.written || !console_ok) {
        const std::string why = r.rc == 2 && b != std::string::npos ? library_why.substr(b)
                                : r.why[0]                          ? std::string(r.why)
                                : !console_ok                       ? (dir / "console.txt").string() + " could not be written"
                                                                    : library_why;
        error("results could not be written: " + why);
        return kExitNotWritten;
    }
    if (o.summary) {
        const std::string how = s.end_reason == VELMOR_END_STOPPED
                                    ? std::string("stopped by ") + (r.signal ? signals::name(r.signal) : "the host")
                                    : end_reason_words(s.end_reason);
        char wall[32];
        std::snprintf(wall, sizeof wall, "%.2f s", seconds);
        std::printf("slurrysim: %s: %s at time %s; height %s; %s; results in %s/\n", name.c_str(), how.c_str(),
                    number(s.end_time).c_str(), number(r.final_height).c_str(), wall, dir.string().c_str());
        std::fflush(stdout);
    }
    const int sig = s.end_reason == VELMOR_END_STOPPED ? r.signal : 0;
    return sig != 0 ? signals::exit_status(sig) : kExitOk;
}

}  // namespace

int run_arguments(const Arguments& given, const std::string& name, const RunOptions& o, RunOutcome* outcome) {
    const fs::path dir = o.out_dir;
    FolderLock lock;
    fs::path abs;
    if (const int status = held_run_folder(dir, nullptr, o, lock, outcome, abs); status >= 0) return status;
    auto args = std::make_unique<Arguments>(given);
    const RunBody body = [&](UniqueFd console, ReportWriter& out) {
        return run_arguments_in_child(*args, abs, std::move(console), out);
    };
    ChildEnd end;
    bool console_ok = true;
    ArgumentsReport r;
    if (const int status = run_for_report(body, o, dir, abs, end, console_ok, r); status >= 0) return status;
    if (outcome) tell_outcome(*outcome, r);
    return tell_arguments_end(name, o, dir, abs, r, end.seconds, console_ok);
}

}  // namespace slurrysim::app
