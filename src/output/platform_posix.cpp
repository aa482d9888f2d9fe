// platform::allocate_console, release_console, write_console, create_file,
// write_file, close_file on POSIX systems: no separate consoles, so the
// request for one always fails and the transcript goes to fd 1; files
// through open(2) and write(2).
#if !defined(_WIN32)

#include "output/platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace slurrysim::platform {

int allocate_console() { return 0; }

void release_console() {}

void write_console(const char* p, int n) {
    while (n > 0) {
        const ssize_t k = ::write(1, p, static_cast<std::size_t>(n));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return;
        p += k;
        n -= static_cast<int>(k);
    }
}

FileHandle create_file(const char* name) {
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd < 0 ? kNoFile : fd;
}

bool write_file(FileHandle f, const char* p, int n) {
    const int fd = static_cast<int>(f);
    while (n > 0) {
        const ssize_t k = ::write(fd, p, static_cast<std::size_t>(n));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<int>(k);
    }
    return true;
}

bool close_file(FileHandle f) { return ::close(static_cast<int>(f)) == 0; }

}  // namespace slurrysim::platform

#endif
