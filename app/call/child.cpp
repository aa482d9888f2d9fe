/*
 * Runs a function in a forked process, and collects the bytes it reports and the way it ended. The
 * child sends through one end of a pipe; the parent gathers bytes until the pipe ends and then
 * reaps the process. A positive pid_ marks a child still to be reaped, a duty that moves hand over
 * to the new object. An object dropped or assigned over before that kills its child.
 */
#include "call/child.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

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
      report_(std::move(o.report_)),
      got_(std::move(o.got_)),
      t0_(o.t0_) {}

Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        abandon();
        pid_ = std::exchange(o.pid_, -1);
        forwarded_ = o.forwarded_;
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
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    if (forwarded_) signals::remove_child(pid_);
    pid_ = -1;
}

bool Child::start(const ChildBody& body, const ChildOptions& options, std::string& why) {
    Pipe p;
    if (!make_pipe(p, why)) return false;
    // Text still buffered would be copied by the fork and could be written by both processes, so
    // it goes out first.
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
        // The child gives up its own copy of the read end; while it held one, its writes would not
        // fail once the parent had gone.
        p.read.reset();
        ReportWriter out(p.write.get());
        int rc = 1;
        try {
            rc = body(out);
        } catch (...) {
            rc = 1;
        }
        // _exit does not flush stdio, so what the body printed is written out here.
        std::fflush(nullptr);
        _exit(rc);
    }
    pid_ = pid;
    forwarded_ = options.forward_signals;
    if (forwarded_) signals::add_child(pid);
    report_ = std::move(p.read);
    got_.clear();
    return true;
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
    // The read end is closed before the wait: a child still writing then meets a broken pipe,
    // instead of blocking on a full one while the parent waits for it.
    report_.reset();
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    if (forwarded_) signals::remove_child(pid_);
    pid_ = -1;
    e.started = true;
    e.seconds = now() - t0_;
    e.report = std::move(got_);
    got_.clear();
    // When waitpid itself fails, `status` tells nothing: the caller gets `started` true with `why`
    // set, `exited` false and `signal` 0.
    if (r < 0) {
        e.why = std::strerror(errno);
        return e;
    }
    e.exited = WIFEXITED(status);
    // Only the low 8 bits of the body's result arrive here, so a return of 256 would read as 0.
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
