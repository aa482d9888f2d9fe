// The rows of one pass and their solve: interior rows against an unhurried
// row-by-row evaluation, boundary rows against the fluxes they stand for, and
// the solve by the residual of the system it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <string>
#include <vector>

#include "base/fatal_stop.h"
#include "output/console.h"
#include "soil/soil.h"
#include "solver/solver.h"
#include "support/close.h"

namespace s = slurrysim;
using s::kNodeCap;
using s::Vec;
using s::support::close;

namespace {

constexpr double A1 = 7.72, B1 = -0.22, Z1 = 0.022, C = 1e-7, D = 4.65, GS = 2.82, GW = 9.81;
constexpr double A2 = 10, B2 = -0.3, ca = 0.1, cb = 0.05, cc = 1, cd = 1.0 / 6;
const double E0 = A1 * std::pow(Z1, B1);
const double K0 = C * std::pow(E0, D);

// A solved row holds to a few roundings of its largest term.
constexpr double kResidual = 1e-12;
// Flux identities of a boundary row: a few roundings of the terms involved.
constexpr double kRounding = 1e-12;

constexpr double kUntouched = -7777.0;

struct Array {
    std::vector<double> v = std::vector<double>(kNodeCap, 0.0);
    Vec operator()() { return s::vec(v.data()); }
    double& operator[](int i) { return v[i - 1]; }  // 1-based like the columns
};

// One column with everything a pass reads: a non-uniform profile of N nodes,
// a cracked zone from NP1 up, and the boundary data of every code.
struct Column {
    int N = 50;
    int NP1 = 51;
    int KITER = 0;
    double DT = 2e-3, HTOT = 3.0, ETA = 0.4, VT = -2e-3, VB = 0.0;
    double LT = 4.0, HT = 0.0, HB = 0.5, ZBOT = 0.0, HMAX = 0.0, SIGB = 0.0;
    double EBOT = 1.0, ETOP = 1.0;
    Array VOID, VOIDM, VOIDS, DXI, DXIS, ELEV, ECRK, SIG, SIGH, SUBD, DIAG, SUPD, RHS, SOL;

    explicit Column(int n = 50, int np1 = 51) : N(n), NP1(np1) {
        for (int i = 1; i <= kNodeCap; ++i) {
            const double z = double(i) / N;
            VOID[i] = 0.35 + 0.5 * z + 0.04 * std::sin(7.0 * i);
            VOIDS[i] = VOID[i] + 0.01 * std::cos(3.0 * i) + 0.02;
            DXI[i] = (0.8 + 0.4 * std::sin(1.3 * i)) / N;
            DXIS[i] = DXI[i] * (0.9 + 0.05 * std::cos(2.1 * i));
            // Cracking void ratios on both sides of the void ratio, so that
            // some area fractions come out above 1 and are clamped.
            ECRK[i] = E0 * VOID[i] * (1.0 + 0.08 * std::sin(5.0 * i));
        }
        ELEV[1] = ZBOT;
        for (int i = 2; i <= kNodeCap; ++i) {
            const double ea = (VOID[i] + VOID[i - 1]) * 0.5 * E0;
            ELEV[i] = ELEV[i - 1] + (1 + ea) / (1 + E0) * DXI[i - 1] * HTOT;
        }
        for (int i = N; i >= 1; --i) {
            const double w = (E0 * VOID[i] + GS) * GW / (1 + E0 * VOID[i]);
            SIG[i] = i == N ? LT : SIG[i + 1] + w * (ELEV[i + 1] - ELEV[i]);
            SIGH[i] = SIG[i] - GW * (ELEV[N] - ELEV[i]);
        }
        SIGB = SIG[1];
        HMAX = ELEV[N] + 0.05;
        HT = ELEV[N] + 0.2;
        for (Array* a : {&SUBD, &DIAG, &SUPD, &RHS}) a->v.assign(kNodeCap, kUntouched);
    }

