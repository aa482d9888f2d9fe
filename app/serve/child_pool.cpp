#include "child_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "call/unique_fd.h"
#include "call/worker.h"

namespace slurrysim::app {

ChildPool::ChildPool(int jobs) : jobs_(jobs < 1 ? 1 : jobs) { scheduler_ = std::thread([this] { schedule(); }); }

ChildPool::~ChildPool() {
    stop_all(SIGTERM);
    scheduler_.join();
}

void ChildPool::submit(ChildJob job) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        queue_.push_back(std::move(job));
    }
    changed_.notify_all();
}

ChildPool::Stop ChildPool::stop(const std::string& id) {
    std::lock_guard<std::mutex> hold(mutex_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it)
        if (it->id == id) {
            queue_.erase(it);
            return Stop::dequeued;
        }
    auto r = running_.find(id);
    if (r == running_.end() || r->second.done || r->second.reaping) return Stop::unknown;
    if (r->second.pid > 0)
        ::kill(r->second.pid, SIGTERM);
    else
        r->second.stop_asked = true;
    return Stop::signalled;
}

std::vector<std::string> ChildPool::stop_all(int signal) {
    std::unique_lock<std::mutex> hold(mutex_);
    std::vector<std::string> waiting;
    for (const ChildJob& j : queue_) waiting.push_back(j.id);
    queue_.clear();
    closing_ = true;
    closing_signal_ = signal;
    for (auto& [id, r] : running_)
        if (!r.done && !r.reaping && r.pid > 0) ::kill(r.pid, signal);
    changed_.notify_all();
    // The scheduler reaps them as they end.
    changed_.wait(hold, [this] { return running_.empty(); });
    return waiting;
}

// The one thread that forks: a child is killed when the thread that forked
// it ends, so this one lives until the last child has ended.
void ChildPool::schedule() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        // Reap the readers of children that have ended. A child that ends
        // while a reader is joined is told while this thread waits for no
        // word: the search starts again after each.
        bool reaped = false;
        for (auto it = running_.begin(); it != running_.end();) {
            if (!it->second.done) {
                ++it;
                continue;
            }
            std::thread t = std::move(it->second.reader);
            running_.erase(it);
            hold.unlock();
            if (t.joinable()) t.join();
            hold.lock();
            reaped = true;
            it = running_.begin();
        }
        if (reaped) changed_.notify_all();
        // Its children would be killed with it: it ends after the last.
        if (closing_ && running_.empty()) return;
        if (!closing_ && !queue_.empty() && static_cast<int>(running_.size()) < jobs_) {
            ChildJob job = std::move(queue_.front());
            queue_.pop_front();
            running_[job.id].pid = 0;  // starting
            hold.unlock();
            start(std::move(job));
            hold.lock();
            continue;
        }
        changed_.wait(hold);
    }
}

void ChildPool::start(ChildJob job) {
    const std::string id = job.id;
    auto failed = [&](const std::string& why) {
        if (job.on_end) job.on_end(-1, "cannot start the run: " + why);
        std::lock_guard<std::mutex> hold(mutex_);
        running_[id].done = true;
    };
    // What the run prints, read line by line; the child's report pipe is
    // closed by its exec.
    Pipe output, events;
    std::string why;
    if (!make_pipe(output, why)) return failed(why);
    if (job.on_event && !make_pipe(events, why)) return failed(why);
    ChildStdio stdio;
    stdio.out = stdio.err = output.write.get();
    // The events' pipe as descriptor 3.
    stdio.fd3 = job.on_event ? events.write.get() : -1;
    stdio.failed = "slurrysim: error: the run could not be started: ";
    auto child = std::make_unique<Child>();
    // The run is this program started afresh in its folder.
    const bool started = child->start_program(job.argv, job.folder, stdio, why);
    output.write.reset();
    events.write.reset();
    if (!started) return failed(why);
    if (job.on_start) job.on_start();
    std::lock_guard<std::mutex> hold(mutex_);
    Running& r = running_[id];
    r.pid = child->pid();
    // A stop asked for while the child was being started.
    if (r.stop_asked || closing_) ::kill(r.pid, r.stop_asked ? SIGTERM : closing_signal_);
    r.reader = std::thread([this, id, child = std::move(child), fd = output.read.release(),
                            ev_fd = events.read ? events.read.release() : -1, job = std::move(job)]() mutable {
        read_child(id, *child, fd, ev_fd, std::move(job));
    });
}

namespace {

// The lines of one descriptor of a child, as they come.
struct LineReader {
    int fd = -1;
    int log = -1;  // a file that receives what is read too (-1: none)
    const std::function<void(const std::string& line)>* to = nullptr;
    std::string pending;

    // One read; false at its end (the descriptor is then closed).
    bool read_some() {
        char buf[4096];
        ssize_t k;
        do k = ::read(fd, buf, sizeof buf);
        while (k < 0 && errno == EINTR);
        if (k <= 0) {
            if (!pending.empty() && *to) (*to)(pending);
            ::close(fd);
            fd = -1;
            return false;
        }
        if (log >= 0) write_all(log, buf, static_cast<std::size_t>(k));
        pending.append(buf, static_cast<std::size_t>(k));
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
            if (*to) (*to)(pending.substr(0, nl));
        return true;
    }
};

}  // namespace

void ChildPool::read_child(const std::string& id, Child& child, int fd, int events, ChildJob job) {
    const int log = job.log.empty() ? -1 : ::open(job.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    LineReader readers[2] = {{fd, log, &job.on_line, {}}, {events, -1, &job.on_event, {}}};
    // Both to their ends: the output and, for a run given --events, its events.
    for (;;) {
        pollfd p[2];
        nfds_t n = 0;
        for (const LineReader& r : readers)
            if (r.fd >= 0) p[n++] = {r.fd, POLLIN, 0};
        if (n == 0) break;
        if (::poll(p, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t i = 0; i < n; ++i)
            if (p[i].revents != 0)
                for (LineReader& r : readers)
                    if (r.fd == p[i].fd) r.read_some();
    }
    for (LineReader& r : readers)
        if (r.fd >= 0) ::close(r.fd);
    if (log >= 0) ::close(log);
    {
        // Its pid is not signalled once it may be reaped (and reused).
        std::lock_guard<std::mutex> hold(mutex_);
        running_[id].reaping = true;
    }
    while (child.read_available()) {
    }
    const ChildEnd end = child.reap();
    const int code = end.exited ? end.exit_status : end.signal ? 128 + end.signal : -1;
    if (job.on_end) job.on_end(code, end.signal ? end.signal_words() : "");
    {
        std::lock_guard<std::mutex> hold(mutex_);
        running_[id].done = true;
    }
    changed_.notify_all();
}

}  // namespace slurrysim::app
