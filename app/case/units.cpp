/*
 * Reads unit names and converts written values into a case's own units, with SI as the common
 * ground. A written unit and the case's unit are each reduced to a Quotient of two SI values, by
 * quotient() from text and by case_quotient() from the names in Units; quantity_in_case_units
 * multiplies by the ratio of the two. Lengths, times, stresses and densities come from tables of
 * names, and velocities and stresses per length are put together from those. An unknown name
 * yields 0, which makes its Quotient not ok, and that is tested before any division.
 */
#include "case/units.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace slurrysim::app {
namespace {

// "kPa, m, day" as {"kPa", "m", "day"}, blanks and tabs around each trimmed.
std::vector<std::string> split_label(const std::string& label) {
    std::vector<std::string> parts;
    std::string cur;
    auto push = [&] {
        const auto b = cur.find_first_not_of(" \t");
        const auto e = cur.find_last_not_of(" \t");
        parts.push_back(b == std::string::npos ? "" : cur.substr(b, e - b + 1));
        cur.clear();
    };
    for (char ch : label) {
        if (ch == ',') push();
        else cur += ch;
    }
    // The last part has no comma behind it. An empty label thus gives one empty part and
    // "kPa,,day" three with an empty middle, and valid() refuses both.
    push();
    return parts;
}

// The pound-force and the foot define the units of the foot-pound system.
constexpr double kFoot = 0.3048;
// Exactly 0.45359237 kg times 9.80665 m/s², which is why gravity() is 1 for psf and ft.
constexpr double kPoundForce = 4.4482216152605;  // N
constexpr double kPound = 0.45359237;            // kg
constexpr double kStandardGravity = 9.80665;     // m/s²

// si must be positive, since look_up gives 0 for an unknown name.
struct Named {
    const char* name;
    double si;
};

// Every unit the program converts, with its SI value. A year is the Julian
// year of 365.25 days.
const Named kLengths[] = {{"m", 1.0}, {"cm", 0.01}, {"mm", 0.001}, {"ft", kFoot}, {"in", 0.0254}};
const Named kTimes[] = {{"s", 1.0},         {"min", 60.0},      {"h", 3600.0},        {"hr", 3600.0},
                        {"hour", 3600.0},   {"d", 86400.0},     {"day", 86400.0},     {"week", 604800.0},
                        {"yr", 31557600.0}, {"year", 31557600.0}, {"a", 31557600.0}};
// The foot-pound stresses are computed from the exact definitions: a psf comes to about 47.88 Pa,
// a psi to about 6894.76 Pa.
const Named kStresses[] = {{"Pa", 1.0},
                           {"N/m2", 1.0},
                           {"kPa", 1000.0},
                           {"kN/m2", 1000.0},
                           {"MPa", 1.0e6},
                           {"psf", kPoundForce / (kFoot * kFoot)},
                           {"lbf/ft2", kPoundForce / (kFoot * kFoot)},
                           {"psi", kPoundForce / (0.0254 * 0.0254)}};
const Named kDensities[] = {{"kg/m3", 1.0},
                            {"t/m3", 1000.0},
                            {"Mg/m3", 1000.0},
                            {"g/cm3", 1000.0},
                            {"lb/ft3", kPound / (kFoot * kFoot * kFoot)}};

// A unit as written, with ³, ² and ^ folded: "m^3" and "m³" read as "m3".
std::string folded(const std::string& unit) {
    std::string out;
    for (std::size_t i = 0; i < unit.size(); ++i) {
        // Both signs take two bytes in UTF-8, so the second byte is skipped along with the first.
        if (unit.compare(i, 2, "\xC2\xB3") == 0) out += '3', ++i;
        else if (unit.compare(i, 2, "\xC2\xB2") == 0) out += '2', ++i;
        else if (unit[i] != '^') out += unit[i];
    }
    return out;
}

// Names match exactly after folding, capitals included: "kPa" is found, "kpa" gives 0.
template <std::size_t N>
double look_up(const Named (&table)[N], const std::string& unit) {
    const std::string f = folded(unit);
    for (const Named& n : table)
        if (f == n.name) return n.si;
    return 0.0;
}

template <std::size_t N>
std::string names(const Named (&table)[N]) {
    std::string out;
    for (const Named& n : table) out += (out.empty() ? "" : ", ") + std::string(n.name);
    return out;
}

// A unit as a quotient of two SI values: a velocity "m/day" is (1, 86400),
// a unit weight "kN/m3" (1000, 1), a length "cm" (0.01, 1). Ratios are
// formed part by part, so a unit converted into itself is a factor of
// exactly 1 and "m/s" into "m/day" exactly 86400.
struct Quotient {
    // Starts as not ok, and an unknown part has the same effect: "m/fortnight" is (1, 0). So ok()
    // has to be asked before num is divided by den.
    double num = 0.0, den = 1.0;
    bool ok() const { return num > 0.0 && den > 0.0; }
};

// "a/b" as its two sides at the last slash.
bool split_per(const std::string& unit, std::string& a, std::string& b) {
    // The last slash, because a stress may hold one itself: "kN/m2/m" is "kN/m2" per "m", while
    // the first slash would leave "m2/m" as the length.
    const auto slash = unit.rfind('/');
    if (slash == std::string::npos) return false;
    a = unit.substr(0, slash), b = unit.substr(slash + 1);
    return !a.empty() && !b.empty();
}

Quotient quotient(const std::string& unit, Dimension d) {
    std::string a, b;
    switch (d) {
        case Dimension::length: return {metres_per(unit), 1.0};
        case Dimension::time: return {seconds_per(unit), 1.0};
        case Dimension::stress: return {pascals_per(unit), 1.0};
        case Dimension::velocity:
            if (split_per(unit, a, b)) return {metres_per(a), seconds_per(b)};
            return {};
        // The usual names are tested first, as splitting "kN/m3" would give "kN" and "m3", which
        // are in no table. lbf/ft3 is formed as psf per foot, about 157.09 N/m³, the same pair
        // case_quotient makes for psf and ft, so that conversion is a factor of exactly 1.
        case Dimension::unit_weight: {
            const std::string f = folded(unit);
            if (f == "N/m3") return {1.0, 1.0};
            if (f == "kN/m3") return {1000.0, 1.0};
            if (f == "lbf/ft3") return {pascals_per("psf"), kFoot};
            if (split_per(unit, a, b)) return {pascals_per(a), metres_per(b)};
            return {};
        }
        case Dimension::density: return {look_up(kDensities, unit), 1.0};
        case Dimension::none: break;
    }
    return {};
}

// The dimension a unit belongs to, for a message on a unit of the wrong kind.
Dimension dimension_of(const std::string& unit) {
    // No unit is ok in two dimensions, since the tables share no name, so the order of the tries
    // does not change the answer.
    for (Dimension d : {Dimension::length, Dimension::time, Dimension::stress, Dimension::velocity,
                        Dimension::unit_weight, Dimension::density})
        if (quotient(unit, d).ok()) return d;
    return Dimension::none;
}

const char* example(Dimension d) {
    switch (d) {
        case Dimension::length: return "\"2.5 m\"";
        case Dimension::time: return "\"30 day\"";
        case Dimension::stress: return "\"20 kPa\"";
        case Dimension::unit_weight: return "\"9.81 kN/m3\"";
        case Dimension::velocity: return "\"1e-9 m/s\"";
        case Dimension::density: return "\"1.3 t/m3\"";
        case Dimension::none: break;
    }
    return "";
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

const char* dimension_words(Dimension d) {
    switch (d) {
        case Dimension::length: return "a length";
        case Dimension::time: return "a time";
        case Dimension::stress: return "a stress";
        case Dimension::unit_weight: return "a unit weight";
        case Dimension::velocity: return "a velocity";
        case Dimension::density: return "a density";
        case Dimension::none: break;
    }
    return "a number without a unit";
}

double metres_per(const std::string& unit) { return look_up(kLengths, unit); }
double seconds_per(const std::string& unit) { return look_up(kTimes, unit); }
double pascals_per(const std::string& unit) { return look_up(kStresses, unit); }

std::string known_units(Dimension d) {
    switch (d) {
        case Dimension::length: return names(kLengths);
        case Dimension::time: return names(kTimes) + " (a year of 365.25 days)";
        case Dimension::stress: return names(kStresses);
        case Dimension::unit_weight:
            return "kN/m3, N/m3, lbf/ft3 or a stress per length such as kPa/m";
        // Any length over any time in the tables is taken, so these are examples and not a full
        // list.
        case Dimension::velocity: return "a length per time such as m/s, cm/s, m/day, m/yr, ft/day";
        case Dimension::density: return names(kDensities);
        case Dimension::none: break;
    }
    return "";
}

// The label is kept even when it is not valid, while the three names stay empty and named() is
// false.
Units::Units(const std::string& label) : label(label) {
    if (!valid(label)) return;
    const auto parts = split_label(label);
    stress = parts[0], length = parts[1], time = parts[2];
}

// Tests the form only: "bar, m, day" is valid though bar is in no table, and si() then gives
// nothing for a stress.
bool Units::valid(const std::string& label) {
    const auto parts = split_label(label);
    return parts.size() == 3 && !parts[0].empty() && !parts[1].empty() && !parts[2].empty();
}

namespace {

// The density unit of a case and standard gravity in its units, for the
// pairs of stress and length that have one.
struct DensityUnit {
    const char* name;
    double si;
    // A density times this is a unit weight, all in the case's units.
    double gravity;
};

std::optional<DensityUnit> density_unit(const Units& u) {
    const std::string s = folded(u.stress), l = folded(u.length);
    // A tonne times 1 m/s² is a kilonewton, so gravity keeps its SI number: 1.3 t/m³ weighs 1.3 ×
    // 9.80665 = 12.75 kN/m³.
    if ((s == "kPa" || s == "kN/m2") && l == "m") return DensityUnit{"t/m³", 1000.0, kStandardGravity};
    if ((s == "Pa" || s == "N/m2") && l == "m") return DensityUnit{"kg/m³", 1.0, kStandardGravity};
    // A pound weighs one pound-force, so 62.4 lb/ft³ is 62.4 lbf/ft³ and gravity is 1.
    if ((s == "psf" || s == "lbf/ft2") && l == "ft")
        return DensityUnit{"lb/ft³", kPound / (kFoot * kFoot * kFoot), 1.0};
    return std::nullopt;
}

}  // namespace

// The pairs with a usual name are those density_unit knows; others, such as MPa and m, are named
// as a plain quotient, "MPa/m".
std::string Units::unit_weight() const {
    const std::string s = folded(stress), l = folded(length);
    if ((s == "kPa" || s == "kN/m2") && l == "m") return "kN/m³";
    if ((s == "Pa" || s == "N/m2") && l == "m") return "N/m³";
    if ((s == "psf" || s == "lbf/ft2") && l == "ft") return "lbf/ft³";
    return per(stress, length);
}

std::string Units::density() const {
    const auto d = density_unit(*this);
    return d ? d->name : "";
}

// 0 marks a case without a density unit, so a caller has to rule it out before dividing by it.
double Units::gravity() const {
    const auto d = density_unit(*this);
    return d ? d->gravity : 0.0;
}

std::string Units::of(Dimension d) const {
    switch (d) {
        case Dimension::length: return length;
        case Dimension::time: return time;
        case Dimension::stress: return stress;
        case Dimension::unit_weight: return unit_weight();
        case Dimension::velocity: return velocity();
        case Dimension::density: return density();
        case Dimension::none: break;
    }
    return "";
}

const char* Units::si_name(Dimension d) {
    switch (d) {
        case Dimension::length: return "m";
        case Dimension::time: return "s";
        case Dimension::stress: return "Pa";
        case Dimension::unit_weight: return "N/m³";
        case Dimension::velocity: return "m/s";
        case Dimension::density: return "kg/m³";
        case Dimension::none: break;
    }
    return "";
}

namespace {

// Works from the separate names and not from unit_weight(), so a pair without a usual name
// converts too: psi and in give (6894.76, 0.0254).
Quotient case_quotient(const Units& u, Dimension d) {
    switch (d) {
        case Dimension::length: return {metres_per(u.length), 1.0};
        case Dimension::time: return {seconds_per(u.time), 1.0};
        case Dimension::stress: return {pascals_per(u.stress), 1.0};
        case Dimension::velocity: return {metres_per(u.length), seconds_per(u.time)};
        case Dimension::unit_weight: return {pascals_per(u.stress), metres_per(u.length)};
        case Dimension::density: {
            const auto du = density_unit(u);
            return du ? Quotient{du->si, 1.0} : Quotient{};
        }
        case Dimension::none: break;
    }
    return {};
}

}  // namespace

// For "kPa, m, day" a velocity gives 1 / 86400 = 1.157e-5 m/s.
std::optional<double> Units::si(Dimension d) const {
    const Quotient q = case_quotient(*this, d);
    if (!q.ok()) return std::nullopt;
    return q.num / q.den;
}

std::optional<double> quantity_in_case_units(const std::string& text, Dimension d, const Units& u,
                                             std::string& why) {
    const auto b = text.find_first_not_of(" \t");
    const auto e = text.find_last_not_of(" \t");
    const std::string t = b == std::string::npos ? "" : text.substr(b, e - b + 1);
    double x = 0.0;
    // from_chars takes no leading blanks, hence the trimming, and ignores the locale, so the
    // decimal sign is a point. It stops at the first character that is not part of the number,
    // which is where the unit starts. It also reads "inf" and "nan", which isfinite refuses.
    const auto r = std::from_chars(t.data(), t.data() + t.size(), x);
    if (r.ec != std::errc() || !std::isfinite(x)) {
        why = std::string("must be a number, or a number followed by its unit such as ") + example(d);
        return std::nullopt;
    }
    std::string unit(r.ptr, t.data() + t.size());
    unit.erase(0, unit.find_first_not_of(" \t"));
    if (unit.empty()) {
        why = std::string("names no unit after the number; write the number without quotes, or with its "
                          "unit such as ") + example(d);
        return std::nullopt;
    }
    if (d == Dimension::none) {
        why = "has no unit: write the number alone, without quotes";
        return std::nullopt;
    }
    // The written unit is judged before the case's, so a misspelt unit is named even in a case
    // without units. "5 kPa" for a length is answered with "is a stress, not a length".
    const Quotient from = quotient(unit, d);
    if (!from.ok()) {
        const Dimension other = dimension_of(unit);
        why = other == Dimension::none ? "the unit " + quoted(unit) + " is not known"
                                       : "the unit " + quoted(unit) + " is " + dimension_words(other) +
                                             ", not " + dimension_words(d);
        why += std::string("; ") + dimension_words(d) + " takes " + known_units(d);
        return std::nullopt;
    }
    if (!u.named()) {
        why = "a value with a unit needs the case's units = \"stress, length, time\" to be converted into";
        return std::nullopt;
    }
    const Quotient to = case_quotient(u, d);
    // Reached when a name of the label is in no table, or for a density when the pair has none.
    // The message names the single unit where the case has one, such as a length "furlong", and
    // otherwise the whole label.
    if (!to.ok()) {
        const std::string mine = u.of(d);
        why = mine.empty() || d == Dimension::density
                  ? std::string("the case's units \"") + u.stress + ", " + u.length + ", " + u.time +
                        "\" have no " + (d == Dimension::density ? "density" : "such") +
                        " unit the program converts into (a density needs kPa or Pa with m, or psf with ft); "
                        "write the number in the case's units"
                  : "the case's unit " + quoted(mine) + " of " + dimension_words(d) +
                        " is not one the program converts into (" + known_units(d) +
                        "); write the number in " + mine;
        return std::nullopt;
    }
    // Numerators and denominators are divided apart, so equal units cancel to exactly 1. For "2
    // m/yr" in a case of m and day, from is (1, 31557600) and to is (1, 86400): the ratio is 86400
    // / 31557600 = 0.0027379 and the result 0.0054757 m/day.
    const double ratio = (from.num / to.num) * (to.den / from.den);
    return x * ratio;
}

}  // namespace slurrysim::app
