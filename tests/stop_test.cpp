// Clean stops of the command line: SIGINT and SIGTERM in a long run leave
// complete files and a results.json that says the run was stopped; a sweep
// passes them on to its runs, waits for them and leaves no process behind;
// --max-steps stops a run the same way; a plan is held, stopped and
// limited as a run is, its running phase stopped cleanly and no later one
// started.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "support/cases.h"
#include "support/program.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

using slurrysim::support::read_file;

const std::string kBinary = slurrysim::support::program_path();

// A layer that needs millions of steps of at most 0.0005 day: minutes of
// marching, of which a test waits for a fraction of a second.
const std::string kLong =
    slurrysim::support::settling_case("1.0", "type = \"impervious\"", "[0.5, 1, 2000, 4000]", "0.0005");

// The program started in the background with its output in files.
struct Started {
    pid_t pid = -1;
};

Started start(const fs::path& dir, const std::vector<std::string>& args) {
    Started s;
    s.pid = fork();
    if (s.pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(120);
        freopen(".stdout", "w", stdout);
        freopen(".stderr", "w", stderr);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(kBinary.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(kBinary.c_str(), argv.data());
        _exit(127);
    }
    return s;
}

// Waits until a run is marching: its steps.csv has a few rows.
bool wait_for_steps(const fs::path& steps_csv) {
    for (int i = 0; i < 400; ++i) {
        std::error_code ec;
        if (fs::exists(steps_csv, ec) && fs::file_size(steps_csv, ec) > 4096) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

int wait_exit(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// The processes whose command line holds `mark` (a path only this test uses).
std::vector<pid_t> processes_with(const std::string& mark) {
    std::vector<pid_t> found;
    DIR* d = opendir("/proc");
    if (!d) return found;
    while (dirent* e = readdir(d)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        std::string cmd = read_file(fs::path("/proc") / e->d_name / "cmdline");
        if (cmd.find(mark) != std::string::npos) found.push_back(pid);
    }
    closedir(d);
    return found;
}

// Everything a stopped run leaves must be whole: the library's files end
// with their closing records, the tables with the state it stopped at.
void expect_complete_stopped_run(const fs::path& out, const std::string& signal_name) {
    const auto j = nlohmann::json::parse(read_file(out / "results.json"));
    const auto& s = j["summary"];
    EXPECT_EQ(s["end"], "stopped");
    EXPECT_EQ(s["stopped_by"], signal_name);
    const double t = s["end_time"].get<double>();
    EXPECT_GT(t, 0.0);
    EXPECT_LT(t, 4000.0);

    const std::string ts = read_file(out / "ts.out");
    EXPECT_NE(ts.find("THE TOTAL HEIGHT OF SOIL SOLID IS"), std::string::npos) << ts;
    const std::string input = read_file(out / "input");
    EXPECT_NE(input.find("STOPPING TIME"), std::string::npos);
    EXPECT_EQ(input.back(), '\n');
    // The last profile block of "vd.out" holds all its 51 node lines.
    const std::string vd = read_file(out / "vd.out");
    const std::string last = vd.substr(vd.rfind("TIME ="));
    EXPECT_EQ(std::count(last.begin(), last.end(), '\n'), 1 + 2 + 51) << last;
    EXPECT_NE(read_file(out / "console.txt").find(" PROGRAM STOPS ON REQUEST OF THE HOST"), std::string::npos);
    // The tables end at the time the run stopped.
    const std::string series = read_file(out / "timeseries.csv");
    const std::string row = series.substr(series.rfind('\n', series.size() - 2) + 1);
    EXPECT_EQ(std::strtod(row.c_str(), nullptr), t) << row;
    const std::string steps = read_file(out / "steps.csv");
    EXPECT_EQ(steps.back(), '\n');
    EXPECT_TRUE(fs::exists(out / "profiles.svg"));
}

// The long layer as a plan of two consolidations, the second under a load:
// the first phase alone marches for minutes.
const std::string kLongPlan = kLong +
                              "[[phase]]\nkind = \"consolidate\"\nuntil = 4000\n"
                              "[[phase]]\nkind = \"consolidate\"\nuntil = 5000\nsurcharge = 1.0\n";

// A plan stopped in its first phase: that phase's folder is a complete
// stopped run, the second never started, and the plan's own results say
// so with what stopped it.
void expect_plan_stopped_in_first_phase(const fs::path& out, const std::string& by) {
    const auto j = nlohmann::json::parse(read_file(out / "results.json"));
    EXPECT_EQ(j["summary"]["end"], "phase 1 (consolidate) was stopped by " + by);
    EXPECT_EQ(j["summary"]["complete"], false);
    EXPECT_EQ(j["summary"]["stopped_by"], by);
    EXPECT_EQ(j["summary"]["phases_run"], 1);
    ASSERT_EQ(j["phases"].size(), 2u);
    EXPECT_EQ(j["phases"][0]["end_reason"], "stopped");
    EXPECT_EQ(j["phases"][1]["end_reason"], "never started");
    EXPECT_FALSE(fs::exists(out / "phase-02-consolidate"));
    for (const char* f : {"timeseries.csv", "steps.csv", "profiles.csv", "height.svg"})
        EXPECT_TRUE(fs::exists(out / f)) << f;
}

class Stop : public slurrysim::support::ProgramTest {
protected:
    Stop() : ProgramTest("slurrysim-stop-") {}
    void SetUp() override {
        ProgramTest::SetUp();
        if (IsSkipped()) return;
        std::ofstream(dir_ / "long.toml") << kLong;
        std::ofstream(dir_ / "plan.toml") << kLongPlan;
    }
};

TEST_F(Stop, SignalsEndARunWithCompleteFiles) {
    const struct {
        int sig;
        const char* name;
        int status;
    } cases[] = {{SIGINT, "SIGINT", 130}, {SIGTERM, "SIGTERM", 143}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = std::string("run-") + c.name;
        const Started s = start(dir_, {"run", "long.toml", "-o", out, "-q"});
        ASSERT_TRUE(wait_for_steps(dir_ / out / "steps.csv"));
        kill(s.pid, c.sig);
        EXPECT_EQ(wait_exit(s.pid), c.status) << read_file(dir_ / ".stderr");
        EXPECT_NE(read_file(dir_ / ".stdout").find(std::string("stopped by ") + c.name), std::string::npos)
            << read_file(dir_ / ".stdout");
        expect_complete_stopped_run(dir_ / out, c.name);
        // As any used folder, it takes --force to run into it again.
        const Started again = start(dir_, {"run", "long.toml", "-o", out, "-q", "--max-steps", "10"});
        EXPECT_EQ(wait_exit(again.pid), 2);
        EXPECT_NE(read_file(dir_ / ".stderr").find("is not empty"), std::string::npos);
    }
}

TEST_F(Stop, TimeLimitStopsTheSameWay) {
    const Started s = start(dir_, {"run", "long.toml", "-o", "timed", "-q", "--time-limit", "0.3"});
    EXPECT_EQ(wait_exit(s.pid), 0) << read_file(dir_ / ".stderr");
    const auto j = nlohmann::json::parse(read_file(dir_ / "timed" / "results.json"));
    EXPECT_EQ(j["summary"]["end"], "stopped");
    EXPECT_EQ(j["summary"]["stopped_by"], "--time-limit 0.3");
    EXPECT_NE(read_file(dir_ / ".stdout").find("stopped by --time-limit 0.3 at time "), std::string::npos);
}

TEST_F(Stop, MaxStepsStopsTheSameWay) {
    const Started s = start(dir_, {"run", "long.toml", "-o", "limited", "-q", "--max-steps", "250"});
    EXPECT_EQ(wait_exit(s.pid), 0) << read_file(dir_ / ".stderr");
    const auto j = nlohmann::json::parse(read_file(dir_ / "limited" / "results.json"));
    EXPECT_EQ(j["summary"]["end"], "stopped");
    EXPECT_EQ(j["summary"]["stopped_by"], "--max-steps 250");
    EXPECT_EQ(j["summary"]["steps"], 250);
    const std::string steps = read_file(dir_ / "limited" / "steps.csv");
    EXPECT_EQ(std::count(steps.begin(), steps.end(), '\n'), 1 + 1 + 250);  // header, start, steps
}

TEST_F(Stop, ASweepPassesTheSignalOnAndLeavesNoProcessBehind) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        const std::string out = "sweep-" + std::to_string(sig);
        const fs::path mark = dir_ / out;  // on the command line of the sweep and of every fork of it
        const Started s = start(dir_, {"sweep", "long.toml", "--set", "layer.H0=1,1.1,1.2,1.3", "-j", "2", "-o",
                                       mark.string()});
        ASSERT_TRUE(wait_for_steps(mark / "layer.H0=1" / "steps.csv"));
        ASSERT_TRUE(wait_for_steps(mark / "layer.H0=1.1" / "steps.csv"));
        kill(s.pid, sig);
        EXPECT_EQ(wait_exit(s.pid), 128 + sig) << read_file(dir_ / ".stderr");
        EXPECT_TRUE(processes_with(mark.string()).empty());

        const std::string summary = read_file(mark / "summary.csv");
        const std::string name = sig == SIGINT ? "SIGINT" : "SIGTERM";
        EXPECT_NE(summary.find("layer.H0=1," + std::to_string(128 + sig) + ",stopped by " + name),
                  std::string::npos)
            << summary;
        EXPECT_NE(summary.find("layer.H0=1.3,,never started"), std::string::npos) << summary;
        expect_complete_stopped_run(mark / "layer.H0=1.1", name);
        EXPECT_FALSE(fs::exists(mark / "layer.H0=1.3" / "run.log"));
    }
}

TEST_F(Stop, APlanIsHeldStoppedAndLimitedAsARunIs) {
    const struct {
        int sig;
        const char* name;
        int status;
    } cases[] = {{SIGINT, "SIGINT", 130}, {SIGTERM, "SIGTERM", 143}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir_ / (std::string("plan-") + c.name);
        const Started s = start(dir_, {"run", "plan.toml", "-o", out.string(), "-q"});
        ASSERT_TRUE(wait_for_steps(out / "phase-01-consolidate" / "steps.csv"));
        // While it runs, the plan holds its folder and the phase its own:
        // another run into either is refused at once, even with --force.
        for (const fs::path& held : {out, out / "phase-01-consolidate"}) {
            const auto t0 = std::chrono::steady_clock::now();
            EXPECT_EQ(slurrysim::support::run_program(dir_, "run plan.toml --force -q -o '" + held.string() + "'"), 4);
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
            EXPECT_NE(read_file(dir_ / ".stderr").find(held.string() + " is in use by another run"), std::string::npos)
                << read_file(dir_ / ".stderr");
        }
        kill(s.pid, c.sig);
        EXPECT_EQ(wait_exit(s.pid), c.status) << read_file(dir_ / ".stderr");
        EXPECT_TRUE(processes_with(out.string()).empty());
        EXPECT_NE(read_file(dir_ / ".stdout").find(std::string("was stopped by ") + c.name), std::string::npos)
            << read_file(dir_ / ".stdout");
        expect_complete_stopped_run(out / "phase-01-consolidate", c.name);
        expect_plan_stopped_in_first_phase(out, c.name);
    }

    const Started s = start(dir_, {"run", "plan.toml", "-o", "limited", "-q", "--max-steps", "250"});
    EXPECT_EQ(wait_exit(s.pid), 0) << read_file(dir_ / ".stderr");
    EXPECT_NE(read_file(dir_ / ".stdout").find("plan of 2 phases: phase 1 (consolidate) was stopped by --max-steps 250; "),
              std::string::npos)
        << read_file(dir_ / ".stdout");
    expect_plan_stopped_in_first_phase(dir_ / "limited", "--max-steps 250");
    EXPECT_EQ(nlohmann::json::parse(read_file(dir_ / "limited" / "results.json"))["summary"]["steps"], 250);
}

}  // namespace
