// The six files of a run, each with a fixed buffer written with write(2).
#include "output/result_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace slurrysim::files {
namespace {

constexpr int kBufCap = 1 << 16;

struct File {
    Channel ch;
    const char* name;
    int fd;
    bool failed;
    int len;
    char* buf;
};

char g_bufs[6][kBufCap];

File g_files[] = {
    {kVdOut, "vd.out", -1, false, 0, g_bufs[0]},
    {kHeightsOut, "heights.out", -1, false, 0, g_bufs[1]},
    {kInput, "input", -1, false, 0, g_bufs[2]},
    {kVoidsOut, "voids.out", -1, false, 0, g_bufs[3]},
    {kTsOut, "ts.out", -1, false, 0, g_bufs[4]},
    {kTcOut, "tc.out", -1, false, 0, g_bufs[5]},
};

File& get(Channel ch) {
    for (File& f : g_files)
        if (f.ch == ch) return f;
    return g_files[0];
}

void write_out(File& f) {
    const char* p = f.buf;
    int n = f.len;
    f.len = 0;
    if (f.fd < 0) return;
    while (n > 0) {
        ssize_t k = ::write(f.fd, p, static_cast<size_t>(n));
        if (k < 0) {
            if (errno == EINTR) continue;
            f.failed = true;
            return;
        }
        if (k == 0) {
            f.failed = true;
            return;
        }
        p += k;
        n -= static_cast<int>(k);
    }
}

}  // namespace

const char* name(Channel ch) { return get(ch).name; }

void open(Channel ch) {
    File& f = get(ch);
    if (f.fd >= 0) {
        write_out(f);
        ::close(f.fd);
    }
    f.len = 0;
    f.failed = false;
    f.fd = ::open(f.name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (f.fd < 0) f.failed = true;
}

void ensure_open(Channel ch) {
    if (get(ch).fd < 0) open(ch);
}

bool is_open(Channel ch) { return get(ch).fd >= 0; }

void line(Channel ch, std::string_view text) {
    File& f = get(ch);
    if (f.fd < 0) {
        f.failed = true;
        return;
    }
    const int n = static_cast<int>(text.size());
    if (f.len + n + 1 > kBufCap) write_out(f);
    if (n + 1 > kBufCap) {
        std::memcpy(f.buf, text.data(), static_cast<size_t>(kBufCap - 1));
        f.len = kBufCap - 1;
        write_out(f);
        return;
    }
    std::memcpy(f.buf + f.len, text.data(), static_cast<size_t>(n));
    f.len += n;
    f.buf[f.len++] = '\n';
}

void flush_all() {
    for (File& f : g_files)
        if (f.fd >= 0) write_out(f);
}

bool close_all(const char** failed_name) {
    bool ok = true;
    const char* first = nullptr;
    for (File& f : g_files) {
        if (f.fd >= 0) {
            write_out(f);
            if (::close(f.fd) != 0) f.failed = true;
            f.fd = -1;
        }
        if (f.failed && ok) {
            ok = false;
            first = f.name;
        }
        f.failed = false;
        f.len = 0;
    }
    if (failed_name) *failed_name = first;
    return ok;
}

}  // namespace slurrysim::files
