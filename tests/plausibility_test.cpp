// Warnings on implausible values, and the degree of consolidation of the
// small-strain verification case against Terzaghi's.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "case/case_file.h"
#include "case/plausibility.h"
#include "case/templates.h"
#include "support/cases.h"
#include "support/program.h"
#include "support/scratch.h"

namespace fs = std::filesystem;
using namespace slurrysim::app;

namespace {

using slurrysim::support::read_file;

// A sound case: the soil of the examples, in kPa, m and day.
const std::string kSound = std::string(slurrysim::support::kExampleSoil) + R"([layer]
H0 = 1.0
[top]
type = "evaporation"
VT = 0.01
[bottom]
type = "impervious"
[desiccation]
A2 = 10.0
B2 = -0.3
a = 0.1
b = 0.05
c = 1.0
d = 0.16666666666666666
ETA = 0.5
[crust]
CV = 8.0
[time]
outputs = [2, 10]
max_step = 1.0
)";

// Swaps the first occurrence of from and leaves any later ones. Text that is not found fails the
// test but comes back unchanged, so a row whose edit no longer matches kSound can't pass for an
// edited case. The check is an EXPECT because gtest's ASSERT macros return without a value and
// can't stand in a function that returns a string.
std::string edited(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Each row makes one edit to a fresh copy of kSound, so edits never add up from row to row. A row
// with an empty warning demands that there be none at all, which pins the values that must stay
// quiet as well as those that must not.
TEST(Plausibility, EachDoubtfulValueIsNamedAndASoundCaseGetsNone) {
    const struct {
        std::string what, from, to, warning;  // warning "": none
        std::size_t count = 1;                // warnings in all
    } cases[] = {
        {"sound", "", "", ""},
        {"GS as a unit weight", "GS = 2.82", "GS = 26.5", "soil.GS = 26.5 is outside 1.0 to 5.0"},
        {"GS below water", "GS = 2.82", "GS = 0.9", "soil.GS = 0.9 is outside"},
        {"GW in N/m3", "GW = 9.81", "GW = 1000", "soil.GW = 1000 is far from the unit weight of water in kN/m³ (9.81)"},
        {"GW in psf/ft", "units = \"kPa, m, day\"", "units = \"psf, ft, day\"",
         "soil.GW = 9.81 is far from the unit weight of water in lbf/ft³ (62.4)"},
        {"GW in unknown units", "units = \"kPa, m, day\"", "units = \"MPa, m, day\"", ""},
        // C in m/s with times in days: the permeability is 86400 times too small.
        // ... and so small that no water reaches the drying top.
        {"C in m/s", "C = 1e-7", "C = 1e-14", "C E0^D = 6.655e-09 m/day is outside 1e-12 to 1e-2 m/s", 2},
        {"C far too large", "C = 1e-7", "C = 1e-1", "is outside 1e-12 to 1e-2 m/s"},
        {"permeability in unknown units", "units = \"kPa, m, day\"", "units = \"kPa, m, fortnight\"", ""},
        {"cracks at once", "d = 0.16666666666666666", "d = 0.05",
         "the cracking void ratio at zero stress 1/a^c + 1/d = 30 is above E0 = 17.88"},
        // The top at its cracking void ratio 16 lets through 0.03973 m/day.
        {"evaporation beyond the layer", "VT = 0.01", "VT = 0.045",
         "top.VT = 0.045 m/day is beyond what the layer can deliver: the permeability of the top at its "
         "cracking void ratio 16 under a unit gradient is C e^D = 0.03973 m/day"},
        {"evaporation within the layer", "VT = 0.01", "VT = 0.035", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = c.from.empty() ? kSound : edited(kSound, c.from, c.to);
        const CaseRead read = read_case_text(text, "case.toml");
        ASSERT_TRUE(read.ok()) << (read.errors.empty() ? "" : read.errors.front());
        const auto w = plausibility_warnings(read.value);
        if (c.warning.empty()) {
            // The streamed w.front() is evaluated only when the expectation fails, that is when w
            // has an element.
            EXPECT_TRUE(w.empty()) << w.front();
        } else {
            // The count must match exactly, so an edit that sets off a further warning fails too.
            // It has to be an ASSERT: w.front() below needs at least one element.
            ASSERT_EQ(w.size(), c.count) << (w.empty() ? "" : w.back());
            // Only the first warning is compared, so order matters: in the row with two, the
            // permeability range has to be reported before the drying top.
            EXPECT_NE(w.front().find(c.warning), std::string::npos) << w.front();
        }
    }
}

TEST(Plausibility, AnEvaporationRateInAnotherUnitIsNamed) {
    // 1500 mm a year typed with a length unit of m: 4107 mm/day, which no
    // layer delivers either.
    std::string text = edited(kSound, "units = \"kPa, m, day\"", "units = \"kPa, m, year\"");
    // C is rescaled with the time unit, 1e-7 times 365.25 days = 3.6525e-5 per year, so the soil
    // conducts as before and only VT is out of place.
    text = edited(edited(text, "C = 1e-7", "C = 3.6525e-5"), "VT = 0.01", "VT = 1500");
    const CaseRead read = read_case_text(text, "case.toml");
    ASSERT_TRUE(read.ok()) << (read.errors.empty() ? "" : read.errors.front());
    const auto w = plausibility_warnings(read.value);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_NE(w[0].find("top.VT = 1500 m/year is beyond what the layer can deliver"), std::string::npos) << w[0];
    // 1500 / 365.25 = 4.107 m/day, or 4107 mm/day; the limit goes the other way, 0.01 m/day times
    // 365.25 = 3.6525 m/year.
    EXPECT_EQ(w[1], "top.VT = 1500 m/year is 4107 mm/day, where evaporation rates are up to about 10 mm/day "
                    "(3.652 m/year): is VT in the units of the case?");
}

TEST(Plausibility, EveryTemplateIsSound) {
    for (const Template& t : templates()) {
        SCOPED_TRACE(t.name);
        const CaseRead read = read_case_text(t.text, std::string(t.name) + ".toml");
        if (!read.ok()) continue;  // a continuation names a profile of its own; checked elsewhere
        const auto w = plausibility_warnings(read.value);
        EXPECT_TRUE(w.empty()) << w.front();
    }
}

// The tests below read err_ after each run() and rely on it holding the messages of the latest run
// alone.
class Cases : public slurrysim::support::ProgramTest {
protected:
    Cases() : ProgramTest("slurrysim-plausible-") {}
};

TEST_F(Cases, CheckAndRunWarnUnlessSilenced) {
    std::ofstream(dir_ / "gs.toml") << edited(kSound, "GS = 2.82", "GS = 26.5");
    // A warning leaves the exit status at 0.
    ASSERT_EQ(run("check gs.toml"), 0);
    EXPECT_NE(err_.find("slurrysim: warning: gs.toml: soil.GS = 26.5"), std::string::npos) << err_;
    ASSERT_EQ(run("check gs.toml --no-warnings"), 0);
    EXPECT_EQ(err_.find("warning"), std::string::npos) << err_;
    // The -q flag does not silence warnings; three steps suffice, as they concern the input.
    EXPECT_EQ(run("run gs.toml -q --max-steps 3"), 0) << err_;
    EXPECT_NE(err_.find("slurrysim: warning: gs.toml: soil.GS = 26.5"), std::string::npos) << err_;
}

// Terzaghi's time factors of 50 % and 90 % consolidation, one drained face.
constexpr double kT50 = 0.197, kT90 = 0.848;
// Relative: each time may differ from Terzaghi's by 2 % of its value.
constexpr double kAgreement = 0.02;

TEST_F(Cases, SmallStrainT50AndT90AreTerzaghis) {
    const fs::path example = fs::path(SLURRYSIM_SOURCE_DIR) / "examples" / "verify_small_strain.toml";
    ASSERT_EQ(run("run '" + example.string() + "' -o v -q"), 0) << err_;
    const auto j = nlohmann::json::parse(read_file(dir_ / "v" / "results.json"));
    const auto& u = j["consolidation"];
    ASSERT_TRUE(u["defined"].get<bool>()) << u.dump();
    // The constants come from the case echoed in the results, so the expected times follow the
    // example when it is edited.
    const auto& soil = j["case"]["soil"];
    const double A1 = soil["A1"], B1 = soil["B1"], Z1 = soil["Z1"], C = soil["C"], D = soil["D"], GW = soil["GW"];
    const double H0 = j["case"]["layer"]["H0"];
    const double E0 = A1 * std::pow(Z1, B1);
    // Minus the slope of A1 Z1^B1 with respect to Z1, which is positive for a negative B1.
    const double av = -A1 * B1 * std::pow(Z1, B1 - 1);
    const double cv = C * std::pow(E0, D) * (1 + E0) / (GW * av);
    // With one drained face the drainage path is the whole H0; two faces would halve it and
    // quarter the times.
    const double t50 = kT50 * H0 * H0 / cv, t90 = kT90 * H0 * H0 / cv;
    EXPECT_NEAR(u["t50"].get<double>(), t50, kAgreement * t50);
    EXPECT_NEAR(u["t90"].get<double>(), t90, kAgreement * t90);
    // The summary line gives them too.
    EXPECT_NE(read_file(dir_ / ".stdout").find("; t50 "), std::string::npos);
    // U runs from 0 at the start towards 1.
    const auto& U = j["timeseries"]["degree_of_consolidation"];
    EXPECT_EQ(U.front().get<double>(), 0.0);
    // Terzaghi's solution reaches 0.99 at a time factor of about 1.78, so the example must run to
    // roughly twice t90.
    EXPECT_GT(U.back().get<double>(), 0.99);
    EXPECT_LE(U.back().get<double>(), 1.0 + 1e-6);
}

// kSound dries from its top, so there is no steady state to measure against. The series then holds
// nulls, not zeros, which would read as no consolidation yet.
TEST_F(Cases, WhereUIsNotDefinedResultsJsonSaysWhy) {
    std::ofstream(dir_ / "dry.toml") << kSound;
    ASSERT_EQ(run("run dry.toml -q --max-steps 3"), 0) << err_;
    const auto j = nlohmann::json::parse(read_file(dir_ / "dry.out" / "results.json"));
    EXPECT_FALSE(j["consolidation"]["defined"].get<bool>());
    EXPECT_NE(j["consolidation"]["why"].get<std::string>().find("no steady state"), std::string::npos);
    for (const auto& x : j["timeseries"]["degree_of_consolidation"]) EXPECT_TRUE(x.is_null());
}

}  // namespace
