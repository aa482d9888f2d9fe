// files::name, open, ensure_open, is_open, line, flush_all, close_all: the
// six files of a run, each with a fixed buffer written through the platform
// layer.
#include "output/result_files.h"

#include <cstring>

#include "output/platform.h"
#include "state/library_state.h"

namespace slurrysim::files {
namespace {

// Text lines gather in one fixed buffer per channel, kept in the library state, and reach the
// system when the next line would not fit, on a flush, on reopening or on closing. A channel has
// to be opened before lines go to it. A refused write does not stop the caller: it marks the file,
// and close_all turns the marks into its result.
constexpr int kBufCap = FileBuffers::kCap;
constexpr int kEndLen = static_cast<int>(platform::kLineEnd.size());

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
    const int n = f.len;
    // Emptied before the checks, so text the system refuses is dropped and not sent again by a
    // later flush.
    f.len = 0;
    if (f.fd == platform::kNoFile || n == 0) return;
    if (!platform::write_file(f.fd, f.buf, n)) f.failed = true;
}

}  // namespace

const char* name(Channel ch) { return kNames[slot(ch)].name; }

void open(Channel ch) {
    if (library_state().quiet) return;
    File& f = get(ch);
    if (f.fd != platform::kNoFile) {
        write_out(f);
        platform::close_file(f.fd);
    }
    f.len = 0;
    f.failed = false;
    f.fd = platform::create_file(name(ch));
    if (f.fd == platform::kNoFile) f.failed = true;
}

void ensure_open(Channel ch) {
    if (get(ch).fd == platform::kNoFile) open(ch);
}

bool is_open(Channel ch) { return get(ch).fd != platform::kNoFile; }

void line(Channel ch, std::string_view text) {
    // A quiet run creates no files, so its lines are dropped here before the missing handle could
    // count as a failure.
    if (library_state().quiet) return;
    File& f = get(ch);
    if (f.fd == platform::kNoFile) {
        f.failed = true;
        return;
    }
    const int n = static_cast<int>(text.size());
    // An exact fit stays buffered: with a one-byte line end, 80 characters need 81 free bytes.
    if (f.len + n + kEndLen > kBufCap) write_out(f);
    // The test above has then already emptied the buffer, so earlier lines still come first.
    if (n + kEndLen > kBufCap) {  // a line longer than the buffer goes straight out
        if (!platform::write_file(f.fd, text.data(), n) ||
            !platform::write_file(f.fd, platform::kLineEnd.data(), kEndLen))
            f.failed = true;
        return;
    }
    std::memcpy(f.buf + f.len, text.data(), static_cast<size_t>(n));
    f.len += n;
    std::memcpy(f.buf + f.len, platform::kLineEnd.data(), static_cast<size_t>(kEndLen));
    f.len += kEndLen;
}

void flush_all() {
    for (File& f : library_state().files.file)
        if (f.fd != platform::kNoFile) write_out(f);
}

bool close_all(const char** failed_name) {
    bool ok = true;
    const char* first = nullptr;
    for (int k = 0; k < FileBuffers::kCount; ++k) {
        File& f = library_state().files.file[k];
        if (f.fd != platform::kNoFile) {
            write_out(f);
            if (!platform::close_file(f.fd)) f.failed = true;
            f.fd = platform::kNoFile;
        }
        // Outside the handle test, so a line sent to an unopened channel is reported too. The name
        // kept is the first in table order, not in time.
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
