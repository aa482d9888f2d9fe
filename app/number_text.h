// Numbers as text: the shortest form that reads back as the same double.
#pragma once

#include <charconv>
#include <string>

namespace slurrysim::app {

inline std::string shortest(double x) {
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, r.ptr);
}

}  // namespace slurrysim::app
