// Physical checks over whole runs: what the column does must agree with the
// physics it models, whatever any other implementation prints. The small-
// strain limit against Terzaghi's solution, the solids kept through
// consolidation, regridding, filling and cracking, the approach to the
// steady state, the outflow against the settlement and the crack volumes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "slurrysim/velmor_routines.h"
#include "support/close.h"
#include "support/physics_cases.h"

namespace p = slurrysim::physics;
using slurrysim::support::close;
using p::Soil;

namespace {

const double E0 = p::soil_E0();
const double K0 = p::soil_K0();

// Last-digit rounding of a value that the run and the test form alike.
constexpr double kRounding = 1e-12;

// Terzaghi's degree of consolidation of a layer drained at one face.
double terzaghi_degree(double Tv) {
    double sum = 0.0;
    for (int m = 0; m < 200; ++m) {
        const double M = std::numbers::pi * (2 * m + 1) / 2;
        sum += 2 / (M * M) * std::exp(-M * M * Tv);
    }
    return 1 - sum;
}

// Index of the results-writer call made at time t, or -1.
int call_at(const std::vector<double>& RTIME, double t) {
    for (std::size_t k = 0; k < RTIME.size(); ++k)
        if (close(RTIME[k], t, 1e-9)) return static_cast<int>(k);
    return -1;
}

// ---- 1. Small-strain limit ---------------------------------------------------

// Without buoyant self-weight (GS = 1) and with a surcharge of a hundredth of
// Z1 the laws are almost linear over the load, so the column must settle as
// Terzaghi's layer with cv taken at zero effective stress.
TEST(PhysicsSmallStrain, DegreeOfConsolidationFollowsTerzaghi) {
    const double H0 = 1.0, LT = Soil::Z1 / 100;
    const double av = -Soil::A1 * Soil::B1 * std::pow(Soil::Z1, Soil::B1 - 1);  // -de/ds at s = 0
    const double cv = K0 * (1 + E0) / (av * Soil::GW);
    const std::vector<double> Tv = {0.02, 0.05, 0.1, 0.2, 0.4, 0.7, 1.0, 1.5};
    std::vector<double> OPT;
    for (double x : Tv) OPT.push_back(x * H0 * H0 / cv);

    nlohmann::json args = p::fresh_case(H0);
    args["GS"] = 1.0;
    args["LT"] = LT;
    args["NO"] = static_cast<int>(OPT.size());
    args["OPT"] = OPT;
    args["MAXDT"] = 1.0;  // the first output comes after 28 days
    const p::Run r = p::run("small_strain", args);
    ASSERT_EQ(r.error, "");

    const std::vector<double> H = r.array("RHGT"), T = r.array("RTIME");
    ASSERT_FALSE(H.empty());
    const double e_f = Soil::A1 * std::pow(Soil::Z1 + LT, Soil::B1);
    const double H_final = H[0] * (1 + e_f) / (1 + E0);
    // Measured: at most 0.001 off (at Tv = 0.4); what is left of the
    // nonlinearity of the laws over the load is of that size.
    constexpr double kDegreeTol = 0.002;
    for (std::size_t j = 0; j < Tv.size(); ++j) {
        SCOPED_TRACE("Tv = " + std::to_string(Tv[j]));
        const int k = call_at(T, OPT[j]);
        ASSERT_GE(k, 0) << "no results at the output time " << OPT[j];
        const double U = (H[0] - H[k]) / (H[0] - H_final);
        EXPECT_NEAR(U, terzaghi_degree(Tv[j]), kDegreeTol);
    }
}

// ---- 2 to 4. Self-weight consolidation of a fresh column ---------------------

// A fresh 1 m column under its own weight, run until it comes down to its
// steady-state height (well before the last output time). One run per bottom
// code, shared by the checks below.
const p::Run& self_weight_run(int KBOT) {
    static std::map<int, p::Run> runs;
    auto it = runs.find(KBOT);
    if (it != runs.end()) return it->second;
    nlohmann::json args = p::fresh_case(1.0);
    args["KBOT"] = KBOT;
    std::vector<double> OPT;
    for (int k = 0; k < 40; ++k) OPT.push_back(2.0 * std::pow(1.25, k));  // 2 to 12000 days
    args["NO"] = static_cast<int>(OPT.size());
    args["OPT"] = OPT;
    // The outflow check needs a short step (see there); the runs stay short.
    args["MAXDT"] = 1.0;
    return runs.emplace(KBOT, p::run("self_weight_kbot" + std::to_string(KBOT), args)).first->second;
}

TEST(PhysicsSelfWeight, SolidsAreKeptThroughTheRun) {
    // The elements are rebuilt from nominal heights after every step and the
    // grid may be refined next to a flux boundary and brought back; none of
    // it may gain or lose solids.
    constexpr double kSolidsTol = 1e-3;  // measured: 5e-8 for either bottom
    for (int KBOT : {1, 3}) {
        SCOPED_TRACE("KBOT = " + std::to_string(KBOT));
        const p::Run& r = self_weight_run(KBOT);
        ASSERT_EQ(r.error, "");
        const double HSOLID = r.args.at("HSOLID").get<double>();
        EXPECT_TRUE(close(HSOLID, 1.0 / (1 + E0), kRounding)) << HSOLID;
        const std::vector<double> VOID = r.array("VOID"), ELEV = r.array("ELEV");
        ASSERT_EQ(VOID.size(), ELEV.size());
        ASSERT_GT(VOID.size(), 2u);
        const double solids = p::column_solids(VOID, ELEV, E0);
        EXPECT_TRUE(close(solids, HSOLID, kSolidsTol)) << solids << " vs " << HSOLID;
    }
}

TEST(PhysicsSelfWeight, HeightFallsToTheSteadyStateAndVoidRatiosStayBounded) {
    const p::Run& r = self_weight_run(1);
    ASSERT_EQ(r.error, "");
    const double zs = p::console_number(r.console, "STEADY STATE HEIGHT = ");
    ASSERT_TRUE(std::isfinite(zs));
    ASSERT_GT(zs, 0.0);
    ASSERT_LT(zs, 1.0);

    const std::vector<double> H = r.array("RHGT"), T = r.array("RTIME");
    const std::vector<double> OPT = r.array("OPT");
    ASSERT_GT(H.size(), 10u);
    ASSERT_EQ(H.size(), T.size());
    // It ended at the steady-state stop, not at the last output time.
    EXPECT_LT(T.back(), OPT[39]);
    EXPECT_LE(H.back(), zs);
    for (std::size_t k = 1; k < H.size(); ++k) {
        EXPECT_LE(H[k], H[k - 1]) << "the column rose at " << T[k];
        if (k + 1 < H.size()) {
            EXPECT_GE(H[k], zs) << "below the steady state at " << T[k];
        }
    }
    // The stop comes with the first step whose height is at or below the
    // steady-state height, so the last one lies below it by part of a step's
    // settlement: measured 7.3e-8 relative with steps of one day.
    constexpr double kLastStepUndershoot = 1e-7;
    EXPECT_GE(H.back(), zs * (1 - kLastStepUndershoot)) << H.back() << " vs " << zs;

    for (double e : r.array("RVOID")) {
        EXPECT_GT(e, 0.0);
        EXPECT_LE(e, E0 * (1 + kRounding));
    }
    const std::vector<double> VOID = r.array("VOID");
    ASSERT_FALSE(VOID.empty());
    for (double v : VOID) {
        EXPECT_GT(v, 0.0);
        EXPECT_LE(v, 1.0);
    }
}

TEST(PhysicsSelfWeight, TopOutflowMatchesTheSettlement) {
    // With an impervious bottom every drop of the top is water leaving it.
    // The outflow sums the fluxes each step was solved with; what is left
    // is the water balance's residual and the four digits of "ts.out":
    // measured 0.33 % with steps of one day (1.3 % when
    // the outflow was the trapezoid of the mean-profile velocities).
    constexpr double kOutflowTol = 0.01;
    const p::Run& r = self_weight_run(1);
    ASSERT_EQ(r.error, "");
    ASSERT_GT(r.ts.size(), 10u);
    const double H0 = r.ts.front()[1];
    int compared = 0;
    for (const auto& row : r.ts) {
        const double settlement = H0 - row[1], QTOP = row[3];
        if (settlement <= 0.1 * H0) continue;
        ++compared;
        EXPECT_TRUE(close(QTOP, settlement, kOutflowTol))
            << "at " << row[0] << ": outflow " << QTOP << ", settlement " << settlement;
    }
    EXPECT_GT(compared, 5);
}

// ---- 5. Staged filling -------------------------------------------------------

TEST(PhysicsStagedFilling, SolidsFollowTheFillingSchedule) {
    // Two rate stages with a pause between them on a 1 m column.
    const std::vector<double> TBF = {0.0, 20.0, 40.0}, TEF = {20.0, 40.0, 60.0},
                              FRH = {0.02, 0.0, 0.01};
    nlohmann::json args = p::fresh_case(1.0);
    args["KFILL"] = 1;
    args["NS"] = 3;
    args["TBF"] = TBF;
    args["TEF"] = TEF;
    args["FRH"] = FRH;
    args["NO"] = 7;
    args["OPT"] = {10.0, 20.0, 30.0, 40.0, 50.0, 60.0, 80.0};
    args["MAXDT"] = 1.0;
    const p::Run r = p::run("staged_filling", args);
    ASSERT_EQ(r.error, "");

    // Solids the schedule has placed by time t (nominal heights at E0).
    auto scheduled = [&](double t) {
        double h = 1.0;
        for (std::size_t i = 0; i < FRH.size(); ++i)
            if (FRH[i] > 0) h += FRH[i] * std::clamp(t - TBF[i], 0.0, TEF[i] - TBF[i]);
        return h / (1 + E0);
    };
    const double target = scheduled(TEF.back());
    EXPECT_TRUE(close(r.args.at("HSOLID").get<double>(), target, kRounding));

    // Each step places the rate over its own length, and a stage closes on
    // its end: the column holds what the schedule placed, to rounding.
    const double solids = p::column_solids(r.array("VOID"), r.array("ELEV"), E0);
    EXPECT_TRUE(close(solids, target, 1e-7)) << solids << " vs " << target;

    // On the way: the solids from the time series (dry density times height
    // over GS GW) never exceed what the schedule has placed by then. The two
    // fields carry four digits, 5e-4 relative each.
    constexpr double kSeriesDigits = 1e-3;
    ASSERT_EQ(r.ts.size(), 8u);
    for (const auto& row : r.ts) {
        const double from_series = row[2] * row[1] / (Soil::GS * Soil::GW);
        EXPECT_LE(from_series, scheduled(row[0]) * (1 + kSeriesDigits)) << "at " << row[0];
    }
}

// ---- 6. Desiccation ----------------------------------------------------------

TEST(PhysicsDesiccation, CrackVolumesAndSolidsOfTheDryingColumn) {
    const double a = 0.1, b = 0.05, c = 1.0, d = 1.0 / 6;
    nlohmann::json args = p::fresh_case(1.0);
    args["KDES"] = 1;
    args["KTOP"] = 1;
    args["VT"] = 0.01;
    args["ME"] = 2.0;
    args["A2"] = 10.0;
    args["B2"] = -0.3;
    args["a"] = a;
    args["b"] = b;
    args["c"] = c;
    args["d"] = d;
    args["ETA"] = 0.5;
    args["CV"] = 8.0;
    args["NO"] = 4;
    args["OPT"] = {2.0, 10.0, 30.0, 100.0};
    args["MAXDT"] = 1.0;
    const p::Run r = p::run("desiccation", args);
    ASSERT_EQ(r.error, "");

    const std::vector<double> CDEPTH = r.array("CDEPTH"), CHGT = r.array("CHGT"),
                              CVTOT = r.array("CVTOT"), CVCRK = r.array("CVCRK");
    ASSERT_GT(CDEPTH.size(), 2u);
    ASSERT_EQ(CHGT.size(), CDEPTH.size());
    ASSERT_EQ(CVTOT.size(), CDEPTH.size());
    ASSERT_EQ(CVCRK.size(), CDEPTH.size());
    const std::vector<double> VOID = r.array("VOID"), ELEV = r.array("ELEV");
    ASSERT_EQ(VOID.size(), ELEV.size());
    const std::size_t N = ELEV.size();
    ASSERT_GT(N, 2u);
    const double ZBOT = ELEV.front();

    // Soil and cracks together fill the column up to the top. The crack tip
    // only moves down through the nodes, but the crust above a tip that stayed
    // put still shrinks: an output-time record right after a step record of
    // the same tip shows a depth 1.2e-6 m smaller (measured). The top cannot
    // come down by less than the crust shrinks, as nothing below swells.
    constexpr double kVolumeTol = 1e-9;
    int cracked_records = 0;
    for (std::size_t k = 0; k < CDEPTH.size(); ++k) {
        if (k > 0) {
            EXPECT_GE(CDEPTH[k], CDEPTH[k - 1] - (CHGT[k - 1] - CHGT[k]))
                << "the crack tip rose at record " << k + 1;
            EXPECT_LE(CHGT[k], CHGT[k - 1]) << "the drying column swelled at record " << k + 1;
        }
        if (CDEPTH[k] <= 0.0) continue;
        ++cracked_records;
        EXPECT_TRUE(close(CVTOT[k] + CVCRK[k], CHGT[k] - ZBOT, kVolumeTol))
            << "record " << k + 1 << ": " << CVTOT[k] << " + " << CVCRK[k] << " vs " << CHGT[k];
    }
    EXPECT_GT(cracked_records, 0);

    // The lowest cracked node of the end: the crack depth of the last record
    // is measured from it.
    std::size_t tip = N;  // 1-based; N + 1 would be "none"
    for (std::size_t k = 1; k <= N; ++k)
        if (close(ELEV[N - 1] - ELEV[k - 1], CDEPTH.back(), kVolumeTol)) {
            tip = k;
            break;
        }
    ASSERT_LT(tip, N) << "the final column is not cracked below its top node";

    // The run does not hand back its cracking void ratios; they are rebuilt
    // from the final column's total stresses as the crack search forms them.
    // A node keeps the value of the pass in which it cracked, 0.2 % from this
    // at most in this run, which moves the solids by 2e-4.
    std::vector<double> SIG(N + 1, 0.0), ECRK(N + 1, 0.0);  // 1-based
    const double LT = 0.0;
    SIG[N] = LT;
    for (std::size_t i = N - 1; i >= 1; --i) {
        const double ea = E0 * (VOID[i] + VOID[i - 1]) * 0.5;
        SIG[i] = (ELEV[i] - ELEV[i - 1]) * ((ea + Soil::GS) * Soil::GW / (ea + 1)) + SIG[i + 1];
    }
    for (std::size_t i = 1; i <= N; ++i) ECRK[i] = vc(&SIG[i], &d, &a, &b, &c);

    // Solids: each element's height times the soil's share of the plan area
    // over one plus its void ratio; the cracked elements lie above the tip.
    double solids = 0.0;
    for (std::size_t i = 1; i < N; ++i) {
        const double h = ELEV[i] - ELEV[i - 1];
        double em = (VOID[i] + VOID[i - 1]) * 0.5;
        double fraction = 1.0;
        if (i >= tip) {
            double ec = (ECRK[i + 1] + ECRK[i]) * 0.5;
            double e0 = E0;
            fraction = std::min(1.0, al(&em, &ec, &e0));
        }
        solids += h * fraction / (1 + E0 * em);
    }
    // Measured: 2.3e-4 below HTOT / (1 + E0).
    constexpr double kCrackedSolidsTol = 0.01;
    const double HSOLID = r.args.at("HSOLID").get<double>();
    EXPECT_TRUE(close(HSOLID, 1.0 / (1 + E0), kRounding));
    EXPECT_TRUE(close(solids, HSOLID, kCrackedSolidsTol)) << solids << " vs " << HSOLID;
}

}  // namespace

