// Results that cannot be written end the call as an error naming the file,
// never as a normal end: a file that may not grow past a size limit, and a
// file that sits on a full device. Each run happens in a forked child with
// its own working directory.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "slurrysim/velmor.h"
#include "support/argument_storage.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using slurrysim::support::ArgumentStorage;
using slurrysim::support::ChildOutput;
using slurrysim::support::ChildReport;

// A fresh run of the reference soil with enough output times that "vd.out"
// outgrows one write buffer (64 KiB).
std::unique_ptr<ArgumentStorage> fresh_run() {
    auto x = slurrysim::support::make_arguments(0.0);
    slurrysim::support::use_reference_soil(*x);
    x->H0 = 5.0;
    x->KFILL = 2;
    x->NS = 0;
    x->NO = 30;
    for (int i = 0; i < x->NO; ++i) x->OPT[i] = 5.0 * (i + 1);
    x->MAXDT = 5.0;
    return x;
}

enum class Entry { Run, Velmor };

int call(Entry entry, ArgumentStorage& x) {
    if (entry == Entry::Run) return slurrysim::support::run_velmor(x);
    slurrysim::support::call_VELMOR(x);
    return 0;
}

// What the parent saw of one child.
struct Outcome {
    bool exited = false;
    int exit_status = -1;
    int signal = 0;
    int return_code = -1;  // what velmor_run returned (Entry::Run)
    int end_reason = -1;
    std::string message;   // velmor_last_summary's message
    std::string console;   // everything on standard output
    std::vector<std::string> lines() const { return slurrysim::support::lines_of(console); }
};

// How the results are kept from being written.
struct Fault {
    long size_limit = 0;            // RLIMIT_FSIZE in bytes, 0: none
    const char* full_file = nullptr;  // this file is a symbolic link to /dev/full
};

// The console goes to a pipe the parent reads: a pipe is not subject to the
// file-size limit.
Outcome run_child(const fs::path& dir, Entry entry, Fault fault) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (fault.full_file) fs::create_symlink("/dev/full", dir / fault.full_file);

    slurrysim::support::ChildOptions options;
    options.dir = dir;
    options.out = ChildOutput::Pipe;
    const auto child = slurrysim::support::run_child(options, [&](ChildReport& report) {
        if (fault.size_limit > 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit lim{static_cast<rlim_t>(fault.size_limit), static_cast<rlim_t>(fault.size_limit)};
            if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 91;
        }
        const auto args = fresh_run();
        const int rc = call(entry, *args);
        velmor_summary sum{};
        velmor_last_summary(&sum);
        char line[700];
        const int n = std::snprintf(line, sizeof line, "%d %d %s", rc, sum.end_reason, sum.message);
        if (!report.send(line, static_cast<size_t>(n))) return 92;
        return 0;
    });
    EXPECT_TRUE(child.started) << child.error;
    Outcome o;
    o.console = child.out;
    o.exited = child.exited;
    o.exit_status = child.exit_status;
    o.signal = child.signal;
    if (!child.report.empty()) {
        int consumed = 0;
        std::sscanf(child.report.c_str(), "%d %d %n", &o.return_code, &o.end_reason, &consumed);
        o.message = child.report.substr(static_cast<size_t>(consumed));
    }
    return o;
}

std::string failure_message(const std::string& file) {
    return "RESULTS COULD NOT BE WRITTEN TO \"" + file + "\"";
}

class WriteFailure : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = new slurrysim::support::ScratchDir("slurrysim_write_failure_");
        base_ = scratch_->path();
        normal_ = new Outcome(run_child(base_ / "normal", Entry::Run, {}));
        vd_size_ = static_cast<long>(fs::file_size(base_ / "normal" / "vd.out"));
        input_size_ = static_cast<long>(fs::file_size(base_ / "normal" / "input"));
        ts_size_ = static_cast<long>(fs::file_size(base_ / "normal" / "ts.out"));
    }
    static void TearDownTestSuite() {
        delete normal_;
        normal_ = nullptr;
        delete scratch_;
        scratch_ = nullptr;
    }
    // The failed run wrote the same transcript as the normal one, plus the
    // line naming the file.
    static void expect_complete_console(const Outcome& o, const std::string& file) {
        EXPECT_EQ(o.console, normal_->console + " " + failure_message(file) + "\n");
    }

    static slurrysim::support::ScratchDir* scratch_;
    static fs::path base_;
    static Outcome* normal_;
    static long vd_size_, input_size_, ts_size_;
};

slurrysim::support::ScratchDir* WriteFailure::scratch_ = nullptr;
fs::path WriteFailure::base_;
Outcome* WriteFailure::normal_ = nullptr;
long WriteFailure::vd_size_ = 0;
long WriteFailure::input_size_ = 0;
long WriteFailure::ts_size_ = 0;

TEST_F(WriteFailure, TheUnfaultedRunEndsNormally) {
    ASSERT_TRUE(normal_->exited);
    EXPECT_EQ(normal_->return_code, 0);
    EXPECT_EQ(normal_->end_reason, VELMOR_END_LAST_OUTPUT);
    // The cases below rely on "vd.out" outgrowing one buffer, so that its
    // last write is not its first, and on "input" and "ts.out" fitting into
    // one, so that their only write is the flush at close.
    EXPECT_GT(vd_size_, 65536);
    EXPECT_LT(input_size_, 65536);
    EXPECT_LT(ts_size_, 65536);
}

struct FaultCase {
    const char* name;
    Fault fault;          // size_limit < 0: that many bytes below the normal "vd.out"
    const char* file;     // the file the message names
};

class WriteFailureCases : public WriteFailure, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(WriteFailureCases, IsReportedNamingTheFile) {
    if (GetParam().fault.full_file && !fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    Fault fault = GetParam().fault;
    if (fault.size_limit < 0) fault.size_limit = vd_size_ + fault.size_limit;
    const std::string file = GetParam().file;

    const Outcome o = run_child(base_ / GetParam().name, Entry::Run, fault);
    ASSERT_TRUE(o.exited) << "signal " << o.signal;
    EXPECT_EQ(o.return_code, 2);
    EXPECT_EQ(o.end_reason, VELMOR_END_WRITE_FAILED);
    EXPECT_EQ(o.message, failure_message(file));
    const std::vector<std::string> lines = o.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), " " + failure_message(file));
    expect_complete_console(o, file);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WriteFailureCases,
    ::testing::Values(
        // Every file is limited; "vd.out" is the first of them to be reported.
        FaultCase{"small_limit", Fault{4096, nullptr}, "vd.out"},
        // Only the last flush at close goes past the limit.
        FaultCase{"limit_at_close", Fault{-1, nullptr}, "vd.out"},
        FaultCase{"vd_on_full_device", Fault{0, "vd.out"}, "vd.out"},
        FaultCase{"input_on_full_device", Fault{0, "input"}, "input"},
        FaultCase{"ts_on_full_device", Fault{0, "ts.out"}, "ts.out"}),
    [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

TEST_F(WriteFailure, EndsTheProcessWithStatusOneThroughVelmor) {
    const Outcome o = run_child(base_ / "velmor", Entry::Velmor, Fault{4096, nullptr});
    ASSERT_TRUE(o.exited) << "signal " << o.signal;
    EXPECT_EQ(o.exit_status, 1);
    EXPECT_EQ(o.return_code, -1) << "VELMOR returned";
    const std::vector<std::string> lines = o.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), " " + failure_message("vd.out"));
    expect_complete_console(o, "vd.out");
}

}  // namespace