    void matcoe() {
        s::matcoe(NP1, VOID(), VOIDM(), RHS(), SUPD(), DIAG(), SUBD(), D, E0, VOIDS(), B1, GS, K0,
                  DT, DXI(), KITER, GW, A2, B2, DXIS(), HTOT, cc, ca, cb, A1, ELEV(), ECRK(),
                  SIG(), ETA, VT, N);
    }
    void bouncon(int KTOP, int KBOT) {
        s::bouncon(KTOP, KBOT, DIAG(), SUPD(), RHS(), DXI(), VB, VT, VOIDM(), GS, D, E0, K0, A1,
                   B1, SIG(), ca, cb, cc, A2, B2, ECRK(), GW, EBOT, SIGH(), Z1, HT, HB, ZBOT,
                   HMAX, ELEV(), ETOP, DXIS(), HTOT, NP1, N, LT, SUBD(), SIGB, VOIDS());
    }
    void tridag(int KTOP, int KBOT) {
        if (KBOT > 1)
            s::tridag(SUBD().from(2), DIAG().from(2), SUPD().from(2), RHS().from(2), SOL(), N, KTOP,
                      KBOT);
        else
            s::tridag(SUBD(), DIAG(), SUPD(), RHS(), SOL(), N, KTOP, KBOT);
    }
};

double clamp1(double x) { return std::min(1.0, x); }

// Row j of the interior system written out term by term from the working
// profile, with nothing carried from one row to the next.
struct Row { double sub, diag, sup, rhs; };
Row expected_row(Column& k, int j) {
    const Vec WK = k.VOIDM();
    const double EMM = (WK(j - 1) + WK(j)) * 0.5, EMP = (WK(j) + WK(j + 1)) * 0.5;
    const double S1M = s::ev(EMM, E0, A1, B1), S1P = s::ev(EMP, E0, A1, B1);
    const double GM = s::g(EMM, D, E0, GW, k.HTOT, S1M), GP = s::g(EMP, D, E0, GW, k.HTOT, S1P);
    const double DT = k.DT, HTOT = k.HTOT;
    if (j < k.NP1) {
        const double DM = k.DXI[j - 1], DP = k.DXI[j];
        return {GM / DM, 0.5 * (E0 / (1 + E0) / DT) * (DP + DM) - (GP / DP + GM / DM), GP / DP,
                (s::f(GS, EMM, D, E0) - s::f(GS, EMP, D, E0)) +
                    0.5 * (E0 * k.VOIDS[j] / DT / (1 + E0)) * (DP + DM)};
    }
    const double YM = (k.ECRK[j] + k.ECRK[j - 1]) * 0.5, YP = (k.ECRK[j + 1] + k.ECRK[j]) * 0.5;
    const double XM = (k.SIG[j] + k.SIG[j - 1]) * 0.5, XP = (k.SIG[j + 1] + k.SIG[j]) * 0.5;
    const double ALN = clamp1(s::al(WK(j + 1), k.ECRK[j + 1], E0));
    const double ALJ = clamp1(s::al(WK(j), k.ECRK[j], E0));
    const double ALP = clamp1(s::al(EMP, YP, E0)), ALM = clamp1(s::al(EMM, YM, E0));
    const double DSP = s::evc(A1, B1, YP, A2, B2), DSM = s::evc(A1, B1, YM, A2, B2);
    const double RCM = s::vct(ca, cb, cc, XM), RCP = s::vct(ca, cb, cc, XP);
    const double S3P = s::ev(EMP, E0, A2, B2), S3M = s::ev(EMM, E0, A2, B2);
    const double G1P = s::g1(ALP, EMP, E0, D, YP, S3P, GW, HTOT);
    const double G1M = s::g1(ALM, EMM, E0, D, YM, S3M, GW, HTOT);
    const double F1P = s::f1(ALP, EMP, D, E0, GS, DSP, RCP);
    const double F1M = s::f1(ALM, EMM, D, E0, GS, DSM, RCM);
    const double YJ = k.ECRK[j];
    if (j == k.NP1) {
        const double DM = k.DXI[j - 1], CP = k.DXIS[j];
        const double H = k.ELEV[j + 1] - k.ELEV[j - 1];
        return {GM / DM, 0.5 * (E0 / (1 + YJ) / DT) * H / HTOT - (G1P / CP + GM / DM), G1P / CP,
                (s::f(GS, EMM, D, E0) - F1P) + 0.5 * (k.VOIDS[j] * E0 / (1 + YJ) / DT) * H / HTOT};
    }
    const double CM = k.DXIS[j - 1], CP = k.DXIS[j];
    const double Q =
        (1 + E0 * WK(j)) * (((ALN - ALJ) * (k.VT / K0) * k.ETA) / CP) / ALJ / (1 + YJ);
    return {G1M / CM, 0.5 * (E0 / (1 + YJ) / DT) * (CP + CM) - (G1P / CP + G1M / CM), G1P / CP,
            (F1M - F1P) + 0.5 * (Q + k.VOIDS[j] * E0 / (1 + YJ) / DT) * (CP + CM)};
}

}  // namespace

