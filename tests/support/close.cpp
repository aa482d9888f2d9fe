// within, close, full_digits: the comparison of numbers in tests.
#include "support/close.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace slurrysim::support {

bool within(double a, double b, double rel, double abs) {
    // Must come first: two equal infinities pass here, while their difference below would be NaN
    // and fail.
    if (a == b) return true;
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    // Without this, an infinity would make the relative bound infinite and be close to every
    // finite number.
    if (std::isinf(a) || std::isinf(b)) return false;
    // The larger magnitude sets the scale, so a and b can be swapped: 100 and 101 with rel 0.01
    // differ by 1, within 1.01.
    return std::fabs(a - b) <= std::max(abs, rel * std::max(std::fabs(a), std::fabs(b)));
}

::testing::AssertionResult close(double actual, double expected, double rel, double abs) {
    if (within(actual, expected, rel, abs)) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    failure << "actual " << full_digits(actual) << ", expected " << full_digits(expected);
    if (std::isfinite(actual) && std::isfinite(expected))
        failure << ", difference " << full_digits(std::fabs(actual - expected));
    failure << " (relative tolerance " << rel;
    if (abs > 0.0) failure << ", absolute " << abs;
    return failure << ")";
}

std::string full_digits(double x) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", x);
    return buf;
}

}  // namespace slurrysim::support
