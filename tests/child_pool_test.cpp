// The server's queue of runs: at most N children at a time, the rest
// started in the order they came; each child's output told line by line and
// copied to its log, its end told with its status; a waiting run taken out of
// the queue, a running one stopped, and all of them at the end. The children
// here are small shell scripts, so nothing depends on how long a run takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch.h"

#ifdef SLURRYSIM_HAVE_HTTPLIB
#include "serve/child_pool.h"

namespace {

using slurrysim::app::ChildJob;
using slurrysim::app::ChildPool;
using slurrysim::support::read_file;
using slurrysim::support::ScratchDir;

// Generous: a loaded machine only makes the waits longer.
constexpr auto kPatience = std::chrono::seconds(120);

// What the jobs told, kept for the test's thread.
class Record {
public:
    ChildJob job(const std::string& id, const std::string& script, const std::string& folder = "/",
                 const std::string& log = "") {
        ChildJob j;
        j.id = id;
        j.argv = {"/bin/sh", "-c", script};
        j.folder = folder;
        j.log = log;
        j.on_start = [this, id] {
            std::lock_guard<std::mutex> hold(mutex_);
            started_.push_back(id);
            ++running_;
            most_ = std::max(most_, running_);
            changed_.notify_all();
        };
        j.on_line = [this, id](const std::string& line) {
            std::lock_guard<std::mutex> hold(mutex_);
            lines_[id].push_back(line);
            changed_.notify_all();
        };
        j.on_end = [this, id](int status, const std::string& why) {
            std::lock_guard<std::mutex> hold(mutex_);
            status_[id] = status;
            why_[id] = why;
            --running_;
            changed_.notify_all();
        };
        return j;
    }

    // Waits until `done` holds of the record (false after kPatience).
    template <class Done>
    bool wait(Done done) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, kPatience, [&] { return done(*this); });
    }
    bool ended(const std::string& id) const { return status_.count(id) > 0; }
    bool said(const std::string& id) const { return lines_.count(id) > 0; }

    std::vector<std::string> started() {
        std::lock_guard<std::mutex> hold(mutex_);
        return started_;
    }
    int status(const std::string& id) {
        std::lock_guard<std::mutex> hold(mutex_);
        return status_.count(id) ? status_[id] : -2;
    }
    std::vector<std::string> lines(const std::string& id) {
        std::lock_guard<std::mutex> hold(mutex_);
        return lines_[id];
    }
    int most() {
        std::lock_guard<std::mutex> hold(mutex_);
        return most_;
    }
    std::size_t ends() {
        std::lock_guard<std::mutex> hold(mutex_);
        return status_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> started_;
    std::map<std::string, std::vector<std::string>> lines_;
    std::map<std::string, int> status_;
    std::map<std::string, std::string> why_;
    int running_ = 0, most_ = 0;
};

// A run that goes on until it is stopped. `exec`: a signal reaches the
// program the run is, not a shell waiting for it.
const char kLong[] = "echo up; exec sleep 600";

// The jobs given as (id, script), submitted in order.
void submit(ChildPool& pool, Record& r, const std::vector<std::pair<std::string, std::string>>& jobs) {
    for (const auto& [id, script] : jobs) pool.submit(r.job(id, script));
}

TEST(ChildPool, RunsAtMostItsJobsAtATimeInTheOrderTheyCame) {
    Record r;
    ChildPool pool(2);
    const std::vector<std::string> ids = {"a", "b", "c", "d", "e"};
    // Each holds its place a little, so that the later ones must wait.
    for (const std::string& id : ids) pool.submit(r.job(id, "sleep 0.1; echo " + id));
    ASSERT_TRUE(r.wait([&](const Record& x) { return std::all_of(ids.begin(), ids.end(), [&](auto& i) {
        return x.ended(i);
    }); }));
    EXPECT_EQ(r.started(), ids);
    EXPECT_LE(r.most(), 2);
    for (const std::string& id : ids) {
        EXPECT_EQ(r.status(id), 0) << id;
        EXPECT_EQ(r.lines(id), std::vector<std::string>{id});
    }
}

