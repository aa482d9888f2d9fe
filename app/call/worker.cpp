/*
 * Holds what a forked child and its parent need around one library call: tying the child's life to
 * its parent, turning the file-size signal into a write error, and passing a report through a
 * descriptor. write_all and read_all loop because one system call may move fewer bytes than asked,
 * and both retry after EINTR.
 */
#include "call/worker.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>

namespace slurrysim::app {

void die_with_parent(pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died between the fork and the line above; the
    // child then belongs to another process and the signal never comes.
    if (::getppid() != parent) _exit(1);
}

void ignore_file_size_signal() { std::signal(SIGXFSZ, SIG_IGN); }

bool write_all(int fd, const void* p, std::size_t n) {
    const char* c = static_cast<const char*>(p);
    while (n > 0) {
        const ssize_t k = ::write(fd, c, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        c += k, n -= static_cast<std::size_t>(k);
    }
    return true;
}

std::size_t read_all(int fd, void* p, std::size_t n) {
    char* c = static_cast<char*>(p);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t k = ::read(fd, c + got, n - got);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        got += static_cast<std::size_t>(k);
    }
    // A count below n means that the input ended or a read failed; the caller has to compare it
    // with n.
    return got;
}

std::string last_console_line(const std::filesystem::path& dir) {
    std::ifstream in(dir / "console.txt");
    std::string last;
    for (std::string l; std::getline(in, l);)
        if (l.find_first_not_of(" \t\r") != std::string::npos) last = l;
    const auto b = last.find_first_not_of(' ');
    return b == std::string::npos ? "" : last.substr(b);
}

}  // namespace slurrysim::app
