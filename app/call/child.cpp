#include "call/child.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include "call/signals.h"
#include "call/worker.h"

namespace slurrysim::app {
namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

bool make_pipe(Pipe& p, std::string& why) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        why = std::strerror(errno);
        return false;
    }
    p.read.reset(fds[0]);
    p.write.reset(fds[1]);
    return true;
}

bool ReportWriter::send(const void* data, std::size_t n) { return write_all(fd_, data, n); }

std::string ChildEnd::signal_words() const {
    const char* name = strsignal(signal);
    return "signal " + std::to_string(signal) + " (" + (name ? name : "unknown") + ")";
}

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      forwarded_(o.forwarded_),
      group_(o.group_),
      report_(std::move(o.report_)),
      got_(std::move(o.got_)),
      t0_(o.t0_) {}

Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        abandon();
        pid_ = std::exchange(o.pid_, -1);
        forwarded_ = o.forwarded_;
        group_ = o.group_;
        report_ = std::move(o.report_);
        got_ = std::move(o.got_);
        t0_ = o.t0_;
    }
    return *this;
}

Child::~Child() { abandon(); }

void Child::abandon() {
    if (pid_ <= 0) return;
    // A child nobody will wait for must not run on into its folder.
    ::kill(group_ ? -pid_ : pid_, SIGKILL);
    int status = 0;
    collect(status);
    pid_ = -1;
}

pid_t Child::collect(int& status) {
    // An ended child keeps its pid until it is reaped: it leaves the list
    // of children that get signals passed on in that time, so that no
    // signal goes to a process that was given the pid after it.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    if (forwarded_) signals::remove_child(pid_);
    pid_t r;
    while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    return r;
}

bool Child::start(const ChildBody& body, const ChildOptions& options, std::string& why) {
    Pipe p;
    if (!make_pipe(p, why)) return false;
    std::fflush(nullptr);
    const pid_t parent = ::getpid();
    t0_ = now();
    const pid_t pid = ::fork();
    if (pid < 0) {
        why = std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        die_with_parent(parent);
        ignore_file_size_signal();
        p.read.reset();
        ReportWriter out(p.write.get());
        int rc = 1;
        try {
            rc = body(out);
        } catch (...) {
            rc = 1;
        }
        std::fflush(nullptr);
        _exit(rc);
    }
    pid_ = pid;
    forwarded_ = options.forward_signals;
    if (forwarded_) signals::add_child(pid);
    report_ = std::move(p.read);
    got_.clear();
    group_ = false;
    return true;
}

bool Child::start_program(const std::vector<std::string>& argv, const std::string& folder, const ChildStdio& stdio,
                          std::string& why) {
    // All the child needs, made before the fork: a threaded parent's child
    // may only call what is safe there until its exec.
    std::vector<std::string> args = argv;
    std::vector<char*> list;
    for (std::string& a : args) list.push_back(a.data());
    list.push_back(nullptr);
    const char* dir = folder.empty() ? nullptr : folder.c_str();
    const bool started = start(
        [&](ReportWriter&) -> int {
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            if (stdio.own_group) ::setpgid(0, 0);
            const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            ::dup2(stdio.in >= 0 ? stdio.in : null, 0);
            ::dup2(stdio.out >= 0 ? stdio.out : null, 1);
            ::dup2(stdio.err >= 0 ? stdio.err : null, 2);
            // Descriptor 3 open across the exec.
            if (stdio.fd3 == 3) ::fcntl(3, F_SETFD, 0);
            else if (stdio.fd3 >= 0) ::dup2(stdio.fd3, 3);
            if (!dir || ::chdir(dir) == 0) ::execv(list[0], list.data());
            if (stdio.failed) {
                const char* reason = std::strerror(errno);
                (void)!::write(2, stdio.failed, std::strlen(stdio.failed));
                (void)!::write(2, reason, std::strlen(reason));
                (void)!::write(2, "\n", 1);
            }
            _exit(127);
        },
        ChildOptions{false}, why);
    if (started && stdio.own_group) {
        ::setpgid(pid_, pid_);  // as the child does, whichever runs first
        group_ = true;
    }
    return started;
}

bool Child::await_end(double until) {
    // A descriptor that becomes readable when the child ends; without one
    // (an old kernel) the child is looked at every 50 ms.
    UniqueFd ends(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            if (info.si_pid == pid_) return true;
        } else if (errno != EINTR) {
            return true;  // it cannot be waited for: reap says why
        }
        const double left = until > 0.0 ? until - now() : -1.0;
        if (until > 0.0 && left <= 0.0) return false;
        const int ms = left < 0.0 ? -1 : static_cast<int>(std::ceil(left * 1000.0));
        if (ends) {
            pollfd p{ends.get(), POLLIN, 0};
            ::poll(&p, 1, ms);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms < 0 ? 50 : std::min(ms, 50)));
        }
    }
}

ChildEnd Child::exec(const std::vector<std::string>& argv, const std::string& folder, const ChildStdio& stdio,
                     double timeout) {
    Child c;
    ChildEnd e;
    if (!c.start_program(argv, folder, stdio, e.why)) return e;
    const pid_t pid = c.pid_;
    const bool ended = c.await_end(timeout > 0.0 ? now() + timeout : 0.0);
    if (!ended) ::kill(stdio.own_group ? -pid : pid, SIGKILL);
    e = c.reap();
    e.timed_out = !ended;
    // What it started and left behind ends with it.
    if (stdio.own_group) ::kill(-pid, SIGKILL);
    return e;
}

bool Child::read_available() {
    if (!report_) return false;
    char buf[4096];
    for (;;) {
        const ssize_t k = ::read(report_.get(), buf, sizeof buf);
        if (k < 0 && errno == EINTR) continue;
        if (k > 0) {
            got_.append(buf, static_cast<std::size_t>(k));
            // One read at a time keeps a poll over many children fair; the
            // pipe is read again when it shows more.
            return true;
        }
        report_.reset();  // the end, or a pipe that cannot be read
        return false;
    }
}

ChildEnd Child::reap() {
    ChildEnd e;
    if (pid_ <= 0) return e;
    report_.reset();
    int status = 0;
    const pid_t r = collect(status);
    pid_ = -1;
    e.started = true;
    e.seconds = now() - t0_;
    e.report = std::move(got_);
    got_.clear();
    if (r < 0) {
        e.why = std::strerror(errno);
        return e;
    }
    e.exited = WIFEXITED(status);
    e.exit_status = e.exited ? WEXITSTATUS(status) : -1;
    e.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return e;
}

ChildEnd Child::wait() {
    while (read_available()) {
    }
    return reap();
}

}  // namespace slurrysim::app
