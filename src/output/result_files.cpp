// files::name, open, ensure_open, is_open, line, flush_all, close_all: the
// six files of a run, each with a fixed buffer written with write(2).
#include "output/result_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "run/library_state.h"

namespace slurrysim::files {
namespace {

constexpr int kBufCap = FileBuffers::kCap;

// The channels and names of the files, in the order of their buffers.
struct Name {
    Channel ch;
    const char* name;
};
constexpr Name kNames[FileBuffers::kCount] = {
    {kVdOut, "vd.out"}, {kHeightsOut, "heights.out"}, {kInput, "input"},
    {kVoidsOut, "voids.out"}, {kTsOut, "ts.out"}, {kTcOut, "tc.out"},
};
static_assert(sizeof kNames / sizeof kNames[0] == FileBuffers::kCount);

using File = FileBuffers::File;

int slot(Channel ch) {
    for (int k = 0; k < FileBuffers::kCount; ++k)
        if (kNames[k].ch == ch) return k;
    return 0;
}

File& get(Channel ch) { return library_state().files.file[slot(ch)]; }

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

const char* name(Channel ch) { return kNames[slot(ch)].name; }

void open(Channel ch) {
    File& f = get(ch);
    if (f.fd >= 0) {
        write_out(f);
        ::close(f.fd);
    }
    f.len = 0;
    f.failed = false;
    f.fd = ::open(name(ch), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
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
    for (File& f : library_state().files.file)
        if (f.fd >= 0) write_out(f);
}

bool close_all(const char** failed_name) {
    bool ok = true;
    const char* first = nullptr;
    for (int k = 0; k < FileBuffers::kCount; ++k) {
        File& f = library_state().files.file[k];
        if (f.fd >= 0) {
            write_out(f);
            if (::close(f.fd) != 0) f.failed = true;
            f.fd = -1;
        }
        if (f.failed && ok) {
            ok = false;
            first = kNames[k].name;
        }
        f.failed = false;
        f.len = 0;
    }
    if (failed_name) *failed_name = first;
    return ok;
}

}  // namespace slurrysim::files
