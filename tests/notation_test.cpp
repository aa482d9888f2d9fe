#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "output/notation.h"

namespace {

using slurrysim::Line;

using RealPut = int (*)(char*, double, int, int);

// The buffer has eight marks beyond the field. The function must report exactly w characters and
// leave all eight marks as they were, even when the value does not fit and the field is filled
// with stars.
std::string field(RealPut put, double x, int w, int d) {
    std::string s(static_cast<size_t>(w) + 8, '#');
    const int n = put(s.data(), x, w, d);
    EXPECT_EQ(n, w);
    EXPECT_EQ(s.substr(static_cast<size_t>(w)), std::string(8, '#')) << "wrote past the field";
    s.resize(static_cast<size_t>(w));
    return s;
}

// The same guard as for reals. put_I takes no number of decimals, so it does not fit RealPut and
// needs a helper of its own.
std::string ifield(long long v, int w) {
    std::string s(static_cast<size_t>(w) + 8, '#');
    EXPECT_EQ(slurrysim::put_I(s.data(), v, w), w);
    EXPECT_EQ(s.substr(static_cast<size_t>(w)), std::string(8, '#')) << "wrote past the field";
    s.resize(static_cast<size_t>(w));
    return s;
}

struct Case {
    char kind;  // 'F', 'E' or 'G'
    int w;
    int d;
    double x;
    const char* want;
};

// Any letter other than F and E is taken as G, so a mistyped kind in a table does not fail by
// itself.
RealPut put_of(char kind) {
    switch (kind) {
        case 'F': return slurrysim::put_F;
        case 'E': return slurrysim::put_E;
        default: return slurrysim::put_G;
    }
}

void check_table(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // The value is printed in hexadecimal on failure, which shows the exact double; decimal
        // text could hide which side of a rounding boundary it lies on.
        EXPECT_EQ(field(put_of(c.kind), c.x, c.w, c.d), c.want)
            << c.kind << c.w << '.' << c.d << " of " << std::hexfloat << c.x;
    }
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The literals below are what the Fortran runtime writes for the same
// descriptor and double.

TEST(Notation, GSwitchesFormAndDecimalsAtTheDigitBoundary) {
    // G rounds to d digits first and then chooses the form. With G10.5, 9.99995 rounds to 10.000:
    // two digits before the point leave three decimals, followed by four blanks where an exponent
    // would stand. The value 99999.5 rounds to 100000, which has more than five digits, so it
    // switches to the E form.
    check_table({
        {'G', 10, 5, 0.99995, ".99995    "},  // the double lies just below 0.99995
        {'G', 10, 5, 0.999995, "1.0000    "},
        {'G', 10, 5, 9.99995, "10.000    "},
        {'G', 10, 5, 9.999949, "9.9999    "},
        {'G', 10, 5, 99999.49, "99999.    "},
        {'G', 10, 5, 99999.5, ".10000E+06"},
        {'G', 10, 5, 0.1, ".10000    "},
        {'G', 10, 5, 0.099995, ".99995E-01"},
        {'G', 10, 5, 0.0999949, ".99995E-01"},
        {'G', 10, 1, 0.95, "    1.    "},  // binary 0.95 is below 0.95 yet counts as at the boundary
        {'G', 10, 1, 9.5, "   0.1E+02"},
        {'G', 15, 4, 9999.5, "     0.1000E+05"},
        {'G', 14, 6, 999999.4, "   999999.    "},
        {'G', 14, 6, 999999.5, "  0.100000E+07"},
    });
}

TEST(Notation, RoundsTheExactBinaryValueWithTiesToEven) {
    // A tie exists only when the double is exactly halfway, as 0.125 and 2.5 are, and then the
    // even digit wins: 0.12 and 2. In the same way 1.03125 becomes 1.0312. A decimal such as 2.675
    // is not exact in binary and rounds to the side where its double lies.
    check_table({
        {'F', 5, 2, 0.125, " 0.12"},
        {'F', 5, 2, 0.375, " 0.38"},
        {'F', 5, 0, 2.5, "   2."},
        {'F', 5, 0, 3.5, "   4."},
        {'F', 10, 2, 2.675, "      2.67"},  // below the tie in binary
        {'F', 10, 2, 0.005, "      0.01"},  // above the tie in binary
        {'G', 10, 5, 1.03125, "1.0312    "},
        {'G', 10, 5, 1.03135, "1.0313    "},
        {'E', 12, 4, 1.03125, "  0.1031E+01"},
        {'E', 12, 4, 9.99995, "  0.1000E+02"},
    });
}

TEST(Notation, NegativesKeepTheirSignOrDoNotFit) {
    // The sign needs a column. In the E form G10.5 is already full with a point, five digits and
    // four characters of exponent, so a negative value becomes ten stars, while width 11 holds it.
    // The fixed form keeps its four trailing blanks even then, which is why -0.5 does not fit in
    // ten columns either.
    check_table({
        {'G', 10, 5, -0.5, "**********"},
        {'G', 11, 5, -0.5, "-.50000    "},
        {'G', 11, 5, -12345.6, "-12346.    "},
        {'G', 10, 5, -0.00001, "**********"},
        {'G', 11, 5, -0.00001, "-.10000E-04"},
        {'G', 15, 4, -365.25, "     -365.2    "},
        {'E', 12, 4, -12.5, " -0.1250E+02"},
        {'E', 11, 4, -1.0e-7, "-0.1000E-06"},
        {'E', 10, 4, -1.0e-7, "-.1000E-06"},
        {'F', 10, 4, -2.5, "   -2.5000"},
        {'F', 10, 4, -0.00001, "   -0.0000"},  // rounds to zero, keeps the sign
        {'F', 10, 2, -0.005, "     -0.01"},
    });
}

TEST(Notation, ZeroAndNegativeZero) {
    // G writes zero in the fixed form with d - 1 decimals, so G10.5 gives four decimals and four
    // blanks. The sign of a negative zero is kept. G5.1 has one column left after the blanks, too
    // few for "0.", and gives stars.
    check_table({
        {'G', 10, 5, 0.0, "0.0000    "},
        {'G', 10, 5, -0.0, "-.0000    "},
        {'G', 11, 5, 0.0, " 0.0000    "},
        {'G', 15, 4, 0.0, "      0.000    "},
        {'G', 14, 6, -0.0, "  -0.00000    "},
        {'G', 5, 1, 0.0, "*****"},
        {'E', 12, 4, 0.0, "  0.0000E+00"},
        {'E', 12, 4, -0.0, " -0.0000E+00"},
        {'F', 10, 4, -0.0, "   -0.0000"},
    });
}

TEST(Notation, TinyHugeAndThreeDigitExponents) {
    // An exponent of three digits takes the place of the letter E, so the field keeps its width:
    // 1e100 is .10000+101. The exponent is one higher than in the usual notation because the
    // digits start after the point. Whether three digits are needed is settled after rounding.
    check_table({
        {'G', 10, 5, 1.0e-7, ".10000E-06"},
        {'G', 10, 5, 1.0e-100, ".10000E-99"},
        {'G', 10, 5, -1.0e-100, "**********"},
        {'G', 11, 5, -1.0e-100, "-.10000E-99"},
        {'G', 10, 5, 1.0e100, ".10000+101"},
        {'G', 10, 5, DBL_MIN, ".22251-307"},
        {'G', 10, 5, std::numeric_limits<double>::denorm_min(), ".49407-323"},
        {'G', 10, 5, DBL_MAX, ".17977+309"},
        {'E', 12, 4, 1.0e123, "  0.1000+124"},
        {'E', 12, 4, -1.0e123, " -0.1000+124"},
        {'E', 12, 4, 1.0e-200, "  0.1000-199"},
        {'E', 12, 4, 1.0e-99, "  0.1000E-98"},
        {'E', 12, 4, 9.99996e-100, "  0.1000E-98"},  // rounding lifts it to two digits
        {'E', 12, 4, 9.99996e98, "  0.1000+100"},    // and here to three
        {'E', 12, 4, -std::numeric_limits<double>::denorm_min(), " -0.4941-323"},
        {'E', 11, 4, DBL_MAX, " 0.1798+309"},
        {'F', 10, 4, 1.0e300, "**********"},
    });
}

TEST(Notation, NaNAndInfinity) {
    // Infinity is written in full from 8 columns, or 9 with a minus sign, and as Inf from 3, or 4
    // with the sign. With fewer columns the field is stars. NaN shows no sign and needs 3 columns.
    // These words are set to the right edge, even in G, without its trailing blanks.
    check_table({
        {'G', 10, 5, kInf, "  Infinity"},
        {'G', 10, 5, -kInf, " -Infinity"},
        {'G', 10, 5, kNaN, "       NaN"},
        {'G', 10, 5, -kNaN, "       NaN"},
        {'F', 8, 1, kInf, "Infinity"},
        {'F', 8, 1, -kInf, "    -Inf"},
        {'F', 9, 1, -kInf, "-Infinity"},
        {'F', 5, 2, kInf, "  Inf"},
        {'F', 4, 1, -kInf, "-Inf"},
        {'F', 3, 1, kInf, "Inf"},
        {'F', 3, 1, -kInf, "***"},
        {'F', 3, 1, kNaN, "NaN"},
        {'F', 2, 1, kInf, "**"},
        {'F', 2, 1, kNaN, "**"},
        {'E', 12, 4, -kInf, "   -Infinity"},
    });
}

TEST(Notation, LeadingZeroGoesOnlyWhenOneColumnShort) {
    // The zero before the point is the first thing given up when space is short. F5.4 of 0.5 drops
    // it and fits; -0.5 needs one column more and gives stars. It must stay when no other digit
    // would be left, so F1.0 of 0 cannot be written.
    check_table({
        {'F', 10, 4, 0.5, "    0.5000"},
        {'F', 5, 4, 0.5, ".5000"},
        {'F', 6, 4, -0.5, "-.5000"},
        {'F', 5, 4, -0.5, "*****"},
        {'F', 2, 1, 0.4, ".4"},
        {'F', 2, 0, 0.4, "0."},  // the only digit stays
        {'F', 1, 0, 0.0, "*"},
        {'G', 10, 5, 0.5, ".50000    "},
        {'G', 10, 5, 1.0e-7, ".10000E-06"},
        {'E', 12, 4, 12.5, "  0.1250E+02"},
        {'E', 11, 4, 12.5, " 0.1250E+02"},
        {'E', 10, 4, 12.5, "0.1250E+02"},
        {'E', 9, 4, 12.5, ".1250E+02"},
    });
}

TEST(Notation, DescriptorsOfTheRecords) {
    // Several rows sit at the limit of their field: 1234567.5 fills F10.2 exactly, and 12345678.0
    // needs eleven columns and gives stars. With F10.7, 0.00000005 and 0.99999995 round down
    // because their doubles lie just below the halfway point.
    check_table({
        {'E', 12, 4, 0.000123456, "  0.1235E-03"},
        {'E', 11, 4, -12.5, "-0.1250E+02"},
        {'E', 11, 4, -1.0e100, "-0.1000+101"},
        {'E', 11, 4, 1.0e-300, " 0.1000-299"},
        {'G', 15, 4, 1234.4, "      1234.    "},
        {'G', 15, 4, 0.0020387, "     0.2039E-02"},
        {'G', 15, 4, 1.0e-7, "     0.1000E-06"},
        {'G', 11, 5, 0.0020387, "0.20387E-02"},
        {'G', 11, 5, 12345.4, " 12345.    "},
        {'G', 11, 5, -1.0e-7, "-.10000E-06"},
        {'G', 14, 6, 17.876574804919493, "   17.8766    "},
        {'G', 14, 6, -0.06654601354589966, " -0.665460E-01"},
        {'G', 15, 6, 17.876574804919493, "    17.8766    "},
        {'G', 15, 6, -1.0e-7, "  -0.100000E-06"},
        {'G', 15, 6, 0.1, "   0.100000    "},
        {'F', 10, 2, 1234567.5, "1234567.50"},
        {'F', 10, 2, 12345678.0, "**********"},
        {'F', 10, 2, -1234567.5, "**********"},
        {'F', 10, 6, 3.14159265, "  3.141593"},
        {'F', 10, 6, -3.14159265, " -3.141593"},
        {'F', 10, 6, 123.4567895, "123.456789"},
        {'F', 10, 7, 12.5, "12.5000000"},
        {'F', 10, 7, -12.5, "**********"},
        {'F', 10, 7, 0.00000005, " 0.0000000"},
        {'F', 10, 7, 0.99999995, " 0.9999999"},
        {'F', 10, 7, -0.5, "-0.5000000"},
    });
}

TEST(Notation, Integers) {
    struct IntCase {
        long long v;
        int w;
        const char* want;
    };
    // Integers go to the right edge, and the field turns to stars when digits and sign need more
    // than w columns: 99 fits in two, -10 does not. The smallest long long is included because its
    // positive counterpart does not exist in that type, so simply negating it would overflow. It
    // fills its 20 columns exactly.
    const IntCase cases[] = {
        {1, 2, " 1"},       {-1, 2, "-1"},     {-10, 2, "**"},   {99, 2, "99"},
        {9, 3, "  9"},      {-99, 3, "-99"},   {-100, 3, "***"}, {1000, 3, "***"},
        {502, 4, " 502"},   {-999, 4, "-999"}, {12345, 4, "****"}, {0, 4, "   0"},
        {-2147483648LL, 11, "-2147483648"},
        {std::numeric_limits<long long>::min(), 20, "-9223372036854775808"},
    };
    for (const IntCase& c : cases) EXPECT_EQ(ifield(c.v, c.w), c.want) << "I" << c.w << " of " << c.v;
}

TEST(Notation, WholeLines) {
    // Pieces follow each other with nothing added between them, so every blank seen here comes
    // from the text or from a field's own padding. The numbers after a value are its width and
    // then its decimals.
    EXPECT_EQ(Line().text(" ITERATION NO.= ").I(9, 3).text("   ERROR LEVEL = ").G(2.7515e-25, 10, 5).view(),
              " ITERATION NO.=   9   ERROR LEVEL = .27515E-24");
    EXPECT_EQ(Line().text(" TIME = ").G(0.0020387, 11, 5).text("  HEIGHT = ").G(4.9876, 11, 5).view(),
              " TIME = 0.20387E-02  HEIGHT =  4.9876    ");
    EXPECT_EQ(Line().text("TIME = ").G(0.0, 15, 4).view(), "TIME =       0.000    ");
    // Tabs are copied as they are and not turned into blanks.
    EXPECT_EQ(Line().I(2, 2).text("\t\t3-D DESSICATION STATUS").view(), " 2\t\t3-D DESSICATION STATUS");
    EXPECT_EQ(Line().E(12.5, 12, 4).E(-1.0e-7, 12, 4).F(0.5, 10, 4).view(),
              "  0.1250E+02 -0.1000E-06    0.5000");
}

TEST(Notation, FreeFormatReadsBackExactly) {
    EXPECT_EQ(Line::free_format().text("E0 =").num(17.876574804919493).view(), " E0 = 17.876574804919493");
    EXPECT_EQ(Line::free_format().text("TOTAL NUMBER OF NODES =").num(502).view(),
              " TOTAL NUMBER OF NODES = 502");
    // The line starts with one blank and each number puts one before itself, so a number that
    // comes first has two blanks ahead of it.
    EXPECT_EQ(Line::free_format().num(-7LL).num(0.5).view(), "  -7 0.5");

    // Values that are hard to write briefly and still read back exactly: repeating binary
    // fractions, the ends of the range, the smallest subnormal and both zeros.
    const double values[] = {6.654601354589966e-02, 0.1, 1.0 / 3.0, 1e-300, -2.5e300, DBL_MAX,
                             DBL_MIN, std::numeric_limits<double>::denorm_min(), 0.0, -0.0, 1e22};
    for (double x : values) {
        char buf[40];
        const int n = slurrysim::put_free(buf, x);
        ASSERT_GT(n, 0);
        // The text may take at most 32 characters, which leaves room in the buffer of 40.
        ASSERT_LE(n, 32);
        const std::string s(buf, static_cast<size_t>(n));
        const double back = std::strtod(s.c_str(), nullptr);
        // Compared as bytes, because == would accept 0.0 where -0.0 was written.
        EXPECT_EQ(std::memcmp(&back, &x, sizeof x), 0) << s;
    }
}

TEST(Notation, LineStopsAtItsCapacity) {
    Line l;
    const std::string chunk(1000, 'x');
    l.text(chunk).text(chunk);
    ASSERT_EQ(l.size(), 2000);
    // The two G fields take columns 2000 to 2019, and the next 1000 characters must then reach the
    // capacity. The calls after that add nothing, and the size stays at kCap without an error.
    l.G(1.5, 10, 5).G(2.5, 10, 5).text(chunk).E(1.0, 12, 4).I(5, 4).num(1.25);
    ASSERT_EQ(l.size(), Line::kCap);
    EXPECT_EQ(l.view().substr(2000, 20), "1.5000    2.5000    ");
    EXPECT_EQ(l.view().substr(2020), std::string(static_cast<size_t>(Line::kCap - 2020), 'x'));

    // A field that straddles the end keeps its leading part.
    Line m;
    // Five columns are left for the ten of "3.2500    ", so the first five are kept.
    m.text(std::string(Line::kCap - 5, 'y')).G(3.25, 10, 5);
    EXPECT_EQ(m.view().substr(static_cast<size_t>(Line::kCap - 5)), "3.250");
    Line wide;
    // A field three times as long as the line. The digits belong at its right end, far beyond the
    // capacity, so the part that is kept is all blanks.
    wide.F(1.5, 3 * Line::kCap, 2);
    EXPECT_EQ(wide.view(), std::string(static_cast<size_t>(Line::kCap), ' '));
}

// Oracle: the same doubles written by the Fortran runtime itself with every
// descriptor of the records and a few narrow fields.

struct OracleFormat {
    char kind;
    int w;
    int d;
};
// The order of the format of tests/fortran/notation_oracle.f90.
const OracleFormat kOracleFormats[] = {
    {'G', 10, 5}, {'G', 11, 5}, {'G', 15, 4}, {'G', 14, 6}, {'G', 15, 6}, {'E', 12, 4},
    {'E', 11, 4}, {'F', 10, 4}, {'F', 10, 7}, {'F', 10, 2}, {'F', 10, 6}, {'E', 10, 4},
    {'G', 8, 1},  {'G', 6, 2},  {'F', 5, 2},  {'F', 4, 0},  {'F', 3, 1},
};

// One line with a field for each format, separated by bars. The Fortran program must use the same
// order and the same bar, since whole lines are compared.
std::string our_line(double x) {
    std::string s;
    for (const OracleFormat& f : kOracleFormats) {
        if (!s.empty()) s += '|';
        s += field(put_of(f.kind), x, f.w, f.d);
    }
    return s;
}

std::vector<double> oracle_values() {
    std::vector<double> v;
    // Each value goes in with both signs, because the sign takes a column and can decide whether a
    // field fits.
    auto both = [&](double x) {
        v.push_back(x);
        v.push_back(-x);
    };
    auto around = [&](double x) {
        // A few ulps on each side and a few small decimal nudges.
        double lo = x, hi = x;
        // The first pass adds x itself twice, and the next three move one double further each way,
        // toward zero and toward infinity. This reaches three neighbours on either side, close
        // enough to cross a rounding boundary by the last bit.
        for (int i = 0; i < 4; ++i) {
            both(lo);
            both(hi);
            lo = std::nextafter(lo, 0.0);
            hi = std::nextafter(hi, kInf);
        }
        for (double rel : {1e-15, 1e-13, 1e-11, 1e-9, 1e-7}) {
            both(x * (1 - rel));
            both(x * (1 + rel));
        }
    };

    for (double x : {0.0, 1.0, 0.5, 0.1, 9.99995, 0.099995, 0.0999949, 0.99995, 99999.5, 1e-100, 1e100,
                     1e-99, 1e99, 9.99996e98, 9.99996e-100, 1e-7, 2.7515e-25, 0.0020387,
                     17.876574804919493, DBL_MAX, DBL_MIN, std::numeric_limits<double>::denorm_min(),
                     kInf})
        both(x);
    // Added with one sign only, as a NaN is written without a sign.
    v.push_back(kNaN);

    // Every boundary of F/E choice and of the decimal count for each number
    // of significant digits used, as decimal text and as the binary product
    // that decides it; and each power of ten, where the digit count moves.
    for (int d = 1; d <= 6; ++d) {
        // Half a unit of the last of d digits, relative to the power of ten. For d = 5 and j = 0
        // the boundary is 1 - 0.000005 = 0.999995, where five digits round up to 1.0000.
        const double half_ulp = 0.5 * std::pow(10.0, -d);
        for (int j = -1; j <= d; ++j) {
            const double p = std::pow(10.0, j);
            around(p);
            around(p * (1 - half_ulp));
            // The same boundary reached by subtracting two parsed decimals, 1e0 - 5e-6 in that
            // example. It can differ from the product in the last bit, so both are tried.
            around(std::strtod(("1e" + std::to_string(j)).c_str(), nullptr) -
                   std::strtod(("5e" + std::to_string(j - d - 1)).c_str(), nullptr));
        }
    }
    // Fixed-point rounding boundaries of the F fields (x.xx5 and the like).
    for (int d : {0, 1, 2, 4, 6, 7}) {
        for (double base : {0.0, 1.0, 9.0, 99.0, 12345.0}) {
            // For two decimals and a base of 1 this gives 1.005 and, on the next line, 1.995. The
            // second carries into the whole part; with a base of 99 it becomes 100.00 and needs
            // one more column.
            around(base + 5 * std::pow(10.0, -d - 1));
            around(base + 1 - 5 * std::pow(10.0, -d - 1));
        }
    }
    // Exact ties of the decimal expansion: k + m/2^n.
    for (int k : {0, 1, 2, 3, 10, 99, 12344, 12345}) {
        for (int n = 1; n <= 8; ++n) {
            // With m odd the fraction has exactly n decimals and the last is a 5, so it is a true
            // tie for a field with n - 1 decimals. The sum is exact in a double for these small
            // numbers: k = 2, n = 1 gives 2.5.
            for (int m = 1; m < (1 << n); m += 2) both(k + std::ldexp(m, -n));
        }
    }
    // Integers with one digit more than a field keeps, ending in 5.
    for (double t : {15.0, 25.0, 125.0, 135.0, 12345.0, 12355.0, 99995.0, 100005.0, 1234565.0, 9999995.0})
        for (int e = -6; e <= 3; ++e) both(std::ldexp(t, e));

    // Random values over the whole range, denser where the records live.
    std::mt19937_64 rng(20240611);
    std::uniform_real_distribution<double> mant(1.0, 10.0);
    // At the ends the product can leave the range: 10^-325 is 0 in a double, and large factors
    // times 10^308 give infinity. Those values are compared like the rest.
    for (int e = -325; e <= 308; ++e)
        for (int i = 0; i < 6; ++i) both(mant(rng) * std::pow(10.0, e));
    for (int e = -12; e <= 12; ++e)
        for (int i = 0; i < 200; ++i) both(mant(rng) * std::pow(10.0, e));
    for (int i = 0; i < 4000; ++i) {
        // Any pattern of 64 bits is a double, so this also brings subnormals and NaNs of many
        // forms. The seed is fixed, so the patterns are the same on each run.
        uint64_t bits = rng();
        double x;
        std::memcpy(&x, &bits, sizeof x);
        v.push_back(x);
    }
    return v;
}

TEST(Notation, MatchesTheFortranRuntime) {
    if (std::system("command -v gfortran >/dev/null 2>&1") != 0) GTEST_SKIP() << "gfortran not found";

    // mkdtemp replaces the X's in place, so this must be an array that can be written and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/notation_oracle_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path dir(tmpl);
    const std::string src = std::string(SLURRYSIM_SOURCE_DIR) + "/tests/fortran/notation_oracle.f90";
    const std::string exe = (dir / "oracle").string();
    const std::string in = (dir / "values.txt").string();
    const std::string out = (dir / "written.txt").string();

    // The compiler's messages go to a log in the scratch directory. If the build or the run fails,
    // the test returns before the directory is removed, and the log is still there to read.
    const std::string build = "gfortran -O0 -o '" + exe + "' '" + src + "' >'" + (dir / "build.log").string() + "' 2>&1";
    ASSERT_EQ(std::system(build.c_str()), 0) << "could not build " << src;

    const std::vector<double> values = oracle_values();
    {
        // The block ends before the program runs, which closes the file and puts all the values on
        // disk.
        std::ofstream f(in);
        for (double x : values) {
            int64_t bits;
            std::memcpy(&bits, &x, sizeof x);
            // The bits are written as an integer, so no decimal conversion of the doubles comes
            // between the two sides: 1.0 goes over as 4607182418800017408. A NaN or a negative
            // zero arrives unchanged as well.
            f << bits << '\n';
        }
    }
    const std::string run = "'" + exe + "' <'" + in + "' >'" + out + "'";
    ASSERT_EQ(std::system(run.c_str()), 0);

    std::ifstream f(out);
    std::string theirs;
    size_t i = 0, mismatches = 0;
    // The program answers each value with one line in the same order, so the n-th line belongs to
    // the n-th value.
    while (std::getline(f, theirs) && i < values.size()) {
        const double x = values[i++];
        const std::string ours = our_line(x);
        // The whole line must match, blanks included, as the trailing blanks are part of a G
        // field.
        if (ours != theirs) {
            // Show a handful in full; the count says how widespread it is.
            if (++mismatches <= 20)
                ADD_FAILURE() << std::hexfloat << x << std::defaultfloat << " (" << x << ")\n ours:   " << ours
                              << "\n theirs: " << theirs;
        }
    }
    // A program that stopped early would leave the remaining values without comparison, and the
    // count of mismatches alone would not show it.
    EXPECT_EQ(i, values.size()) << "the oracle wrote fewer lines than it was given";
    EXPECT_EQ(mismatches, 0u);
    std::filesystem::remove_all(dir);
}

}  // namespace
