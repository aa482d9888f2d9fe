// The command line as a process among others: two runs into one folder, a
// caller that kills it, a size limit on files, descriptors it was started
// without, and the progress it shows while it runs. Waits poll for what
// they wait for, with a generous limit, so a loaded machine only slows them.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/program.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

const std::string kBinary = SLURRYSIM_BINARY_DIR "/app/slurrysim";
constexpr auto kPatience = std::chrono::seconds(120);

const std::string kSoil =
    "units = \"kPa, m, day\"\n"
    "[soil]\nA1 = 7.72\nB1 = -0.22\nZ1 = 0.022\nC = 1e-7\nD = 4.65\nGS = 2.82\nGW = 9.81\nME = 1.5\n"
    "[layer]\nH0 = 2.0\n[top]\ntype = \"surcharge\"\n";

// Ends normally in a fraction of a second.
const std::string kShort = kSoil + "[bottom]\ntype = \"impervious\"\n[time]\noutputs = [10, 100]\nmax_step = 5.0\n";
// Reaches its first output time in a fraction of a second and would need
// hours for its last: it runs until the test ends it.
const std::string kLong = kSoil + "[bottom]\ntype = \"impervious\"\n[time]\noutputs = [10, 1e6]\nmax_step = 1e-3\n";
// Stops at its set-up: the layer cannot carry the pressure head.
const std::string kFatal = kSoil + "[bottom]\ntype = \"pressure-head\"\nHB = 8.0\n[time]\noutputs = [10]\nmax_step = 5.0\n";

bool wait_until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// True while the process exists and is not a zombie.
bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

std::vector<pid_t> children_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> out;
    for (pid_t c; in >> c;) out.push_back(c);
    return out;
}

std::vector<pid_t> descendants_of(pid_t pid) {
    std::vector<pid_t> all;
    for (pid_t c : children_of(pid)) {
        all.push_back(c);
        for (pid_t d : descendants_of(c)) all.push_back(d);
    }
    return all;
}

// The program started in `dir` with its standard error to a pipe the test
// reads line by line.
class Started {
public:
    Started(const fs::path& dir, const std::vector<std::string>& args) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            ::dup2(fds[1], 2);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0), ::dup2(null, 1);
            if (::chdir(dir.c_str()) != 0) _exit(120);
            std::vector<char*> argv{const_cast<char*>(kBinary.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(kBinary.c_str(), argv.data());
            _exit(121);
        }
        ::close(fds[1]);
        err_ = fds[0];
    }
    ~Started() {
        if (pid_ > 0 && !reaped_) {
            for (pid_t d : descendants_of(pid_)) ::kill(d, SIGKILL);
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (err_ >= 0) ::close(err_);
    }
    pid_t pid() const { return pid_; }

    // Reads standard error until a line starts with `prefix`; false when it
    // ends first, or nothing comes for a long while.
    bool read_until(const std::string& prefix) {
        const auto until = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            const auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                const std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                seen_ += line + "\n";
                if (line.rfind(prefix, 0) == 0) return true;
                continue;
            }
            pollfd p{err_, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
            char buf[4096];
            const ssize_t k = ::read(err_, buf, sizeof buf);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return false;
            buffer_.append(buf, static_cast<std::size_t>(k));
        }
    }
    const std::string& seen() const { return seen_; }

    bool running() {
        if (reaped_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
        reaped_ = true;
        return false;
    }
    void kill_and_reap(int sig) { signal_and_wait(sig); }
    // Its exit status after `sig`; -1 when a signal ended it.
    int signal_and_wait(int sig) {
        ::kill(pid_, sig);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int err_ = -1;
    bool reaped_ = false;
    std::string buffer_, seen_;
};

struct Ran {
    int status;
    std::string out, err;
};

class CliProcess : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kBinary)) GTEST_SKIP() << kBinary << " is not built";
        scratch_.emplace("slurrysim-cli-process-");
        dir_ = scratch_->path();
        std::ofstream(dir_ / "short.toml") << kShort;
        std::ofstream(dir_ / "long.toml") << kLong;
        std::ofstream(dir_ / "fatal.toml") << kFatal;
    }

    // Runs `shell` (a command line in which $SLURRYSIM is the program) in
    // the test folder and waits for it.
    Ran sh(const std::string& shell) {
        const std::string cmd = "cd '" + dir_.string() + "' && SLURRYSIM='" + kBinary + "' sh -c '" + shell +
                                "' >.stdout 2>.stderr </dev/null";
        const int raw = std::system(cmd.c_str());
        Ran r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_text(".stdout"), read_text(".stderr")};
        fs::remove(dir_ / ".stdout"), fs::remove(dir_ / ".stderr");
        return r;
    }
    std::string read_text(const std::string& name) { return slurrysim::support::read_file(dir_ / name); }

    nlohmann::json results(const std::string& folder) {
        std::ifstream in(dir_ / folder / "results.json");
        return nlohmann::json::parse(in);
    }

    std::optional<slurrysim::support::ScratchDir> scratch_;
    fs::path dir_;
};

