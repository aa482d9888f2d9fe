// The steady-state profile: closed-form and quadrature checks of the three
// cases, the reference runs' profiles, the stability stops and the runs for
// which no steady state can be found.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "base/array1.h"
#include "base/fatal_stop.h"
#include "output/console.h"
#include "output/notation.h"
#include "output/result_files.h"
#include "state/library_state.h"
#include "steady/steady.h"
#include "support/case_runner.h"
#include "support/close.h"
#include "support/scratch.h"
#include "support/uniform_column.h"

namespace s = slurrysim;

namespace {

// Soil of the reference runs.
constexpr double A1 = 7.72, B1 = -0.22, Z1 = 0.022, C = 1e-7, D = 4.65, GS = 2.82, GW = 9.81;
const double E0 = A1 * std::pow(Z1, B1);
const double K0 = C * std::pow(E0, D);

// The profile is second-order accurate on 500 elements and the quadrature
// below is a coarse RK4: they agree to about 1e-4, well inside this.
constexpr double kModelTol = 1e-3;
// Free-format numbers of the reference: the same arithmetic gives the same
// doubles, only their decimal form may differ.
constexpr double kSameArithmeticTol = 1e-9;

using s::support::close;
using s::support::lines_of;
using s::support::read_file;

// The number after "STEADY STATE HEIGHT =" on a console transcript.
double steady_height(const std::string& console) {
    const std::string key = "STEADY STATE HEIGHT =";
    const size_t p = console.find(key);
    if (p == std::string::npos) {
        ADD_FAILURE() << "no \"" << key << "\" on the console";
        return std::numeric_limits<double>::quiet_NaN();
    }
    return std::strtod(console.c_str() + p + key.size(), nullptr);
}

struct Inputs {
    int32_t KTOP = 3, KBOT = 1, KDES = 2;
    double H0 = 5.0, LT = 0, VT = 0, VB = 0, HB = 0, HT = 0, LX = 0, ME = 0, ZBOT = 0;
};

struct Outcome {
    int32_t KSS = 0;
    double HT = 0;
    std::string console, vd;
    bool stopped = false;
};

// Each test runs in a fresh working directory with its own "vd.out" and a
// captured console.
class SteadyState : public ::testing::Test {
protected:
    void TearDown() override { s::files::close_all(nullptr); }

    // The fresh column of set-up: 501 nodes at void ratio E0 in equal
    // elements of the single-precision factor 1/500, and the set-up values
    // of the steady profile.
    void uniform_column(double H0) {
        s::support::uniform_column(H0, E0, VOID, DXI, ELEV, ESS, ZSS);
        for (double& x : SIGH) x = 0;
    }

    Outcome run(const Inputs& in, double gs = GS) {
        uniform_column(in.H0);
        s::files::open(s::files::kVdOut);
        Outcome o;
        o.HT = in.HT;
        o.console = s::support::capture_console("console.txt", [&] {
            try {
                s::ssc(in.KTOP, in.KBOT, v(ESS), v(ZSS), v(VOID), v(DXI), in.H0, A1, B1, Z1, C, D,
                       s::kStandardNodes, GW, v(ELEV), gs, E0, in.LT, in.VT, in.VB, s::kTiny, in.ZBOT,
                       in.HB, o.HT, K0, o.KSS, in.LX, in.H0, v(SIGH), in.KDES, in.ME, in.H0);
            } catch (const s::FatalStop&) {
                o.stopped = true;
            }
        });
        s::files::flush_all();
        o.vd = read_file("vd.out");
        return o;
    }

    static s::Vec v(double* p) { return s::vec(p); }
    double ess(int i) const { return ESS[i - 1]; }
    double zss(int i) const { return ZSS[i - 1]; }

