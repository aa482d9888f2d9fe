// console::allocate, release, flag, line, text, flush: the console
// transcript, a fixed buffer on fd 1.
#include "output/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "run/library_state.h"

namespace slurrysim::console {
namespace {

constexpr int kBufCap = ConsoleBuffer::kCap;

ConsoleBuffer& buffer() { return library_state().console; }

void write_all(const char* p, int n) {
    while (n > 0) {
        ssize_t k = ::write(1, p, static_cast<size_t>(n));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return;  // the transcript has nowhere to go; the run goes on
        p += k;
        n -= static_cast<int>(k);
    }
}

}  // namespace

void allocate() {
    // There is no console window to allocate on this platform: the request
    // fails and the flag stays zero, so the transcript goes to standard output.
    ConsoleBuffer& c = buffer();
    if (c.flag == 0) c.flag = 0;
}

void release() {
    ConsoleBuffer& c = buffer();
    if (c.flag != 0) c.flag = 0;
}

int flag() { return buffer().flag; }

void flush() {
    ConsoleBuffer& c = buffer();
    if (c.len > 0) write_all(c.buf, c.len);
    c.len = 0;
}

void line(std::string_view text) {
    ConsoleBuffer& c = buffer();
    const int n = static_cast<int>(text.size());
    if (c.len + n + 1 > kBufCap) flush();
    if (n + 1 > kBufCap) {  // a line longer than the buffer goes straight out
        write_all(text.data(), n);
        write_all("\n", 1);
        return;
    }
    std::memcpy(c.buf + c.len, text.data(), static_cast<size_t>(n));
    c.len += n;
    c.buf[c.len++] = '\n';
}

void text(std::string_view s) {
    Line l = Line::free_format();
    l.text(s);
    line(l);
}

}  // namespace slurrysim::console
