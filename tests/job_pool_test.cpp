// The command line's child processes: one child and its report, how it
// ended (its own exit with or without a whole report, a signal), and the
// pool that keeps up to N of them, resumed after signals, passing SIGINT
// and SIGTERM on.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "call/child.h"
#include "call/job_pool.h"
#include "call/signals.h"
#include "support/scratch.h"

namespace {

using slurrysim::app::Child;
using slurrysim::app::ChildEnd;
using slurrysim::app::ChildOptions;
using slurrysim::app::ChildStdio;
using slurrysim::app::JobPool;
using slurrysim::app::ReportWriter;

struct Sample {
    int a;
    double b;
    char text[40];
};

ChildEnd run_one(const slurrysim::app::ChildBody& body) {
    Child child;
    std::string why;
    EXPECT_TRUE(child.start(body, ChildOptions{false}, why)) << why;
    return child.wait();
}

TEST(Child, TellsItsEndAndKeepsWhatItSent) {
    // A whole report, then the end as the body returns it.
    ChildEnd e = run_one([](ReportWriter& out) {
        const Sample s{7, 2.5, "seven"};
        out.send_value(s);
        return 0;
    });
    Sample s{};
    ASSERT_TRUE(e.started);
    EXPECT_TRUE(e.exited);
    EXPECT_EQ(e.exit_status, 0);
    EXPECT_EQ(e.signal, 0);
    ASSERT_TRUE(e.report_as(s));
    EXPECT_EQ(s.a, 7);
    EXPECT_EQ(s.b, 2.5);
    EXPECT_STREQ(s.text, "seven");

    // The process ended before its report was whole, as the library's own
    // stop ends it: the status it gave, and no report to take.
    e = run_one([](ReportWriter& out) {
        out.send("half", 4);
        std::exit(3);
        return 0;
    });
    EXPECT_TRUE(e.exited);
    EXPECT_EQ(e.exit_status, 3);
    EXPECT_EQ(e.report, "half");
    EXPECT_FALSE(e.report_as(s));

    // Killed: the signal, not an exit status.
    e = run_one([](ReportWriter& out) {
        out.send("so far", 6);
        ::raise(SIGKILL);
        return 0;
    });
    EXPECT_FALSE(e.exited);
    EXPECT_EQ(e.signal, SIGKILL);
    EXPECT_EQ(e.report, "so far");
    EXPECT_EQ(e.signal_words(), std::string("signal 9 (") + strsignal(SIGKILL) + ")");
}

TEST(Child, TakesAReportLargerThanAPipeHolds) {
    const ChildEnd e = run_one([](ReportWriter& out) {
        const std::string big(3 << 20, 'x');
        return out.send(big.data(), big.size()) ? 0 : 1;
    });
    EXPECT_EQ(e.exit_status, 0);
    EXPECT_EQ(e.report.size(), std::size_t{3} << 20);
}

TEST(Child, AChildNobodyWaitsForIsEnded) {
    pid_t pid = -1;
    {
        Child child;
        std::string why;
        ASSERT_TRUE(child.start([](ReportWriter&) { ::pause(); return 0; }, ChildOptions{false}, why));
        pid = child.pid();
    }
    // Reaped, not left running or a zombie.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

// A process that is gone, or a zombie left to a reaper that is not this one.
bool ended(pid_t pid) {
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(Child, ExecRunsAProgramInItsFolderWithTheDescriptorsItIsGiven) {
    slurrysim::support::ScratchDir dir("slurrysim-exec-");
    const std::string out = (dir / "out").string();
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ChildStdio io;
    io.out = io.err = fd;
    io.failed = "cannot start: ";
    ChildEnd e = Child::exec({"/bin/sh", "-c", "pwd; echo to-err >&2; exit 3"}, dir.path().string(), io, 0);
    EXPECT_TRUE(e.started && e.exited && !e.timed_out) << e.why;
    EXPECT_EQ(e.exit_status, 3);
    // A program that is not there ends its child with 127 and says why.
    e = Child::exec({(dir / "no-such-program").string()}, "", io, 0);
    EXPECT_TRUE(e.exited);
    EXPECT_EQ(e.exit_status, 127);
    ::close(fd);
    EXPECT_EQ(slurrysim::support::read_file(out), dir.path().string() + "\nto-err\ncannot start: " +
                                                       std::strerror(ENOENT) + "\n");
}

TEST(Child, ExecEndsItsProgramsGroupAtItsTimeAndAfterIt) {
    slurrysim::support::ScratchDir dir("slurrysim-exec-");
    ChildStdio io;
    io.own_group = true;
    // Each leaves a process of its group behind it: one waits for it past
    // its time, one ends at once.
    for (const bool outlives : {true, false}) {
        const std::string left = (dir / (outlives ? "waits" : "ends")).string();
        const std::string script = "sleep 30 & echo $! > " + left + (outlives ? "; wait" : "");
        const ChildEnd e = Child::exec({"/bin/sh", "-c", script}, "", io, 0.3);
        EXPECT_EQ(e.timed_out, outlives);
        if (outlives) EXPECT_EQ(e.signal, SIGKILL);
        else EXPECT_EQ(e.exit_status, 0);
        EXPECT_LT(e.seconds, 10.0);
        const pid_t behind = std::stoi(slurrysim::support::read_file(left));
        for (int k = 0; k < 100 && !ended(behind); ++k) ::usleep(10000);
        EXPECT_TRUE(ended(behind)) << (outlives ? "waits" : "ends");
    }
}

TEST(JobPool, KeepsUpToItsLimitInSlotsOfTheirOwn) {
    constexpr int kLimit = 3;
    constexpr std::size_t kJobs = 10;
    JobPool pool(JobPool::Options{kLimit, false});
    std::set<int> busy;
    std::size_t most = 0;
    std::vector<int> status(kJobs, -1);
    std::vector<std::string> reports(kJobs);
    const std::size_t started = pool.run(
        kJobs,
        [](const JobPool::Job& j, ReportWriter& out) {
            ::usleep(static_cast<useconds_t>(2000 * (j.index % 4)));
            const std::string r = "job " + std::to_string(j.index);
            out.send(r.data(), r.size());
            return static_cast<int>(j.index);
        },
        [&](const JobPool::Job& j, const ChildEnd& e) {
            EXPECT_EQ(busy.erase(j.slot), 1u);
            status[j.index] = e.exit_status;
            reports[j.index] = e.report;
        },
        [&](const JobPool::Job& j) {
            EXPECT_GE(j.slot, 0);
            EXPECT_LT(j.slot, kLimit);
            if (j.index == 4) return false;  // left out: its slot goes to the next
            EXPECT_TRUE(busy.insert(j.slot).second) << "slot " << j.slot << " given twice";
            most = std::max(most, busy.size());
            return true;
        });
    EXPECT_EQ(started, kJobs - 1);
    EXPECT_EQ(most, static_cast<std::size_t>(kLimit));
    for (std::size_t i = 0; i < kJobs; ++i) {
        EXPECT_EQ(status[i], i == 4 ? -1 : static_cast<int>(i));
        EXPECT_EQ(reports[i], i == 4 ? "" : "job " + std::to_string(i));
    }
}

extern "C" void on_alarm(int) {}

TEST(JobPool, GoesOnThroughInterruptedWaits) {
    // A timer interrupts the parent's waits every millisecond; a handler
    // without SA_RESTART lets no call resume by itself.
    struct sigaction sa {}, old {};
    sa.sa_handler = on_alarm;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(::sigaction(SIGALRM, &sa, &old), 0);
    const itimerval every_ms{{0, 1000}, {0, 1000}}, off{};
    ASSERT_EQ(::setitimer(ITIMER_REAL, &every_ms, nullptr), 0);

    JobPool pool(JobPool::Options{2, false});
    std::vector<std::string> reports(4);
    pool.run(
        reports.size(),
        [](const JobPool::Job& j, ReportWriter& out) {
            ::usleep(30000);
            const std::string big(200000, static_cast<char>('a' + j.index));
            out.send(big.data(), big.size());
            return 0;
        },
        [&](const JobPool::Job& j, const ChildEnd& e) {
            EXPECT_TRUE(e.exited);
            reports[j.index] = e.report;
        });
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &old, nullptr);
    for (std::size_t i = 0; i < reports.size(); ++i)
        EXPECT_EQ(reports[i], std::string(200000, static_cast<char>('a' + i))) << "job " << i;
}

volatile std::sig_atomic_t g_terminated = 0;
extern "C" void on_term(int) { g_terminated = 1; }

TEST(JobPool, PassesSigtermOnAndStartsNoMore) {
    // In a child of the test: the signal stays with that process.
    slurrysim::support::ChildOptions where;
    where.timeout_seconds = 30;
    const auto outcome = slurrysim::support::run_child(where, [](slurrysim::support::ChildReport& report) {
        slurrysim::app::signals::forward_to_children();
        JobPool pool(JobPool::Options{2, true});
        std::string ends;
        const std::size_t started = pool.run(
            6,
            [](const JobPool::Job& j, ReportWriter&) {
                sigset_t term, before;
                sigemptyset(&term);
                sigaddset(&term, SIGTERM);
                sigprocmask(SIG_BLOCK, &term, &before);
                if (j.index != 0) {
                    // Until the forwarded signal comes (it may have, before
                    // the block: the handler this child was forked with
                    // notes it).
                    while (slurrysim::app::signals::received() == 0) sigsuspend(&before);
                    return 1;
                }
                // The first job asks its parent to stop, and waits for the
                // signal to come back to it.
                struct sigaction sa {};
                sa.sa_handler = on_term;
                sigemptyset(&sa.sa_mask);
                sigaction(SIGTERM, &sa, nullptr);
                ::kill(::getppid(), SIGTERM);
                while (!g_terminated) sigsuspend(&before);
                return 43;
            },
            [&](const JobPool::Job& j, const ChildEnd& e) {
                ends += std::to_string(j.index) + ":" +
                        (e.exited ? "exit " + std::to_string(e.exit_status) : "signal " + std::to_string(e.signal)) +
                        ";";
            });
        const std::string text = std::to_string(started) + "|" + ends + "|" +
                                 std::to_string(slurrysim::app::signals::received());
        report.send(text);
        return 0;
    });
    ASSERT_TRUE(outcome.exited) << outcome.error;
    EXPECT_FALSE(outcome.timed_out);
    // The first job got the signal back; the second, if it started, was
    // woken by it; none started after.
    const std::string& r = outcome.report;
    EXPECT_NE(r.find("0:exit 43;"), std::string::npos) << r;
    EXPECT_TRUE(r.rfind("1|", 0) == 0 || (r.rfind("2|", 0) == 0 && r.find("1:exit 1;") != std::string::npos)) << r;
    EXPECT_NE(r.find("|" + std::to_string(SIGTERM), r.size() - 4), std::string::npos) << r;
}

}  // namespace