    static double VOID[s::kNodeCap], DXI[s::kNodeCap], ELEV[s::kNodeCap + 1];
    static double ESS[s::kNodeCap], ZSS[s::kNodeCap], SIGH[s::kNodeCap];

private:
    s::support::ScratchDir dir_{"steady_test_", s::support::ScratchDir::Enter::Yes};
};

double SteadyState::VOID[s::kNodeCap], SteadyState::DXI[s::kNodeCap],
    SteadyState::ELEV[s::kNodeCap + 1];
double SteadyState::ESS[s::kNodeCap], SteadyState::ZSS[s::kNodeCap],
    SteadyState::SIGH[s::kNodeCap];

// ---------------------------------------------------------------------------
// No seepage: the height of a column in hydrostatic equilibrium has a closed
// form, H = L + A1 [(q + Z1 + g L)^(B1+1) - (q + Z1)^(B1+1)] / (g (B1 + 1)).

struct ClosedFormCase {
    const char* name;
    int32_t KTOP, KBOT;
    double H0, LT;
};

TEST_F(SteadyState, NoSeepageHeightMatchesTheClosedForm) {
    const ClosedFormCase cases[] = {
        {"impervious bottom", 3, 1, 5.0, 0.0},
        {"surcharge", 3, 1, 5.0, 10.0},
        {"pervious bottom, shallow", 3, 3, 0.5, 0.0},
        {"total head on top", 2, 3, 5.0, 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Inputs in;
        in.KTOP = c.KTOP;
        in.KBOT = c.KBOT;
        in.H0 = c.H0;
        in.LT = c.LT;
        const Outcome o = run(in);
        ASSERT_FALSE(o.stopped);
        EXPECT_EQ(o.KSS, 1);
        EXPECT_EQ(s::library_state().steady_top_node, s::kStandardNodes);
        const double L = c.H0 / (1 + E0), g = (GS - 1) * GW, q = c.LT;
        const double H =
            L + A1 * (std::pow(q + Z1 + g * L, B1 + 1) - std::pow(q + Z1, B1 + 1)) / (g * (B1 + 1));
        EXPECT_TRUE(close(zss(s::kStandardNodes), H, kModelTol));
        EXPECT_TRUE(close(steady_height(o.console), zss(s::kStandardNodes), kSameArithmeticTol));
        // The top carries the surcharge alone.
        EXPECT_DOUBLE_EQ(ess(s::kStandardNodes), A1 * std::pow(Z1 + q, B1));
        EXPECT_EQ(o.vd, "");
    }
}

// ---------------------------------------------------------------------------
// Seepage: an independent quadrature of the steady equations from the top
// down, in the nominal coordinate xi (height at E0). W is the downward
// seepage velocity; the seepage force adds GW * W / k per unit of height.

struct Quadrature {
    double top_height, bottom_void, head_loss;
};

Quadrature integrate(double H0, double LT, double W) {
    const int steps = 4000;
    const double h = H0 / steps;
    auto e_of = [](double sig) { return A1 * std::pow(sig + Z1, B1); };
    // State: effective stress, height and head loss accumulated from the top.
    auto rhs = [&](const double y[3], double out[3]) {
        const double e = e_of(y[0]);
        const double k = C * std::pow(e, D);
        const double stretch = (1 + e) / (1 + E0);
        out[0] = ((GS - 1) * GW + (1 + e) * GW * W / k) / (1 + E0);
        out[1] = stretch;
        out[2] = W / k * stretch;
    };
    double y[3] = {LT, 0, 0};
    for (int n = 0; n < steps; ++n) {
        double k1[3], k2[3], k3[3], k4[3], t[3];
        rhs(y, k1);
        for (int j = 0; j < 3; ++j) t[j] = y[j] + h / 2 * k1[j];
        rhs(t, k2);
        for (int j = 0; j < 3; ++j) t[j] = y[j] + h / 2 * k2[j];
        rhs(t, k3);
        for (int j = 0; j < 3; ++j) t[j] = y[j] + h * k3[j];
        rhs(t, k4);
        for (int j = 0; j < 3; ++j) y[j] += h / 6 * (k1[j] + 2 * k2[j] + 2 * k3[j] + k4[j]);
    }
    return {y[1], e_of(y[0]), y[2]};
}

TEST_F(SteadyState, ImposedVelocityMatchesQuadrature) {
    // VB is positive upward: downward seepage compresses, upward lifts.
    for (double VB : {-2e-4, -2e-5, 1e-5}) {
        SCOPED_TRACE(VB);
        Inputs in;
        in.VB = VB;
        const Outcome o = run(in);
        ASSERT_EQ(o.KSS, 1);
        const Quadrature ref = integrate(in.H0, 0.0, -VB);
        EXPECT_TRUE(close(zss(s::kStandardNodes), ref.top_height, kModelTol));
        EXPECT_TRUE(close(ess(1), ref.bottom_void, kModelTol));
        // The top node keeps the void ratio it has.
        EXPECT_EQ(ess(s::kStandardNodes), E0);
    }
}

// The search gives up after six sweeps that do not reduce the residual, and
// a negative residual always counts as such: only columns on which it
// settles within those sweeps (a heavy surcharge, a small head difference)
// can be held to the quadrature. The reference run c04 covers one on which
// it gives up early.
TEST_F(SteadyState, PressureHeadFindsTheVelocityThatLosesTheHeadDifference) {
    struct Case {
        double H0, HB, LT;
    };
    for (const Case c : {Case{5.0, 1.0, 50.0}, Case{2.0, 0.0, 30.0}, Case{5.0, 1.9, 0.0}}) {
        SCOPED_TRACE(c.HB);
        Inputs in;
        in.KBOT = 2;
        in.H0 = c.H0;
        in.HB = c.HB;
        in.LT = c.LT;
        const Outcome o = run(in);
        ASSERT_EQ(o.KSS, 1);
        EXPECT_EQ(o.HT, in.H0 - in.HB);
        // The head at the top is the steady top elevation; find the
        // downward velocity whose head loss takes it down to HB.
        auto miss = [&](double W) {
            const Quadrature q = integrate(c.H0, c.LT, W);
            return q.head_loss - (q.top_height - c.HB);
        };
        double lo = -1e-6, hi = 1e-2;
        for (int n = 0; n < 200 && miss(lo) > 0; ++n) lo *= 2;
        ASSERT_LT(miss(lo), 0);
        for (int n = 0; n < 100; ++n) ((miss((lo + hi) / 2) < 0) ? lo : hi) = (lo + hi) / 2;
        const Quadrature ref = integrate(c.H0, c.LT, (lo + hi) / 2);
        EXPECT_TRUE(close(zss(s::kStandardNodes), ref.top_height, kModelTol));
        EXPECT_TRUE(close(ess(1), ref.bottom_void, kModelTol));
        // The two velocity lines, fixed format.
        const auto vd = lines_of(o.vd);
        ASSERT_EQ(vd.size(), 2u);
        EXPECT_EQ(vd[0].rfind("STEADY STATE VELOCITY = ", 0), 0u);
        EXPECT_EQ(vd[0].size(), 38u);
        EXPECT_EQ(vd[1].rfind("STEADY STATE HEAD LOSS = ", 0), 0u);
        EXPECT_EQ(vd[1].size(), 35u);
        EXPECT_TRUE(close(std::strtod(vd[1].c_str() + 25, nullptr),
                     zss(s::kStandardNodes) - c.HB, kModelTol));
    }
}

// ---------------------------------------------------------------------------
// The reference runs: the steady profile printed in the first block of
// "vd.out" and the height on the console, from the same inputs.

TEST_F(SteadyState, ReproducesTheReferenceProfiles) {
    struct Case {
        const char* dir;
        int32_t KBOT;
        double H0, VB, HB;
    };
    const Case cases[] = {
        {"c01_fresh_imperv_lt0", 1, 5.0, 0.0, 0.0},
        {"c05_bottom_velocity", 1, 4.0, -0.002, 0.0},
        {"c04_pressure_head_bottom", 2, 5.0, 0.0, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        ASSERT_TRUE(s::golden::reference_present(c.dir));
        const std::string ref = s::golden::reference_case(c.dir).string();
        Inputs in;
        in.KBOT = c.KBOT;
        in.H0 = c.H0;
        in.VB = c.VB;
        in.HB = c.HB;
        in.ME = 1.5;
        const Outcome o = run(in);
        ASSERT_EQ(o.KSS, 1);
        EXPECT_TRUE(close(steady_height(o.console), steady_height(read_file(ref + "/console.txt")),
                     kSameArithmeticTol));

        const auto ref_vd = lines_of(read_file(ref + "/vd.out"));
        const auto mine = lines_of(o.vd);
        size_t first = 0;
        while (first < ref_vd.size() && ref_vd[first].rfind("TIME =", 0) != 0) ++first;
        // Lines before the first block are the velocity lines.
        ASSERT_EQ(mine.size(), first);
        for (size_t k = 0; k < first; ++k) EXPECT_EQ(mine[k], ref_vd[k]);
        ASSERT_GE(ref_vd.size(), first + 4 + 51);
        for (int r = 0; r < 51; ++r) {
            const int i = s::kStandardNodes - 10 * r;
            const std::string want = ref_vd[first + 4 + r].substr(52, 24);
            const std::string got(s::Line().E(zss(i), 12, 4).E(ess(i), 12, 4).view());
            EXPECT_EQ(got, want) << "node " << i;
        }
    }
}

// ---------------------------------------------------------------------------

TEST_F(SteadyState, HighBottomPressureStopsTheRun) {
    struct Case {
        int32_t KTOP;
        double H0, HB, HT;
        const char* message;
    };
    const Case cases[] = {
        {3, 2.0, 8.0, 0.0,
         " MATERIAL INSTABILITY DUE TO HIGH PRESSURE                   AT BOTTOM\n"},
        {2, 2.0, 8.0, 1.0,
         " MATERIAL INSTABILITY DUE TO HIGH PRESSURE                    AT BOTTOM\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.KTOP);
        Inputs in;
        in.KTOP = c.KTOP;
        in.KBOT = 2;
        in.H0 = c.H0;
        in.HB = c.HB;
        in.HT = c.HT;
        const Outcome o = run(in);
        EXPECT_TRUE(o.stopped);
        EXPECT_EQ(o.console, c.message);
        EXPECT_EQ(o.vd, "");
    }
}

// Inputs for which the sweeps cannot settle: the run goes on without a
// steady state, as if none had been computed.
TEST_F(SteadyState, UnreachableSteadyStateIsReportedAndCleared) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        int32_t KBOT;
        double VB, HB, LT, gs;
    };
    const Case cases[] = {
        {"velocity not a number", 1, nan, 0.0, 0.0, GS},
        {"upward velocity lifts the soil", 1, 1.0, 0.0, 0.0, GS},
        {"solids lighter than water, pressure head", 2, 0.0, 1.0, 0.0, 0.5},
        {"head not a number", 2, 0.0, nan, 0.0, GS},
        {"tension on top, no seepage", 1, 0.0, 0.0, -1.0, GS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Inputs in;
        in.KBOT = c.KBOT;
        in.VB = c.VB;
        in.HB = c.HB;
        in.LT = c.LT;
        in.ME = 1.5;
        const Outcome o = run(in, c.gs);
        ASSERT_FALSE(o.stopped);
        EXPECT_EQ(o.KSS, 0);
        EXPECT_EQ(s::library_state().steady_top_node, 0);
        const auto con = lines_of(o.console);
        ASSERT_EQ(con.size(), 2u);
        EXPECT_EQ(con[0], " STEADY STATE NOT FOUND");
        EXPECT_EQ(steady_height(o.console), s::kTiny);
        EXPECT_EQ(o.vd, "");
        if (c.KBOT == 2 && !std::isnan(c.HB)) {
            EXPECT_EQ(o.HT, in.H0 - in.HB);
        }
        for (int i = 1; i <= s::kNodeCap; ++i) {
            ASSERT_EQ(ess(i), E0) << i;
            ASSERT_EQ(zss(i), s::kTiny) << i;
        }
    }
}

TEST_F(SteadyState, VelocityTopComputesNothing) {
    Inputs in;
    in.KTOP = 1;
    in.VT = -1e-3;
    const Outcome o = run(in);
    EXPECT_EQ(o.KSS, 0);
    EXPECT_EQ(s::library_state().steady_top_node, 0);
    EXPECT_EQ(steady_height(o.console), s::kTiny);
    EXPECT_EQ(ess(1), E0);
    EXPECT_EQ(zss(2), s::kTiny);
}

}  // namespace
