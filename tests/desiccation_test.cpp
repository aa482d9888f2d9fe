// The crust and crack treatment of a drying column on small columns whose
// answer can be worked out by hand: the search for the crack tip, the
// element lengths of newly cracked elements, the volumes, the evaporation
// areas and the crack records with their series.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "output/result_files.h"
#include "state/library_state.h"
#include "run/run_steps.h"
#include "soil/soil.h"
#include "support/scratch.h"

namespace s = slurrysim;

namespace {

constexpr int N = 11;  // nodes of the test column
// Soil and cracking function of the desiccation reference runs.
constexpr double A1 = 7.72, B1 = -0.22, Z1 = 0.022, GS = 2.82, GW = 9.81;
constexpr double a = 0.1, b = 0.05, c = 1.0, d = 1.0 / 6.0;
// Sums of a few terms of a small column agree far inside this.
constexpr double kRel = 1e-12;

double E0() { return A1 * std::pow(Z1, B1); }

class Crust : public ::testing::Test {
protected:
    void SetUp() override {
        s::files::open(s::files::kTcOut);

        s::RunState& st = state();
        st.VOID_ = VOID.data();
        st.ELEV_ = ELEV.data();
        st.NNODE = N;
        st.E0 = E0();
        st.K0 = 1.0;
        st.HTOT = 1.0;
        st.A1 = A1, st.B1 = B1, st.Z1 = Z1, st.GS = GS, st.GW = GW;
        st.a = a, st.b = b, st.c = c, st.d = d;
        st.LT = 0, st.VT = 0.01, st.VB = 0;
        st.KTOP = 1, st.KBOT = 1;
        st.ZBOT = 0;
        st.TN = 0.5, st.TNS = 0, st.DT = 0.1, st.TCRK = 0, st.HCRK = 0;
        st.HMAX = 1.0;
        st.VTOT = st.VCRK = st.TEVT = st.TEVB = st.WBND = 0;
        st.NP1 = st.NP1S = N + 1;
        st.NCRK = 1;
        st.SIGB = 0;
        // A uniform column of ten equal elements at 80 % of E0.
        for (int i = 1; i <= s::kNodeCap; ++i) {
            VOID[i - 1] = i <= N ? 0.8 : 0.0;
            ELEV[i - 1] = 0;
            st.DXI_[i - 1] = i < N ? 0.1 : 0.0;
            st.DXIS_[i - 1] = st.DXI_[i - 1];
            st.EV_[i - 1] = st.E0 * VOID[i - 1];
            st.before_filling.VOID[i - 1] = VOID[i - 1];
            st.SIG_[i - 1] = 0;
            st.SIGH_[i - 1] = 0;
            st.ECRK_[i - 1] = 0;
        }
        for (auto* series : {&CTIME, &CDEPTH, &CHGT, &CVTOT, &CVCRK, &CVFLU, &CLOSS, &CRATE})
            series->assign(s::kSeriesCap, -7777.0);
        s::ResultArrays& out = st.out;
        out.CTIME = CTIME.data(), out.CDEPTH = CDEPTH.data(), out.CHGT = CHGT.data();
        out.CVTOT = CVTOT.data(), out.CVCRK = CVCRK.data(), out.CVFLU = CVFLU.data();
        out.CLOSS = CLOSS.data(), out.CRATE = CRATE.data();
    }
    void TearDown() override { s::files::close_all(nullptr); }

    static s::RunState& state() { return s::run_state(); }

    // Sets node i's void ratio so that it lies just below (cracked) or just
    // above (not cracked) the cracking void ratio of its stress.
    void crack(int i, bool cracked) {
        s::RunState& st = state();
        const double ec = s::vc(st.SIG_[i - 1], d, a, b, c);
        VOID[i - 1] = (cracked ? 0.99 : 1.01) * ec / st.E0;
        st.EV_[i - 1] = st.E0 * VOID[i - 1];
    }

    std::vector<std::string> tc_lines() {
        s::files::flush_all();
        std::ifstream in("tc.out");
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }

