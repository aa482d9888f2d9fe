// Many children, up to N at a time, as a batch: a sweep's cases, a
// calibration's runs, all known when the batch starts. Each job runs in a
// child of its own (see call/child.h), so the library's one run per process
// holds.
//
//     JobPool pool(jobs);
//     pool.run(cases.size(),
//              [&](const JobPool::Job& j, ReportWriter& out) { ...; return status; },  // in the child
//              [&](const JobPool::Job& j, const ChildEnd& end) { ... });              // in the parent
//
// Jobs start in index order. `Job::slot` is a number from 0 to N-1 that no
// other running job has (a scratch folder per slot, say). The parent waits
// on every child's report pipe at once, resumed after signals; each end is
// told to `ended` as it comes, its report whole. With forward_signals,
// SIGINT and SIGTERM that reach the parent are passed on to every running
// child (call/signals.h) and no job starts after one: the running ones end
// as the signal makes them, and run() returns once they have.
#pragma once

#include <cstddef>
#include <functional>

#include "call/child.h"

namespace slurrysim::app {

class JobPool {
public:
    struct Job {
        std::size_t index;  // 0 to count-1
        int slot;           // 0 to limit-1, unique among the running jobs
    };
    // In the child: the job's work; returns its exit status.
    using Body = std::function<int(const Job&, ReportWriter&)>;
    // In the parent, as each child ends (or could not start: end.started false).
    using Ended = std::function<void(const Job&, const ChildEnd&)>;
    // In the parent, before a job's fork: false leaves the job out (no
    // child, no call of `ended`).
    using Prepare = std::function<bool(const Job&)>;

    struct Options {
        int limit = 1;                // children at a time, at least 1
        bool forward_signals = true;  // pass SIGINT and SIGTERM on; start no job after one
    };

    explicit JobPool(Options options);

    // Runs jobs 0 to count-1. Returns the number of jobs whose children
    // were started; the others were left out by `prepare` or by a signal.
    std::size_t run(std::size_t count, const Body& body, const Ended& ended, const Prepare& prepare = nullptr);

private:
    Options options_;
};

}  // namespace slurrysim::app
