// console::allocate, release, flag, line, text, flush: the console
// transcript, a fixed buffer on the platform's standard output.
#include "output/console.h"

#include <cstring>

#include "output/platform.h"
#include "state/library_state.h"

namespace slurrysim::console {
namespace {

constexpr int kBufCap = ConsoleBuffer::kCap;
constexpr int kEndLen = static_cast<int>(platform::kLineEnd.size());

ConsoleBuffer& buffer() { return library_state().console; }

}  // namespace

void allocate() {
    ConsoleBuffer& c = buffer();
    if (c.flag == 0) c.flag = platform::allocate_console();
}

void release() {
    ConsoleBuffer& c = buffer();
    if (c.flag == 0) return;
    // what is buffered belongs to the console being released
    flush();
    platform::release_console();
    c.flag = 0;
}

int flag() { return buffer().flag; }

void flush() {
    ConsoleBuffer& c = buffer();
    if (c.len > 0) platform::write_console(c.buf, c.len);
    c.len = 0;
}

void line(std::string_view text) {
    if (library_state().quiet) return;
    ConsoleBuffer& c = buffer();
    const int n = static_cast<int>(text.size());
    if (c.len + n + kEndLen > kBufCap) flush();
    if (n + kEndLen > kBufCap) {  // a line longer than the buffer goes straight out
        platform::write_console(text.data(), n);
        platform::write_console(platform::kLineEnd.data(), kEndLen);
        return;
    }
    std::memcpy(c.buf + c.len, text.data(), static_cast<size_t>(n));
    c.len += n;
    std::memcpy(c.buf + c.len, platform::kLineEnd.data(), static_cast<size_t>(kEndLen));
    c.len += kEndLen;
}

void text(std::string_view s) {
    Line l = Line::free_format();
    l.text(s);
    line(l);
}

}  // namespace slurrysim::console
