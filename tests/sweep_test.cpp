// `slurrysim sweep`: one folder per combination, summary.csv, the exit
// status, and bad input refused before anything runs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "call/folder_lock.h"
#include "support/cases.h"
#include "support/program.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

using slurrysim::support::read_csv;
using slurrysim::support::read_file;

// A 2 m layer over a bottom held at a pressure head: heads up to a little
// above 1 m run to their end; a head of 8 m leaves the bottom no effective
// stress, a fatal stop of the library.
const std::string kCase =
    slurrysim::support::settling_case("2.0", "type = \"pressure-head\"\nHB = 0.0", "[10, 50]", "5.0");

class Sweep : public slurrysim::support::ProgramTest {
protected:
    Sweep() : ProgramTest("slurrysim-sweep-") {}
    void SetUp() override {
        ProgramTest::SetUp();
        if (IsSkipped()) return;
        std::ofstream(dir_ / "pond.toml") << kCase;
    }
};

TEST_F(Sweep, AFatalCaseStopsNoneOfTheOthers) {
    const std::vector<std::string> heads = {"0", "0.2", "0.4", "0.6", "0.8", "1.0", "1.2", "8"};
    std::string list;
    for (const auto& h : heads) list += (list.empty() ? "" : ",") + h;
    ASSERT_EQ(run("sweep pond.toml --set bottom.HB=" + list + " -j 3"), 3) << err_;

    // The default folder is the case name with .sweep.
    const fs::path out = dir_ / "pond.sweep";
    const auto rows = read_csv(out / "summary.csv");
    ASSERT_EQ(rows.size(), heads.size() + 1);
    const std::vector<std::string> header = {"bottom.HB",          "folder",          "exit status",
                                             "end reason",         "final height [m]", "settlement [m]",
                                             "run time [s]",       "ended early at [day]"};
    EXPECT_EQ(rows[0], header);
    for (std::size_t i = 0; i < heads.size(); ++i) {
        const auto& r = rows[i + 1];
        SCOPED_TRACE(heads[i]);
        ASSERT_EQ(r.size(), header.size());
        EXPECT_EQ(r[0], heads[i]);
        EXPECT_EQ(r[1], "bottom.HB=" + heads[i]);
        const fs::path folder = out / r[1];
        EXPECT_TRUE(fs::exists(folder / "run.log"));
        EXPECT_GE(std::stod(r[6]), 0.0);
        if (heads[i] == "8") {
            EXPECT_EQ(r[2], "3");
            EXPECT_EQ(r[3].rfind("fatal stop: MATERIAL INSTABILITY DUE TO HIGH PRESSURE", 0), 0u) << r[3];
            EXPECT_EQ(r[4], "");
            EXPECT_EQ(r[5], "");
            continue;
        }
        EXPECT_EQ(r[2], "0");
        EXPECT_EQ(r[3], "the last output time was reached");
        EXPECT_EQ(r[7], "");
        const double h = std::stod(r[4]), s = std::stod(r[5]);
        EXPECT_GT(h, 0.0);
        EXPECT_LT(h, 2.0);
        // Settlement is from the initial height, the highest of a column that is not filled.
        EXPECT_NEAR(h + s, 2.0, 1e-12);
        EXPECT_TRUE(fs::exists(folder / "results.json"));
        EXPECT_TRUE(fs::exists(folder / "height.svg"));
    }
}

