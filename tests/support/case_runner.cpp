// run_case, run_case_repeatedly, reference_present, list_reference_cases:
// reference cases called in a child process.
#include "support/case_runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "slurrysim/velmor.h"
#include "support/argument_storage.h"
#include "support/case_arguments.h"
#include "support/lenient_json.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

#ifndef SLURRYSIM_REFERENCE_DIR
#error "the test support is built with SLURRYSIM_REFERENCE_DIR, the folder of the reference runs"
#endif

namespace slurrysim::golden {
namespace {

using support::ArgumentStorage;

// Points fd at a newly truncated file. The name is relative, so call_each has to enter the run
// folder first.
bool redirect(int fd, const char* name) {
    const int f = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (f < 0) return false;
    // dup2 leaves two descriptors on one open file, so f can be closed below while fd goes on
    // writing to it.
    const bool ok = ::dup2(f, fd) >= 0;
    ::close(f);
    return ok;
}

// The child: one call per folder, each with its own console; velmor_run's
// return code of every call goes to the parent as soon as the call returns.
int call_each(const CaseData& c, std::vector<std::unique_ptr<ArgumentStorage>>& calls,
              const std::vector<std::string>& dirs, support::ChildReport& report) {
    int last = 0;
    for (std::size_t k = 0; k < dirs.size(); ++k) {
        // chdir works here from inside the previous run folder, which is why run_case_repeatedly
        // passes absolute paths; a relative one would be resolved against that folder from the
        // second call on.
        if (::chdir(dirs[k].c_str()) != 0 || !redirect(1, "console.txt") || !redirect(2, "stderr.txt"))
            return 120;
        int rc = 125;
        try {
            rc = support::run_velmor(*calls[k]);
        } catch (...) {
            std::fputs("an exception escaped velmor_run\n", stderr);
            return 125;
        }
        // Flushed while descriptors 1 and 2 still belong to this folder; text left in a buffer
        // would end up in the next folder's console.txt.
        std::fflush(nullptr);
        // A call that returns nonzero writes no args.json, and the loop still goes on to the next
        // folder.
        if (rc == 0 && !write_args_json(c, *calls[k])) {
            std::fputs("args.json could not be written\n", stderr);
            return 121;
        }
        // A fixed-width word, because the parent cuts the report into int32_t values and matches
        // them to the folders by position. It is sent after args.json is written, so a reported 0
        // also means that the write succeeded.
        const int32_t word = rc;
        if (!report.send(&word, sizeof word)) return 122;
        last = rc;
    }
    return last;
}

// A signal is stored as a negative exit code: signal 11 gives -11, exit status 3 gives 3.
// reference_returned looks for the same spelling of "returned": true, with one blank after the
// colon.
void write_meta(const std::string& dir, const RunOutcome& o) {
    std::ofstream f(fs::path(dir) / "meta.json", std::ios::binary);
    const int exit_code = o.signal != 0 ? -o.signal : o.exit_status;
    f << "{\"returned\": " << (o.returned ? "true" : "false") << ", \"return_code\": " << o.return_code
      << ", \"exit_code\": " << exit_code << ", \"timeout\": " << (o.timed_out ? "true" : "false") << "}";
}

}  // namespace

std::string RunOutcome::describe() const {
    if (!started) return "not run: " + error;
    std::string s;
    // The time limit is tested before the signal, so a child that ran out of time is described
    // that way even if a signal ended it too.
    if (timed_out) s = "killed after the time limit";
    else if (signal != 0) s = "ended by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    else if (return_code < 0) s = "exited with status " + std::to_string(exit_status) + " before velmor_run returned";
    else s = "velmor_run returned " + std::to_string(return_code);
    // Covers a call that finished before its child was lost. If the first call returned 0 and
    // signal 11 came during the second, the first outcome reads "ended by signal 11 (...) after
    // velmor_run returned 0".
    if (return_code >= 0 && (timed_out || signal != 0)) s += " after velmor_run returned " + std::to_string(return_code);
    if (returned) s += ", args.json written";
    return s;
}

std::vector<RunOutcome> run_case_repeatedly(const std::string& case_json_path, const std::vector<std::string>& workdirs,
                                            double timeout_seconds) {
    std::vector<RunOutcome> outs(workdirs.size());
    // Nothing has run when this is used, so each outcome keeps started false and carries the same
    // reason.
    auto refuse = [&](const std::string& why) {
        for (RunOutcome& o : outs) o.error = why;
        return outs;
    };
    CaseData c;
    std::string error;
    if (!read_case(case_json_path, c, error)) return refuse(error);
    std::vector<std::string> dirs;
    for (const std::string& w : workdirs) {
        std::error_code ec;
        const fs::path d = fs::absolute(w, ec);
        fs::remove_all(d, ec);
        // create_directories returns true only when it made a directory, so a folder that
        // remove_all could not take away is refused instead of being reused with its old files.
        if (!fs::create_directories(d, ec)) return refuse("cannot create " + d.string() + ": " + ec.message());
        dirs.push_back(d.string());
    }
    // built here so that the child only calls and writes
    std::vector<std::unique_ptr<ArgumentStorage>> calls;
    calls.reserve(dirs.size());
    // Each call gets storage of its own, since a call writes into its arguments and the next one
    // must start from the case's values.
    for (std::size_t k = 0; k < dirs.size(); ++k) calls.push_back(call_arguments(c));

    support::ChildOptions options;
    options.null_stdin = true;
    options.timeout_seconds = timeout_seconds;
    // One child serves all folders, so the time limit covers the calls together, and a crash in
    // one leaves it and the later ones without a code.
    const support::ChildOutcome child =
        support::run_child(options, [&](support::ChildReport& report) { return call_each(c, calls, dirs, report); });
    if (!child.started) return refuse(child.error);
    // The division drops an incomplete last word: 10 bytes give 2 codes.
    std::vector<int32_t> codes(child.report.size() / sizeof(int32_t));
    if (!codes.empty()) std::memcpy(codes.data(), child.report.data(), codes.size() * sizeof(int32_t));

    for (std::size_t k = 0; k < outs.size(); ++k) {
        RunOutcome& o = outs[k];
        o.started = true;
        o.timed_out = child.timed_out;
        o.signal = child.signal;
        if (child.exited) o.exit_status = child.exit_status;
        // Codes arrive in folder order; with three folders and two codes, the third outcome gets
        // -1.
        o.return_code = k < codes.size() ? codes[k] : -1;
        o.returned = o.return_code == 0 && fs::exists(fs::path(dirs[k]) / "args.json");
        write_meta(dirs[k], o);
    }
    return outs;
}

RunOutcome run_case(const std::string& case_json_path, const std::string& workdir, double timeout_seconds) {
    // front() is valid even after a refusal, because the result has one outcome per folder.
    return run_case_repeatedly(case_json_path, {workdir}, timeout_seconds).front();
}

fs::path reference_root() { return SLURRYSIM_REFERENCE_DIR; }

fs::path reference_case(std::string_view name) { return reference_root() / std::string(name); }

bool reference_returned(const fs::path& ref) {
    return support::read_file(ref / "meta.json").find("\"returned\": true") != std::string::npos;
}

namespace {
// reference_case_names puts this name into an otherwise empty list, and reference_present refuses
// it without looking at the disk.
constexpr std::string_view kNoReferenceRuns = "reference_runs_missing";
}

::testing::AssertionResult reference_present(std::string_view name) {
    const fs::path dir = reference_case(name);
    if (name != kNoReferenceRuns && fs::exists(dir / "case.json")) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    if (name == kNoReferenceRuns) failure << "no reference runs under " << reference_root();
    else failure << "the reference run " << dir << " is missing";
    return failure << ": the reference runs belong to the repository (tests/golden); restore them, or "
                      "configure with -DSLURRYSIM_REFERENCE_DIR=<folder>";
}

std::vector<std::string> list_reference_cases(const std::string& root) {
    std::vector<std::string> names;
    std::error_code ec;
    // With ec a root that cannot be opened gives an empty range instead of an exception, so the
    // list comes back empty.
    for (const auto& e : fs::directory_iterator(root, ec))
        if (e.is_directory() && fs::exists(e.path() / "case.json")) names.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting keeps the order of the names the same from run to
    // run.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> reference_case_names() {
    std::vector<std::string> names = list_reference_cases(reference_root().string());
    if (names.empty()) names.emplace_back(kNoReferenceRuns);
    return names;
}

}  // namespace slurrysim::golden
