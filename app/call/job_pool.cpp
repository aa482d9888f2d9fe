/*
 * Keeps children going from one loop: each round fills the free slots with the next jobs, then
 * sleeps in poll until a report pipe stirs. A child with nothing more to read is reaped and its
 * slot freed before `ended` hears of it. The loop ends when a fill leaves nothing running, because
 * the jobs ran out or a signal stopped new starts.
 */
#include "call/job_pool.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "call/signals.h"

namespace slurrysim::app {

JobPool::JobPool(Options options) : options_(options) { options_.limit = std::max(1, options_.limit); }

std::size_t JobPool::run(std::size_t count, const Body& body, const Ended& ended, const Prepare& prepare) {
    struct Running {
        Job job;
        Child child;
    };
    std::vector<Running> running;
    running.reserve(static_cast<std::size_t>(options_.limit));
    std::vector<bool> slot_busy(static_cast<std::size_t>(options_.limit), false);
    std::vector<pollfd> fds;
    std::size_t next = 0, started = 0;
    const ChildOptions child_options{options_.forward_signals};
    auto stopping = [&] { return options_.forward_signals && signals::received() != 0; };

    for (;;) {
        while (!stopping() && next < count && static_cast<int>(running.size()) < options_.limit) {
            // A free slot exists, as each running job holds one and fewer than the limit run: with
            // limit 3 and slots 0 and 2 busy, the next job gets 1.
            const int slot = static_cast<int>(std::find(slot_busy.begin(), slot_busy.end(), false) - slot_busy.begin());
            const Job job{next++, slot};
            // The index is used up but the slot is not marked, so the next job gets the same slot.
            if (prepare && !prepare(job)) continue;
            Child child;
            std::string why;
            if (!child.start([&](ReportWriter& out) { return body(job, out); }, child_options, why)) {
                ChildEnd end;
                end.why = why;
                ended(job, end);
                continue;
            }
            ++started;
            slot_busy[static_cast<std::size_t>(slot)] = true;
            running.push_back(Running{job, std::move(child)});
        }
        if (running.empty()) break;
        fds.clear();
        // Rebuilt each round in the order of `running`, so that fds[i] belongs to running[i].
        for (const Running& r : running) fds.push_back(pollfd{r.child.report_fd(), POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;  // a forwarded signal, say: look again
            // Nothing to wait on by poll: take the children in turn.
            for (pollfd& p : fds) p.revents = POLLHUP;
        }
        // From the last, so that taking one out leaves the others in place.
        for (std::size_t i = running.size(); i-- > 0;) {
            if (fds[i].revents == 0) continue;
            Running& r = running[i];
            if (r.child.read_available()) continue;
            const ChildEnd end = r.child.reap();
            // Copied, since the erase below invalidates `r`.
            const Job job = r.job;
            slot_busy[static_cast<std::size_t>(job.slot)] = false;
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
            ended(job, end);
        }
    }
    return started;
}

}  // namespace slurrysim::app