// ---- A continued column on a raised pervious bottom --------------------------

// The water over a pervious bottom stands from the bottom of the column to
// its top, wherever the bottom is: the same column on a bottom at 5 m must
// settle exactly as on a bottom at 0, shifted by 5 m.
TEST(PhysicsContinuation, RaisedPerviousBottomSettlesLikeOneAtZero) {
    auto continued = [](double ZBOT) {
        nlohmann::json args = p::fresh_case(0.0);
        args["KBOT"] = 3;
        args["KINIT"] = 1;
        args["TSTART"] = 1000.0;
        args["NO"] = 3;
        args["OPT"] = {1010.0, 1100.0, 1500.0};
        args["MAXDT"] = 10.0;
        const std::vector<double> e = {6.35, 6.58, 6.82, 7.06, 7.32, 7.58};
        std::vector<double> z;
        for (std::size_t i = 0; i < e.size(); ++i) z.push_back(ZBOT + 0.1 * static_cast<double>(i));
        args["ND"] = static_cast<int>(e.size());
        args["VOID"] = e;
        args["ELEV"] = z;
        return args;
    };
    constexpr double kShift = 5.0;
    const p::Run at0 = p::run("raised_bottom_at_0", continued(0.0));
    const p::Run at5 = p::run("raised_bottom_at_5", continued(kShift));
    ASSERT_EQ(at0.error, "");
    ASSERT_EQ(at5.error, "");
    const std::vector<double> h0 = at0.array("RHGT"), h5 = at5.array("RHGT");
    ASSERT_EQ(h0.size(), h5.size());
    ASSERT_FALSE(h0.empty());
    // The elevations differ by the shift, so they agree to the rounding of a
    // number near 5 m.
    constexpr double kShiftRounding = 1e-12;
    for (std::size_t k = 0; k < h0.size(); ++k) {
        SCOPED_TRACE("results call " + std::to_string(k + 1));
        ASSERT_FALSE(std::isnan(h5[k]));
        EXPECT_NEAR(h5[k], h0[k] + kShift, kShiftRounding * (h0[k] + kShift));
    }
    const std::vector<double> v0 = at0.array("VOID"), v5 = at5.array("VOID");
    ASSERT_EQ(v0.size(), v5.size());
    for (std::size_t i = 0; i < v0.size(); ++i) {
        ASSERT_FALSE(std::isnan(v5[i]));
        EXPECT_TRUE(close(v5[i], v0[i], 1e-9)) << "node " << i + 1 << ": " << v5[i] << " vs " << v0[i];
    }
}
