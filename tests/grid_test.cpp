// The node grid: boundary refinement, return to the standard grid and the
// grid of a continued run.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "base/fatal_stop.h"
#include "grid/grid.h"
#include "output/console.h"
#include "soil/soil.h"
#include "support/close.h"

namespace s = slurrysim;
using s::support::close;

namespace {

// Results are rebuilt from sums of a few hundred terms: rounding stays far
// below this.
constexpr double kRound = 1e-12;
// Linear interpolation over a fine but finite profile.
constexpr double kInterp = 1e-6;

// Console lines written while `body` runs, and whether it stopped the run.
struct Captured {
    std::vector<std::string> lines;
    bool stopped = false;
};

template <class F>
Captured console_of(F&& body) {
    Captured out;
    s::console::flush();
    ::testing::internal::CaptureStdout();
    try {
        body();
    } catch (const s::FatalStop&) {
        out.stopped = true;
    }
    s::console::flush();
    std::istringstream in(::testing::internal::GetCapturedStdout());
    for (std::string l; std::getline(in, l);) out.lines.push_back(l);
    return out;
}

// A free-format line "<text> <integer>": the text must match exactly.
void expect_count_line(const std::string& line, const std::string& text, long long value) {
    ASSERT_GE(line.size(), text.size() + 2) << line;
    EXPECT_EQ(line.substr(0, 1 + text.size()), " " + text) << line;
    EXPECT_EQ(std::stoll(line.substr(1 + text.size())), value) << line;
}

// The soil of the reference runs.
struct Soil {
    double A1 = 7.72, B1 = -0.22, Z1 = 0.022, C = 1e-7, D = 4.65, GS = 2.82, GW = 9.81;
    double E0 = A1 * std::pow(Z1, B1);
    double K0 = C * std::pow(E0, D);
};

// A column of n nodes, node arrays of full capacity.
struct Column {
    std::vector<double> void_, elev, dxi, sigh;
    int32_t n;
    double HTOT;
    Column(int32_t nodes, double htot) : void_(20000, 0.0), elev(20000, 0.0), dxi(20000, 0.0),
                                         sigh(20000, 0.0), n(nodes), HTOT(htot) {}
    s::Vec VOID() const { return s::vec(const_cast<double*>(void_.data())); }
    s::Vec ELEV() const { return s::vec(const_cast<double*>(elev.data())); }
    s::Vec DXI() const { return s::vec(const_cast<double*>(dxi.data())); }
    s::Vec SIGH() const { return s::vec(const_cast<double*>(sigh.data())); }
    // Elevations and nominal heights consistent with the void ratios, every
    // element of physical height h.
    void evenly(double h, double E0) {
        for (int32_t i = 1; i <= n; ++i) ELEV()(i) = (i - 1) * h;
        for (int32_t i = 1; i < n; ++i) {
            const double em = 0.5 * (VOID()(i) + VOID()(i + 1)) * E0;
            DXI()(i) = h * (1 + E0) / (1 + em) / HTOT;
        }
    }
};

// ---------------------------------------------------------------- boundmod

struct BoundCall {
    Soil soil;
    int32_t KTOP = 2, KBOT = 2;
    double ME = 0.0, VT = 0.0, VB = 0.0, LT = 3.0, LX = 0.5;
    int32_t NADD[4] = {-9, -9, -9, -9};
    void run(Column& c) {
        s::boundmod(NADD[0], NADD[1], NADD[2], NADD[3], KTOP, KBOT, c.n, c.HTOT, ME, soil.E0,
                    soil.GS, soil.D, soil.K0, soil.A1, soil.B1, VT, VB, c.ELEV(), soil.GW, LT, LX,
                    c.VOID(), c.DXI(), c.SIGH());
    }
    // The element length over which the imposed flux changes the relative
    // void ratio by a tenth of its margin above the minimum.
    double bottom_limit(Column& c) const {
        const double S1 = s::ev(c.VOID()(2), soil.E0, soil.A1, soil.B1);
        const double grad = s::m(VB, c.VOID()(2), soil.GS, soil.D, soil.E0, soil.K0, S1, soil.GW,
                                 c.HTOT);
        return (c.VOID()(2) - ME / soil.E0) / 10.0 / grad;
    }
    double top_limit(Column& c) const {
        const double S1 = s::ev(c.VOID()(c.n), soil.E0, soil.A1, soil.B1);
        const double grad = s::m(VT, c.VOID()(c.n), soil.GS, soil.D, soil.E0, soil.K0, S1,
                                 soil.GW, c.HTOT);
        return -((c.VOID()(c.n) - ME / soil.E0) / 10.0 / grad);
    }
    // An upward velocity at the top strong enough to steepen the profile there.
    double evaporation() const { return 10.0 * (soil.GS - 1) * soil.K0 / (1 + soil.E0); }
};

// A graded column: void ratio falling linearly towards the bottom.
Column graded_column(int32_t n, const Soil& soil) {
    Column c(n, 1.0);
    for (int32_t i = 1; i <= n; ++i) c.VOID()(i) = 0.5 + 0.5 * (i - 1) / (n - 1);
    c.evenly(1.0 / (n - 1), soil.E0);
    return c;
}

struct SplitCase {
    const char* name;
    bool top;
};

class BoundarySplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(BoundarySplit, ElementTwoAndAHalfLimitsLongBecomesThreeEqualOnes) {
    const bool top = GetParam().top;
    BoundCall call;
    Column c = graded_column(101, call.soil);
    if (top) {
        call.KTOP = 1;
        call.VT = call.evaporation();
        c.DXI()(c.n - 1) = 2.5 * call.top_limit(c);
    } else {
        call.KBOT = 1;
        c.DXI()(1) = 2.5 * call.bottom_limit(c);
    }
    const Column old = c;
    const int32_t N = c.n;
    // Old nodes lo, lo + 1 bound the split element; old node k lands on k + shift(k).
    const int32_t lo = top ? N - 1 : 1;
    auto moved = [&](int32_t k) { return top ? (k == N ? N + 2 : k) : (k == 1 ? 1 : k + 2); };

