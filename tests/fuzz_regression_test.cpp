// Inputs found by fuzzing velmor_run that once ran away or ended badly. Each
// runs in a forked child (its own working directory, the console thrown
// away) and must come back from velmor_run with 0 or 1, not end in a signal
// and not hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>

#include "slurrysim/velmor.h"
#include "support/argument_storage.h"
#include "support/scratch.h"

namespace {

using slurrysim::support::ArgumentStorage;
using slurrysim::support::ChildOutcome;
using slurrysim::support::ChildOutput;
using slurrysim::support::ChildReport;
using slurrysim::support::ScratchDir;

// A short staged-filling run of the reference soil: a rate stage, a pause,
// an instantaneous stage and a slower rate stage.
void short_filling(ArgumentStorage& a) {
    slurrysim::support::use_reference_soil(a);
    a.HSOLID = a.TDES = a.TSWE = 0;
    a.H0 = 1.0;
    a.KFILL = 1;
    a.NS = 4;
    const double tbf[] = {0.0, 60.0, 120.0, 120.0}, tef[] = {60.0, 120.0, 120.0, 300.0},
                 frh[] = {0.02, 0.0, 0.5, 0.01};
    std::copy(std::begin(tbf), std::end(tbf), a.TBF);
    std::copy(std::begin(tef), std::end(tef), a.TEF);
    std::copy(std::begin(frh), std::end(frh), a.FRH);
    a.NO = 3;
    const double opt[] = {30.0, 125.0, 200.0};
    std::copy(std::begin(opt), std::end(opt), a.OPT);
    a.MAXDT = 10.0;
}

// A run that has not returned after this long is stuck: the cases here take
// well under a second natively and a few seconds under the sanitizers.
constexpr double kWatchdogSeconds = 300;

// The child exits with velmor_run's return code and reports
// velmor_last_summary's message.
ChildOutcome run_child(const ScratchDir& dir, const std::function<void(ArgumentStorage&)>& edit) {
    slurrysim::support::ChildOptions options;
    options.dir = dir.path();
    options.out = ChildOutput::Discard;
    options.timeout_seconds = kWatchdogSeconds;
    return slurrysim::support::run_child(options, [&](ChildReport& report) {
        auto args = slurrysim::support::make_arguments();
        short_filling(*args);
        edit(*args);
        const int rc = slurrysim::support::run_velmor(*args);
        velmor_summary sum{};
        velmor_last_summary(&sum);
        if (!report.send(sum.message)) return 91;
        return rc;
    });
}

struct Case {
    const char* name;
    std::function<void(ArgumentStorage&)> edit;
    int return_code;      // -1: 0 or 1
    const char* message;  // the start of the fatal stop's message, or ""
};

class FuzzRegression : public ::testing::TestWithParam<Case> {};

TEST_P(FuzzRegression, ReturnsWithoutSignalOrHang) {
    const Case& c = GetParam();
    const ScratchDir dir(std::string("slurrysim_fuzz_regression_") + c.name + "_");
    const ChildOutcome o = run_child(dir, c.edit);
    ASSERT_TRUE(o.started) << o.error;
    ASSERT_FALSE(o.timed_out) << "no return within the watchdog time";
    ASSERT_EQ(o.signal, 0);
    if (c.return_code >= 0)
        EXPECT_EQ(o.exit_status, c.return_code) << o.report;
    else
        EXPECT_TRUE(o.exit_status == 0 || o.exit_status == 1) << o.exit_status;
    EXPECT_EQ(o.report.rfind(c.message, 0), 0u) << o.report;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, FuzzRegression,
    ::testing::Values(
        // A negative rate made the total nominal height negative, so the time
        // ran backwards and the run took ten million steps per interval.
        Case{"negative_rate", [](ArgumentStorage& a) { a.FRH[1] = -1.0; }, 1, "FRH(2) = "},
        Case{"stage_ends_before_it_begins", [](ArgumentStorage& a) { a.TEF[3] = 100.0; }, 1, "TEF(4) = "},
        Case{"negative_instantaneous_height", [](ArgumentStorage& a) { a.FRH[2] = -0.5; }, 1, "FRH(3) = "},
        // Nothing to consolidate: no initial height and stages that place nothing.
        Case{"nothing_placed",
             [](ArgumentStorage& a) {
                 a.H0 = 0.0;
                 for (double& x : a.FRH) x = 0.0;
             },
             -1, ""},
        // A total nominal height that overflows: every dimensionless time is 0.
        Case{"overflowing_height", [](ArgumentStorage& a) { a.FRH[0] = 1e300; }, -1, ""},
        // An initial height far beyond any real column.
        Case{"huge_initial_height", [](ArgumentStorage& a) { a.H0 = 1e300; }, -1, ""}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
