// Inputs found by fuzzing velmor_run that once ran away or ended badly. Each
// runs in a forked child (its own working directory, the console thrown
// away) and must come back from velmor_run with 0 or 1, not end in a signal
// and not hang.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "slurrysim/velmor.h"

namespace {

namespace fs = std::filesystem;

// A short staged-filling run of the reference soil: a rate stage, a pause,
// an instantaneous stage and a slower rate stage.
struct Args {
    double A1 = 7.72, B1 = -0.22, C = 1e-7, D = 4.65, Z1 = 0.022;
    int32_t KDES = 2;
    double A2 = 0, B2 = 0, a = 0, b = 0, c = 0, d = 0, ETA = 0, CV = 0;
    double GS = 2.82, GW = 9.81, H0 = 1.0;
    int32_t KFILL = 1, NS = 4;
    double TBF[50] = {0.0, 60.0, 120.0, 120.0};
    double TEF[50] = {60.0, 120.0, 120.0, 300.0};
    double FRH[50] = {0.02, 0.0, 0.5, 0.01};
    int32_t KTOP = 2;
    double LT = 0, HT = 0, VT = 0;
    int32_t KBOT = 1;
    double VB = 0, HB = 0, LX = 0, ME = 1.5, TSTART = 0;
    int32_t NO = 3;
    double OPT[50] = {30.0, 125.0, 200.0};
    double MAXDT = 10.0;
    int32_t KINIT = 2, ND = 0;
    std::vector<double> VOID = std::vector<double>(VELMOR_NODE_CAPACITY, 0.0);
    std::vector<double> ELEV = std::vector<double>(VELMOR_NODE_CAPACITY, 0.0);
    std::vector<double> profile[3], calls[2], series[8];
    double HSOLID = 0, TDES = 0, TSWE = 0;

    Args() {
        for (auto& p : profile) p.assign(VELMOR_PROFILE_CAPACITY, -7777.0);
        for (auto& p : calls) p.assign(VELMOR_CALL_CAPACITY, -7777.0);
        for (auto& p : series) p.assign(VELMOR_SERIES_CAPACITY, -7777.0);
    }

    int run() {
        return velmor_run(&A1, &B1, &C, &D, &Z1, &KDES, &A2, &B2, &a, &b, &c, &d, &ETA, &CV, &GS,
                          &GW, &H0, &KFILL, &NS, TBF, TEF, FRH, &KTOP, &LT, &HT, &VT, &KBOT, &VB,
                          &HB, &LX, &ME, &TSTART, &NO, OPT, &MAXDT, &KINIT, &ND, VOID.data(),
                          ELEV.data(), profile[0].data(), profile[1].data(), profile[2].data(),
                          calls[0].data(), calls[1].data(), series[0].data(), series[1].data(),
                          series[2].data(), series[3].data(), series[4].data(), series[5].data(),
                          series[6].data(), series[7].data(), &HSOLID, &TDES, &TSWE);
    }
};

struct Outcome {
    bool finished = false;  // false: killed by the watchdog
    int signal = 0;
    int exit_status = -1;   // the child exits with velmor_run's return code
    std::string message;    // velmor_last_summary's message
};

// A run that has not returned after this long is stuck: the cases here take
// well under a second natively and a few seconds under the sanitizers.
constexpr auto kWatchdog = std::chrono::seconds(300);

Outcome run_child(const fs::path& dir, const std::function<void(Args&)>& edit) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    int msg_pipe[2];
    EXPECT_EQ(::pipe(msg_pipe), 0);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(msg_pipe[0]);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        if (::chdir(dir.c_str()) != 0) std::_Exit(90);
        Args args;
        edit(args);
        const int rc = args.run();
        velmor_summary sum{};
        velmor_last_summary(&sum);
        const size_t n = std::strlen(sum.message);
        if (::write(msg_pipe[1], sum.message, n) != static_cast<ssize_t>(n)) std::_Exit(91);
        std::_Exit(rc);
    }
    ::close(msg_pipe[1]);
    Outcome o;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    for (;;) {
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ::close(msg_pipe[0]);
            return o;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    char buf[600];
    const ssize_t k = ::read(msg_pipe[0], buf, sizeof buf);
    if (k > 0) o.message.assign(buf, static_cast<size_t>(k));
    ::close(msg_pipe[0]);
    o.finished = true;
    o.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    o.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

struct Case {
    const char* name;
    std::function<void(Args&)> edit;
    int return_code;      // -1: 0 or 1
    const char* message;  // the start of the fatal stop's message, or ""
};

class FuzzRegression : public ::testing::TestWithParam<Case> {};

TEST_P(FuzzRegression, ReturnsWithoutSignalOrHang) {
    const Case& c = GetParam();
    const fs::path dir =
        fs::temp_directory_path() / ("slurrysim_fuzz_regression_" + std::to_string(::getpid())) /
        c.name;
    const Outcome o = run_child(dir, c.edit);
    fs::remove_all(dir.parent_path());
    ASSERT_TRUE(o.finished) << "no return within the watchdog time";
    ASSERT_EQ(o.signal, 0);
    if (c.return_code >= 0)
        EXPECT_EQ(o.exit_status, c.return_code) << o.message;
    else
        EXPECT_TRUE(o.exit_status == 0 || o.exit_status == 1) << o.exit_status;
    EXPECT_EQ(o.message.rfind(c.message, 0), 0u) << o.message;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, FuzzRegression,
    ::testing::Values(
        // A negative rate made the total nominal height negative, so the time
        // ran backwards and the run took ten million steps per interval.
        Case{"negative_rate", [](Args& a) { a.FRH[1] = -1.0; }, 1, "FRH(2) = "},
        Case{"stage_ends_before_it_begins", [](Args& a) { a.TEF[3] = 100.0; }, 1, "TEF(4) = "},
        Case{"negative_instantaneous_height", [](Args& a) { a.FRH[2] = -0.5; }, 1, "FRH(3) = "},
        // Nothing to consolidate: no initial height and stages that place nothing.
        Case{"nothing_placed",
             [](Args& a) {
                 a.H0 = 0.0;
                 for (double& x : a.FRH) x = 0.0;
             },
             -1, ""},
        // A total nominal height that overflows: every dimensionless time is 0.
        Case{"overflowing_height", [](Args& a) { a.FRH[0] = 1e300; }, -1, ""},
        // An initial height far beyond any real column.
        Case{"huge_initial_height", [](Args& a) { a.H0 = 1e300; }, -1, ""}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
