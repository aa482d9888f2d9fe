// What a run tells of its results beyond the library's files: the degree
// of consolidation of filled and continued columns, the one highest height,
// an early end, and the check of the step size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "case/case_file.h"
#include "run/run_case.h"
#include "slurrysim/velmor.h"
#include "support/close.h"
#include "support/scratch.h"
#include "support/program.h"

namespace fs = std::filesystem;
using slurrysim::support::close;
using slurrysim::support::read_csv;
using slurrysim::support::read_file;

namespace {

// Heights computed by the same routine on columns that agree to rounding.
constexpr double kSameColumn = 1e-9;
// Numbers written as their shortest text and read back.
constexpr double kReadBack = 1e-15;

const std::string kSoil =
    "units = \"kPa, m, day\"\n"
    "[soil]\nA1 = 7.72\nB1 = -0.22\nZ1 = 0.022\nC = 1e-7\nD = 4.65\nGS = 2.82\nGW = 9.81\nME = 1.5\n"
    "[top]\ntype = \"surcharge\"\n[bottom]\ntype = \"impervious\"\n";

nlohmann::json results(const fs::path& dir) { return nlohmann::json::parse(read_file(dir / "results.json")); }

// The number after `label` in the summary line ("from its highest 1.2 m").
double after(const std::string& line, const std::string& label) {
    const auto at = line.find(label);
    EXPECT_NE(at, std::string::npos) << label << " in " << line;
    return at == std::string::npos ? NAN : std::strtod(line.c_str() + at + label.size(), nullptr);
}

class RunResults : public slurrysim::support::ProgramTest {
protected:
    RunResults() : ProgramTest("slurrysim-results-") {}
    void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
    std::string out() { return read_file(dir_ / ".stdout"); }
};

TEST_F(RunResults, AFilledColumnIsConsolidatedFromTheEndOfItsLastStageAndSettlesFromOneHighestHeight) {
    write("pond.toml", kSoil + "[layer]\nH0 = 1.0\n[[filling.stage]]\nbegin = 0\nend = 50\nrate = 0.01\n"
                               "[time]\noutputs = [50, 100, 3000]\nmax_step = 5.0\n");
    ASSERT_EQ(run("run pond.toml -q"), 0) << err_;
    const auto j = results(dir_ / "pond.out");
    const auto& u = j["consolidation"];
    ASSERT_TRUE(u["defined"].get<bool>()) << u.dump();
    EXPECT_NE(u["definition"].get<std::string>().find("end of the last filling stage"), std::string::npos);
    EXPECT_EQ(u["from_time"].get<double>(), 50.0);
    EXPECT_TRUE(u["t90"].is_number()) << u.dump();

    // steps.csv: no U while the column is filled, 0 at the end of filling,
    // and t90 between the two steps that bracket U = 0.9.
    const auto rows = read_csv(dir_ / "pond.out" / "steps.csv");
    ASSERT_GT(rows.size(), 20u);
    double highest = -INFINITY, start = NAN, last_t = NAN, last_u = NAN, t90 = NAN;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const double t = std::stod(rows[i][0]), h = std::stod(rows[i][1]);
        highest = std::max(highest, h);
        EXPECT_TRUE(close(std::stod(rows[i][3]), highest - h, kReadBack)) << "settlement from the highest, row " << i;
        if (t < 50.0) {
            EXPECT_EQ(rows[i][4], "") << "U before filling ends, row " << i;
            continue;
        }
        const double U = std::stod(rows[i][4]);
        if (std::isnan(start)) {
            start = h;
            EXPECT_EQ(U, 0.0);
            EXPECT_TRUE(close(h, u["start_height"].get<double>(), kReadBack));
        }
        if (std::isnan(t90) && U >= 0.9 && last_u < 0.9) t90 = last_t + (t - last_t) * (0.9 - last_u) / (U - last_u);
        last_t = t, last_u = U;
    }
    EXPECT_TRUE(close(t90, u["t90"].get<double>(), 1e-12));
    // The highest height is the same in the summary line, results.json and steps.csv.
    EXPECT_TRUE(close(j["highest_height"].get<double>(), highest, kReadBack));
    EXPECT_TRUE(close(after(out(), "from its highest "), highest, 1e-5));  // six digits printed
}

