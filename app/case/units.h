// The units of a case: its label "kPa, m, day" names the stress, length and
// time units. The numbers of a case are in those units; a value written with
// a unit of its own ("1e-9 m/s") is converted into them by the table of
// units below, and the names go into column titles, axis labels and the
// numbers the program prints.
#pragma once

#include <optional>
#include <string>

namespace slurrysim::app {

// What a number of a case measures, for its unit.
enum class Dimension { none, length, time, stress, unit_weight, velocity, density };

// The kind of quantity in words: "a length", "a velocity".
const char* dimension_words(Dimension d);

// A case's units, read from its label once and carried with the case.
struct Units {
    std::string label;                 // as the case file gives it, "kPa, m, day"; "" when it gives none
    std::string stress, length, time;  // all empty when the label names none

    Units() = default;
    // The three names of a label; a label that does not name all three (an
    // empty one) leaves them empty.
    explicit Units(const std::string& label);

    // Whether a label names three units, none empty, separated by commas.
    static bool valid(const std::string& label);

    bool named() const { return !stress.empty(); }
    std::string velocity() const { return per(length, time); }  // "m/day"
    // The unit of a unit weight, stress per length, by its usual name:
    // "kN/m³" for kPa and m, "lbf/ft³" for psf and ft, else "kPa/cm".
    std::string unit_weight() const;
    // The unit of a density: the mass whose weight under standard gravity is
    // the unit weight's force ("t/m³" for kPa and m, "kg/m³" for Pa and m,
    // "lb/ft³" for psf and ft); "" when the label has none of these.
    std::string density() const;
    // Standard gravity (9.80665 m/s²) in the case's units, unit weight per
    // density: 9.80665 for the metric pairs, 1 for psf and ft (a pound-force
    // is the weight of a pound). 0 when density() is "".
    double gravity() const;
    std::string diffusivity() const { return length.empty() || time.empty() ? "" : length + "^2/" + time; }

    // The SI value of one unit of the case of a dimension (m, s, Pa, N/m³,
    // m/s, kg/m³); nothing when the label's unit is not in the table.
    std::optional<double> si(Dimension d) const;
    // The SI unit of a dimension: "m", "s", "Pa", "N/m³", "m/s", "kg/m³".
    static const char* si_name(Dimension d);
    // The unit of the case of a dimension: "m", "kN/m³"; "" without a label.
    std::string of(Dimension d) const;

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

// Metres per unit of length, seconds per unit of time, pascals per unit of
// stress; 0 for a name not in the table.
double metres_per(const std::string& unit);
double seconds_per(const std::string& unit);
double pascals_per(const std::string& unit);

// A value written with its unit, "2 m/yr", as a number in the case's unit of
// the dimension: the number times the ratio of the two units (for a
// velocity, the ratio of the lengths times that of the times), so a value in
// the case's own unit is that number exactly. `why` tells what is wrong and
// what would fit when nothing comes back.
std::optional<double> quantity_in_case_units(const std::string& text, Dimension d, const Units& u,
                                             std::string& why);

// The units of a dimension the table knows, for a message: "m, cm, mm, ft, in".
std::string known_units(Dimension d);

}  // namespace slurrysim::app