TEST_F(CliProcess, ASecondRunIntoAFolderInUseIsRefusedAtOnce) {
    Started first(dir_, {"run", "long.toml", "-o", "out"});
    ASSERT_TRUE(first.read_until("slurrysim: output 1 of 2")) << first.seen();
    const std::string busy = "slurrysim: error: out is in use by another run (process " + std::to_string(first.pid()) + ")";
    for (const char* second : {"$SLURRYSIM run short.toml -o out", "$SLURRYSIM run short.toml -o out --force",
                               "$SLURRYSIM sweep short.toml --set layer.H0=1,2 -o out"}) {
        SCOPED_TRACE(second);
        const Ran r = sh(second);
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.err.rfind(busy, 0), 0u) << r.err;
    }
    // A sweep holds its folder too, and each of its runs their own.
    const Ran a = sh("$SLURRYSIM sweep long.toml --set layer.H0=2 -o sweep & "
                     "for i in $(seq 2400); do grep -q \"output 1 of 2\" sweep/layer.H0=2/run.log 2>/dev/null && break; "
                     "sleep 0.05; done; "
                     "$SLURRYSIM sweep short.toml --set layer.H0=1 -o sweep; echo \"sweep $?\"; "
                     "$SLURRYSIM run short.toml -o sweep/layer.H0=2 --force; echo \"run $?\"; kill -9 $!");
    EXPECT_NE(a.out.find("sweep 4\nrun 4\n"), std::string::npos) << a.out << a.err;
    EXPECT_NE(a.err.find("sweep is in use by another run"), std::string::npos) << a.err;
    EXPECT_NE(a.err.find("sweep/layer.H0=2 is in use by another run"), std::string::npos) << a.err;
    EXPECT_TRUE(first.running());

    // Once the first run is gone, its folder is free again; the lock it
    // left is no file of a run.
    const std::vector<pid_t> workers = descendants_of(first.pid());
    first.kill_and_reap(SIGKILL);
    // Its worker shares the hold until it is gone.
    for (pid_t w : workers) ASSERT_TRUE(wait_until([&] { return !alive(w); }));
    const Ran r = sh("$SLURRYSIM run short.toml -o out --force");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(results("out")["case"]["time"]["outputs"].size(), 2u);
    EXPECT_EQ(results("out")["case"]["time"]["max_step"], 5.0);
}

TEST_F(CliProcess, KillingTheProgramEndsItsRunsAndLeavesNoEarlierResults) {
    struct Row {
        const char* what;
        std::vector<std::string> args;
        std::string folder;  // where the run writes
        std::string progress_in;  // "" for standard error, else the log of the run
        std::string earlier;      // what leaves results in the folder first (and no progress to mistake)
    };
    const std::vector<Row> rows = {
        {"run", {"run", "long.toml", "-o", "out", "--force"}, "out", "", "run short.toml -o out --force"},
        {"sweep", {"sweep", "long.toml", "--set", "layer.H0=2", "-o", "sweep", "--force"}, "sweep/layer.H0=2",
         "sweep/layer.H0=2/run.log",
         "sweep short.toml --set layer.H0=2 -o sweep --force && rm sweep/layer.H0=2/run.log"},
    };
    if (!fs::exists("/proc/self/task/" + std::to_string(::getpid()) + "/children"))
        GTEST_SKIP() << "/proc does not list the children of a process";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // An earlier run in the folder, whose results must not outlive the new run.
        ASSERT_EQ(sh("$SLURRYSIM " + row.earlier).status, 0);
        ASSERT_TRUE(fs::exists(dir_ / row.folder / "results.json"));
        Started run(dir_, row.args);
        if (row.progress_in.empty()) {
            ASSERT_TRUE(run.read_until("slurrysim: output 1 of 2")) << run.seen();
        } else {
            ASSERT_TRUE(wait_until([&] {
                return slurrysim::support::read_file(dir_ / row.progress_in).find("output 1 of 2") != std::string::npos;
            }));
        }
        const std::vector<pid_t> workers = descendants_of(run.pid());
        ASSERT_FALSE(workers.empty());
        // What subprocess.run(timeout=...) does: only the program is killed.
        run.kill_and_reap(SIGKILL);
        for (pid_t w : workers) EXPECT_TRUE(wait_until([&] { return !alive(w); })) << "process " << w << " lives on";
        EXPECT_FALSE(fs::exists(dir_ / row.folder / "results.json"));
    }
}