TEST_F(Sweep, ARunThatEndedBeforeItsLastOutputTimeIsListed) {
    // The faster evaporation brings a node to the minimum void ratio long
    // before the last output time; the slower one runs to it.
    const std::string ex = SLURRYSIM_SOURCE_DIR "/examples/evaporation.toml";
    ASSERT_EQ(run("sweep '" + ex + "' --set top.VT=0.001,0.01 -o dry -j 2 --no-warnings"), 0) << err_;
    const auto rows = read_csv(dir_ / "dry" / "summary.csv");
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_EQ(rows[0].back(), "ended early at [day]");
    EXPECT_EQ(rows[1].back(), "") << "the slower evaporation";
    const auto results = nlohmann::json::parse(read_file(dir_ / "dry" / "top.VT=0.01" / "results.json"));
    ASSERT_TRUE(results["ended_early"].get<bool>());
    const double reached = results["time_reached"].get<double>();
    EXPECT_EQ(std::stod(rows[2].back()), reached);
    EXPECT_EQ(rows[2][3], "a node reached the minimum void ratio");

    char line[200];
    std::snprintf(line, sizeof line,
                  "slurrysim: warning: 1 case ended before its last output time: top.VT=0.01 at time %.6g day of "
                  "1500 day: a node reached the minimum void ratio\n",
                  reached);
    EXPECT_NE(err_.find(line), std::string::npos) << err_;
    EXPECT_NE(read_file(dir_ / ".stdout").find("2 ended normally (1 of them before its last output time), 0 did not"),
              std::string::npos);
}

TEST_F(Sweep, EveryCombinationOfTwoParametersInItsOwnFolder) {
    ASSERT_EQ(run("sweep pond.toml --set layer.H0=1,2 --set soil.C=1e-7,2e-7 -o runs -j 1"), 0) << err_;
    const auto rows = read_csv(dir_ / "runs" / "summary.csv");
    ASSERT_EQ(rows.size(), 5u);
    const std::vector<std::vector<std::string>> expected = {
        {"1", "1e-7"}, {"1", "2e-7"}, {"2", "1e-7"}, {"2", "2e-7"}};
    std::map<std::string, double> height;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& r = rows[i + 1];
        EXPECT_EQ(std::vector<std::string>(r.begin(), r.begin() + 2), expected[i]);
        EXPECT_EQ(r[2], "layer.H0=" + expected[i][0] + ",soil.C=" + expected[i][1]);
        EXPECT_TRUE(fs::is_directory(dir_ / "runs" / r[2]));
        EXPECT_EQ(r[3], "0");
        height[r[2]] = std::stod(r[5]);
    }
    // The values really reached the runs: a more permeable soil settles further in the same time.
    EXPECT_LT(height["layer.H0=2,soil.C=2e-7"], height["layer.H0=2,soil.C=1e-7"]);
    EXPECT_LT(height["layer.H0=1,soil.C=1e-7"], height["layer.H0=2,soil.C=1e-7"]);
}

TEST_F(Sweep, QuietLeavesOutTheProgressAsRunQuietDoes) {
    ASSERT_EQ(run("sweep pond.toml --set layer.H0=1,2 -o loud -j 1"), 0) << err_;
    EXPECT_NE(err_.find("slurrysim: sweep 1 of 2: "), std::string::npos) << err_;
    ASSERT_EQ(run("sweep pond.toml --set layer.H0=1,2 -o quiet -j 1 -q"), 0) << err_;
    EXPECT_EQ(err_, "");
    EXPECT_EQ(read_file(dir_ / ".stdout").find("slurrysim: sweep of 2 cases: 2 ended normally"), 0u)
        << read_file(dir_ / ".stdout");
    EXPECT_EQ(read_csv(dir_ / "quiet" / "summary.csv").size(), 3u);
}

std::string deep_key(int parts) {
    std::string s = "a";
    for (int i = 1; i < parts; ++i) s += ".a";
    return s;
}