TEST(ChildPool, TellsEachLineAndTheEndAsTheChildHadThem) {
    ScratchDir dir("child-pool-");
    Record r;
    ChildPool pool(3);
    // Its folder is its working directory, its standard input empty, its
    // standard error with its output; a last line without a newline is told
    // too; the log has every byte.
    const std::string here = std::filesystem::canonical(dir.path()).string();
    pool.submit(r.job("lines", "pwd -P; cat; echo to-error >&2; printf 'last'; exit 3", here,
                      (dir / "lines.log").string()));
    pool.submit(r.job("signal", "echo before; kill -KILL $$"));
    pool.submit(r.job("missing", "echo never", (dir / "no such folder").string()));
    ASSERT_TRUE(r.wait([](const Record& x) { return x.ended("lines") && x.ended("signal") && x.ended("missing"); }));
    EXPECT_EQ(r.status("lines"), 3);
    EXPECT_EQ(r.lines("lines"), (std::vector<std::string>{here, "to-error", "last"}));
    EXPECT_EQ(read_file(dir / "lines.log"), here + "\nto-error\nlast");
    EXPECT_EQ(r.status("signal"), 128 + SIGKILL);
    EXPECT_EQ(r.lines("signal"), std::vector<std::string>{"before"});
    // A run that cannot start where it should says why, and ends as a shell
    // ends a program it cannot run.
    EXPECT_EQ(r.status("missing"), 127);
    EXPECT_EQ(r.lines("missing"),
              std::vector<std::string>{"slurrysim: error: the run could not be started: No such file or directory"});
}

TEST(ChildPool, AWaitingRunLeavesTheQueueAndARunningOneIsStopped) {
    Record r;
    ChildPool pool(1);
    submit(pool, r, {{"long", kLong}, {"next", "echo next"}, {"queued", "echo queued"}});
    ASSERT_TRUE(r.wait([](const Record& x) { return x.said("long"); }));
    EXPECT_EQ(pool.stop("queued"), ChildPool::Stop::dequeued);
    EXPECT_EQ(pool.stop("nobody"), ChildPool::Stop::unknown);
    EXPECT_EQ(pool.stop("long"), ChildPool::Stop::signalled);
    ASSERT_TRUE(r.wait([](const Record& x) { return x.ended("long") && x.ended("next"); }));
    EXPECT_EQ(r.status("long"), 128 + SIGTERM);
    EXPECT_EQ(r.status("next"), 0);
    // Nothing more is told of the run taken out of the queue, and a run
    // that has ended is no longer known.
    EXPECT_EQ(r.started(), (std::vector<std::string>{"long", "next"}));
    EXPECT_EQ(r.ends(), 2u);
    EXPECT_EQ(pool.stop("long"), ChildPool::Stop::unknown);
}

TEST(ChildPool, StoppingAllReturnsTheWaitingAndEndsTheRunning) {
    Record r;
    {
        ChildPool pool(2);
        submit(pool, r, {{"one", kLong}, {"two", kLong}, {"three", "echo three"}});
        ASSERT_TRUE(r.wait([](const Record& x) { return x.said("one") && x.said("two"); }));
        EXPECT_EQ(pool.stop_all(SIGTERM), std::vector<std::string>{"three"});
        // Both have ended by the time it returns.
        EXPECT_EQ(r.status("one"), 128 + SIGTERM);
        EXPECT_EQ(r.status("two"), 128 + SIGTERM);
        // Nothing starts after it.
        pool.submit(r.job("late", "echo late"));
    }
    EXPECT_EQ(r.started(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(r.ends(), 2u);

    // A pool that goes ends its runs first.
    {
        ChildPool pool(1);
        pool.submit(r.job("left", kLong));
        ASSERT_TRUE(r.wait([](const Record& x) { return x.said("left"); }));
    }
    EXPECT_EQ(r.status("left"), 128 + SIGTERM);
}

}  // namespace

#else

TEST(ChildPool, NeedsTheServer) { GTEST_SKIP() << "slurrysim serve is not built (no cpp-httplib)"; }

#endif
