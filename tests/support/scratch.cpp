/*
 * Gives a test its own place on disk and catches output either inside the test process or from a
 * forked child. In process, fd 1 is swapped for a file while a body runs, and the file is then
 * read back. For a child, run_child opens the pipes, flushes and forks; be_child prepares the new
 * process, runs the body and never returns. Meanwhile the parent alternates between checking for
 * the child's end, checking the deadline and draining the pipes, and decodes the wait status last.
 */
#include "support/scratch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "output/console.h"

namespace slurrysim::support {
namespace fs = std::filesystem;

ScratchDir::ScratchDir(const std::string& prefix, Enter enter) {
    // mkdtemp replaces the six X characters in place, so the template must be a writable string
    // and holds the real name afterwards.
    std::string tmpl = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("cannot make a directory " + tmpl + ": " + std::strerror(errno));
    dir_ = tmpl;
    if (enter == Enter::Yes) {
        left_ = fs::current_path();
        fs::current_path(dir_);
    }
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The directory is left before it is removed. The error_code overloads keep a failure here
    // from throwing out of a destructor.
    if (!left_.empty()) fs::current_path(left_, ec);
    if (!std::getenv("SLURRYSIM_KEEP_RUNS")) fs::remove_all(dir_, ec);
}

std::string read_file(const fs::path& path) {
    std::string out;
    read_file(path, out);
    return out;
}

bool read_file(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // An empty line in the middle is kept, but a final newline adds none: "a\n\nb\n" gives "a",
    // "", "b".
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

namespace {

// Puts fd 1 back as it was, also when the body throws.
class StdoutTo {
public:
    explicit StdoutTo(const fs::path& path) : saved_(::dup(1)) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // A constructor that throws gets no destructor call, so whichever descriptors did open are
        // closed by hand.
        if (saved_ < 0 || fd < 0 || ::dup2(fd, 1) < 0) {
            if (fd >= 0) ::close(fd);
            if (saved_ >= 0) ::close(saved_);
            throw std::runtime_error("cannot send the console to " + path.string());
        }
        ::close(fd);
    }
    ~StdoutTo() {
        // Must come before fd 1 is restored, or lines still buffered would go to the old output.
        console::flush();
        ::dup2(saved_, 1);
        ::close(saved_);
    }
    StdoutTo(const StdoutTo&) = delete;
    StdoutTo& operator=(const StdoutTo&) = delete;

private:
    int saved_;
};

bool redirect(int target, const char* name, int flags) {
    const int fd = ::open(name, flags, 0644);
    if (fd < 0) return false;
    const bool ok = ::dup2(fd, target) >= 0;
    ::close(fd);
    return ok;
}

[[noreturn]] void be_child(const ChildOptions& o, const std::function<int(ChildReport&)>& body, int out_fd,
                           int report_fd) {
    if (o.null_stdin) redirect(0, "/dev/null", O_RDONLY);
    // Entered before the output is opened, so that a relative out_file lands in this directory.
    if (!o.dir.empty() && ::chdir(o.dir.c_str()) != 0) std::_Exit(kChildNoDirectory);
    bool ok = true;
    switch (o.out) {
        case ChildOutput::Inherit: break;
        case ChildOutput::File: ok = redirect(1, o.out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC); break;
        case ChildOutput::Pipe: ok = ::dup2(out_fd, 1) >= 0; break;
        case ChildOutput::Discard: ok = redirect(1, "/dev/null", O_WRONLY); break;
    }
    if (!ok) std::_Exit(kChildNoOutput);
    ChildReport report(report_fd);
    int rc = kChildException;
    // No exception may unwind further, since the frames above are the child's copy of the test
    // process.
    try {
        rc = body(report);
    } catch (...) {
        std::fputs("an exception escaped the child\n", stderr);
        rc = kChildException;
    }
    // _Exit flushes no stdio buffers, so text the body printed would be lost without this.
    std::fflush(nullptr);
    std::_Exit(rc);
}

// Reads what is there; false at the end of the pipe.
bool read_some(int fd, std::string& into) {
    char buf[65536];
    for (;;) {
        const ssize_t k = ::read(fd, buf, sizeof buf);
        if (k < 0 && errno == EINTR) continue;
        // A read error counts as the end of the pipe too.
        if (k <= 0) return false;
        into.append(buf, static_cast<std::size_t>(k));
        return true;
    }
}

}  // namespace

std::string capture_console(const fs::path& path, const std::function<void()>& body) {
    console::flush();
    {
        StdoutTo to(path);
        body();
    }
    return read_file(path);
}

bool ChildReport::send(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // A pipe may take only part of the data, so the loop goes on from the first byte not yet
        // written.
        const ssize_t k = ::write(fd_, p, size);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        size -= static_cast<std::size_t>(k);
    }
    return true;
}

ChildOutcome run_child(const ChildOptions& options, const std::function<int(ChildReport&)>& body) {
    ChildOutcome o;
    int report[2] = {-1, -1}, out[2] = {-1, -1};
    if (::pipe2(report, O_CLOEXEC) != 0 ||
        (options.out == ChildOutput::Pipe && ::pipe2(out, O_CLOEXEC) != 0)) {
        o.error = std::string("pipe: ") + std::strerror(errno);
        for (int fd : {report[0], report[1], out[0], out[1]})
            if (fd >= 0) ::close(fd);
        return o;
    }
    // What this process has buffered must not land in the child's output.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        o.error = std::string("fork: ") + std::strerror(errno);
        for (int fd : {report[0], report[1], out[0], out[1]})
            if (fd >= 0) ::close(fd);
        return o;
    }
    if (pid == 0) {
        ::close(report[0]);
        if (out[0] >= 0) ::close(out[0]);
        be_child(options, body, out[1], report[1]);
    }
    o.started = true;
    ::close(report[1]);
    if (out[1] >= 0) ::close(out[1]);

    // Both pipes are read while waiting: a child that fills one must not
    // stall on it.
    struct Source {
        int fd;
        std::string* into;
    };
    std::vector<Source> open{{report[0], &o.report}};
    if (out[0] >= 0) open.push_back({out[0], &o.out});

    // An infinite limit cannot be converted to a clock duration, so it is replaced by 0 and the
    // deadline is ignored. A negative limit counts as 0.
    const bool limited = std::isfinite(options.timeout_seconds);
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(limited ? std::max(options.timeout_seconds, 0.0) : 0.0));
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) break;
        // Tested after waitpid, so a child already found finished is not reported as timed out.
        // The blocking wait after the kill reaps it and fills status with the signal.
        if (limited && std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            o.timed_out = true;
            break;
        }
        std::vector<pollfd> fds;
        for (const Source& s : open) fds.push_back({s.fd, POLLIN, 0});
        ::poll(fds.data(), fds.size(), 20);
        // Goes backwards because erasing entry k shifts only later ones, which keeps fds and open
        // matched for the indexes still to come.
        for (std::size_t k = fds.size(); k-- > 0;) {
            if (fds[k].revents == 0) continue;
            if (!read_some(open[k].fd, *open[k].into)) {
                ::close(open[k].fd);
                open.erase(open.begin() + static_cast<long>(k));
            }
        }
    }
    // The child is gone: what it wrote is all there.
    for (const Source& s : open) {
        while (read_some(s.fd, *s.into)) {
        }
        ::close(s.fd);
    }
    o.exited = WIFEXITED(status);
    o.exit_status = o.exited ? WEXITSTATUS(status) : -1;
    o.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return o;
}

}  // namespace slurrysim::support