TEST_F(CliProcess, ASweepCaseKilledByASignalIsToldAsThatSignalNotAsAFatalStop) {
    if (!fs::exists("/proc/self/task/" + std::to_string(::getpid()) + "/children"))
        GTEST_SKIP() << "/proc does not list the children of a process";
    Started sweep(dir_, {"sweep", "long.toml", "--set", "layer.H0=2,2.5", "-j", "1", "-o", "s"});
    ASSERT_TRUE(wait_until([&] {
        return slurrysim::support::read_file(dir_ / "s" / "layer.H0=2" / "run.log").find("output 1 of 2") !=
               std::string::npos;
    }));
    const std::vector<pid_t> cases = children_of(sweep.pid());
    ASSERT_EQ(cases.size(), 1u);
    ::kill(cases[0], SIGKILL);
    ASSERT_TRUE(sweep.read_until("slurrysim: sweep 1 of 2: layer.H0=2:")) << sweep.seen();
    EXPECT_NE(sweep.seen().find("layer.H0=2: killed by signal 9 ("), std::string::npos) << sweep.seen();
    // The second case is stopped as a user would stop the sweep.
    ASSERT_TRUE(wait_until([&] { return fs::exists(dir_ / "s" / "layer.H0=2.5" / "run.log"); }));
    EXPECT_EQ(sweep.signal_and_wait(SIGTERM), 143);
    const auto rows = slurrysim::support::read_csv(dir_ / "s" / "summary.csv");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1][2], "4");
    EXPECT_EQ(rows[1][3], std::string("killed by signal 9 (") + strsignal(SIGKILL) + ")");

    // The same for one run whose library process is killed.
    Started run(dir_, {"run", "long.toml", "-o", "out"});
    ASSERT_TRUE(run.read_until("slurrysim: output 1 of 2")) << run.seen();
    const std::vector<pid_t> worker = children_of(run.pid());
    ASSERT_EQ(worker.size(), 1u);
    ::kill(worker[0], SIGKILL);
    EXPECT_FALSE(run.read_until("slurrysim: error: the run ended in a fatal stop")) << run.seen();
    EXPECT_NE(run.seen().find("slurrysim: error: the run was ended by signal 9 ("), std::string::npos) << run.seen();
    EXPECT_EQ(run.signal_and_wait(0), 4);
}

TEST_F(CliProcess, ARunIntoAUsedFolderLeavesItsOwnResultsOrNone) {
    ASSERT_EQ(sh("$SLURRYSIM run short.toml -o out").status, 0);
    const Ran r = sh("$SLURRYSIM run fatal.toml -o out --force");
    EXPECT_EQ(r.status, 3) << r.err;
    if (fs::exists(dir_ / "out" / "results.json")) {
        EXPECT_EQ(results("out")["summary"]["end_reason"], 8) << "results.json is not the fatal stop's";
    }
    EXPECT_FALSE(fs::exists(dir_ / "out" / "results.json.part"));
}

