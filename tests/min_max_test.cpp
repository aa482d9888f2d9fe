// The smaller and larger of values as the formulas compare them: the first
// value unless the comparison picks it out, so a NaN in the second place is
// kept and a NaN in the first place gives way.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/min_max.h"

namespace {

using slurrysim::max_of;
using slurrysim::min_of;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Pair {
    double x, y;
    double min, max;  // expected min_of(x, y), max_of(x, y)
};

// Results compared bit for bit: the sign of a zero shows which value came out.
bool same(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

TEST(MinMax, TableOfPairs) {
    const Pair table[] = {
        {1.0, 0.5, 0.5, 1.0},
        {0.5, 1.0, 0.5, 1.0},
        {1.0, 1.0, 1.0, 1.0},
        // A tie gives the second value.
        {0.0, -0.0, -0.0, -0.0},
        {-0.0, 0.0, 0.0, 0.0},
        // The clamp min(1, x) keeps a NaN area fraction.
        {1.0, kNaN, kNaN, kNaN},
        {kNaN, 1.0, 1.0, 1.0},
        {kNaN, kNaN, kNaN, kNaN},
        {1.0, kInf, 1.0, kInf},
        {1.0, -kInf, -kInf, 1.0},
        {kInf, kInf, kInf, kInf},
        {-kInf, kInf, -kInf, kInf},
    };
    for (const Pair& p : table) {
        SCOPED_TRACE(testing::Message() << "x = " << p.x << (std::signbit(p.x) ? " (-)" : "")
                                        << ", y = " << p.y << (std::signbit(p.y) ? " (-)" : ""));
        EXPECT_TRUE(same(min_of(p.x, p.y), p.min)) << min_of(p.x, p.y);
        EXPECT_TRUE(same(max_of(p.x, p.y), p.max)) << max_of(p.x, p.y);
    }
}

TEST(MinMax, SeveralValuesAreTakenFromTheLeft) {
    EXPECT_EQ(min_of(3.0, 1.0, 2.0), 1.0);
    EXPECT_EQ(max_of(3.0, 1.0, 2.0), 3.0);
    EXPECT_TRUE(std::isnan(min_of(3.0, 1.0, kNaN)));  // the last comparison keeps the NaN
    EXPECT_EQ(min_of(kNaN, 3.0, 2.0), 2.0);            // an early NaN gives way
    EXPECT_EQ(min_of(7, 4), 4);                          // node counts alike
    EXPECT_EQ(max_of(7, 4), 7);
}

}  // namespace
