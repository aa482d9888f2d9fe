// Numbers as text: the shortest form that reads back as the same double,
// and printf's %g to a number of significant digits.
#pragma once

#include <charconv>
#include <cstdio>
#include <string>

namespace slurrysim::app {

inline std::string shortest(double x) {
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, r.ptr);
}

inline std::string significant(double x, int digits) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.*g", digits, x);
    return buf;
}

// "1 point", "3 points": a count with its noun, singular for one.
inline std::string counted(long long n, const std::string& noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

}  // namespace slurrysim::app