// ---- matcoe -----------------------------------------------------------------

// Every interior row, for every placement of the cracked zone, is the very
// double of the row evaluated on its own: the terms handed from one row to
// the next change no bit. Rows 1 and NNODE are left for the boundary rows.
TEST(Matcoe, RowsMatchTheirFormulasForEveryCrackedZone) {
    for (int NP1 : {51, 50, 49, 30, 3, 2, 1, -4}) {
        for (int KITER : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << "NP1 " << NP1 << " KITER " << KITER);
            Column k(50, NP1);
            k.KITER = KITER;
            // A pass after an unconverged one uses VOIDM as the caller left it.
            for (int i = 1; i <= kNodeCap; ++i) k.VOIDM[i] = KITER == 1 ? 0.9 * k.VOID[i] : -1.0;
            const std::vector<double> kept = k.VOIDM.v;
            k.matcoe();
            // KITER = 0 copies VOID over the whole capacity.
            const std::vector<double>& want = KITER == 1 ? kept : k.VOID.v;
            const auto bad = std::mismatch(k.VOIDM.v.begin(), k.VOIDM.v.end(), want.begin());
            EXPECT_EQ(bad.first - k.VOIDM.v.begin(), kNodeCap) << "first wrong VOIDM entry";
            for (int j = 2; j <= k.N - 1; ++j) {
                const Row r = expected_row(k, j);
                ASSERT_EQ(k.SUBD[j], r.sub) << "row " << j;
                ASSERT_EQ(k.DIAG[j], r.diag) << "row " << j;
                ASSERT_EQ(k.SUPD[j], r.sup) << "row " << j;
                ASSERT_EQ(k.RHS[j], r.rhs) << "row " << j;
            }
            for (Array* a : {&k.SUBD, &k.DIAG, &k.SUPD, &k.RHS}) {
                EXPECT_EQ((*a)[1], kUntouched);
                EXPECT_EQ((*a)[k.N], kUntouched);
            }
        }
    }
}

// A uniform profile at rest: the self-weight terms cancel and each row sum is
// the storage of the node's length.
TEST(Matcoe, UniformProfileRowSumsAreTheStorage) {
    for (double r : {0.2, 0.55, 1.0}) {
        SCOPED_TRACE(r);
        Column k(40, 41);
        for (int i = 1; i <= kNodeCap; ++i) {
            k.VOID[i] = k.VOIDS[i] = r;
            k.DXI[i] = 1.0 / 39;
        }
        k.matcoe();
        const double storage = E0 / (1 + E0) / k.DT * k.DXI[1];
        for (int j = 2; j <= k.N - 1; ++j) {
            const double sum = k.SUBD[j] + k.DIAG[j] + k.SUPD[j];
            const double scale = std::fabs(k.DIAG[j]);
            EXPECT_TRUE(close(sum, storage, kRounding, kRounding * scale)) << "row " << j;
            EXPECT_TRUE(close(k.RHS[j], sum * r, kRounding, kRounding * scale)) << "row " << j;
        }
    }
}

