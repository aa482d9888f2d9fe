// The units of a case: its label "kPa, m, day" names the stress, length and
// time units. Nothing is converted; the names go into column titles, axis
// labels and the numbers the program prints.
#pragma once

#include <string>

namespace slurrysim::app {

struct Units {
    std::string stress, length, time;  // all empty when the label names none

    Units() = default;
    // The three names of a label; a label that does not name all three (an
    // empty one) leaves them empty.
    explicit Units(const std::string& label);

    // Whether a label names three units, none empty, separated by commas.
    static bool valid(const std::string& label);

    bool named() const { return !stress.empty(); }
    std::string velocity() const { return per(length, time); }     // "m/day"
    std::string unit_weight() const { return per(stress, length); }  // "kPa/m"
    std::string diffusivity() const { return length.empty() || time.empty() ? "" : length + "^2/" + time; }

    // "height [m]"; the bare word without a unit.
    static std::string titled(const std::string& what, const std::string& unit) {
        return unit.empty() ? what : what + " [" + unit + "]";
    }
    // " m" to follow a number; nothing without a unit.
    static std::string after(const std::string& unit) { return unit.empty() ? "" : " " + unit; }

private:
    static std::string per(const std::string& a, const std::string& b) {
        return a.empty() || b.empty() ? "" : a + "/" + b;
    }
};

}  // namespace slurrysim::app
