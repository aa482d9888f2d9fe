// The console transcript: a fixed buffer on fd 1.
#include "output/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace slurrysim::console {
namespace {

constexpr int kBufCap = 1 << 16;
char g_buf[kBufCap];
int g_len = 0;
int g_flag = 0;  // nonzero while we hold a console we allocated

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
    if (g_flag == 0) g_flag = 0;
}

void release() {
    if (g_flag != 0) g_flag = 0;
}

int flag() { return g_flag; }

void flush() {
    if (g_len > 0) write_all(g_buf, g_len);
    g_len = 0;
}

void line(std::string_view text) {
    const int n = static_cast<int>(text.size());
    if (g_len + n + 1 > kBufCap) flush();
    if (n + 1 > kBufCap) {  // a line longer than the buffer goes straight out
        write_all(text.data(), n);
        write_all("\n", 1);
        return;
    }
    std::memcpy(g_buf + g_len, text.data(), static_cast<size_t>(n));
    g_len += n;
    g_buf[g_len++] = '\n';
}

void text(std::string_view s) {
    Line l = Line::free_format();
    l.text(s);
    line(l);
}

}  // namespace slurrysim::console