TEST_F(RunResults, AContinuationTendsToTheSteadyStateOfTheSolidsItHolds) {
    // A continuation from the uniform column a fresh run starts from holds
    // the same solids: both tend to one steady state.
    const double E0 = 7.72 * std::pow(0.022, -0.22);
    char profile[160];
    std::snprintf(profile, sizeof profile, "[initial]\nprofile = [[%.17g, 0.0], [%.17g, 2.0]]\n", E0, E0);
    write("fresh.toml", kSoil + "[layer]\nH0 = 2.0\n[time]\noutputs = [10, 100]\nmax_step = 5.0\n");
    write("again.toml", kSoil + profile + "[time]\noutputs = [10, 100, 5000]\nmax_step = 5.0\n");
    ASSERT_EQ(run("run fresh.toml -q"), 0) << err_;
    ASSERT_EQ(run("run again.toml -q"), 0) << err_;
    const auto fresh = results(dir_ / "fresh.out"), again = results(dir_ / "again.out");
    const auto& u = again["consolidation"];
    ASSERT_TRUE(u["defined"].get<bool>()) << u.dump();
    EXPECT_NE(u["definition"].get<std::string>().find("continuation"), std::string::npos);
    EXPECT_EQ(u["from_time"].get<double>(), 0.0);
    EXPECT_TRUE(close(u["steady_height"].get<double>(), fresh["summary"]["steady_height"].get<double>(), kSameColumn));
    EXPECT_TRUE(u["t50"].is_number() && u["t90"].is_number()) << u.dump();
    // The host's steady-state computation leaves nothing in the transcript.
    EXPECT_EQ(read_file(dir_ / "again.out" / "console.txt").find("STEADY STATE"), std::string::npos);
}

TEST_F(RunResults, ARunEndingBeforeItsLastOutputTimeWarnsAndSaysSoInItsResults) {
    const std::string ex = SLURRYSIM_SOURCE_DIR "/examples/evaporation.toml";
    ASSERT_EQ(run("run '" + ex + "' -q -o dry"), 0) << err_;
    const auto j = results(dir_ / "dry");
    ASSERT_TRUE(j["ended_early"].get<bool>());
    const double reached = j["time_reached"].get<double>(), asked = j["time_asked"].get<double>();
    EXPECT_LT(reached, asked);
    EXPECT_EQ(asked, j["case"]["time"]["outputs"].back().get<double>());
    EXPECT_EQ(j["ended_early_because"], "a node reached the minimum void ratio");
    char line[200];
    std::snprintf(line, sizeof line, "the run ended at time %.6g day, before its last output time %.6g day: ",
                  reached, asked);
    EXPECT_NE(err_.find("slurrysim: warning: evaporation: " + std::string(line) + "a node reached the minimum void ratio\n"),
              std::string::npos)
        << err_;

    // A run that reaches its last output time says nothing of the kind.
    const std::string full = SLURRYSIM_SOURCE_DIR "/examples/desiccation_no_crack.toml";
    ASSERT_EQ(run("run '" + full + "' -q -o wet"), 0) << err_;
    EXPECT_FALSE(results(dir_ / "wet")["ended_early"].get<bool>());
    EXPECT_EQ(err_.find("before its last output time"), std::string::npos) << err_;

    // Nor does a column that came down to its steady state before that time:
    // nothing is left to happen in it.
    const std::string steady = SLURRYSIM_SOURCE_DIR "/examples/pressure_head_bottom.toml";
    ASSERT_EQ(run("run '" + steady + "' -q -o steady"), 0) << err_;
    const auto s = results(dir_ / "steady");
    ASSERT_EQ(s["summary"]["end_reason"], VELMOR_END_STEADY_STATE);
    EXPECT_LT(s["time_reached"].get<double>(), s["time_asked"].get<double>());
    EXPECT_FALSE(s["ended_early"].get<bool>());
    EXPECT_EQ(err_.find("before its last output time"), std::string::npos) << err_;
}

// Every file of a folder, by name, and what it holds.
std::map<std::string, std::string> folder_files(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = read_file(e.path());
    return files;
}

