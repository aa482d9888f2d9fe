// Results that cannot be written end the call as an error naming the file,
// never as a normal end: a file that may not grow past a size limit, and a
// file that sits on a full device. Each run happens in a forked child with
// its own working directory; the console goes to a pipe the parent reads
// (a pipe is not subject to the file-size limit).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "slurrysim/velmor.h"

namespace {

namespace fs = std::filesystem;

// A fresh run of the reference soil with enough output times that "vd.out"
// outgrows one write buffer (64 KiB).
struct Args {
    double A1 = 7.72, B1 = -0.22, C = 1e-7, D = 4.65, Z1 = 0.022;
    int32_t KDES = 2;
    double A2 = 0, B2 = 0, a = 0, b = 0, c = 0, d = 0, ETA = 0, CV = 0;
    double GS = 2.82, GW = 9.81, H0 = 5.0;
    int32_t KFILL = 2, NS = 0;
    double TBF[50] = {}, TEF[50] = {}, FRH[50] = {};
    int32_t KTOP = 2;
    double LT = 0, HT = 0, VT = 0;
    int32_t KBOT = 1;
    double VB = 0, HB = 0, LX = 0, ME = 1.5, TSTART = 0;
    int32_t NO = 30;
    double OPT[50] = {};
    double MAXDT = 5.0;
    int32_t KINIT = 2, ND = 0;
    std::vector<double> VOID = std::vector<double>(VELMOR_NODE_CAPACITY, 0.0);
    std::vector<double> ELEV = std::vector<double>(VELMOR_NODE_CAPACITY, 0.0);
    std::vector<double> profile[3], calls[2], series[8];
    double HSOLID = 0, TDES = 0, TSWE = 0;

    Args() {
        for (int i = 0; i < NO; ++i) OPT[i] = 5.0 * (i + 1);
        for (auto& p : profile) p.assign(VELMOR_PROFILE_CAPACITY, 0.0);
        for (auto& p : calls) p.assign(VELMOR_CALL_CAPACITY, 0.0);
        for (auto& p : series) p.assign(VELMOR_SERIES_CAPACITY, 0.0);
    }
};

enum class Entry { Run, Velmor };

int call(Entry entry, Args& x) {
#define ARGS                                                                                   \
    &x.A1, &x.B1, &x.C, &x.D, &x.Z1, &x.KDES, &x.A2, &x.B2, &x.a, &x.b, &x.c, &x.d, &x.ETA,    \
        &x.CV, &x.GS, &x.GW, &x.H0, &x.KFILL, &x.NS, x.TBF, x.TEF, x.FRH, &x.KTOP, &x.LT,      \
        &x.HT, &x.VT, &x.KBOT, &x.VB, &x.HB, &x.LX, &x.ME, &x.TSTART, &x.NO, x.OPT, &x.MAXDT,  \
        &x.KINIT, &x.ND, x.VOID.data(), x.ELEV.data(), x.profile[0].data(),                    \
        x.profile[1].data(), x.profile[2].data(), x.calls[0].data(), x.calls[1].data(),        \
        x.series[0].data(), x.series[1].data(), x.series[2].data(), x.series[3].data(),        \
        x.series[4].data(), x.series[5].data(), x.series[6].data(), x.series[7].data(),        \
        &x.HSOLID, &x.TDES, &x.TSWE
    if (entry == Entry::Run) return velmor_run(ARGS);
    VELMOR(ARGS);
#undef ARGS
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
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        size_t start = 0;
        while (start < console.size()) {
            size_t end = console.find('\n', start);
            if (end == std::string::npos) end = console.size();
            out.push_back(console.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }
};

std::string read_all(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t k = ::read(fd, buf, sizeof buf);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        out.append(buf, static_cast<size_t>(k));
    }
    return out;
}

// How the results are kept from being written.
struct Fault {
    long size_limit = 0;            // RLIMIT_FSIZE in bytes, 0: none
    const char* full_file = nullptr;  // this file is a symbolic link to /dev/full
};

Outcome run_child(const fs::path& dir, Entry entry, Fault fault) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (fault.full_file) fs::create_symlink("/dev/full", dir / fault.full_file);

    int out_pipe[2], result_pipe[2];
    EXPECT_EQ(::pipe(out_pipe), 0);
    EXPECT_EQ(::pipe(result_pipe), 0);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out_pipe[1], 1);
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        ::close(result_pipe[0]);
        if (::chdir(dir.c_str()) != 0) std::_Exit(90);
        if (fault.size_limit > 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit lim{static_cast<rlim_t>(fault.size_limit),
                             static_cast<rlim_t>(fault.size_limit)};
            if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) std::_Exit(91);
        }
        Args args;
        const int rc = call(entry, args);
        velmor_summary sum{};
        velmor_last_summary(&sum);
        char line[700];
        const int n = std::snprintf(line, sizeof line, "%d %d %s", rc, sum.end_reason, sum.message);
        if (::write(result_pipe[1], line, static_cast<size_t>(n)) != n) std::_Exit(92);
        std::_Exit(0);
    }
    ::close(out_pipe[1]);
    ::close(result_pipe[1]);
    Outcome o;
    o.console = read_all(out_pipe[0]);
    const std::string result = read_all(result_pipe[0]);
    ::close(out_pipe[0]);
    ::close(result_pipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    o.exited = WIFEXITED(status);
    o.exit_status = o.exited ? WEXITSTATUS(status) : -1;
    o.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (!result.empty()) {
        int consumed = 0;
        std::sscanf(result.c_str(), "%d %d %n", &o.return_code, &o.end_reason, &consumed);
        o.message = result.substr(static_cast<size_t>(consumed));
    }
    return o;
}

std::string failure_message(const std::string& file) {
    return "RESULTS COULD NOT BE WRITTEN TO \"" + file + "\"";
}

class WriteFailure : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        base_ = fs::temp_directory_path() / ("slurrysim_write_failure_" + std::to_string(::getpid()));
        normal_ = new Outcome(run_child(base_ / "normal", Entry::Run, {}));
        vd_size_ = static_cast<long>(fs::file_size(base_ / "normal" / "vd.out"));
        input_size_ = static_cast<long>(fs::file_size(base_ / "normal" / "input"));
        ts_size_ = static_cast<long>(fs::file_size(base_ / "normal" / "ts.out"));
    }
    static void TearDownTestSuite() {
        delete normal_;
        normal_ = nullptr;
        fs::remove_all(base_);
    }
    // The failed run wrote the same transcript as the normal one, plus the
    // line naming the file.
    static void expect_complete_console(const Outcome& o, const std::string& file) {
        EXPECT_EQ(o.console, normal_->console + " " + failure_message(file) + "\n");
    }

    static fs::path base_;
    static Outcome* normal_;
    static long vd_size_, input_size_, ts_size_;
};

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
