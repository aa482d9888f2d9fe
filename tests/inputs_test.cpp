// A case in an engineer's terms: the placed state given as e0, a solids
// content or a dry density, values written with their units, the refusals
// of each, and what `check` says a case means, against hand calculations.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/number_text.h"
#include "base/text_limits.h"
#include "call/arguments.h"
#include "case/case_file.h"
#include "support/scratch.h"

namespace fs = std::filesystem;
using namespace slurrysim::app;

namespace {

// Tests how a case text becomes the numbers of a run, on two levels. In-process, small edits of
// one base text go through read_case_text, and the result is compared with numbers worked out
// here: exactly for conversions, by message fragment for refusals. Through the shell, the built
// program runs on files in a scratch folder, and its exit status, JSON and printed text are
// examined. The tests share the base text and the helpers that edit, read and compare; those that
// start the program skip themselves when it is not built.
const std::string kBinary = SLURRYSIM_BINARY_DIR "/app/slurrysim";

// A valid case that the tests vary by replacing exact pieces of its text, so spacing and number
// spelling matter: "H0 = 2" here would break the edits that look for "H0 = 2.0". The order of
// lines matters too. The units are the text's first line, [soil] its second and A1 its third, and
// the expected refusals quote those places, as in "case.toml:3:".
const std::string kBase =
    "units = \"kPa, m, day\"\n"
    "[soil]\n"
    "A1 = 7.72\n"
    "B1 = -0.22\n"
    "Z1 = 0.022\n"
    "C = 1e-7\n"
    "D = 4.65\n"
    "GS = 2.82\n"
    "GW = 9.81\n"
    "ME = 1.5\n"
    "[layer]\n"
    "H0 = 2.0\n"
    "[top]\n"
    "type = \"surcharge\"\n"
    "LT = 0.0\n"
    "[bottom]\n"
    "type = \"impervious\"\n"
    "[time]\n"
    "outputs = [10, 100]\n"
    "max_step = 5.0\n";

// Replaces the first occurrence and no other. A piece that is not found fails the test but lets it
// go on with the text unchanged, since the fatal assertions of gtest cannot be used in a function
// that returns a value. Leaving the newline out of `from` keeps the rest of the line in place;
// including it, as in "A1 = 7.72\n" replaced by "", removes the whole line and moves the later
// ones up.
std::string edited(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// A file that cannot be opened reads as an empty string, with no error. Two missing files would
// therefore compare equal, so a caller comparing files has to check for emptiness as well.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A refused case fails the test with its first error and its text, yet the value is still
// returned, so the caller's later checks run on whatever the reader left in it.
Case read_ok(const std::string& text) {
    CaseRead r = read_case_text(text, "case.toml");
    EXPECT_TRUE(r.ok()) << (r.errors.empty() ? "" : r.errors.front()) << "\n" << text;
    return r.value;
}

// The 55 arguments of two cases, compared byte for byte: equal arguments
// are an equal run, the library being deterministic.
void expect_same_arguments(const std::string& a, const std::string& b) {
    // memcmp also sees padding and whatever to_arguments leaves unwritten. Clearing both blocks
    // first makes those bytes start out equal, so that a difference comes from the cases. The
    // comparison is stricter than ==: it tells 0.0 from -0.0 and notices a change in the last bit.
    auto x = std::make_unique<Arguments>(), y = std::make_unique<Arguments>();
    std::memset(x.get(), 0, sizeof *x), std::memset(y.get(), 0, sizeof *y);
    to_arguments(read_ok(a), *x);
    to_arguments(read_ok(b), *y);
    EXPECT_EQ(std::memcmp(x.get(), y.get(), sizeof *x), 0) << a << "\n---\n" << b;
}

// A1 written so that it reads back as exactly this double.
std::string with_A1(const std::string& text, double A1) { return edited(text, "A1 = 7.72", "A1 = " + shortest(A1)); }

// Each placed state goes to A1 by the expressions the case-file page gives:
// e0 = GS (1 - s) / s, e0 = GS (GW / g) / rho_d - 1 with g = 9.80665 in
// kN/m³ per t/m³ (1 for psf and ft), then A1 = e0 / Z1^B1.
TEST(PlacedState, EachFormRunsToTheBitsOfTheA1ItImplies) {
    // These repeat the soil values of kBase and must change with them. The expressions below are
    // compared for exact equality, so their order of operations counts as well: an algebraically
    // equal form may round differently. For a solids content of 0.3, e0 = 2.82 * 0.7 / 0.3 = 6.58,
    // and Z1^B1 is about 2.316, which gives an A1 of about 2.84.
    const double B1 = -0.22, Z1 = 0.022, GS = 2.82, GW = 9.81;
    struct Row {
        const char* what;
        std::string text;  // the case with the placed state
        double A1;         // the A1 it implies, computed here
    } rows[] = {
        {"e0", edited(kBase, "A1 = 7.72", "e0 = 17.5"), 17.5 / std::pow(Z1, B1)},
        {"solids content", edited(kBase, "A1 = 7.72", "solids_content = 0.3"),
         (GS * (1 - 0.3) / 0.3) / std::pow(Z1, B1)},
        {"dry density in t/m³", edited(kBase, "A1 = 7.72", "dry_density = 0.15"),
         (GS * (GW / 9.80665) / 0.15 - 1) / std::pow(Z1, B1)},
        {"dry density with its unit", edited(kBase, "A1 = 7.72", "dry_density = \"150 kg/m3\""),
         (GS * (GW / 9.80665) / (150 * ((1.0 / 1000.0) * (1.0 / 1.0))) - 1) / std::pow(Z1, B1)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const Case c = read_ok(r.text);
        // First the converted A1 itself, then the full argument block below, which would also show
        // a placed state that disturbed some other argument.
        EXPECT_EQ(c.A1, r.A1);
        expect_same_arguments(r.text, with_A1(kBase, r.A1));
    }
    // In feet and pounds the density of water is GW itself.
    const std::string feet = edited(edited(kBase, "kPa, m, day", "psf, ft, day"), "GW = 9.81", "GW = 62.4");
    // With GW = 62.4 and a dry density of 10, e0 = 2.82 * 62.4 / 10 - 1 = 16.5968. The division by
    // 1.0 stands where the metric rows divide by 9.80665.
    const Case c = read_ok(edited(feet, "A1 = 7.72", "dry_density = 10"));
    EXPECT_EQ(c.A1, (GS * (62.4 / 1.0) / 10 - 1) / std::pow(Z1, B1));
}

// One whole run of a case given by its solids content and of the case with
// the A1 it implies: the library's files are the same, byte for byte.
TEST(PlacedState, AWholeRunGivenBySolidsContentIsTheRunOfItsA1) {
    // GTEST_SKIP returns from the test body, so it has to stand here, before anything is written
    // or started.
    if (!fs::exists(kBinary)) GTEST_SKIP() << kBinary << " is not built";
    slurrysim::support::ScratchDir dir("slurrysim-inputs-");
    const std::string by_s = edited(kBase, "A1 = 7.72", "solids_content = 0.3");
    // Written in the same order of operations as the reader's conversion, because the files of the
    // two runs are compared byte for byte and one differing bit in A1 could show in them.
    const double A1 = (2.82 * (1 - 0.3) / 0.3) / std::pow(0.022, -0.22);
    std::ofstream(dir.path() / "s.toml") << by_s;
    std::ofstream(dir.path() / "a.toml") << with_A1(kBase, A1);
    // The && chain gives 0 if the change of folder and both runs succeed, so one status covers all
    // three. The single quotes keep a path with spaces in one piece.
    const std::string cmd = "cd '" + dir.path().string() + "' && '" + kBinary + "' run -q s.toml >/dev/null 2>&1 && '" +
                            kBinary + "' run -q a.toml >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    for (const char* f : {"input", "vd.out", "ts.out", "timeseries.csv", "profiles.csv"}) {
        SCOPED_TRACE(f);
        const std::string s = slurp(dir.path() / "s.out" / f);
        // slurp gives "" for a missing file, so without this check two absent outputs would pass
        // as equal.
        EXPECT_FALSE(s.empty());
        EXPECT_EQ(s, slurp(dir.path() / "a.out" / f));
    }
    std::ifstream in(dir.path() / "s.out" / "results.json");
    const nlohmann::json j = nlohmann::json::parse(in);
    // results.json stays out of the byte comparison above because it records the form in which the
    // state was given, here the solids content and its 0.3, next to the A1 derived from it.
    EXPECT_EQ(j["placed"]["given"], "solids_content");
    EXPECT_EQ(j["placed"]["given_value"].get<double>(), 0.3);
    EXPECT_EQ(j["placed"]["A1"].get<double>(), A1);
    EXPECT_EQ(j["placed"]["density_unit"], "t/m³");
}

// A value with its unit is the number times the ratio of the units, part
// by part: the same arguments as that number written out.
TEST(UnitsOfValues, ValuesWithUnitsRunToTheBitsOfTheConvertedNumbers) {
    // Lengths of the time units in seconds; a year is 365.25 days, so half a year is 182.625 days.
    // A time in a denominator converts with the ratio turned over: 1e-12 m/s is 1e-12 * 86400 =
    // 8.64e-8 m/day.
    const double day = 86400.0, year = 365.25 * 86400.0, week = 7 * 86400.0;
    // `number` is the value expected in the case's own units, kPa, m and day. Its brackets follow
    // the conversion part by part, since the arguments must agree to the last bit. For example, 1
    // psf is 4.4482216152605 / 0.3048² = 47.88 Pa, so 400 psf comes to about 19.15 kPa.
    struct Row {
        const char* what;
        std::string from, with_unit;
        double number;
    } rows[] = {
        {"C in m/s", "C = 1e-7", "C = \"1e-12 m/s\"", 1e-12 * ((1.0 / 1.0) * (day / 1.0))},
        {"C in cm/s", "C = 1e-7", "C = \"1e-10 cm/s\"", 1e-10 * ((0.01 / 1.0) * (day / 1.0))},
        {"LT in its own unit", "LT = 0.0", "LT = \"20 kPa\"", 20.0},
        {"LT in psf", "LT = 0.0", "LT = \"400 psf\"", 400 * ((4.4482216152605 / (0.3048 * 0.3048)) / 1000.0)},
        {"H0 in cm", "H0 = 2.0", "H0 = \"250 cm\"", 250 * (0.01 / 1.0)},
        {"H0 in ft", "H0 = 2.0", "H0 = \"6 ft\"", 6 * (0.3048 / 1.0)},
        {"GW in kN/m3", "GW = 9.81", "GW = \"9.81 kN/m³\"", 9.81},
        {"GW in N/m3", "GW = 9.81", "GW = \"9810 N/m^3\"", 9810 * ((1.0 / 1000.0) * (1.0 / 1.0))},
        {"Z1 in Pa", "Z1 = 0.022", "Z1 = \"22 Pa\"", 22 * (1.0 / 1000.0)},
        {"max_step in weeks", "max_step = 5.0", "max_step = \"0.5 week\"", 0.5 * (week / day)},
        {"max_step in hours", "max_step = 5.0", "max_step = \"36 h\"", 36 * (3600.0 / day)},
        {"an output in years", "outputs = [10, 100]", "outputs = [10, \"0.5 yr\"]", 0.5 * (year / day)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Keeps the key up to the space after "=" and appends the plain number: "C = 1e-7" gives
        // "C = " and then the converted value. shortest writes it so that it reads back as the
        // same double.
        std::string number = r.from.substr(0, r.from.find('=') + 2) + shortest(r.number);
        // The list of outputs cannot be rebuilt as one key and one number, so it is written anew
        // with its first entry, 10, unchanged.
        if (r.from.rfind("outputs", 0) == 0) number = "outputs = [10, " + shortest(r.number) + "]";
        expect_same_arguments(edited(kBase, r.from, r.with_unit), edited(kBase, r.from, number));
    }
    // A filling rate in m/yr in a case of days.
    const std::string filling = edited(kBase, "H0 = 2.0", "H0 = 1.0") +
                                "[[filling.stage]]\nbegin = 0\nend = 100\nrate = RATE\n";
    // The quotes belong to the replacement, so one text holds a string with a unit and the other a
    // bare number: 2 m/yr becomes 2 / 365.25, about 0.005476 m/day.
    expect_same_arguments(edited(filling, "RATE", "\"2 m/yr\""),
                          edited(filling, "RATE", shortest(2 * ((1.0 / 1.0) * (day / year)))));
}

TEST(CaseFile, EachRefusalOfThePlacedStateAndOfUnitsNamesTheValueAndWhatFits) {
    // Dropping the units line moves the rest of the text up by one, so the messages expected for
    // this variant leave out the "case.toml:N:" prefix.
    const std::string no_units = edited(kBase, "units = \"kPa, m, day\"\n", "");
    const std::string mpa = edited(kBase, "kPa, m, day", "MPa, m, day");
    struct Row {
        const char* what;
        std::string text;
        std::string message;
    } rows[] = {
        {"two placed states", edited(kBase, "A1 = 7.72", "A1 = 7.72\nsolids_content = 0.3"),
         "case.toml:4: [soil] solids_content = 0.3: give one of A1, e0, solids_content and dry_density, not two: "
         "A1 = 7.72 is given too (line 3)"},
        {"none", edited(kBase, "A1 = 7.72\n", ""),
         "case.toml:2: [soil] A1: missing: the placed state of the slurry, one of A1"},
        {"solids content of 1", edited(kBase, "A1 = 7.72", "solids_content = 1"),
         "case.toml:3: [soil] solids_content = 1: must be greater than 0 and less than 1"},
        {"a solids content in percent", edited(kBase, "A1 = 7.72", "solids_content = 30"),
         "[soil] solids_content = 30: must be greater than 0 and less than 1"},
        {"dry density above the solids'", edited(kBase, "A1 = 7.72", "dry_density = 3"),
         "case.toml:3: [soil] dry_density = 3: must be less than the density of the solids, GS GW / g = 2.82096 t/m³"},
        {"dry density without a density unit", edited(mpa, "A1 = 7.72", "dry_density = 0.2"),
         "[soil] dry_density = 0.2: needs units with a density unit, kPa or Pa with m"},
        {"dry density without units", edited(no_units, "A1 = 7.72", "dry_density = 0.2"),
         "[soil] dry_density = 0.2: needs units with a density unit"},
        {"unknown unit", edited(kBase, "H0 = 2.0", "H0 = \"2 furlong\""),
         "[layer] H0 = \"2 furlong\": the unit \"furlong\" is not known; a length takes m, cm, mm, ft, in"},
        {"mismatched unit", edited(kBase, "C = 1e-7", "C = \"1e-9 kPa\""),
         "[soil] C = \"1e-9 kPa\": the unit \"kPa\" is a stress, not a velocity; a velocity takes a length per time"},
        {"a time for a length", edited(kBase, "H0 = 2.0", "H0 = \"2 day\""),
         "the unit \"day\" is a time, not a length"},
        {"a unit on a number without one", edited(kBase, "GS = 2.82", "GS = \"2.82 kPa\""),
         "[soil] GS = \"2.82 kPa\": has no unit: write the number alone, without quotes"},
        {"a number in quotes", edited(kBase, "GS = 2.82", "GS = \"2.82\""),
         "[soil] GS = \"2.82\": must be a number greater than 0"},
        {"a quoted number of a length", edited(kBase, "H0 = 2.0", "H0 = \"2\""),
         "[layer] H0 = \"2\": names no unit after the number"},
        {"a unit without units", edited(no_units, "H0 = 2.0", "H0 = \"2 m\""),
         "[layer] H0 = \"2 m\": a value with a unit needs the case's units"},
        {"a case unit not in the table", edited(edited(kBase, "kPa, m, day", "kPa, m, fortnight"),
                                                "max_step = 5.0", "max_step = \"1 day\""),
         "[time] max_step = \"1 day\": the case's unit \"fortnight\" of a time is not one the program converts"},
        {"out of range once converted", edited(kBase, "H0 = 2.0", "H0 = \"-2 m\""),
         "[layer] H0 = \"-2 m\": must be 0 or greater (it is -2 m)"},
        {"a missing closing quote", edited(kBase, "units = \"kPa, m, day\"", "units = \"kPa, m, day"),
         "case.toml:1: syntax error: missing closing quote (\"): units = \"kPa, m, day"},
        {"a missing closing quote of a literal", edited(kBase, "type = \"impervious\"", "type = 'impervious"),
         "syntax error: missing closing quote ('): type = 'impervious"},
        {"a stage's unknown key", kBase + "[[filling.stage]]\nbegin = 0\nend = 10\nrate = 0.1\nrat = 1\n",
         "[[filling.stage]] 1 rat = 1: unknown key (did you mean rate?)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const CaseRead read = read_case_text(r.text, "case.toml");
        // Fatal, because the failure text below reads errors.front(), which needs an error to be
        // there. A case accepted by mistake therefore ends the test, and the rows after it are not
        // tried.
        ASSERT_FALSE(read.ok());
        bool found = false;
        // One matching error is enough; a case may report others beside it.
        for (const std::string& e : read.errors) found = found || e.find(r.message) != std::string::npos;
        EXPECT_TRUE(found) << "wanted: " << r.message << "\ngot: " << read.errors.front();
        // A stage's section name already carries its double brackets, so putting it in brackets
        // like a plain section would print a third one.
        for (const std::string& e : read.errors) EXPECT_EQ(e.find("[[[filling.stage]]"), std::string::npos) << e;
    }
}

// `check --json` on every bundled example: the derived values against
// hand calculations, the steady-state height of a column without seepage
// integrated here from the compression law over the nominal height.
TEST(Check, DerivedValuesOfEveryExampleAgreeWithHandCalculations) {
    if (!fs::exists(kBinary)) GTEST_SKIP() << kBinary << " is not built";
    slurrysim::support::ScratchDir dir("slurrysim-inputs-");
    // Counts the examples examined, so that an empty or misplaced folder cannot pass by running
    // the loop zero times.
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(SLURRYSIM_SOURCE_DIR "/examples")) {
        if (entry.path().extension() != ".toml") continue;
        SCOPED_TRACE(entry.path().filename().string());
        // The JSON alone goes to the file; what is written to stderr is dropped, so it cannot
        // spoil the parse.
        const std::string cmd = "'" + kBinary + "' check --json '" + entry.path().string() + "' > '" +
                                (dir.path() / "out.json").string() + "' 2>/dev/null";
        ASSERT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 0);
        std::ifstream in(dir.path() / "out.json");
        const nlohmann::json j = nlohmann::json::parse(in);
        const nlohmann::json& s = j["case"]["soil"];
        const nlohmann::json& d = j["derived"];
        const double A1 = s["A1"], B1 = s["B1"], Z1 = s["Z1"], C = s["C"], D = s["D"], GS = s["GS"], GW = s["GW"];
        // The compression law e = A1 (s' + Z1)^B1 at zero effective stress, the state as placed.
        const double e0 = A1 * std::pow(Z1, B1);
        // The tolerance is relative, so an expected value of 0 asks for an exact match. A failure
        // is reported at this line rather than at the caller's; the trace above tells which
        // example it was.
        const auto near = [](double got, double want) { EXPECT_NEAR(got, want, 1e-12 * std::fabs(want)); };
        near(d["placed"]["e0"], e0);
        // The inverse of e0 = GS (1 - s) / s: with e0 = 6.58 and GS = 2.82 it gives 2.82 / 9.4 =
        // 0.3.
        near(d["placed"]["solids_content"], GS / (GS + e0));
        near(d["placed"]["dry_unit_weight"], GS * GW / (1 + e0));
        near(d["placed"]["dry_density"], GS * (GW / 9.80665) / (1 + e0));  // every example is in kPa and m
        const double K0 = C * std::pow(e0, D);
        near(d["K0"], K0);
        // cv = K (1 + e) / (GW * -de/ds'). At zero effective stress the slope of the compression
        // law is de/ds' = B1 e0 / Z1, which puts Z1 in the numerator. The minus sign makes the
        // result positive for a negative B1.
        const double cv0 = K0 * (1 + e0) * Z1 / (GW * -B1 * e0);
        near(d["cv0"], cv0);
        near(d["K0_m_per_s"], K0 / 86400.0);  // and in days
        near(d["cv0_m2_per_s"], cv0 / 86400.0);
        // The height placed: H0 and what every stage brings.
        const nlohmann::json& c = j["case"];
        double placed = c["layer"]["H0"];
        // A stage states either its height or a rate: one from day 0 to day 100 at 0.01 m/day
        // brings 1 m. If a height is present it is taken and the rate is not read.
        if (c.contains("filling"))
            for (const auto& st : c["filling"]["stage"])
                placed += st.contains("height") ? st["height"].get<double>()
                                                : (st["end"].get<double>() - st["begin"].get<double>()) *
                                                      st["rate"].get<double>();
        near(d["placed_height"], placed);
        const std::string top = c["top"]["type"], bottom = c["bottom"]["type"];
        const bool steady = top == "surcharge" && !c.contains("desiccation") && !c.contains("initial");
        // Other kinds of top, desiccation and a given initial state have no single steady height
        // to compare; the value must then be something other than a number.
        EXPECT_EQ(d["steady_height"].is_number(), steady);
        if (steady) {
            // Water that can leave at both ends travels at most half the height. A placed height
            // of 2 m gives Hdr = 1 m and a quarter of the time of one-way drainage.
            const bool two_way = bottom == "pervious" || bottom == "pressure-head";
            const double hdr = two_way ? placed / 2 : placed;
            // 0.848 is Terzaghi's time factor for 90 % consolidation.
            near(d["t90_small_strain"], 0.848 * hdr * hdr / cv0);
            // A bottom held at a pressure head can drive seepage, which changes the effective
            // stress, so the integral below would not hold for it.
            if (bottom == "impervious" || bottom == "pervious") {
                // No seepage: s'(x) = LT + (GS - 1) GW x / (1 + E0) at the nominal depth x,
                // the height the integral of (1 + e(s')) / (1 + E0) over x (Simpson).
                const double LT = c["top"].value("LT", 0.0);
                // The share of its placed thickness that a slice at depth x keeps once
                // consolidated. At x = 0 without a surcharge it is 1; deeper down the buoyant
                // weight above lowers the void ratio and the share with it.
                const auto h = [&](double x) {
                    const double sig = LT + (GS - 1) * GW * x / (1 + e0);
                    return (1 + A1 * std::pow(sig + Z1, B1)) / (1 + e0);
                };
                // Simpson's rule needs an even number of intervals: the weights run 1, 4, 2, ...,
                // 4, 1, and the sum is multiplied by a third of the interval, placed / n.
                const int n = 4000;
                double sum = h(0) + h(placed);
                for (int i = 1; i < n; ++i) sum += (i % 2 ? 4 : 2) * h(placed * i / n);
                const double hand = sum * placed / n / 3;
                // Two separate numerical results are compared, hence 0.2 % instead of the tight
                // tolerance. The settlement below is taken from the reported height itself, so
                // there the tight one applies again.
                EXPECT_NEAR(d["steady_height"].get<double>(), hand, 2e-3 * hand);
                near(d["settlement_to_steady"], placed - d["steady_height"].get<double>());
            }
        } else {
            EXPECT_TRUE(d["t90_small_strain"].is_null());
        }
        // The filling steps: a twentieth of a slot, at most max_step.
        if (c.contains("filling")) {
            const double max_step = c["time"]["max_step"];
            for (const auto& slot : d["filling"]) {
                // A slot placed at once counts as one step and has no span to divide.
                if (slot["at_once"]) {
                    EXPECT_EQ(slot["steps_at_least"], 1);
                    continue;
                }
                const double span = slot["end"].get<double>() - slot["begin"].get<double>();
                // A slot of 100 days with max_step 5 gives 100 / 20 = 5 and 20 steps. With
                // max_step 2 the limit decides, and 50 steps are needed. A remainder counts as one
                // more step, hence the ceil below.
                const double step = std::fmin(span / 20, max_step);
                EXPECT_EQ(slot["longest_step"].get<double>(), step);
                EXPECT_EQ(slot["steps_at_least"].get<long long>(), static_cast<long long>(std::ceil(span / step)));
            }
        }
        ++checked;
    }
    EXPECT_GE(checked, 10);
}

// The text of `check`: the derived values in words, and the arguments
// moved to --arguments.
TEST(Texts, PlacesInCharactersBecomeBytesAndCutsKeepCharactersWhole) {
    // "Ä" is 2 bytes, "ｍ" 3, "𝑚" 4.
    const std::string line = "Ä = \"2 ｍ𝑚\"";
    // Columns count characters from 1, bytes count from 0. The "ｍ" is column 8 and starts at byte
    // 8; the "𝑚" after it is column 9 but byte 11. A column past the end, such as 40, gives the
    // length of the line, 16.
    struct Column {
        std::size_t column, byte;
    };
    for (const Column& c : std::vector<Column>{{1, 0}, {2, 2}, {5, 5}, {8, 8}, {9, 11}, {10, 15}, {11, 16}, {40, 16}})
        EXPECT_EQ(byte_of_column(line, c.column), c.byte) << c.column;
    // `room` includes the terminating zero. With 2 there is one byte for text, too little for "Ä",
    // so nothing is kept; 3 holds it. With 15 the 14 bytes left cannot take the "𝑚", which ends at
    // byte 15, so the text stops before it. The whole line of 16 bytes needs 17.
    struct Cut {
        std::size_t room;
        std::string kept;
    };
    for (const Cut& c : std::vector<Cut>{{1, ""}, {2, ""}, {3, "Ä"}, {11, "Ä = \"2 "}, {12, "Ä = \"2 ｍ"},
                                         {15, "Ä = \"2 ｍ"}, {16, "Ä = \"2 ｍ𝑚"}, {17, line}, {99, line}}) {
        char buf[99];
        copy_whole_characters(buf, c.room, line);
        EXPECT_EQ(std::string(buf), c.kept) << c.room;
    }
}

TEST(Check, ValuesOfSeveralByteCharactersAreQuotedWholeInItsJson) {
    // The parser tells places in characters; a quote cut in bytes would
    // split a character and leave no JSON to print.
    if (!fs::exists(kBinary)) GTEST_SKIP() << kBinary << " is not built";
    slurrysim::support::ScratchDir dir("slurrysim-inputs-");
    const std::string comment = "  # ｍ³³, état initial ü\n";
    // The rows place wide characters in units, names, comments, quoted keys and lists, so that the
    // reported places lie behind or inside them.
    struct Each {
        std::string from, to, problem;  // problem: "" for a valid case
    };
    const std::vector<Each> cases = {
        {"units = \"kPa, m, day\"", "units = \"kPa, 2 ｍ, day\"", ""},
        {"units = \"kPa, m, day\"", "units = \"kPa, m³³, day\"", ""},
        {"units = \"kPa, m, day\"", "name = \"bassin-é\" # ü\nunits = \"kPa, m, day\"", ""},
        {"H0 = 2.0\n", "H0 = 2.0" + comment, ""},
        {"H0 = 2.0", "H0 = \"2 ｍ\"", "[layer] H0 = \"2 ｍ\": the unit \"ｍ\" is not known"},
        {"H0 = 2.0", "H0 = \"2 m³³\"", "[layer] H0 = \"2 m³³\": the unit \"m³³\" is not known"},
        {"A1 = 7.72\n", "A1 = 7.72\n\"Ä1\" = 7.72" + comment, "[soil] Ä1 = 7.72: unknown key (did you mean A1?)"},
        {"A1 = 7.72\n", "A1 = 7.72\n\"ｍｍ\" = \"ｍ³\"" + comment, "[soil] ｍｍ = \"ｍ³\": unknown key"},
        {"D = 4.65", "D = \"4.65 ü\"", "[soil] D = \"4.65 ü\""},
        {"[time]\n", "[time]\nnote = [\"é\", \"ｍ\"]\n", "[time] note = [\"é\", \"ｍ\"]: unknown key"},
        {"outputs = [10, 100]", "outputs = [\"10 ｄ\", 100]", "[time] outputs = \"10 ｄ\""},
    };
    for (const Each& c : cases) {
        SCOPED_TRACE(c.to);
        std::ofstream(dir.path() / "c.toml") << edited(kBase, c.from, c.to);
        // Both streams go into one file, so a stray message beside the JSON would make the parse
        // below fail as well.
        const std::string cmd = "cd '" + dir.path().string() + "' && '" + kBinary + "' check --json c.toml > out 2>&1";
        const int status = WEXITSTATUS(std::system(cmd.c_str()));
        const std::string out = slurp(dir.path() / "out");
        // With exceptions turned off, text that is not valid JSON, invalid UTF-8 included, comes
        // back as a discarded value, and the check below can then print it.
        const nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << out;
        // A refused case ends `check` with status 2; the JSON is still printed and holds the
        // problems.
        EXPECT_EQ(status, c.problem.empty() ? 0 : 2) << out;
        EXPECT_EQ(j["valid"], c.problem.empty()) << out;
        std::string problems;
        for (const auto& p : j["problems"]) problems += p["message"].get<std::string>() + "\n";
        // Each key's place in bytes: its name where it starts, its value a
        // run of whole characters up to the end of a line or a comment.
        const std::string text = edited(kBase, c.from, c.to);
        for (const auto& k : j["keys"]) {
            // key_at is a byte offset into the file. A key may be written bare or in quotes, and
            // for a quoted one the offset is that of the opening quote.
            const std::string key = k["key"], at = text.substr(k["key_at"].get<std::size_t>());
            EXPECT_TRUE(at.rfind(key, 0) == 0 || at.rfind("\"" + key + "\"", 0) == 0) << key << ": " << at.substr(0, 20);
            // A half-open range of bytes: e is the first byte after the value. It is checked
            // against the length of the text before it is used to index.
            const std::size_t b = k["value"][0], e = k["value"][1];
            ASSERT_LE(e, text.size()) << key;
            // dump() throws on invalid UTF-8, so turning the slice into JSON shows whether either
            // end cuts through a character.
            EXPECT_NO_THROW((void)nlohmann::json(text.substr(b, e - b)).dump()) << key;
            EXPECT_TRUE(e == text.size() || text[e] == '\n' || text[e] == ' ' || text[e] == ',' || text[e] == ']')
                << key << ": " << text.substr(b, e - b + 3);
        }
        if (!c.problem.empty()) {
            EXPECT_NE(problems.find(c.problem), std::string::npos) << out;
        }
        // The same text through the reader keeps every character whole.
        const CaseRead r = read_case_text(edited(kBase, c.from, c.to), "c.toml");
        for (const std::string& e : r.errors) {
            EXPECT_NO_THROW((void)nlohmann::json(e).dump()) << e;
        }
    }
    // A file name need not be UTF-8: its JSON is printed all the same.
    std::ofstream(dir.path() / "\xff-c.toml") << kBase;
    const std::string cmd = "cd '" + dir.path().string() + "' && '" + kBinary + "' check --json '\xff-c.toml' > out 2>&1";
    EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 0) << slurp(dir.path() / "out");
    const nlohmann::json j = nlohmann::json::parse(slurp(dir.path() / "out"), nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << slurp(dir.path() / "out");
    // The invalid byte is printed as U+FFFD, the replacement character, whose UTF-8 form is these
    // three bytes.
    EXPECT_EQ(j["file"], "\xef\xbf\xbd-c.toml");
}

TEST(Check, SaysWhatTheCaseMeansAndTheArgumentsOnRequest) {
    if (!fs::exists(kBinary)) GTEST_SKIP() << kBinary << " is not built";
    slurrysim::support::ScratchDir dir("slurrysim-inputs-");
    std::ofstream(dir.path() / "c.toml") << edited(kBase, "A1 = 7.72", "solids_content = 0.3");
    // Each call overwrites `out` and returns both streams together. A failing status is noted
    // without stopping the test, so the text checks after it still run.
    const auto run = [&](const std::string& args) {
        const std::string cmd = "cd '" + dir.path().string() + "' && '" + kBinary + "' check " + args + " > out 2>&1";
        EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 0);
        return slurp(dir.path() / "out");
    };
    const std::string text = run("c.toml");
    // The bottom is impervious and the layer 2 m high, so the drainage path is the full height,
    // Hdr = 2 m.
    for (const char* want : {"c.toml: valid\n", "(given by solids_content = 0.3)", "void ratio E0 = A1 Z1^B1",
                             "30 % solids by mass", "t/m³", "kN/m³", "m/day (", " m/s)", "m²/day (",
                             "steady-state height (the library's ssc)", "0.848 Hdr² / cv0, Hdr = 2 m",
                             "Warnings: none"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    // Nothing is left where check ran but the case and what it printed.
    int files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
    // The two are c.toml and out.
    EXPECT_EQ(files, 2);
    // A deposition plan has no one column to settle: each phase's run tells.
    std::ofstream(dir.path() / "c.toml")
        << edited(edited(kBase, "H0 = 2.0", "H0 = 0.0"), "[top]\ntype = \"surcharge\"\nLT = 0.0\n", "") +
               "[[phase]]\nkind = \"fill\"\nuntil = 100\nrate = 0.01\n"
               "[[phase]]\nkind = \"consolidate\"\nuntil = 1000\n";
    // This case starts from no height, has no [top] and grows by its phases, so the lines on the
    // steady height and the drainage path must be absent, not merely different.
    const std::string plan = run("c.toml");
    EXPECT_NE(plan.find("a deposition plan                         2 phases"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("(the library's ssc)"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("Hdr ="), std::string::npos) << plan;
    EXPECT_NE(plan.find("time to 90 % consolidation                no estimate: its consolidation phases show their own U and "
                        "t90, or, where a column below its steady height (after drying) swells towards it, its "
                        "approach to the steady height\n"),
              std::string::npos)
        << plan;
    // Its arguments are of no call: each phase passes those of its own case.
    EXPECT_EQ(run("--arguments c.toml")
                  .rfind("c.toml: valid; a deposition plan passes each phase the arguments of its own case (its "
                         "case.toml in the plan's folder); the 55 arguments of the case without its phases:\n  1 A1 ",
                         0),
              0u);
    std::ofstream(dir.path() / "c.toml") << edited(kBase, "A1 = 7.72", "solids_content = 0.3");
    const std::string args = run("--arguments c.toml");
    // rfind with position 0 looks at the start of the text alone, so this asks that the output
    // begin with these words, with A1 as the first argument.
    EXPECT_EQ(args.rfind("c.toml: valid; the 55 arguments of velmor_run as they would be passed:\n  1 A1     = ", 0), 0u)
        << args;
}

}  // namespace
