// Staged filling: step control inside a stage, stage changes and the deposit
// of fresh material on top of a grid that keeps its node count.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "grid/grid.h"
#include "output/console.h"
#include "support/close.h"

namespace s = slurrysim;
using s::support::close;

namespace {

// The regridding rebuilds heights from sums over 500 elements.
constexpr double kRound = 1e-11;

// Numbers of each console line written while `body` runs.
template <class F>
std::vector<std::vector<double>> console_numbers(F&& body) {
    s::console::flush();
    ::testing::internal::CaptureStdout();
    body();
    s::console::flush();
    std::istringstream in(::testing::internal::GetCapturedStdout());
    std::vector<std::vector<double>> lines;
    for (std::string l; std::getline(in, l);) {
        std::istringstream words(l);
        std::vector<double> nums;
        for (std::string w; words >> w;) nums.push_back(std::stod(w));
        lines.push_back(nums);
    }
    return lines;
}

// A 501-node column at relative void ratio 0.6 with a nominal height of 1,
// and the stage table of a run (slots beyond the stages hold -1).
struct Filling {
    static constexpr int32_t N = 501;
    double E0 = 5.0, K0 = 0.5, HTOT = 2.0, ZBOT = 0.0, DTMAX = 10.0;
    std::vector<double> void_ = std::vector<double>(20000, 0.0);
    std::vector<double> elev = std::vector<double>(20000, 0.0);
    std::vector<double> dxi = std::vector<double>(20000, 0.0);
    double tbn[50], ten[50], frh[50];
    int32_t STGFLG = 1, ISTG = 1;
    double TN = 0.0, DT = 0.0, DTOLD = 0.0;

    Filling() {
        const double e = 0.6, nominal = 1.0 / (N - 1);
        for (int32_t i = 1; i <= N; ++i) {
            void_[i - 1] = e;
            elev[i - 1] = ZBOT + (i - 1) * nominal * (1 + e * E0) / (1 + E0);
        }
        for (int32_t i = 1; i < N; ++i) dxi[i - 1] = nominal / HTOT;
        for (int k = 0; k < 50; ++k) tbn[k] = ten[k] = frh[k] = -1.0;
        s::set_stage_count(50);
    }
    // Stage k (1-based), times scaled.
    void stage(int k, double tb, double te, double rate) {
        tbn[k - 1] = tb;
        ten[k - 1] = te;
        frh[k - 1] = rate;
    }
    // A step of length dt ending at tn.
    void at(double tn, double dt) {
        TN = tn;
        DT = dt;
    }
    s::Vec V(std::vector<double>& a) { return s::vec(a.data()); }
    // EP given: the deposit of a column that remembers its history.
    std::vector<std::vector<double>> run(double* EP = nullptr) {
        return console_numbers([&] {
            s::step(N, STGFLG, s::vec(tbn, 50), s::vec(ten, 50), V(elev), DT, V(void_),
                    s::vec(frh, 50), E0, K0, TN, ZBOT, V(dxi), ISTG, HTOT, DTOLD, DTMAX,
                    EP ? s::vec(EP) : s::Vec{});
        });
    }
    double top() const { return elev[N - 1]; }
    double nominal_sum(int32_t from, int32_t to) const {  // elements from .. to
        double sum = 0.0;
        for (int32_t i = from; i <= to; ++i) sum += dxi[i - 1] * HTOT;
        return sum;
    }
    // First node of the fresh material above the old top (void ratio exactly E0).
    int32_t first_fresh() const {
        int32_t k = N;
        while (k > 1 && void_[k - 2] == 1.0) --k;
        return k;
    }
    double user_time(double t) const { return t * HTOT / K0; }
    // The top after a deposit HADD on a column whose top was `top`: the fresh
    // material at void ratio E0 is as high as its nominal height, except the
    // first fresh element, whose lower node keeps the old top's void ratio.
    double raised_top(double top, double HADD) const {
        const int32_t nnew = N - (first_fresh() - 1);
        const double shortfall = (1 - 0.6) * E0 / 2 / (1 + E0);
        return top + HADD - HADD / nnew * shortfall;
    }
};

void expect_line(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(close(got[i], want[i], 1e-14)) << i;
}

// ---------------------------------------------------------------- regridding

struct SplitCase {
    const char* name;
    double deposit;     // in old top elevations
    int32_t kept;       // NKEEP: the old column's top node
};

class DepositSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(DepositSplit, OldColumnResampledBelowFreshElements) {
    // An instantaneous stage followed by a pause places its height at once.
    Filling fl;
    const double HADD = GetParam().deposit * fl.top();
    fl.stage(1, 1.0, 1.0, HADD);
    fl.stage(2, 1.0, 50.0, 0.0);
    fl.at(1.5, 0.5);
    const double top = fl.top(), old_nominal = fl.nominal_sum(1, Filling::N - 1);
    fl.run();

