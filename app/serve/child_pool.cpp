#include "child_pool.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "call/worker.h"

namespace slurrysim::app {

ChildPool::ChildPool(int jobs) : jobs_(jobs < 1 ? 1 : jobs) { scheduler_ = std::thread([this] { schedule(); }); }

ChildPool::~ChildPool() {
    stop_all(SIGTERM);
    {
        std::lock_guard<std::mutex> hold(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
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
    if (r == running_.end() || r->second.done) return Stop::unknown;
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
        if (!r.done && r.pid > 0) ::kill(r.pid, signal);
    changed_.notify_all();
    changed_.wait(hold, [this] {
        for (auto& [id, r] : running_)
            if (!r.done) return false;
        return true;
    });
    for (auto& [id, r] : running_)
        if (r.reader.joinable()) r.reader.join();
    running_.clear();
    return waiting;
}

// The one thread that forks: a child asks to be stopped when the thread
// that forked it ends, and this one lives as long as the pool.
void ChildPool::schedule() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        // Reap the readers of children that have ended.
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
        }
        if (closing_) return;
        if (!queue_.empty() && static_cast<int>(running_.size()) < jobs_) {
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
        if (job.on_end) job.on_end(-1, why);
        std::lock_guard<std::mutex> hold(mutex_);
        running_[id].done = true;
    };
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return failed(std::string("cannot start the run: ") + std::strerror(errno));
    const pid_t parent = ::getpid();
    const char* folder = job.folder.c_str();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only what is safe after a fork in a threaded program, until exec.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) _exit(127);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, 0);
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        if (::chdir(folder) == 0) ::execv(argv[0], argv.data());
        const char* why = std::strerror(errno);
        (void)!::write(2, "slurrysim: error: the run could not be started: ", 48);
        (void)!::write(2, why, std::strlen(why));
        (void)!::write(2, "\n", 1);
        _exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return failed(std::string("cannot start the run: ") + std::strerror(errno));
    }
    if (job.on_start) job.on_start();
    std::lock_guard<std::mutex> hold(mutex_);
    Running& r = running_[id];
    r.pid = pid;
    // A stop asked for while the child was being started.
    if (r.stop_asked || closing_) ::kill(pid, r.stop_asked ? SIGTERM : closing_signal_);
    r.reader = std::thread([this, id, pid, fd = fds[0], job = std::move(job)]() mutable {
        read_child(id, pid, fd, std::move(job));
    });
}

void ChildPool::read_child(const std::string& id, pid_t pid, int fd, ChildJob job) {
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
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const int code = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    if (job.on_end) job.on_end(code, "");
    {
        std::lock_guard<std::mutex> hold(mutex_);
        running_[id].done = true;
    }
    changed_.notify_all();
}

}  // namespace slurrysim::app