TEST_F(CliProcess, ANameAtTheLockThatLeadsElsewhereIsLeftAloneAndTheFolderRefused) {
    // A user's file that a link at the lock's name leads to keeps its text
    // and its names; run, sweep and calibrate take their folder alike.
    const fs::path precious = dir_ / "precious.txt";
    const std::string text = "survey of 12 May\n";
    struct Row {
        const char* what;
        std::function<void(const fs::path& lock)> make;
        std::string reason;
    };
    const std::vector<Row> rows = {
        {"hard link", [&](const fs::path& lock) { fs::create_hard_link(precious, lock); },
         "it is a hard link: the file has 2 names"},
        {"symbolic link", [&](const fs::path& lock) { fs::create_symlink(precious, lock); },
         "it is a symbolic link"},
        {"dangling symbolic link", [&](const fs::path& lock) { fs::create_symlink(dir_ / "nothing", lock); },
         "it is a symbolic link"},
        {"fifo", [&](const fs::path& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0); },
         "it is not a regular file"},
        {"a user's own file", [&](const fs::path& lock) { std::ofstream(lock) << text; },
         "it holds more than a process number"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(dir_ / "out");
        fs::create_directory(dir_ / "out");
        { std::ofstream(precious) << text; }
        row.make(dir_ / "out" / ".slurrysim.lock");
        for (const char* command : {"$SLURRYSIM run short.toml -o out --force",
                                    "$SLURRYSIM sweep short.toml --set layer.H0=1,2 -o out --force"}) {
            SCOPED_TRACE(command);
            const Ran r = sh(command);
            EXPECT_EQ(r.status, 4) << r.err;
            EXPECT_EQ(r.err, "slurrysim: error: out/.slurrysim.lock is not a lock file of slurrysim: " + row.reason +
                                 "; it is left as it is: remove it or choose another folder with -o DIR\n");
            EXPECT_EQ(read_text("precious.txt"), text);
            EXPECT_EQ(fs::hard_link_count(precious), row.reason.find("hard") != std::string::npos ? 2u : 1u);
            EXPECT_TRUE(fs::exists(fs::symlink_status(dir_ / "out" / ".slurrysim.lock")));
            EXPECT_FALSE(fs::exists(dir_ / "out" / "console.txt"));
        }
    }
    // A lock file left by a run that was killed holds a process number: it
    // is this program's, and the folder is taken again.
    fs::remove_all(dir_ / "out");
    fs::create_directory(dir_ / "out");
    { std::ofstream(dir_ / "out" / ".slurrysim.lock") << "999999\n"; }
    EXPECT_EQ(sh("$SLURRYSIM run short.toml -o out --force").status, 0);
}

TEST_F(CliProcess, AWriteBeyondTheFileSizeLimitIsAWriteFailureNamingTheFirstFile) {
    // In blocks of 512 bytes: 8 stops "vd.out" of the library first, 64 lets
    // the library's files through and stops results.json.
    struct Row {
        int blocks;
        std::string named;
    };
    for (const Row& row : {Row{8, "RESULTS COULD NOT BE WRITTEN TO \"vd.out\""},
                           Row{64, "results.json could not be written"}}) {
        SCOPED_TRACE(row.blocks);
        const Ran r = sh("ulimit -f " + std::to_string(row.blocks) + "; exec $SLURRYSIM run short.toml -o out --force");
        EXPECT_EQ(r.status, 4) << r.err;
        EXPECT_NE(r.err.find("slurrysim: error: results could not be written: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(row.named), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "out" / "results.json"));
        EXPECT_FALSE(fs::exists(dir_ / "out" / "results.json.part"));
    }
}

TEST_F(CliProcess, StartedWithoutAStandardDescriptorTheRunStillWritesItsConsole) {
    for (const char* closed : {">&-", "2>&-", "<&-", ">&- 2>&- <&-"}) {
        SCOPED_TRACE(closed);
        const Ran r = sh("$SLURRYSIM run short.toml -o out --force " + std::string(closed));
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string console = slurrysim::support::read_file(dir_ / "out" / "console.txt");
        EXPECT_NE(console.find("TIME ="), std::string::npos) << console.size() << " bytes";
        EXPECT_TRUE(fs::exists(dir_ / "out" / "results.json"));
    }
}

TEST_F(CliProcess, AStepCheckStoppedByASignalSaysSo) {
    // The run takes a moment, the check's run at half its step twice that.
    std::ofstream(dir_ / "check.toml")
        << kSoil + "[bottom]\ntype = \"impervious\"\n[time]\noutputs = [10, 100]\nmax_step = 0.01\n";
    fs::create_directories(dir_ / "tmp");
    const std::string tmp = "TMPDIR=" + (dir_ / "tmp").string();
    ::putenv(const_cast<char*>(tmp.c_str()));
    Started run(dir_, {"run", "check.toml", "-o", "out", "--no-warnings", "--step-check"});
    ::unsetenv("TMPDIR");
    const std::string at = "max_step 0.005 day (half of 0.01 day)";
    ASSERT_TRUE(run.read_until("slurrysim: check: step check: the case again at " + at)) << run.seen();
    EXPECT_EQ(run.signal_and_wait(SIGINT), 130);
    EXPECT_TRUE(run.read_until("slurrysim: check: step check stopped by SIGINT at " + at +
                               ", nothing compared; the run's results are complete"))
        << run.seen();
    EXPECT_EQ(results("out")["time_reached"], 100.0);
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

TEST_F(CliProcess, ProgressLinesComeWhileTheRunGoesOn) {
    // Standard error is a pipe here, not a terminal.
    Started run(dir_, {"run", "long.toml", "-o", "out"});
    ASSERT_TRUE(run.read_until("slurrysim: output 1 of 2 at time 10 day: height ")) << run.seen();
    EXPECT_TRUE(run.running());
}

}  // namespace