    const auto lines = console_of([&] { call.run(c); }).lines;

    EXPECT_EQ(c.n, N + 2);
    EXPECT_EQ(call.NADD[0], top ? 1 : 0);
    EXPECT_EQ(call.NADD[1], top ? 0 : 1);
    EXPECT_EQ(call.NADD[2], top ? 0 : 2);
    EXPECT_EQ(call.NADD[3], top ? 2 : 0);

    // Old nodes keep their elevation and void ratio exactly.
    for (int32_t k = 1; k <= N; ++k) {
        ASSERT_EQ(c.elev[moved(k) - 1], old.elev[k - 1]) << "old node " << k;
        ASSERT_EQ(c.void_[moved(k) - 1], old.void_[k - 1]) << "old node " << k;
    }
    // Three equal parts in elevation, inserted void ratios on the straight
    // line, each part holding the solids of its height at its mean void ratio.
    const double z0 = old.elev[lo - 1], dz = (old.elev[lo] - z0) / 3;
    const double v0 = old.void_[lo - 1], dv = (old.void_[lo] - v0) / 3;
    for (int32_t p = 0; p < 3; ++p) {
        const int32_t k = lo + p;  // new node at the bottom of part p
        EXPECT_TRUE(close(c.ELEV()(k + 1) - c.ELEV()(k), dz, kRound)) << "part " << p;
        EXPECT_TRUE(close(c.VOID()(k), v0 + p * dv, kRound)) << "part " << p;
        const double em = 0.5 * (c.VOID()(k) + c.VOID()(k + 1)) * call.soil.E0;
        EXPECT_TRUE(close(c.DXI()(k) * c.HTOT * (1 + em) / (1 + call.soil.E0), dz, kRound))
            << "part " << p;
    }
    // Elements away from the split keep their nominal heights.
    const int32_t far = top ? 1 : N - 1;
    EXPECT_EQ(c.dxi[moved(far) - 1], old.dxi[far - 1]);