TEST_F(Sweep, BadInputRunsNothing) {
    struct Case {
        std::string args, message;
    } cases[] = {
        {"--set soil.CC=1,2", "unknown key"},
        {"--set soil.C=abc", "must be a number"},
        // One bad combination stops them all; it is told as the --set, not at a line.
        {"--set soil.C=1e-7,-1", "slurrysim: error: --set soil.C=-1: [soil] C = -1"},
        // A value another one now needs is told by the combination, without the
        // line of the text the sweep wrote for it.
        {"--set bottom.type=velocity",
         "slurrysim: error: bottom.type=velocity: [bottom] VB: missing: the velocity at the bottom"},
        {"--set soil.C", "give KEY=V1,V2"},
        {"--set soil.C=1e-7,,2e-7", "a value is empty"},
        {"--set soil.C.x=1", "is not a table"},
        {"--set filling.stage.2.rate=1", "no stage items"},
        {"--set soil.C=1e-7 --set soil.C=2e-7", "given twice"},
        {"--set soil.C=1e-7 -j 0", ""},
        // Keys and values the TOML parser could not take.
        {"--set " + deep_key(20000) + "=1", "a key has at most 16 parts"},
        {"--set 'soil.C={" + deep_key(20000) + "=1}'", "[soil] C = '{a.a.a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(run("sweep pond.toml " + c.args + " -o bad"), 2);
        EXPECT_NE(err_.find(c.message), std::string::npos) << err_;
        EXPECT_FALSE(fs::exists(dir_ / "bad"));
    }
    EXPECT_EQ(run("sweep missing.toml --set soil.C=1"), 2);
}

TEST_F(Sweep, AUsedFolderTakesForceWhichRemovesOnlyAnEarlierSweep) {
    ASSERT_EQ(run("sweep pond.toml --set layer.H0=1,2 -o runs -j 2"), 0) << err_;
    std::ofstream(dir_ / "runs" / "notes.txt") << "mine";
    fs::create_directories(dir_ / "runs" / "mine");
    std::ofstream(dir_ / "runs" / "mine" / "data.csv") << "1,2";
    EXPECT_EQ(run("sweep pond.toml --set layer.H0=3 -o runs"), 2);
    EXPECT_NE(err_.find("runs is not empty: give --force"), std::string::npos) << err_;
    EXPECT_TRUE(fs::exists(dir_ / "runs" / "layer.H0=1" / "results.json"));

    ASSERT_EQ(run("sweep pond.toml --set layer.H0=3 -o runs --force"), 0) << err_;
    EXPECT_FALSE(fs::exists(dir_ / "runs" / "layer.H0=1"));
    EXPECT_FALSE(fs::exists(dir_ / "runs" / "layer.H0=2"));
    EXPECT_TRUE(fs::exists(dir_ / "runs" / "layer.H0=3" / "results.json"));
    EXPECT_EQ(read_file(dir_ / "runs" / "notes.txt"), "mine");
    EXPECT_EQ(read_file(dir_ / "runs" / "mine" / "data.csv"), "1,2");
    EXPECT_EQ(read_csv(dir_ / "runs" / "summary.csv").size(), 2u);
}

TEST_F(Sweep, ForceRemovesNothingWhileARunHoldsOneOfItsCaseFolders) {
    // A case folder run on its own (a task of a cluster's array, say) is
    // running while its lock is held: a sweep with --force leaves it all.
    ASSERT_EQ(run("sweep pond.toml --set layer.H0=1,2 -o runs -j 2"), 0) << err_;
    slurrysim::app::FolderLock held;
    std::string why;
    ASSERT_TRUE(held.acquire((dir_ / "runs" / "layer.H0=2").string(), why)) << why;
    EXPECT_EQ(run("sweep pond.toml --set layer.H0=3 -o runs --force"), 4);
    EXPECT_NE(err_.find("runs/layer.H0=2 is in use by a run (process " + std::to_string(::getpid()) + ")"),
              std::string::npos)
        << err_;
    EXPECT_TRUE(fs::exists(dir_ / "runs" / "layer.H0=1" / "results.json"));
    EXPECT_TRUE(fs::exists(dir_ / "runs" / "layer.H0=2" / "results.json"));
    EXPECT_TRUE(fs::exists(dir_ / "runs" / ".slurrysim-sweep"));
    held.release();
    ASSERT_EQ(run("sweep pond.toml --set layer.H0=3 -o runs --force"), 0) << err_;
    EXPECT_FALSE(fs::exists(dir_ / "runs" / "layer.H0=2"));
}

TEST_F(Sweep, ACaseFolderSwappedForALinkIsNeverWrittenThrough) {
    ASSERT_EQ(run("sweep pond.toml --set layer.H0=1,2 -o runs -j 2"), 0) << err_;
    fs::create_directories(dir_ / "elsewhere");
    fs::remove_all(dir_ / "runs" / "layer.H0=2");
    fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "runs" / "layer.H0=2");
    EXPECT_EQ(run("sweep pond.toml --set layer.H0=1,2 -o runs --force"), 2);
    EXPECT_NE(err_.find("runs/layer.H0=2 was not written by a sweep"), std::string::npos) << err_;
    EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "runs" / "layer.H0=2"));
}

