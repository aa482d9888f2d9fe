#include "child_pool.h"

#include <fcntl.h>
#include <sys/wait.h>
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
        // Reap the readers of children that have ended.
        bool reaped = false;
        for (auto it = running_.begin(); it != running_.end();) {
            if (!it->second.done) {
                ++it;
                continue;
            }
            std::thread t = std::move(it->second.reader);
            it = running_.erase(it);
            hold.unlock();
            if (t.joinable()) t.join();
            hold.lock();
            reaped = true;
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
    std::vector<char*> argv;
    for (std::string& a : job.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string id = job.id;
    auto failed = [&](const std::string& why) {
        if (job.on_end) job.on_end(-1, "cannot start the run: " + why);
        std::lock_guard<std::mutex> hold(mutex_);
        running_[id].done = true;
    };
    // What the run prints, read line by line; the child's report pipe is
    // closed by its exec.
    Pipe output;
    std::string why;
    if (!make_pipe(output, why)) return failed(why);
    const int out = output.write.get();
    const char* folder = job.folder.c_str();
    auto child = std::make_unique<Child>();
    // The run is this program started afresh: the fork of a threaded server
    // runs nothing but what is safe until its exec.
    const bool started = child->start(
        [&](ReportWriter&) -> int {
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            const int null = ::open("/dev/null", O_RDONLY);
            if (null >= 0) ::dup2(null, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            if (::chdir(folder) == 0) ::execv(argv[0], argv.data());
            const char* reason = std::strerror(errno);
            (void)!::write(2, "slurrysim: error: the run could not be started: ", 48);
            (void)!::write(2, reason, std::strlen(reason));
            (void)!::write(2, "\n", 1);
            _exit(127);
        },
        ChildOptions{false}, why);
    output.write.reset();
    if (!started) return failed(why);
    if (job.on_start) job.on_start();
    std::lock_guard<std::mutex> hold(mutex_);
    Running& r = running_[id];
    r.pid = child->pid();
    // A stop asked for while the child was being started.
    if (r.stop_asked || closing_) ::kill(r.pid, r.stop_asked ? SIGTERM : closing_signal_);
    r.reader = std::thread([this, id, child = std::move(child), fd = output.read.release(),
                            job = std::move(job)]() mutable { read_child(id, *child, fd, std::move(job)); });
}

void ChildPool::read_child(const std::string& id, Child& child, int fd, ChildJob job) {
    const int log = job.log.empty() ? -1 : ::open(job.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::string pending;
    char buf[4096];
    for (;;) {
        const ssize_t k = ::read(fd, buf, sizeof buf);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        if (log >= 0) write_all(log, buf, static_cast<std::size_t>(k));
        pending.append(buf, static_cast<std::size_t>(k));
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
            if (job.on_line) job.on_line(pending.substr(0, nl));
    }
    if (!pending.empty() && job.on_line) job.on_line(pending);
    ::close(fd);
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
