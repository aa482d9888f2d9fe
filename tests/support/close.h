// Numbers in tests: the one meaning of "close" every test uses, with the
// tolerance named where it is chosen.
//
//   EXPECT_TRUE(close(actual, expected, kRounding));          // relative
//   EXPECT_TRUE(close(x, 0.0, kRounding, 1e-12));             // and at zero
//
// Two values are close when they are equal, both NaN, or
// |a - b| <= max(abs, rel * max(|a|, |b|)); an infinity is close only to
// itself.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace slurrysim::support {

// The same arithmetic in the same order gives the same double.
inline constexpr double kSameArithmetic = 0.0;

bool within(double a, double b, double rel, double abs = 0.0);

// As within(), as an assertion whose failure names both values at full
// precision, their difference and the tolerance.
::testing::AssertionResult close(double actual, double expected, double rel, double abs = 0.0);

// A double with the 17 significant digits that give it back exactly.
std::string full_digits(double x);

}  // namespace slurrysim::support