// Small columns: three nodes give row 2 alone, fewer give none.
TEST(Matcoe, SmallColumnsFillOnlyTheirInteriorRows) {
    for (int N : {1, 2, 3, 4}) {
        SCOPED_TRACE(N);
        Column k(N, N + 1);
        k.matcoe();
        for (int j = 1; j <= N + 2; ++j) {
            const bool interior = j >= 2 && j <= N - 1;
            EXPECT_EQ(k.DIAG[j] != kUntouched, interior) << "row " << j;
            EXPECT_EQ(k.RHS[j] != kUntouched, interior) << "row " << j;
        }
    }
}

// ---- bouncon + tridag -----------------------------------------------------

// For every pair of boundary codes the solution satisfies every row of the
// system as assembled, before the fixed ends were moved into their
// neighbours, with EBOT and ETOP at the fixed nodes.
TEST(BounconTridag, SolutionSatisfiesTheAssembledSystem) {
    for (int KTOP : {1, 2, 3}) {
        for (int KBOT : {1, 2, 3}) {
            for (int NP1 : {51, 40, 1}) {
                SCOPED_TRACE(::testing::Message()
                             << "KTOP " << KTOP << " KBOT " << KBOT << " NP1 " << NP1);
                Column k(50, NP1);
                k.VB = KBOT == 1 ? 1e-3 : 0.0;
                k.matcoe();
                const Column interior = k;
                k.SOL.v.assign(kNodeCap, 5.0);
                k.bouncon(KTOP, KBOT);
                k.tridag(KTOP, KBOT);

                std::vector<double> x(k.N + 2, 0.0);  // x[i] is node i
                const int off = KBOT > 1 ? 1 : 0;  // SOL(j) is node j + off
                for (int i = 1 + off; i <= k.N; ++i) x[i] = k.SOL[i - off];
                if (KBOT > 1) x[1] = k.EBOT;
                if (KTOP > 1) x[k.N] = k.ETOP;
                const int lo = KBOT > 1 ? 2 : 1, hi = KTOP > 1 ? k.N - 1 : k.N;
                for (int j = lo; j <= hi; ++j) {
                    const bool edge = j == 1 || j == k.N;
                    const Column& src = edge ? k : interior;  // flux rows come from bouncon
                    const double sub = j > 1 ? src.SUBD.v[j - 1] * x[j - 1] : 0.0;
                    const double sup = j < k.N ? src.SUPD.v[j - 1] * x[j + 1] : 0.0;
                    const double dia = src.DIAG.v[j - 1] * x[j], rhs = src.RHS.v[j - 1];
                    const double scale =
                        std::fabs(sub) + std::fabs(dia) + std::fabs(sup) + std::fabs(rhs);
                    EXPECT_LE(std::fabs(sub + dia + sup - rhs), kResidual * scale) << "row " << j;
                }
                const int n = k.N - (KBOT > 1) - (KTOP > 1);
                for (int i = n + 1; i <= kNodeCap; ++i) ASSERT_EQ(k.SOL[i], 1.0) << "SOL " << i;
            }
        }
    }
}

