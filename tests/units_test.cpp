// The units label of a case: what it names and the titles made from it.
#include <gtest/gtest.h>

#include <string>

#include "case/units.h"

using slurrysim::app::Units;

namespace {

// An invalid label still constructs a Units: named() is false and all three parts stay empty, even
// when some of them could be read, as in "kPa, m".
TEST(Units, NameStressLengthAndTimeOrNothing) {
    struct Row {
        const char* label;
        bool valid;
        const char* stress;
        const char* length;
        const char* time;
    };
    // Blanks and tabs around a part are dropped, and exactly three non-empty parts must remain:
    // "kPa, , day" fails on its empty middle, "kPa, m, day, s" on its fourth.
    const Row rows[] = {
        {"kPa, m, day", true, "kPa", "m", "day"},
        {"kPa,m,day", true, "kPa", "m", "day"},
        {" \tpsf ,  ft\t, yr ", true, "psf", "ft", "yr"},
        {"kN/m2, m, s", true, "kN/m2", "m", "s"},
        {"", false, "", "", ""},
        {"kPa, m", false, "", "", ""},
        {"kPa, m, day, s", false, "", "", ""},
        {"kPa, , day", false, "", "", ""},
        {"kPa, m, ", false, "", "", ""},
        {" , , ", false, "", "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string("label \"") + r.label + "\"");
        EXPECT_EQ(Units::valid(r.label), r.valid);
        const Units u(r.label);
        EXPECT_EQ(u.named(), r.valid);
        EXPECT_EQ(u.stress, r.stress);
        EXPECT_EQ(u.length, r.length);
        EXPECT_EQ(u.time, r.time);
    }
}

TEST(Units, TitlesGoWithoutUnitsWhenTheLabelNamesNone) {
    const Units u("kPa, m, day"), none("");
    EXPECT_EQ(u.velocity(), "m/day");
    // Stress over length: 1 kPa is 1 kN/m², so kPa per m reads kN/m³. The superscript here and the
    // caret below are compared literally.
    EXPECT_EQ(u.unit_weight(), "kN/m³");
    EXPECT_EQ(u.diffusivity(), "m^2/day");
    EXPECT_EQ(none.velocity(), "");
    EXPECT_EQ(none.unit_weight(), "");
    EXPECT_EQ(none.diffusivity(), "");
    EXPECT_EQ(Units::titled("permeability", u.velocity()), "permeability [m/day]");
    // Without a unit the brackets go too, and after() gives no stray blank.
    EXPECT_EQ(Units::titled("permeability", none.velocity()), "permeability");
    EXPECT_EQ(Units::after(u.length), " m");
    EXPECT_EQ(Units::after(none.length), "");
}

}  // namespace