TEST_F(RunResults, AStepCheckRunsTheCaseAgainAtHalfItsLargestStepAndWarnsWhenTheResultsMoved) {
    // A pond filled from empty: its height at 1 yr moves by about 2 per cent
    // from a largest step of 0.2 yr to 0.1 yr, as the filling is cut into
    // other steps.
    const std::string pond =
        "units = \"kPa, m, yr\"\n"
        "[soil]\nA1 = 7.72\nB1 = -0.22\nZ1 = 0.4\nC = 3.65e-3\nD = 4.65\nGS = 2.7\nGW = 9.81\nME = 0.5\n"
        "[top]\ntype = \"surcharge\"\n[bottom]\ntype = \"impervious\"\n"
        "[layer]\nH0 = 0.0\n[[filling.stage]]\nbegin = 0\nend = 5\nrate = 2.0\n[time]\noutputs = [1]\n";
    write("pond.toml", pond + "max_step = 0.2\n");
    write("half.toml", pond + "max_step = 0.1\n");
    // The check's scratch folder goes where TMPDIR says, and is gone after.
    const fs::path tmp = dir_ / "tmp";
    fs::create_directories(tmp);
    const char* was = std::getenv("TMPDIR");
    const std::string saved = was ? was : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    const int status = run("run pond.toml -q --no-warnings --step-check -o checked");
    was ? ::setenv("TMPDIR", saved.c_str(), 1) : ::unsetenv("TMPDIR");
    ASSERT_EQ(status, 0) << err_;
    const std::string checked_out = out(), checked_err = err_;
    EXPECT_TRUE(fs::is_empty(tmp));
    ASSERT_EQ(run("run pond.toml -q --no-warnings -o plain"), 0) << err_;
    ASSERT_EQ(run("run half.toml -q --no-warnings -o half"), 0) << err_;

    // The run's own folder is that of a run without the check, file by file.
    EXPECT_TRUE(folder_files(dir_ / "checked") == folder_files(dir_ / "plain"));

    // The change told is that between the run and the same case at half the step.
    const double h = results(dir_ / "plain")["final"]["elevation"].back().get<double>();
    const double h2 = results(dir_ / "half")["final"]["elevation"].back().get<double>();
    char line[240];
    std::snprintf(line, sizeof line,
                  "slurrysim: pond: step check at max_step 0.1 yr (half of 0.2 yr): final height %.6g m -> %.6g m "
                  "(%+.3g %%), settlement 0 m -> 0 m (no change)\n",
                  h, h2, 100.0 * (h2 - h) / h);
    EXPECT_NE(checked_out.find(line), std::string::npos) << checked_out;
    ASSERT_GT(std::fabs(h2 - h) / h, 0.01) << "the case must move beyond the tolerance";
    std::snprintf(line, sizeof line, "slurrysim: warning: pond: halving max_step changed the final height by %+.3g %% "
                  "(more than 1 %%)", 100.0 * (h2 - h) / h);
    EXPECT_NE(checked_err.find(line), std::string::npos) << checked_err;

    // A column well resolved by its step moves by far less, and says so without a warning.
    const std::string fresh = SLURRYSIM_SOURCE_DIR "/examples/fresh_self_weight.toml";
    ASSERT_EQ(run("run '" + fresh + "' -q --step-check -o fresh"), 0) << err_;
    EXPECT_NE(out().find("slurrysim: fresh_self_weight: step check at max_step 2.5 day (half of 5 day): final height "),
              std::string::npos)
        << out();
    EXPECT_NE(out().find(", t90 "), std::string::npos) << out();
    EXPECT_EQ(err_.find("warning"), std::string::npos) << err_;
}

TEST(NumbersOfARun, ValuesBeyondDoubleArithmeticAreRefusedAndARunToNoFiniteNumberFails) {
    // Each value ran to NaN heights at time inf and ended with status 0.
    // check refuses it; a run given it all the same (past check) ends in
    // an error and keeps no results.json to be taken for a result.
    struct Each {
        std::string key, value;
        void (*set)(slurrysim::app::Case&);
    };
    const std::vector<Each> cases = {
        {"H0 = 1.0", "H0 = 1e-309", [](slurrysim::app::Case& c) { c.H0 = 1e-309; }},
        {"B1 = -0.22", "B1 = -100", [](slurrysim::app::Case& c) { c.B1 = -100; }},
        {"A1 = 7.72", "A1 = 1e300", [](slurrysim::app::Case& c) { c.A1 = 1e300; }},
        {"Z1 = 0.022", "Z1 = 1e-300", [](slurrysim::app::Case& c) { c.Z1 = 1e-300; }},
    };
    const std::string sound = kSoil + "[layer]\nH0 = 1.0\n[time]\noutputs = [10, 100]\nmax_step = 5.0\n";
    slurrysim::support::ScratchDir dir("slurrysim-results-");
    for (const Each& e : cases) {
        SCOPED_TRACE(e.value);
        std::string text = sound;
        text.replace(text.find(e.key), e.key.size(), e.value);
        const slurrysim::app::CaseRead refused = slurrysim::app::read_case_text(text, "case.toml");
        ASSERT_FALSE(refused.ok());
        EXPECT_NE(refused.errors.front().find("for a run in double arithmetic"), std::string::npos)
            << refused.errors.front();
        slurrysim::app::CaseRead read = slurrysim::app::read_case_text(sound, "case.toml");
        ASSERT_TRUE(read.ok()) << read.errors.front();
        e.set(read.value);
        slurrysim::app::RunOptions o;
        o.out_dir = (dir.path() / e.value.substr(0, 2)).string();
        o.quiet = true;
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        const int status = slurrysim::app::run_case(read.value, o, nullptr);
        const std::string said = testing::internal::GetCapturedStderr();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, slurrysim::app::kExitFatalStop) << said << printed;
        EXPECT_NE(said.find("slurrysim: error: case: the run's heights or times became no finite number at step "),
                  std::string::npos)
            << said;
        EXPECT_EQ(printed.find("nan"), std::string::npos) << printed;
        EXPECT_FALSE(fs::exists(fs::path(o.out_dir) / "results.json"));
        EXPECT_TRUE(fs::exists(fs::path(o.out_dir) / "timeseries.csv"));
    }
}

}  // namespace