// The flux rows state the gradient across the end element that carries the
// imposed velocity: ordinary soil, or the cracked crust with its area
// fraction unclamped and DXIS as its length.
TEST(Bouncon, FluxRowsCarryTheImposedVelocity) {
    struct Case { bool top; int NP1; double V; };
    for (Case cs : {Case{true, 51, 0.0}, Case{true, 51, -2e-3}, Case{true, 50, 0.0},
                    Case{true, 49, -2e-3}, Case{true, 1, 3e-3},
                    Case{false, 51, 0.0}, Case{false, 2, 1e-3}, Case{false, 1, 0.0},
                    Case{false, -3, 1e-3}}) {
        SCOPED_TRACE(::testing::Message() << (cs.top ? "top" : "bottom") << " NP1 " << cs.NP1
                                          << " V " << cs.V);
        Column k(50, cs.NP1);
        // Crack at void ratios below the soil's, so the area fraction of the
        // end element exceeds 1: a clamped row would carry less.
        for (int i = 1; i <= kNodeCap; ++i) k.ECRK[i] = 0.8 * E0 * k.VOID[i];
        k.VOIDM = k.VOID;
        (cs.top ? k.VT : k.VB) = cs.V;
        k.bouncon(cs.top ? 1 : 3, cs.top ? 3 : 1);
        const int lo = cs.top ? k.N - 1 : 1, j = cs.top ? k.N : 1;
        EXPECT_EQ(k.DIAG[j], cs.top ? 1.0 : -1.0);
        EXPECT_EQ(cs.top ? k.SUBD[k.N] : k.SUPD[1], cs.top ? -1.0 : 1.0);
        const double EMM = (k.VOIDM[lo] + k.VOIDM[lo + 1]) * 0.5;
        const bool crust = cs.top ? cs.NP1 < k.N : cs.NP1 <= 1;
        if (crust) {
            const double YM = (k.ECRK[lo] + k.ECRK[lo + 1]) * 0.5;
            const double XM = (k.SIG[lo] + k.SIG[lo + 1]) * 0.5;
            const double AL = s::al(EMM, YM, E0);
            ASSERT_GT(AL, 1.0);
            const double grad = k.RHS[j] / k.DXIS[lo];
            const double F1 = s::f1(AL, EMM, D, E0, GS, s::evc(A1, B1, YM, A2, B2),
                                    s::vct(ca, cb, cc, XM));
            const double G1 = s::g1(AL, EMM, E0, D, YM, s::ev(EMM, E0, A2, B2), GW, k.HTOT);
            EXPECT_TRUE(close(F1 + G1 * grad, AL * cs.V / K0, kRounding,
                              kRounding * (std::fabs(F1) + std::fabs(AL * cs.V / K0))));
        } else {
            const double S1 = s::ev(EMM, E0, A1, B1);
            const double grad = k.RHS[j] / k.DXI[lo];
            const double F = s::f(GS, EMM, D, E0), G = s::g(EMM, D, E0, GW, k.HTOT, S1);
            EXPECT_TRUE(close(F + G * grad, cs.V / K0, kRounding,
                              kRounding * (std::fabs(F) + std::fabs(cs.V / K0))));
            if (cs.V == 0) {  // no flow: the self-weight gradient alone
                EXPECT_TRUE(close(k.RHS[j], k.DXI[lo] * (1 - GS) * GW * k.HTOT / E0 / (E0 + 1) / S1,
                                  kRounding));
            }
        }
    }
}

