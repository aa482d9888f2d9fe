// [soil] Br through the command line: what the case file refuses, what a
// run with the branch leaves (column.csv, the preconsolidation stress in
// profiles.csv, the crust's overconsolidation ratio), and a plan that hands
// the preconsolidation stresses from phase to phase so that a phase rerun
// alone gives the same bits.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/program.h"
#include "support/scratch.h"

namespace fs = std::filesystem;
using slurrysim::support::read_csv;
using slurrysim::support::read_file;

namespace {

const std::string kSoil = R"(units = "kPa, m, day"

[soil]
A1 = 5.0
B1 = -0.2
Z1 = 1.0
C = 1e-6
D = 4.0
GS = 2.7
GW = 9.81
ME = 1.0
)";

const std::string kRest = R"(
[top]
type = "surcharge"
LT = 0.0

[bottom]
type = "impervious"

[crust]
CV = 3.0

[time]
outputs = [100, 1000]
max_step = 50.0
)";

// An [initial] profile of the points k = 0 .. n, each (void ratio,
// preconsolidation stress) = at(k), with solids Hs / n between neighbours.
template <class F>
std::string given_profile(int n, double Hs, F at) {
    std::string profile = "[initial]\nprofile = [";
    double z = 0.0, below = 0.0;
    for (int k = 0; k <= n; ++k) {
        const auto [e, sp] = at(k);
        if (k > 0) z += (1 + 0.5 * (e + below)) * Hs / n;
        char point[96];
        std::snprintf(point, sizeof point, "%s[%.17g, %.17g, %.17g]", k ? ", " : "", e, z, sp);
        profile += point;
        below = e;
    }
    return profile + "]\n";
}

class ReloadCase : public slurrysim::support::ProgramTest {
protected:
    ReloadCase() : ProgramTest("reload-case-") {}
    void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
};

