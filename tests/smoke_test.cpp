/*
 * Evaluates al once at E0 = 10, expecting about 1.81e-8 below 1.
 */
#include <gtest/gtest.h>

#include "soil/soil.h"

TEST(Smoke, AlAtCrackingVoidRatioIsJustBelowOne) {
    const double E0 = 10.0;
    const double a = slurrysim::al(1.0, E0, E0);
    EXPECT_LT(a, 1.0);
    EXPECT_NEAR(1.0 - a, 1.99e-8 * E0 / (1 + E0), 1e-9);
}
