// PROVISIONAL: replaced by the full Fortran-editing implementation.
#include "output/notation.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace slurrysim {

static int fit(char* out, const char* s, int w) {
    int n = static_cast<int>(std::strlen(s));
    if (n > w) {
        std::memset(out, '*', static_cast<size_t>(w));
        return w;
    }
    std::memset(out, ' ', static_cast<size_t>(w - n));
    std::memcpy(out + (w - n), s, static_cast<size_t>(n));
    return w;
}

int put_I(char* out, long long v, int w) {
    char s[64];
    std::snprintf(s, sizeof s, "%lld", v);
    return fit(out, s, w);
}
int put_F(char* out, double x, int w, int d) {
    char s[512];
    std::snprintf(s, sizeof s, "%.*f", d, x);
    return fit(out, s, w);
}
int put_E(char* out, double x, int w, int d) {
    char s[512];
    std::snprintf(s, sizeof s, "%.*E", d, x);
    return fit(out, s, w);
}
int put_G(char* out, double x, int w, int d) { return put_E(out, x, w, d); }

int put_free(char* out, double x) {
    auto r = std::to_chars(out, out + 32, x);
    return static_cast<int>(r.ptr - out);
}

char* Line::room(int w) {
    if (n_ + w > kCap) w = kCap - n_;
    char* p = buf_ + n_;
    n_ += w;
    return p;
}

Line& Line::text(std::string_view s) {
    int w = static_cast<int>(s.size());
    char* p = room(w);
    std::memcpy(p, s.data(), static_cast<size_t>(buf_ + n_ - p));
    return *this;
}
Line& Line::I(long long v, int w) {
    char tmp[256];
    put_I(tmp, v, w);
    return text({tmp, static_cast<size_t>(w)});
}
Line& Line::F(double x, int w, int d) {
    char tmp[256];
    put_F(tmp, x, w, d);
    return text({tmp, static_cast<size_t>(w)});
}
Line& Line::E(double x, int w, int d) {
    char tmp[256];
    put_E(tmp, x, w, d);
    return text({tmp, static_cast<size_t>(w)});
}
Line& Line::G(double x, int w, int d) {
    char tmp[256];
    put_G(tmp, x, w, d);
    return text({tmp, static_cast<size_t>(w)});
}
Line& Line::num(double x) {
    char tmp[40];
    tmp[0] = ' ';
    int k = put_free(tmp + 1, x);
    return text({tmp, static_cast<size_t>(k + 1)});
}
Line& Line::num(long long v) {
    char tmp[40];
    int k = std::snprintf(tmp, sizeof tmp, " %lld", v);
    return text({tmp, static_cast<size_t>(k)});
}

}  // namespace slurrysim