    const int32_t kept = GetParam().kept, nnew = Filling::N - kept;
    EXPECT_EQ(fl.first_fresh(), kept + 1);
    EXPECT_EQ(fl.ISTG, 2);
    // The old top keeps its void ratio as node NKEEP, the old solids stay
    // below it, the deposit fills equal elements above it.
    EXPECT_TRUE(close(fl.void_[kept - 1], 0.6, kRound));
    EXPECT_TRUE(close(fl.void_[kept / 2], 0.6, kRound));
    EXPECT_TRUE(close(fl.nominal_sum(1, kept - 1), old_nominal, kRound));
    for (int32_t k = kept; k < Filling::N; ++k) {
        ASSERT_TRUE(close(fl.dxi[k - 1] * fl.HTOT, HADD / nnew, kRound)) << k;
    }
    EXPECT_TRUE(close(fl.top(), fl.raised_top(top, HADD), kRound));
    EXPECT_EQ(fl.elev[0], fl.ZBOT);
    for (int32_t k = 2; k <= Filling::N; ++k) ASSERT_GT(fl.elev[k - 1], fl.elev[k - 2]) << k;
}

INSTANTIATE_TEST_SUITE_P(
    Deposits, DepositSplit,
    ::testing::Values(SplitCase{"equal_to_the_height", 1.0, 251},
                      SplitCase{"thin_one_fresh_element", 0.001, 500},
                      SplitCase{"thick_keeps_fifty", 100.0, 50}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- step control

struct LimitCase {
    const char* name;
    double length;  // of the rate stage
    double dtmax;
    double limit;   // expected longest step
};

class RateStageSteps : public ::testing::TestWithParam<LimitCase> {};

TEST_P(RateStageSteps, StepCutToTheStageLimitAndDepositAdded) {
    const LimitCase& lc = GetParam();
    Filling fl;
    fl.DTMAX = lc.dtmax;
    const double rate = 0.01;
    fl.stage(1, 0.0, lc.length, rate);
    fl.stage(2, lc.length, 10 * lc.length, 0.0);
    fl.DTOLD = 0.25 * lc.limit;
    fl.at(1.0 + 3 * lc.limit, 3 * lc.limit);
    const double top = fl.top();
    const auto lines = fl.run();

    EXPECT_EQ(fl.DT, lc.limit);
    EXPECT_EQ(fl.TN, (1.0 + 3 * lc.limit - 3 * lc.limit) + lc.limit);
    EXPECT_EQ(fl.ISTG, 1);
    EXPECT_EQ(fl.STGFLG, 1);
    ASSERT_EQ(lines.size(), 1u);
    expect_line(lines[0], {fl.user_time(1.0 + 3 * lc.limit), 1, rate});
    // The step places the rate over its own length, whatever the last step.
    const double HADD = rate * fl.DT * fl.HTOT / fl.K0;
    EXPECT_TRUE(close(fl.top(), fl.raised_top(top, HADD), kRound));
}

INSTANTIATE_TEST_SUITE_P(Stages, RateStageSteps,
                         ::testing::Values(LimitCase{"twentieth_of_the_stage", 40.0, 10.0, 2.0},
                                           LimitCase{"largest_step", 400.0, 3.0, 3.0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct EndCase {
    const char* name;
    double rate;  // of stage 1; 0 is a pause
};

class StageEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(StageEnd, StepAcrossTheEndLandsOnIt) {
    Filling fl;
    const double rate = GetParam().rate, end = 10.0;
    fl.stage(1, 0.0, end, rate);
    fl.stage(2, end, 50.0, 0.02);
    fl.DTOLD = 0.3;
    fl.at(9.8 + 0.4, 0.4);
    const double top = fl.top();
    const std::vector<double> grid = fl.elev;
    const auto lines = fl.run();

    EXPECT_EQ(fl.TN, end);
    EXPECT_EQ(fl.DT, end - ((9.8 + 0.4) - 0.4));
    EXPECT_EQ(fl.ISTG, 2);
    EXPECT_EQ(fl.STGFLG, 0);
    ASSERT_EQ(lines.size(), 2u);
    expect_line(lines[0], {fl.user_time(9.8 + 0.4), 1, rate});
    expect_line(lines[1], {fl.user_time(end), 2, 0.02});
    if (rate > 0) {
        // The rate over the shortened step, in two halves.
        EXPECT_EQ(fl.DTOLD, fl.DT);
        EXPECT_TRUE(close(fl.top(), fl.raised_top(top, rate * fl.DT * fl.HTOT / fl.K0), kRound));
    } else {
        EXPECT_EQ(fl.DTOLD, 0.3);
        EXPECT_EQ(fl.elev, grid);
    }
}

INSTANTIATE_TEST_SUITE_P(Stages, StageEnd,
                         ::testing::Values(EndCase{"rate_stage", 0.05}, EndCase{"pause", 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct InstantCase {
    const char* name;
    double second_end;  // of stage 2: equal to its beginning makes it instantaneous too
    double second;      // FRH of stage 2
};

class InstantaneousThenNext : public ::testing::TestWithParam<InstantCase> {};

TEST_P(InstantaneousThenNext, DepositsAddUp) {
    const InstantCase& ic = GetParam();
    Filling fl;
    fl.stage(1, 5.0, 5.0, 0.4);
    fl.stage(2, 5.0, ic.second_end, ic.second);
    fl.stage(3, ic.second_end, 500.0, 0.0);
    fl.DTOLD = 2.5;
    fl.STGFLG = 0;
    fl.at(5.0 + 3.75, 3.75);
    const double top = fl.top();
    const auto lines = fl.run();

    const bool rate_stage = ic.second_end > 5.0;
    double HADD = 0.4;
    if (rate_stage) {
        HADD += ic.second * 3.75 * fl.HTOT / fl.K0;
        EXPECT_EQ(fl.ISTG, 2);
        EXPECT_EQ(fl.STGFLG, 1);
        ASSERT_EQ(lines.size(), 2u);
    } else {
        HADD += ic.second;
        EXPECT_EQ(fl.ISTG, 3);
        ASSERT_EQ(lines.size(), 3u);
        expect_line(lines[2], {3, 0.0});
    }
    expect_line(lines[0], {fl.user_time(8.75), 1, 0.4});
    expect_line(lines[1], {2, ic.second});
    EXPECT_EQ(fl.TN, 8.75);
    EXPECT_EQ(fl.DT, 3.75);
    EXPECT_TRUE(close(fl.top(), fl.raised_top(top, HADD), kRound));
}

INSTANTIATE_TEST_SUITE_P(Stages, InstantaneousThenNext,
                         ::testing::Values(InstantCase{"then_rate_stage", 105.0, 0.004},
                                           InstantCase{"then_instantaneous", 5.0, 0.3}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LastCase {
    const char* name;
    bool instantaneous;  // last stage instantaneous, else a pause that ends
};

class AfterTheLastStage : public ::testing::TestWithParam<LastCase> {};

TEST_P(AfterTheLastStage, FurtherCallsChangeNothing) {
    Filling fl;
    fl.stage(1, 0.0, 20.0, 0.0);
    if (GetParam().instantaneous) {
        fl.stage(2, 20.0, 20.0, 0.3);
        fl.STGFLG = 0;
    } else {
        fl.stage(2, 20.0, 40.0, 0.0);
    }
    fl.stage(3, 40.0, 60.0, 7.0);  // beyond the stages of the run: never read
    s::set_stage_count(2);
    fl.ISTG = 2;
    fl.at(41.0, 2.0);
    const double top = fl.top();
    const auto closing = fl.run();

    EXPECT_EQ(fl.ISTG, 3);
    ASSERT_FALSE(closing.empty());
    if (GetParam().instantaneous) {
        expect_line(closing.back(), {3, -1.0});
        EXPECT_TRUE(close(fl.top(), fl.raised_top(top, 0.3), kRound));
        EXPECT_EQ(fl.TN, 41.0);
    } else {
        expect_line(closing.back(), {fl.user_time(40.0), 3, -1.0});
        EXPECT_EQ(fl.TN, 40.0);
    }

    const std::vector<double> elev = fl.elev, void_ = fl.void_, dxi = fl.dxi;
    for (double tn : {50.0, 70.0}) {
        fl.at(tn, 3.0);
        EXPECT_TRUE(fl.run().empty());
        EXPECT_EQ(fl.TN, tn);
        EXPECT_EQ(fl.DT, 3.0);
        EXPECT_EQ(fl.ISTG, 3);
        EXPECT_EQ(fl.elev, elev);
        EXPECT_EQ(fl.void_, void_);
        EXPECT_EQ(fl.dxi, dxi);
    }
}

INSTANTIATE_TEST_SUITE_P(Stages, AfterTheLastStage,
                         ::testing::Values(LastCase{"pause", false},
                                           LastCase{"instantaneous", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ThinDeposit, BelowOneBillionthOfTheTopLeavesTheGrid) {
    Filling fl;
    fl.DTMAX = 1.0;
    // 0.5 * (DT + DTOLD) * FRH * HTOT / K0 = 0.5e-9 of the top elevation.
    const double rate = 0.5e-9 * fl.top() * fl.K0 / fl.HTOT;
    fl.stage(1, 0.0, 100.0, rate);
    fl.DTOLD = 1.0;
    fl.at(7.0, 4.0);
    const std::vector<double> elev = fl.elev, void_ = fl.void_, dxi = fl.dxi;
    fl.run();
    EXPECT_EQ(fl.DT, 1.0);  // the step is still cut
    EXPECT_EQ(fl.TN, 4.0);
    EXPECT_EQ(fl.elev, elev);
    EXPECT_EQ(fl.void_, void_);
    EXPECT_EQ(fl.dxi, dxi);
}

// A column that remembers: a dense band (relative void ratio 0.3, its virgin
// point lower still) in a column at 0.6, with a gentle slope above it. The
// deposit takes its elements by joining old ones; every old node it keeps
// keeps its void ratio exactly, the band's nodes all stay, the old solids
// and the deposit's nominal height are where they were, and the fresh
// elements are as the resampling lays them.
TEST(DepositKeepingNodes, JoinsWhereSmoothAndLeavesTheBand) {
    Filling fl;
    constexpr int32_t N = Filling::N;
    std::vector<double> ep(20000, 0.0);
    for (int32_t i = 1; i <= N; ++i) {
        const bool band = i >= 200 && i <= 220;
        fl.void_[i - 1] = band ? 0.3 : 0.6 + (i > 220 ? 1e-4 * (i - 220) : 0.0);
        ep[i - 1] = fl.E0 * fl.void_[i - 1] * (band ? 0.9 : 1.0);
    }
    fl.elev[0] = fl.ZBOT;
    for (int32_t i = 2; i <= N; ++i)
        fl.elev[i - 1] = fl.elev[i - 2] + (1 + fl.E0 * 0.5 * (fl.void_[i - 1] + fl.void_[i - 2])) /
                                              (1 + fl.E0) * fl.dxi[i - 2] * fl.HTOT;
    const std::vector<double> old_void = fl.void_;
    const double HADD = 0.1 * fl.top(), old_nominal = fl.nominal_sum(1, N - 1);
    fl.stage(1, 1.0, 1.0, HADD);
    fl.stage(2, 1.0, 50.0, 0.0);
    fl.at(1.5, 0.5);
    fl.run(ep.data());

    const int32_t kept = 456;  // as the resampling keeps: 45 fresh elements
    EXPECT_EQ(fl.first_fresh(), kept + 1);
    // The kept nodes are old nodes in their order, their void ratios exact.
    int32_t j = 0, band = 0;
    for (int32_t k = 1; k <= kept; ++k) {
        while (j < N && old_void[j] != fl.void_[k - 1]) ++j;
        ASSERT_LT(j, N) << "node " << k << " is no old node";
        if (j + 1 >= 200 && j + 1 <= 220) ++band;
        ++j;
    }
    EXPECT_EQ(band, 21);
    EXPECT_TRUE(close(fl.nominal_sum(1, kept - 1), old_nominal, kRound));
    for (int32_t k = kept; k < N; ++k) ASSERT_TRUE(close(fl.dxi[k - 1] * fl.HTOT, HADD / (N - kept), kRound));
    EXPECT_EQ(fl.elev[0], fl.ZBOT);
}

}  // namespace