TEST_F(ReloadCase, RefusesABranchOrStressesItCannotUse) {
    if (IsSkipped()) return;
    const std::string profile2 = "[initial]\nprofile = [[2.8, 0.0], [2.8, 0.4]]\n";
    const std::string profile3 = "[initial]\nprofile = [[2.8, 0.0, 20.0], [2.8, 0.4, 20.0]]\n";
    struct Case {
        const char* what;
        std::string text;
        const char* message;
    } cases[] = {
        {"softer than the virgin line", kSoil + "Br = -0.5\n" + kRest + profile2, "[soil] Br = -0.5: must lie from B1"},
        {"swelling under load", kSoil + "Br = 0.1\n" + kRest + profile2, "[soil] Br = 0.1: must lie from B1"},
        // A flat branch gives no stress for a void ratio: runs with it ended in
        // numbers beyond double arithmetic at their first steps.
        {"a flat branch", kSoil + "Br = 0.0\n" + kRest + profile2, "[soil] Br = 0.0: must lie from B1"},
        {"stresses without a branch", kSoil + kRest + profile3, "only a case with [soil] Br"},
        {"stresses at some points only", kSoil + "Br = -0.02\n" + kRest +
                                             "[initial]\nprofile = [[2.8, 0.0, 20.0], [2.8, 0.4]]\n",
         "at every point or at none"},
        {"a negative stress", kSoil + "Br = -0.02\n" + kRest + "[initial]\nprofile = [[2.8, 0.0, -1.0], [2.8, 0.4, 1.0]]\n",
         "preconsolidation stress = -1.0: must be 0 or greater"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("bad.toml", c.text);
        EXPECT_EQ(run("check bad.toml"), 2) << err_;
        EXPECT_NE(err_.find(c.message), std::string::npos) << err_;
    }
}

TEST_F(ReloadCase, ARunLeavesItsColumnAndTheCrustsRatio) {
    if (IsSkipped()) return;
    write("over.toml", kSoil + "Br = -0.02\n" + kRest +
                           "[initial]\nprofile = [[2.7887366628202868, 0.0, 20.0], [2.7887366628202868, 0.3788736662820287, 20.0]]\n");
    ASSERT_EQ(run("run over.toml -q --no-warnings -o over"), 0) << err_;
    const auto column = read_csv(dir_ / "over" / "column.csv");
    ASSERT_GE(column.size(), 502u);
    EXPECT_EQ(column[0].back(), "preconsolidation stress [kPa]");
    for (std::size_t i = 1; i < column.size(); ++i) EXPECT_NEAR(std::stod(column[i][3]), 20.0, 1e-12 * 20.0) << "node " << i;
    const auto profiles = read_csv(dir_ / "over" / "profiles.csv");
    EXPECT_EQ(profiles[0].back(), "preconsolidation stress [kPa]");
    const nlohmann::json j = nlohmann::json::parse(read_file(dir_ / "over" / "results.json"));
    // Every node lies below 3, the crust void ratio: the whole column is the
    // crust, its stresses far below the 20 kPa it remembers.
    const auto& ocr = j["timeseries"]["crust_overconsolidation_ratio"];
    ASSERT_EQ(ocr.size(), j["timeseries"]["time"].size());
    for (const auto& x : ocr) EXPECT_GT(x.get<double>(), 3.0);
    // The single law leaves no column file and no such columns.
    write("plain.toml", kSoil + kRest + "[initial]\nprofile = [[2.8, 0.0], [2.8, 0.4]]\n");
    ASSERT_EQ(run("run plain.toml -q --no-warnings -o plain"), 0) << err_;
    EXPECT_FALSE(fs::exists(dir_ / "plain" / "column.csv"));
    EXPECT_EQ(read_csv(dir_ / "plain" / "profiles.csv")[0].back(), "soil area fraction");
}

TEST_F(ReloadCase, APlanHandsOnItsPreconsolidationStressesAndAPhaseRerunsAlone) {
    if (IsSkipped()) return;
    const fs::path example = fs::path(SLURRYSIM_SOURCE_DIR) / "examples" / "plans" / "verify_reload_cycle.toml";
    fs::copy_file(example, dir_ / "cycle.toml");
    ASSERT_EQ(run("run cycle.toml -q --no-warnings -o cycle"), 0) << err_;
    // Unloaded in phase 2, the layer remembers the 10 kPa of phase 1.
    const auto unloaded = read_csv(dir_ / "cycle" / "phase-02-consolidate" / "column.csv");
    ASSERT_GE(unloaded.size(), 2u);
    EXPECT_NEAR(std::stod(unloaded[1][3]), 10.0, 1e-6);
    const fs::path phase3 = dir_ / "cycle" / "phase-03-consolidate";
    const std::string vd = read_file(phase3 / "vd.out");
    ASSERT_EQ(run("run cycle/phase-03-consolidate/case.toml -q --no-warnings -o again --force"), 0) << err_;
    EXPECT_EQ(read_file(dir_ / "again" / "vd.out"), vd);
    EXPECT_EQ(read_file(dir_ / "again" / "column.csv"), read_file(phase3 / "column.csv"));
}

// A fresh column that dries and cracks never leaves its virgin line in the
// rows (a drying node never swells, and the cracked zone, whose SIGP is the
// stress of the shrinkage law, joins the column below on the virgin line):
// with a recompression branch it dries as with the single law, to the bit.
// The crack tip once took its branch through a virgin point far denser than
// itself and carried no effective stress; the node below it swelled against
// the drying clamp and the steps were restarted thousands of times (6158
// against 727), the column ending 0.07 m higher.
TEST_F(ReloadCase, AColumnThatNeverUnloadsDriesAsWithTheSingleLaw) {
    if (IsSkipped()) return;
    const fs::path example = fs::path(SLURRYSIM_SOURCE_DIR) / "examples" / "desiccation_deep_cracks.toml";
    const std::string single = read_file(example);
    const std::string virgin = "B1 = -0.22";
    const std::size_t at = single.find(virgin);
    ASSERT_NE(at, std::string::npos);
    std::string branch = single;
    branch.insert(at + virgin.size(), "\nBr = -0.022");
    write("single.toml", single);
    write("branch.toml", branch);
    ASSERT_EQ(run("run single.toml -q --no-warnings -o single"), 0) << err_;
    ASSERT_EQ(run("run branch.toml -q --no-warnings -o branch"), 0) << err_;
    EXPECT_NE(read_file(dir_ / "single" / "console.txt").find("THE CRACK TIP IS AT NODE"), std::string::npos);
    const auto restarts = [&](const char* run_) {
        const std::string console = read_file(dir_ / run_ / "console.txt");
        int n = 0;
        for (std::size_t p = console.find("INSTABILITY OCCURS"); p != std::string::npos;
             p = console.find("INSTABILITY OCCURS", p + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(restarts("branch"), restarts("single"));
    // Compared whole, not printed: the files run to megabytes.
    for (const char* file : {"console.txt", "vd.out", "ts.out", "tc.out"})
        EXPECT_TRUE(read_file(dir_ / "branch" / file) == read_file(dir_ / "single" / file)) << file << " differs";
    EXPECT_TRUE(fs::exists(dir_ / "branch" / "column.csv"));
}

// A column whose preconsolidation stress falls from 40 kPa at the bottom to
// 10 kPa at the top, unloaded to a drained top at zero stress: at rest every
// node carries, by its own branch, the weight of the solids above it. The
// stress gradient of such a column has a part from the preconsolidation
// stress changing with depth; without it the column came to rest swollen
// 0.013 m too high, its bottom at -0.77 kPa under 1.67 kPa of weight.
TEST_F(ReloadCase, AGradedColumnComesToRestUnderItsOwnWeight) {
    if (IsSkipped()) return;
    const double A1 = 5.0, B1 = -0.2, Br = -0.02, Z1 = 1.0, GS = 2.7, GW = 9.81, Hs = 0.1;
    const auto e_at = [&](double sp) {  // 5 kPa on the branch of sp
        return A1 * std::pow(sp + Z1, B1) * std::pow((5.0 + Z1) / (sp + Z1), Br);
    };
    const std::string profile = given_profile(10, Hs, [&](int k) {
        const double sp = 40.0 - 3.0 * k;
        return std::pair{e_at(sp), sp};
    });
    std::string rest = kRest;
    rest.replace(rest.find("outputs = [100, 1000]"), 21, "outputs = [1000, 40000]");
    write("graded.toml", kSoil + "Br = -0.02\n" + rest + profile);
    ASSERT_EQ(run("run graded.toml -q --no-warnings -o graded"), 0) << err_;
    const auto column = read_csv(dir_ / "graded" / "column.csv");
    ASSERT_GE(column.size(), 3u);
    const auto node = [&](std::size_t i, int c) { return std::stod(column[i][c]); };
    const auto stress = [&](double e, double sp) {
        const double ep = A1 * std::pow(sp + Z1, B1);
        return e > ep ? (sp + Z1) * std::pow(e / ep, 1 / Br) - Z1 : std::pow(e / A1, 1 / B1) - Z1;
    };
    // Solids above each node, from the elevations and void ratios.
    std::vector<double> above(column.size(), 0.0);
    for (std::size_t i = column.size() - 1; i-- > 1;)
        above[i] = above[i + 1] + (node(i + 1, 1) - node(i, 1)) / (1 + 0.5 * (node(i, 2) + node(i + 1, 2)));
    const double weight = (GS - 1) * GW * above[1];
    EXPECT_NEAR(above[1], Hs, 1e-9);
    for (std::size_t i = 1; i < column.size(); ++i)
        EXPECT_NEAR(stress(node(i, 2), node(i, 3)), (GS - 1) * GW * above[i], 1e-6 * weight) << "node " << i;
}

// A dense band (preconsolidated to 30 kPa, resting at 2 kPa on its branch)
// inside a column that is filled for 200 days in 200 steps: every deposit
// used to resample the old column, and the band's void ratios and memory
// were interpolated into the slurry around it step after step (its peak fell
// to 28.3 kPa, its edges spread over twice the nodes). The deposit now joins
// elements where the column is smooth and leaves the band's nodes as they are.
TEST_F(ReloadCase, ABuriedBandKeepsItsMemoryUnderAFilling) {
    if (IsSkipped()) return;
    const double A1 = 5.0, B1 = -0.2, Br = -0.02, Z1 = 1.0;
    const auto ev = [&](double sp) { return A1 * std::pow(sp + Z1, B1); };
    const double band_e = ev(30.0) * std::pow((2.0 + Z1) / (30.0 + Z1), Br);
    const std::string profile = given_profile(40, 0.1, [&](int k) {
        const bool band = k >= 18 && k <= 22;
        return band ? std::pair{band_e, 30.0} : std::pair{ev(2.0), 2.0};
    });
    std::string rest = kRest;
    rest.replace(rest.find("[crust]\nCV = 3.0\n"), 17, "[[filling.stage]]\nbegin = 0\nend = 200\nrate = 0.005\n");
    rest.replace(rest.find("outputs = [100, 1000]"), 21, "outputs = [200]");
    rest.replace(rest.find("max_step = 50.0"), 15, "max_step = 1.0");
    write("band.toml", kSoil + "Br = -0.02\n" + rest + profile);
    ASSERT_EQ(run("run band.toml -q --no-warnings -o band"), 0) << err_;
    const auto column = read_csv(dir_ / "band" / "column.csv");
    ASSERT_GE(column.size(), 3u);
    int kept = 0, remembering = 0;
    for (std::size_t i = 1; i < column.size(); ++i) {
        const double e = std::stod(column[i][2]), sp = std::stod(column[i][3]);
        if (sp > 10.0) ++remembering;
        if (std::fabs(sp - 30.0) > 1e-9 * 30.0) continue;
        ++kept;
        // Reloaded by the deposit, a band node stays near its branch's void ratio.
        EXPECT_NEAR(e, band_e, 0.01 * band_e) << "node " << i;
    }
    EXPECT_GE(kept, 12);
    // No more nodes than the band and its two edges remember more than 10 kPa.
    EXPECT_LE(remembering, kept + 6);
}

// The guide's three-season plan cut after its second fill, with the single
// law and with Br = B1/10. Its sixty days of drying crack the top but leave
// it barely denser than the slurry, so a crust that remembers keeps next to
// nothing and the second fill ends where the single law's does. The cracked
// zone used to remember the shrinkage law's stress, far above the virgin
// line's at its void ratio; the lift then collapsed the crust onto that
// stress's void ratio under next to no load, and the fill ended 0.016 m
// below the single law's.
TEST_F(ReloadCase, ABarelyDriedCrustDoesNotCollapseUnderTheNextLift) {
    if (IsSkipped()) return;
    std::string plan = read_file(fs::path(SLURRYSIM_SOURCE_DIR) / "examples" / "plans" / "pond_three_seasons.toml");
    std::size_t fourth = 0;
    for (int k = 0; k < 4; ++k) fourth = plan.find("[[phase]]", fourth + 1);
    ASSERT_NE(fourth, std::string::npos);
    plan.erase(fourth);
    const std::size_t outputs = plan.find("outputs = [");
    plan.replace(outputs, plan.find('\n', outputs) - outputs, "outputs = [100, 460]");
    write("single.toml", plan);
    const std::size_t b1 = plan.find("B1 = -0.22");
    ASSERT_NE(b1, std::string::npos);
    write("branch.toml", plan.substr(0, b1) + "Br = -0.022\n" + plan.substr(b1));
    double height[2];
    const char* names[2] = {"single", "branch"};
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(run(std::string("run ") + names[k] + ".toml -q --no-warnings -o " + names[k]), 0) << err_;
        const nlohmann::json j = nlohmann::json::parse(read_file(dir_ / names[k] / "results.json"));
        ASSERT_EQ(j["summary"]["phases_run"], 3) << names[k];
        height[k] = j["summary"]["final_height"];
    }
    EXPECT_NEAR(height[1], height[0], 0.002);
}

}  // namespace
