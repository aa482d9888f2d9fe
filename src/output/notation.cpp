// put_I, put_F, put_E, put_G, put_free and Line: fixed-column number notation
// following Fortran formatted output editing as gfortran's runtime applies it,
// so that every formatted line comes out to the character.
//
// Each formatter first builds the visible text of a field (its "cell": the
// characters that are right-justified, then a number of trailing blanks) and
// only then places it, so that a Line near its capacity can take a clipped
// field without any scratch copy of the whole width.
//
// Digits come from std::to_chars with a precision: it yields the correctly
// rounded decimal digits of the exact binary value, with exact ties rounded
// to even, which is what the Fortran runtime gets from printf.
#include "output/notation.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace slurrysim {

namespace {

// Longest cell built; a field whose text would be longer is filled with
// asterisks (only absurd widths get there).
constexpr int kCellCap = 512;

struct Cell {
    const char* s = nullptr;  // text right-justified before the trailing blanks
    int n = 0;
    int trail = 0;  // blanks after the text (the four of G in F form)
    bool stars = false;
};

Cell stars() {
    Cell c;
    c.stars = true;
    return c;
}

// Writes the first min(w, limit) characters of a field of width w.
int emit(char* out, int w, int limit, const Cell& c) {
    if (w <= 0 || limit <= 0) return 0;
    const int m = limit < w ? limit : w;
    if (c.stars || c.n + c.trail > w) {
        std::memset(out, '*', static_cast<size_t>(m));
        return m;
    }
    const int lead = w - c.n - c.trail;
    int k = 0;
    auto put = [&](const char* s, int n, char fill) {
        int take = m - k < n ? m - k : n;
        if (take <= 0) return;
        if (s)
            std::memcpy(out + k, s, static_cast<size_t>(take));
        else
            std::memset(out + k, fill, static_cast<size_t>(take));
        k += take;
    };
    put(nullptr, lead, ' ');
    put(c.s, c.n, 0);
    put(nullptr, c.trail, ' ');
    return m;
}

// NaN and infinities: the long word where it fits, the short one where only
// that fits, asterisks otherwise. A NaN carries no sign.
bool nonfinite(double x, int w, Cell& c) {
    if (std::isnan(x)) {
        c.s = "NaN";
        c.n = 3;
        c.stars = w < 3;
        return true;
    }
    if (std::isinf(x)) {
        const bool neg = std::signbit(x);
        if (w >= (neg ? 9 : 8)) {
            c.s = neg ? "-Infinity" : "Infinity";
            c.n = neg ? 9 : 8;
        } else {
            c.s = neg ? "-Inf" : "Inf";
            c.n = neg ? 4 : 3;
            c.stars = w < c.n;
        }
        return true;
    }
    return false;
}

// The zero before the point is optional: it goes only when the text would
// otherwise be exactly one column too long, and never when it is the only
// digit ("0." stays).
void fit_leading_zero(char* s, int& n, int width) {
    if (n <= width || n - 1 > width) return;
    const int z = s[0] == '-' ? 1 : 0;
    if (n - z >= 3 && s[z] == '0' && s[z + 1] == '.') {
        std::memmove(s + z, s + z + 1, static_cast<size_t>(n - z - 1));
        --n;
    }
}

// Fixed-point text of |x| with d decimals, the point always written, preceded
// by '-' when neg. Returns the length, or -1 when it would exceed cap.
int fixed_text(char* buf, int cap, double ax, int d, bool neg) {
    int k = 0;
    if (neg) buf[k++] = '-';
    auto r = std::to_chars(buf + k, buf + cap - 1, ax, std::chars_format::fixed, d);
    if (r.ec != std::errc()) return -1;
    k = static_cast<int>(r.ptr - buf);
    if (d == 0) buf[k++] = '.';
    return k;
}

// Fixed-point cell of width W (the whole field for F, the first w-4 columns
// for G in F form).
Cell fixed_cell(char* buf, double ax, int d, bool neg, int W) {
    if (W <= 0 || d < 0 || d >= W) return stars();  // even ".ddd" needs d+1
    const int cap = W + 2 < kCellCap ? W + 2 : kCellCap;
    int n = fixed_text(buf, cap, ax, d, neg);
    if (n < 0) return stars();
    fit_leading_zero(buf, n, W);
    if (n > W) return stars();
    Cell c;
    c.s = buf;
    c.n = n;
    return c;
}

Cell cell_I(char* buf, long long v, int w) {
    char tmp[24];
    int k = 0;
    unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v)
                                 : static_cast<unsigned long long>(v);
    do {
        tmp[k++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    int n = 0;
    if (v < 0) buf[n++] = '-';
    while (k > 0) buf[n++] = tmp[--k];
    if (n > w) return stars();
    Cell c;
    c.s = buf;
    c.n = n;
    return c;
}

Cell cell_F(char* buf, double x, int w, int d) {
    Cell c;
    if (nonfinite(x, w, c)) return c;
    return fixed_cell(buf, std::fabs(x), d, std::signbit(x), w);
}

// Exponential cell: [-]0.ddddE+xx, or [-]0.dddd+xxx for a three-digit
// exponent, whose letter gives way to the third digit.
Cell cell_E(char* buf, double x, int w, int d) {
    Cell c;
    if (nonfinite(x, w, c)) return c;
    if (d < 1 || d + 5 > w || d > kCellCap - 16) return stars();  // even ".dE+xx" would not fit
    const bool neg = std::signbit(x);
    const double ax = std::fabs(x);

    int n = 0;
    if (neg) buf[n++] = '-';
    buf[n++] = '0';
    buf[n++] = '.';
    int e10 = 0;
    if (ax == 0.0) {
        std::memset(buf + n, '0', static_cast<size_t>(d));
        n += d;
    } else {
        // d.ddd e±xx: the value is 0.dddd times ten to (exponent + 1).
        char sci[kCellCap];
        auto r = std::to_chars(sci, sci + sizeof sci, ax, std::chars_format::scientific, d - 1);
        if (r.ec != std::errc()) return stars();
        const char* p = sci;
        buf[n++] = *p++;
        if (*p == '.') ++p;
        while (*p != 'e') buf[n++] = *p++;
        ++p;
        const bool eneg = *p++ == '-';
        int e = 0;
        while (p < r.ptr) e = e * 10 + (*p++ - '0');
        e10 = (eneg ? -e : e) + 1;
    }
    const int ae = e10 < 0 ? -e10 : e10;
    if (ae <= 99) buf[n++] = 'E';
    buf[n++] = e10 < 0 ? '-' : '+';
    if (ae > 99) buf[n++] = static_cast<char>('0' + ae / 100);
    buf[n++] = static_cast<char>('0' + ae / 10 % 10);
    buf[n++] = static_cast<char>('0' + ae % 10);

    fit_leading_zero(buf, n, w);
    if (n > w) return stars();
    c.s = buf;
    c.n = n;
    return c;
}

double power_of_ten(int k) {
    // Built by repeated multiplication, as the runtime does, so that the
    // boundaries below are the same binary numbers.
    double r = 1.0;
    for (int i = 0; i < (k >= 0 ? k : -k); ++i) r *= 10;
    return k >= 0 ? r : 1.0 / r;
}

// G: the choice between F and E form and the number of decimals are made by
// comparing the binary value with the binary boundaries 10^j * (1 - 0.5/10^d),
// not with the decimal rounding of the value. The two differ only on a sliver
// next to each boundary (0.95 in G10.1 counts as at least 0.95 and is "1."),
// and the records follow the comparison.
Cell cell_G(char* buf, double x, int w, int d) {
    Cell c;
    if (nonfinite(x, w, c)) return c;
    if (d < 1) return stars();
    const bool neg = std::signbit(x);
    const double m = std::fabs(x);
    int decimals;
    if (m == 0.0) {
        decimals = d - 1;
    } else {
        const double exp_d = power_of_ten(d);
        const double r_sc = 1 - 0.5 / exp_d;
        if (m < 0.1 * r_sc || 0.5 >= exp_d - m) return cell_E(buf, x, w, d);
        int k = 0;
        while (k < d && !(m < power_of_ten(k) * r_sc)) ++k;
        decimals = d - k;
    }
    c = fixed_cell(buf, m, decimals, neg, w - 4);
    if (c.stars) return c;
    c.trail = 4;
    return c;
}

}  // namespace

int put_I(char* out, long long v, int w) {
    char buf[kCellCap];
    return emit(out, w, w, cell_I(buf, v, w));
}
int put_F(char* out, double x, int w, int d) {
    char buf[kCellCap];
    return emit(out, w, w, cell_F(buf, x, w, d));
}
int put_E(char* out, double x, int w, int d) {
    char buf[kCellCap];
    return emit(out, w, w, cell_E(buf, x, w, d));
}
int put_G(char* out, double x, int w, int d) {
    char buf[kCellCap];
    return emit(out, w, w, cell_G(buf, x, w, d));
}

int put_free(char* out, double x) {
    // The words of the fixed fields, rather than the library's "nan"/"inf".
    if (std::isnan(x)) {
        std::memcpy(out, "NaN", 3);
        return 3;
    }
    if (std::isinf(x)) {
        const char* s = x < 0 ? "-Infinity" : "Infinity";
        const int n = x < 0 ? 9 : 8;
        std::memcpy(out, s, static_cast<size_t>(n));
        return n;
    }
    auto r = std::to_chars(out, out + 32, x);
    return static_cast<int>(r.ptr - out);
}

char* Line::room(int w) {
    if (w < 0) w = 0;
    if (w > kCap - n_) w = kCap - n_;
    char* p = buf_ + n_;
    n_ += w;
    return p;
}

namespace {
template <class Build>
void append_field(char* base, int cap, int& n, int w, Build build) {
    char buf[kCellCap];
    n += emit(base + n, w, cap - n, build(buf));
}
}  // namespace

Line& Line::text(std::string_view s) {
    const int w = s.size() > static_cast<size_t>(kCap) ? kCap : static_cast<int>(s.size());
    const int before = n_;
    char* p = room(w);
    std::memcpy(p, s.data(), static_cast<size_t>(n_ - before));
    return *this;
}
Line& Line::I(long long v, int w) {
    append_field(buf_, kCap, n_, w, [&](char* b) { return cell_I(b, v, w); });
    return *this;
}
Line& Line::F(double x, int w, int d) {
    append_field(buf_, kCap, n_, w, [&](char* b) { return cell_F(b, x, w, d); });
    return *this;
}
Line& Line::E(double x, int w, int d) {
    append_field(buf_, kCap, n_, w, [&](char* b) { return cell_E(b, x, w, d); });
    return *this;
}
Line& Line::G(double x, int w, int d) {
    append_field(buf_, kCap, n_, w, [&](char* b) { return cell_G(b, x, w, d); });
    return *this;
}
Line& Line::num(double x) {
    char tmp[40];
    tmp[0] = ' ';
    const int k = put_free(tmp + 1, x);
    return text({tmp, static_cast<size_t>(k + 1)});
}
Line& Line::num(long long v) {
    char tmp[24];
    tmp[0] = ' ';
    auto r = std::to_chars(tmp + 1, tmp + sizeof tmp, v);
    return text({tmp, static_cast<size_t>(r.ptr - tmp)});
}

}  // namespace slurrysim
