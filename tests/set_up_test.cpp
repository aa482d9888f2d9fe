// Set-up of a staged-filling run seen from the host: the length scale holds
// every stage, and a column started at zero height gets its small starting
// height back in H0.
#include <gtest/gtest.h>

#include <cmath>

#include "support/physics_cases.h"

namespace ph = slurrysim::physics;

namespace {

// The length scale is recovered from the solids height HTOT / (1 + E0).
constexpr double kRel = 1e-12;

nlohmann::json two_stage_case(double H0) {
    nlohmann::json a = ph::fresh_case(H0);
    a["KFILL"] = 1;
    a["NS"] = 2;
    // 0 to 10 at a rate of 0.1, then 0.5 placed at once at 20.
    a["TBF"] = {0.0, 20.0};
    a["TEF"] = {10.0, 20.0};
    a["FRH"] = {0.1, 0.5};
    a["OPT"] = {30.0};
    a["NO"] = 1;
    a["MAXDT"] = 1.0;
    return a;
}

TEST(SetUp, LengthScaleHoldsTheInitialLayerAndEveryStage) {
    const ph::Run r = ph::run("two_stages", two_stage_case(1.0));
    ASSERT_EQ(r.error, "");
    const double htot = r.args["HSOLID"].get<double>() * (ph::soil_E0() + 1);
    EXPECT_NEAR(htot, 1.0 + 1.0 + 0.5, kRel * 2.5);
    EXPECT_EQ(r.args["H0"].get<double>(), 1.0);
}

TEST(SetUp, ZeroStartingHeightBecomesATwentiethOfTheFirstStepsDeposit) {
    const ph::Run r = ph::run("from_zero", two_stage_case(0.0));
    ASSERT_EQ(r.error, "");
    // The first step is bounded by the surface layer of self-weight
    // consolidation, the first stage, the first output and the largest step.
    const double E0 = ph::soil_E0();
    const double htot = 1.0 + 0.5;
    const double dt = std::fmin(std::fmin(10.0, 30.0),
                                std::fmin(1.0, -((ph::Soil::Z1 / ph::Soil::GW) / htot) / ph::Soil::B1));
    EXPECT_EQ(r.args["H0"].get<double>(), static_cast<double>(0.05f) * dt * 0.1);
    EXPECT_NEAR(r.args["HSOLID"].get<double>() * (E0 + 1), htot, kRel * htot);
}

}  // namespace