    std::vector<double> VOID = std::vector<double>(s::kNodeCap), ELEV = std::vector<double>(s::kNodeCap);
    std::vector<double> CTIME, CDEPTH, CHGT, CVTOT, CVCRK, CVFLU, CLOSS, CRATE;
    // Entered before SetUp opens "tc.out" and left after TearDown closes it.
    s::support::ScratchDir dir_{"desiccation_test_", s::support::ScratchDir::Enter::Yes};
};

TEST_F(Crust, CrackConfinedToTheTopNodeChangesNoLengthAndWritesNoRecord) {
    s::RunState& st = state();
    crack(N, true);
    crack(N - 1, false);
    const std::vector<double> dxis(st.DXIS_, st.DXIS_ + N);
    s::crust_pass_geometry(st);
    EXPECT_EQ(st.NP1, N);
    EXPECT_EQ(std::vector<double>(st.DXIS_, st.DXIS_ + N), dxis);
    // Node N-1 was tested against the cracking void ratio at the set-up stress 0.
    EXPECT_EQ(st.ECRK_[N - 2], 1 / std::pow(a, c) + 1 / d);
    s::crust_after_step(st);
    EXPECT_EQ(tc_lines().size(), 0u);  // no step record
    EXPECT_EQ(st.TCRK, 0.0);           // and no crack start
    EXPECT_EQ(st.VCRK, 0.0);
    EXPECT_NEAR(st.VTOT, ELEV[N - 1], kRel);
}

TEST_F(Crust, TipJumpsThroughContiguousCrackedNodesOnly) {
    s::RunState& st = state();
    for (int i : {N, N - 1, N - 2}) crack(i, true);
    crack(N - 3, false);
    crack(N - 4, true);  // below an uncracked node: never examined
    s::crust_pass_geometry(st);
    EXPECT_EQ(st.NP1, N - 2);
    EXPECT_EQ(st.ECRK_[N - 6], 0.0);  // the search stopped above it
    // The newly cracked elements take the length they had at cracking.
    for (int j = N - 2; j <= N - 1; ++j) {
        const double ec = s::vc((st.SIG_[j - 1] + st.SIG_[j]) * 0.5, d, a, b, c);
        EXPECT_EQ(st.DXIS_[j - 1], ((ec + 1) / (st.E0 + 1)) * st.DXI_[j - 1]) << j;
    }
    EXPECT_EQ(st.DXIS_[N - 4], st.DXI_[N - 4]);
    // A later pass does not raise the tip again.
    crack(N - 2, false);
    s::crust_pass_geometry(st);
    EXPECT_EQ(st.NP1, N - 2);
}

TEST_F(Crust, AreaFractionOfOneLeavesNoCrackVolume) {
    s::RunState& st = state();
    // Cracking void ratios at which the soil area fraction is exactly 1.
    st.NP1 = st.NP1S = 3;
    for (int i = 1; i <= N; ++i) {
        // Near ECRK = 2e/3 / (2/3 in single precision), search the
        // neighbouring doubles of the void ratio and of ECRK for an exact 1.
        bool found = false;
        for (int k = 0; k < 400 && !found; ++k) {
            const double er = VOID[i - 1];
            const double e = st.E0 * er;
            double ec = (2.0 * e / 3.0) / s::kTwoThirdsF;
            for (int u = 0; u < 8; ++u) ec = std::nextafter(ec, 0.0);
            for (int u = 0; u < 16 && !found; ++u, ec = std::nextafter(ec, HUGE_VAL)) {
                if (s::al(er, ec, st.E0) == 1.0) {
                    st.ECRK_[i - 1] = ec;
                    found = true;
                }
            }
            if (!found) VOID[i - 1] = std::nextafter(er, 0.0);
        }
        ASSERT_TRUE(found) << i;
        st.EV_[i - 1] = st.E0 * VOID[i - 1];
    }
    s::crust_after_step(st);
    EXPECT_EQ(st.VCRK, 0.0);
    EXPECT_NEAR(st.VTOT, ELEV[N - 1] - st.ZBOT, kRel * ELEV[N - 1]);
}

TEST_F(Crust, CrackAtTheBottomNodeBuildsTheVolumeFromTheCrackedPartAlone) {
    s::RunState& st = state();
    st.NP1S = 2;
    st.NP1 = 1;
    for (int i = 1; i <= N; ++i) st.ECRK_[i - 1] = 0.9 * st.E0 * VOID[i - 1];
    st.TEVB = 0.25;
    s::crust_after_step(st);
    // The bottom surface now evaporates through its soil area fraction.
    const double al1 = s::al(VOID[0], st.ECRK_[0], st.E0);
    EXPECT_EQ(st.TEVB, st.DT * ((al1 + al1) * 0.5) + 0.25);
    double vtot = 0, vcrk = 0;
    for (int i = 2; i <= N; ++i) {
        const double au = s::al(VOID[i - 1], st.ECRK_[i - 1], st.E0);
        const double al = s::al(VOID[i - 2], st.ECRK_[i - 2], st.E0);
        const double dz = ELEV[i - 1] - ELEV[i - 2];
        vtot = dz * (au + al) * 0.5 + vtot;
        vcrk = dz * ((2.0 - au) - al) * 0.5 + vcrk;
    }
    EXPECT_EQ(st.VTOT, vtot);
    EXPECT_EQ(st.VCRK, vcrk);
    EXPECT_NEAR(st.VTOT + st.VCRK, ELEV[N - 1] - st.ZBOT, kRel);
}

TEST_F(Crust, RecordAtTheLastStoredTimeGoesToTheFileOnly) {
    s::RunState& st = state();
    s::crust_after_step(st);  // plain column: volumes of the uncracked part
    st.TN = st.TCRK;                // no time since the crack start: the rate is 0, not 0/0
    s::write_crack_record(st, s::CrackRate::SinceCrackStart);
    s::write_crack_record(st, s::CrackRate::SinceRunStart);
    const auto lines = tc_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 80u);
    EXPECT_EQ(lines[0].substr(70), " 0.0000000");
    EXPECT_EQ(st.NCRK, 2);
    EXPECT_EQ(CTIME[1], -7777.0);
    // A later record is stored in the next slot.
    st.TN = 0.75;
    s::write_crack_record(st, s::CrackRate::SinceRunStart);
    EXPECT_EQ(st.NCRK, 3);
    EXPECT_EQ(CTIME[1], 0.75);
    EXPECT_EQ(CVFLU[1], st.HMAX - st.VTOT);
    EXPECT_EQ(CRATE[1], (((st.HMAX - st.VTOT) / (0.75 - st.TNS)) / st.HTOT) * st.K0);
}

}  // namespace
