// put_I, put_F, put_E, put_G, put_free, Line: fixed-column number notation
// (Iw, Fw.d, Ew.d, Gw.d) and free-format lines.
//
// A Line is built by appending fields and texts; it never allocates. Fields
// follow Fortran editing: right-justified, rounded to nearest, asterisks when
// the value does not fit, the zero before the point dropped when the field is
// one column short, an exponent of three digits written without the letter E.
#pragma once

#include <cstddef>
#include <string_view>

namespace slurrysim {

// Writes the field into out (which must have room for w characters) and
// returns w. Each writes exactly w characters.
int put_I(char* out, long long v, int w);
int put_F(char* out, double x, int w, int d);
int put_E(char* out, double x, int w, int d);
int put_G(char* out, double x, int w, int d);

// Shortest text that reads back as exactly x (free-format numbers), for
// example "17.876574804919493", "6.654601354589966E-02", "0.0". Returns the
// number of characters written; out needs room for 32.
int put_free(char* out, double x);

class Line {
public:
    static constexpr int kCap = 2048;

    // A line written with a format or with descriptors: starts in column 1.
    Line() = default;
    // A free-format line: starts with one blank.
    static Line free_format() {
        Line l;
        l.buf_[0] = ' ';
        l.n_ = 1;
        return l;
    }

    Line& text(std::string_view s);
    Line& I(long long v, int w);
    Line& F(double x, int w, int d);
    Line& E(double x, int w, int d);
    Line& G(double x, int w, int d);
    // Free-format items: a number is separated from what precedes it by one blank.
    Line& num(double x);
    Line& num(long long v);
    Line& num(int v) { return num(static_cast<long long>(v)); }

    std::string_view view() const { return {buf_, static_cast<size_t>(n_)}; }
    int size() const { return n_; }
    void clear() { n_ = 0; }

private:
    char* room(int w);
    char buf_[kCap];
    int n_ = 0;
};

}  // namespace slurrysim