TEST_F(Sweep, ForceRemovesOnlyWhatTheRecordOfAnEarlierSweepProves) {
    // A user's own folder that looks like a case folder: the very case
    // file being swept, beside a survey.
    fs::create_directories(dir_ / "runs" / "mysite");
    fs::copy_file(dir_ / "pond.toml", dir_ / "runs" / "mysite" / "case.toml");
    std::ofstream(dir_ / "runs" / "mysite" / "run.log") << "notes";
    std::ofstream(dir_ / "runs" / "mysite" / "survey.csv") << "1,2";
    ASSERT_EQ(run("sweep runs/mysite/case.toml --set layer.H0=1,2 -o runs --force"), 0) << err_;
    EXPECT_EQ(read_file(dir_ / "runs" / "mysite" / "survey.csv"), "1,2");
    ASSERT_EQ(run("sweep runs/mysite/case.toml --set layer.H0=3 -o runs --force"), 0) << err_;
    EXPECT_FALSE(fs::exists(dir_ / "runs" / "layer.H0=1"));
    EXPECT_TRUE(fs::exists(dir_ / "runs" / "mysite" / "case.toml"));
    EXPECT_EQ(read_file(dir_ / "runs" / "mysite" / "survey.csv"), "1,2");

    // A record that names paths out of the folder, or a link, leads nowhere.
    fs::create_directories(dir_ / "outside");
    std::ofstream(dir_ / "outside" / "case.toml") << "mine";
    fs::create_directory_symlink(dir_ / "outside", dir_ / "runs" / "link");
    std::ofstream(dir_ / "runs" / ".slurrysim-sweep")
        << "slurrysim sweep: the files and folders it wrote\nsummary.csv\n../outside/\nlink/\n" << (dir_ / "outside").string()
        << "/\nlayer.H0=3/\n";
    ASSERT_EQ(run("sweep pond.toml --set layer.H0=4 -o runs --force"), 0) << err_;
    EXPECT_EQ(read_file(dir_ / "outside" / "case.toml"), "mine");
    EXPECT_FALSE(fs::exists(dir_ / "runs" / "layer.H0=3"));

    // What this sweep would write must not land on what no sweep wrote.
    fs::create_directories(dir_ / "runs" / "layer.H0=5");
    std::ofstream(dir_ / "runs" / "layer.H0=5" / "mine.txt") << "x";
    EXPECT_EQ(run("sweep pond.toml --set layer.H0=5 -o runs --force"), 2);
    EXPECT_NE(err_.find("runs/layer.H0=5 was not written by a sweep"), std::string::npos) << err_;
    EXPECT_EQ(read_file(dir_ / "runs" / "layer.H0=5" / "mine.txt"), "x");
}

TEST_F(Sweep, HelpShowsAnExample) {
    ASSERT_EQ(run("sweep --help"), 0);
    EXPECT_NE(read_file(dir_ / ".stdout").find("slurrysim sweep pond.toml --set soil.C="), std::string::npos);
}

}  // namespace