// The fixed void ratios of each code, the bottom held at its start-of-step
// value, and the top of code 2 keeping its value while the water stands below
// the surface.
TEST(Bouncon, FixedEndValues) {
    struct Case {
        const char* what;
        int KTOP, KBOT;
        double LT, HT_above_top, HB, SIGB;  // HT and SIGB relative to the column's own
        double ETOP, EBOT;                  // expected; NaN: computed below
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Column ref;
    const double top = ref.ELEV[ref.N], S1 = ref.SIGH[1];
    const auto law = [](double stress) { return A1 * std::pow(stress + Z1, B1) / E0; };
    const double VS1 = ref.VOIDS[1];
    for (Case cs : {
             Case{"surcharge", 3, 3, 4.0, 0, 0, 0, law(4.0), law(ref.SIGB - top * GW)},
             Case{"no surcharge", 3, 1, 0.0, 0, 0, 0, 1.0, nan},
             Case{"water above", 2, 1, 0, 0.2, 0, 0, 1.0, nan},
             Case{"water at the top", 2, 1, 0, 0.0, 0, 0, 1.0, nan},
             Case{"water below", 2, 1, 0, -0.2, 0, 0, 0.73, nan},
             Case{"pervious", 1, 3, 0, 0, 0, 0, nan, law(ref.SIGB - top * GW)},
             Case{"pervious swelling", 1, 3, 0, 0, 0, -ref.SIGB + top * GW + 1e-6, nan, VS1},
             Case{"head, water top", 2, 2, 0, 0.2, 0.5, 0, 1.0, law((top + 0.2 - 0.5) * GW + S1)},
             Case{"head", 3, 2, 4.0, 0, 0.5, 0, law(4.0),
                  law(((ref.ZBOT + ref.HMAX) - 0.5) * GW + S1)},
             // passes the stability test (current top) but not the limit (HMAX)
             Case{"head swelling", 1, 2, 0, 0, top + ref.ZBOT + S1 / GW - 1e-6, 0, nan, VS1},
         }) {
        SCOPED_TRACE(cs.what);
        Column k;
        k.VOIDM = k.VOID;
        k.LT = cs.LT;
        k.HT = top + cs.HT_above_top;
        k.HB = cs.HB;
        k.SIGB += cs.SIGB;
        k.ETOP = 0.73;
        k.EBOT = 0.61;
        k.matcoe();
        const double sup = k.SUPD[k.N - 1], rhs_top = k.RHS[k.N - 1];
        const double sub = k.SUBD[2], rhs_bot = k.RHS[2];
        k.bouncon(cs.KTOP, cs.KBOT);
        if (cs.KTOP > 1) {
            EXPECT_TRUE(close(k.ETOP, cs.ETOP, kRounding));
            EXPECT_EQ(k.RHS[k.N - 1], rhs_top - sup * k.ETOP);
            EXPECT_EQ(k.SUPD[k.N - 1], 0.0);
            for (Array* a : {&k.SUBD, &k.DIAG, &k.SUPD, &k.RHS}) EXPECT_EQ((*a)[k.N], 0.0);
        } else {
            EXPECT_EQ(k.ETOP, 0.73);
        }
        if (cs.KBOT > 1) {
            EXPECT_TRUE(close(k.EBOT, cs.EBOT, kRounding));
            EXPECT_LE(k.EBOT, k.VOIDS[1]);
            EXPECT_EQ(k.RHS[2], rhs_bot - k.EBOT * sub);
            EXPECT_EQ(k.SUBD[2], 0.0);
            for (Array* a : {&k.SUBD, &k.DIAG, &k.SUPD, &k.RHS}) EXPECT_EQ((*a)[1], 0.0);
        } else {
            EXPECT_EQ(k.EBOT, 0.61);
        }
    }
}

// A pressure-head bottom that would carry no effective stress ends the run,
// equality included; a NaN test value does not, nor does a head with the
// water level fixed at the top.
TEST(Bouncon, BottomWithoutEffectiveStressStops) {
    struct Case { int KTOP; double SIGH1; bool stops; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // ((ELEV(N) + ZBOT) - HB) * GW + SIGH(1) with ELEV(N) = 1, ZBOT = 0, HB = 2.
    for (Case cs : {Case{1, 9.81, true}, Case{3, 9.0, true}, Case{1, 9.82, false},
                    Case{3, nan, false}, Case{2, 9.81, false}}) {
        SCOPED_TRACE(::testing::Message() << "KTOP " << cs.KTOP << " SIGH(1) " << cs.SIGH1);
        Column k(5, 6);
        k.VOIDM = k.VOID;
        k.ELEV[k.N] = 1.0;
        k.ZBOT = 0.0;
        k.HB = 2.0;
        k.SIGH[1] = cs.SIGH1;
        s::console::flush();
        ::testing::internal::CaptureStdout();
        bool stopped = false;
        try {
            k.bouncon(cs.KTOP, 2);
        } catch (const s::FatalStop& e) {
            stopped = true;
            EXPECT_STREQ(e.what(),
                         "MATERIAL INSTABILITY DUE TO HIGH PRESSURE                    AT BOTTOM");
        }
        s::console::flush();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(stopped, cs.stops);
        EXPECT_EQ(out, cs.stops ? " MATERIAL INSTABILITY DUE TO HIGH PRESSURE                    "
                                  "AT BOTTOM\n"
                                : "");
    }
}

// ---- tridag -------------------------------------------------------------------

TEST(Tridag, SmallSystems) {
    Array SUBD, DIAG, SUPD, RHS, SOL;
    SOL.v.assign(kNodeCap, -3.0);
    DIAG[1] = DIAG[2] = DIAG[3] = 2;
    SUBD[2] = SUBD[3] = 1;
    SUPD[1] = SUPD[2] = 1;
    RHS[1] = 3, RHS[2] = 4, RHS[3] = 3;
    s::tridag(SUBD(), DIAG(), SUPD(), RHS(), SOL(), 3, 1, 1);
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(close(SOL[i], 1.0, kResidual)) << i;

    // Three nodes with both ends fixed: one row, node 2, no back substitution.
    SOL.v.assign(kNodeCap, -3.0);
    DIAG[2] = 4.0, RHS[2] = 3.0, SUBD[2] = 7.0, SUPD[2] = 9.0;
    s::tridag(SUBD().from(2), DIAG().from(2), SUPD().from(2), RHS().from(2), SOL(), 3, 2, 3);
    EXPECT_EQ(SOL[1], 0.75);
    for (int i = 2; i <= kNodeCap; ++i) ASSERT_EQ(SOL[i], 1.0) << i;
}

// Random diagonally dominant systems for each pair of codes: n rows solved
// (counted from node 2 when the bottom is fixed), every entry of SOL beyond
// them 1 whatever it held before.
TEST(Tridag, SolvesTheRowsLeftByTheBoundaryCodes) {
    struct Case { int NNODE, KTOP, KBOT, n; };
    for (Case cs : {Case{7, 1, 1, 7}, Case{7, 3, 1, 6}, Case{7, 1, 2, 6}, Case{7, 2, 3, 5},
                    Case{kNodeCap, 1, 1, kNodeCap}, Case{kNodeCap, 3, 3, kNodeCap - 2}}) {
        SCOPED_TRACE(::testing::Message() << cs.NNODE << " " << cs.KTOP << " " << cs.KBOT);
        Array SUBD, DIAG, SUPD, RHS, SOL;
        SOL.v.assign(kNodeCap, 42.0);
        for (int i = 1; i <= kNodeCap; ++i) {
            SUBD[i] = -0.3 - 0.2 * std::sin(1.7 * i);
            SUPD[i] = -0.4 + 0.1 * std::cos(2.3 * i);
            DIAG[i] = 1.0 + std::fabs(SUBD[i]) + std::fabs(SUPD[i]) + 0.1 * std::sin(0.3 * i);
            RHS[i] = std::cos(0.9 * i);
        }
        const int off = cs.KBOT > 1 ? 1 : 0;  // the first solved row is node 1 + off
        s::tridag(SUBD().from(1 + off), DIAG().from(1 + off), SUPD().from(1 + off),
                  RHS().from(1 + off), SOL(), cs.NNODE, cs.KTOP, cs.KBOT);
        for (int j = 1; j <= cs.n; ++j) {
            const int r = j + off;
            const double sub = j > 1 ? SUBD[r] * SOL[j - 1] : 0.0;
            const double sup = j < cs.n ? SUPD[r] * SOL[j + 1] : 0.0;
            const double scale = std::fabs(sub) + std::fabs(DIAG[r] * SOL[j]) + std::fabs(sup) +
                                 std::fabs(RHS[r]);
            ASSERT_LE(std::fabs(sub + DIAG[r] * SOL[j] + sup - RHS[r]), kResidual * scale)
                << "row " << j;
        }
        for (int i = cs.n + 1; i <= kNodeCap; ++i) ASSERT_EQ(SOL[i], 1.0) << "SOL " << i;
    }
}