    ASSERT_EQ(lines.size(), 3u);
    expect_count_line(lines[0], "ADDITIONAL NODES ADDED AT TOP    =", top ? 2 : 0);
    expect_count_line(lines[1], "ADDITIONAL NODES ADDED AT BOTTOM =", top ? 0 : 2);
    expect_count_line(lines[2], "TOTAL NUMBER OF NODES\t    =", N + 2);
}

INSTANTIATE_TEST_SUITE_P(Sides, BoundarySplit,
                         ::testing::Values(SplitCase{"bottom", false}, SplitCase{"top", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LimitCase {
    const char* name;
    bool top;
    bool zero_margin;  // ME equal to the boundary void ratio: a limit of exactly 0
};

class NonPositiveLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(NonPositiveLimit, AddsNoNodeButSetsTheSwitchAndRecomputesTheElement) {
    const LimitCase& lc = GetParam();
    BoundCall call;
    Column c = graded_column(51, call.soil);
    const int32_t N = c.n;
    const int32_t boundary = lc.top ? N : 2;
    if (lc.zero_margin) {
        call.ME = c.VOID()(boundary) * call.soil.E0;
        c.VOID()(boundary) = call.ME / call.soil.E0;
    }
    if (lc.top) {
        call.KTOP = 1;  // a velocity into the top flattens the profile: limit below 0
        call.VT = lc.zero_margin ? call.evaporation() : -call.evaporation();
        ASSERT_TRUE(lc.zero_margin ? call.top_limit(c) == 0.0 : call.top_limit(c) < 0.0);
    } else {
        call.KBOT = 1;
        call.VB = lc.zero_margin ? 0.0 : 10.0 * call.evaporation();
        ASSERT_TRUE(lc.zero_margin ? call.bottom_limit(c) == 0.0 : call.bottom_limit(c) < 0.0);
    }
    const int32_t e = lc.top ? N - 1 : 1;  // the boundary element
    c.DXI()(e) = 123.0;                   // recomputed from its height
    const Column old = c;

    const auto lines = console_of([&] { call.run(c); }).lines;

    EXPECT_EQ(c.n, N);
    EXPECT_EQ(call.NADD[0], lc.top ? 1 : 0);
    EXPECT_EQ(call.NADD[1], lc.top ? 0 : 1);
    EXPECT_EQ(call.NADD[2], 0);
    EXPECT_EQ(call.NADD[3], 0);
    const double em = 0.5 * (c.VOID()(e) + c.VOID()(e + 1)) * call.soil.E0;
    EXPECT_TRUE(close(c.DXI()(e) * c.HTOT * (1 + em) / (1 + call.soil.E0),
                         old.ELEV()(e + 1) - old.ELEV()(e), kRound));
    for (int32_t k = 1; k <= N; ++k) {
        ASSERT_EQ(c.elev[k - 1], old.elev[k - 1]) << k;
        ASSERT_EQ(c.void_[k - 1], old.void_[k - 1]) << k;
    }
    ASSERT_EQ(lines.size(), 3u);
    expect_count_line(lines[2], "TOTAL NUMBER OF NODES\t    =", N);
}

INSTANTIATE_TEST_SUITE_P(Limits, NonPositiveLimit,
                         ::testing::Values(LimitCase{"bottom_negative", false, false},
                                           LimitCase{"bottom_zero", false, true},
                                           LimitCase{"top_negative", true, false},
                                           LimitCase{"top_zero", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CapacityCase {
    const char* name;
    int32_t nodes;
    double lengths;  // boundary element length in limits (0: no flux boundary)
    bool stops;
    int32_t final_nodes;
};

class Capacity : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(Capacity, StopsOnlyBeyondTwentyThousandNodes) {
    const CapacityCase& cc = GetParam();
    BoundCall call;
    Column c(cc.nodes, 1.0);
    const int32_t filled = cc.nodes < 20000 ? cc.nodes : 20000;
    for (int32_t i = 1; i <= filled; ++i) c.VOID()(i) = 1.0;
    c.n = filled;
    c.evenly(1.0 / (filled - 1), call.soil.E0);
    c.n = cc.nodes;
    if (cc.lengths > 0) {
        call.KBOT = 1;
        c.DXI()(1) = cc.lengths * call.bottom_limit(c);
    }
    const double top = c.elev[filled - 1];

    const Captured out = console_of([&] { call.run(c); });
    EXPECT_EQ(out.stopped, cc.stops);
    if (cc.stops) {
        EXPECT_GT(c.n, 20000);
        ASSERT_EQ(out.lines.size(), 2u);
        EXPECT_EQ(out.lines[0], " INAPPROPRIATE COMBINATION OF BOUNDARY CONDITIONS" +
                                    std::string(13, ' ') + "AND MATERIAL PROPERTIES!");
        EXPECT_EQ(out.lines[1], " PLEASE ADJUST THE BOUNDARY CONDITION OR MODIFY THE" +
                                    std::string(11, ' ') + "MATRIAL PROPERTIES!");
    } else {
        EXPECT_EQ(c.n, cc.final_nodes);
        EXPECT_EQ(c.ELEV()(c.n), top);
        EXPECT_EQ(out.lines.size(), 3u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, Capacity,
    ::testing::Values(CapacityCase{"to_20000", 19990, 10.5, false, 20000},
                      CapacityCase{"to_20001", 19990, 11.5, true, 0},
                      CapacityCase{"count_beyond_any_integer", 19990, 1e30, true, 0},
                      CapacityCase{"already_beyond", 20001, 0.0, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoundaryStress, RebuiltFromTheSurchargeDownwards) {
    // Uniform void ratio on an uneven grid: the buoyant weight above a node
    // is proportional to the depth below the top.
    BoundCall call;
    const double e = 0.7;
    Column c(201, 1.0);
    for (int32_t i = 1; i <= c.n; ++i) {
        c.VOID()(i) = e;
        c.ELEV()(i) = 2.0 + 3.0 * std::pow((i - 1) / 200.0, 1.5);
    }
    console_of([&] { call.run(c); });
    const double gamma = (call.soil.GS - 1) * call.soil.GW / (1 + e * call.soil.E0);
    const double ZT = c.ELEV()(c.n);
    EXPECT_EQ(c.SIGH()(c.n), call.LT);
    for (int32_t i = 2; i <= c.n; ++i) {
        ASSERT_TRUE(close(c.SIGH()(i), call.LT + gamma * (ZT - c.ELEV()(i)), kRound)) << i;
    }
    EXPECT_TRUE(close(c.SIGH()(1), call.LT + gamma * (ZT - c.ELEV()(1)) + call.LX, kRound));
}

// ---------------------------------------------------------------- nodredis

struct RedisCase {
    const char* name;
    int32_t nodes;       // old node count
    double slope;        // void ratio = 0.6 + slope * (z - ZBOT) / height
};

class Redistribution : public ::testing::TestWithParam<RedisCase> {};

TEST_P(Redistribution, BackToFiveHundredOneEvenNodes) {
    const RedisCase& rc = GetParam();
    const double E0 = 4.0, HTOT = 2.5, ZBOT = 1.0, H = 0.8;
    Column c(rc.nodes, HTOT);
    // 501 even nodes, and for 502 one more inserted just below the top.
    for (int32_t i = 1; i <= 501; ++i) c.ELEV()(i) = ZBOT + H * (i - 1) / 500;
    if (rc.nodes == 502) {
        c.ELEV()(502) = c.ELEV()(501);
        c.ELEV()(501) = c.ELEV()(500) + 0.3 * (c.ELEV()(502) - c.ELEV()(500));
    }
    auto profile = [&](double z) { return 0.6 + rc.slope * (z - ZBOT) / H; };
    for (int32_t i = 1; i <= rc.nodes; ++i) c.VOID()(i) = profile(c.ELEV()(i));
    c.DXI()(502) = 99.0;  // above the new grid: left as it was
    const Column old = c;

    int32_t NNODE = rc.nodes;
    s::nodredis(51, c.VOID(), c.ELEV(), NNODE, E0, ZBOT, c.DXI(), HTOT);

    ASSERT_EQ(NNODE, 501);
    EXPECT_EQ(c.ELEV()(1), ZBOT);
    EXPECT_EQ(c.VOID()(1), old.VOID()(1));
    EXPECT_EQ(c.ELEV()(501), old.ELEV()(rc.nodes));
    EXPECT_EQ(c.VOID()(501), old.VOID()(rc.nodes));
    const double dz = H / 500;
    for (int32_t i = 2; i <= 501; ++i) {
        ASSERT_TRUE(close(c.ELEV()(i) - c.ELEV()(i - 1), dz, 1e-9)) << i;
        // A void ratio linear in elevation is reproduced by the interpolation.
        ASSERT_TRUE(close(c.VOID()(i), profile(c.ELEV()(i)), kRound)) << i;
        const double em = 0.5 * (c.VOID()(i - 1) + c.VOID()(i));
        ASSERT_TRUE(close(c.DXI()(i - 1) * HTOT, dz * (1 + E0) / (1 + em * E0), kRound)) << i;
    }
    if (rc.slope == 0.0) {
        for (int32_t i = 2; i <= 500; ++i) ASSERT_EQ(c.DXI()(i), c.DXI()(1)) << i;
    }
    EXPECT_EQ(c.DXI()(501), 0.0);
    EXPECT_EQ(c.DXI()(502), 99.0);
}

INSTANTIATE_TEST_SUITE_P(Columns, Redistribution,
                         ::testing::Values(RedisCase{"uniform_one_inserted", 502, 0.0},
                                           RedisCase{"graded_one_inserted", 502, 0.3},
                                           RedisCase{"graded_already_even", 501, -0.2}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- nodint

// The nominal height of a given profile, interval by interval.
double nominal_height(const std::vector<double>& e, const std::vector<double>& z, double E0) {
    double sum = 0.0;
    for (size_t j = 0; j + 1 < e.size(); ++j) {
        sum += (z[j + 1] - z[j]) * (1 + E0) / (1 + 0.5 * (e[j] + e[j + 1]));
    }
    return sum;
}

struct InterpCase {
    const char* name;
    int32_t pairs;
    double zbot;
    double e_bottom, e_top;  // void ratio linear in elevation between these
};

class InitialInterpolation : public ::testing::TestWithParam<InterpCase> {};

TEST_P(InitialInterpolation, UniformInSolidsWithTheGivenEnds) {
    const InterpCase& ic = GetParam();
    const double E0 = 6.0, H = 2.0;
    const int32_t n = 501;
    std::vector<double> e(ic.pairs), z(ic.pairs);
    for (int32_t j = 0; j < ic.pairs; ++j) {
        // Unevenly spaced elevations.
        const double t = static_cast<double>(j) / (ic.pairs - 1);
        z[j] = ic.zbot + H * (0.5 * t + 0.5 * t * t);
        e[j] = ic.e_bottom + (ic.e_top - ic.e_bottom) * (z[j] - ic.zbot) / H;
    }
    Column c(n, 1.0);
    for (int32_t j = 0; j < ic.pairs; ++j) {
        c.void_[j] = e[j];
        c.elev[j] = z[j];
    }
    double H0 = -1.0, ZBOT = -1.0;
    s::nodint(E0, c.VOID(), c.DXI(), n, c.ELEV(), H0, ZBOT, ic.pairs);

    EXPECT_EQ(ZBOT, ic.zbot);
    EXPECT_EQ(c.ELEV()(1), z.front());
    EXPECT_EQ(c.ELEV()(n), z.back());
    EXPECT_EQ(c.VOID()(1), e.front() / E0);
    EXPECT_EQ(c.VOID()(n), e.back() / E0);

    const double nominal = nominal_height(e, z, E0);
    EXPECT_TRUE(close(H0, nominal, kRound));
    double sum = 0.0;
    for (int32_t i = 1; i < n; ++i) {
        ASSERT_TRUE(close(c.DXI()(i), nominal / (n - 1), 1e-9)) << i;
        sum += c.DXI()(i);
    }
    EXPECT_TRUE(close(H0, sum, kRound));

    const bool uniform = ic.e_bottom == E0 && ic.e_top == E0;
    for (int32_t i = 2; i <= n; ++i) {
        ASSERT_GT(c.ELEV()(i), c.ELEV()(i - 1)) << i;
        if (uniform) {
            ASSERT_TRUE(close(c.VOID()(i), 1.0, kRound)) << i;
            ASSERT_TRUE(close(c.ELEV()(i) - c.ELEV()(i - 1), H / (n - 1), 1e-9)) << i;
            ASSERT_TRUE(close(c.DXI()(i - 1), H / (n - 1), 1e-9)) << i;
        } else {
            // The nodes sample the given profile.
            const double given =
                ic.e_bottom + (ic.e_top - ic.e_bottom) * (c.ELEV()(i) - ic.zbot) / H;
            ASSERT_TRUE(close(c.VOID()(i) * E0, given, kInterp)) << i;
        }
    }
    if (uniform) {
        EXPECT_TRUE(close(H0, H, kRound));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, InitialInterpolation,
    ::testing::Values(InterpCase{"uniform_at_E0", 7, 0.0, 6.0, 6.0},
                      InterpCase{"uniform_raised_bottom", 7, 1.5, 6.0, 6.0},
                      InterpCase{"graded_2000_pairs", 2000, 0.3, 3.0, 7.5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InitialInterpolationTwoPairs, VoidRatioLinearInSolids) {
    // Between two pairs the void ratio is interpolated in the solids
    // coordinate: equal solids per element, so equal steps of void ratio.
    const double E0 = 5.0;
    const int32_t n = 501;
    Column c(n, 1.0);
    c.void_[0] = 2.0;
    c.void_[1] = 4.0;
    c.elev[0] = -1.0;
    c.elev[1] = 2.0;
    double H0 = 0.0, ZBOT = 0.0;
    s::nodint(E0, c.VOID(), c.DXI(), n, c.ELEV(), H0, ZBOT, 2);
    EXPECT_EQ(ZBOT, -1.0);
    for (int32_t i = 1; i <= n; ++i) {
        ASSERT_TRUE(close(c.VOID()(i) * E0, 2.0 + 2.0 * (i - 1) / (n - 1), 1e-10)) << i;
    }
    // Looser elements near the top: the elevations are not linear in the index.
    EXPECT_GT(c.ELEV()(n) - c.ELEV()(n - 1), 1.5 * (c.ELEV()(2) - c.ELEV()(1)));
}

}  // namespace
