// Array1, Vec, vec, copy_nodes: a view of a node, element or stage array
// indexed from 1, the way the system's formulas are written: VOID(i) is node i,
// node 1 at the bottom; and the capacities of the calling contract.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace slurrysim {

// Capacities fixed by the calling contract.
inline constexpr int kNodeCap = 20000;    // nodes (and elements) of a column
inline constexpr int kStageCap = 50;      // filling stages, output times
inline constexpr int kProfileRows = 51;   // rows of one results-writer call
inline constexpr int kCallCap = 53;       // results-writer calls of one run
inline constexpr int kProfileCap = kProfileRows * kCallCap;
inline constexpr int kSeriesCap = 20000;  // desiccation series records
inline constexpr int kBaseNodes = 51;                   // base number of nodes of a run
inline constexpr int kStandardNodes = 10 * kBaseNodes - 9;  // nodes of the standard grid

// Single-precision constants widened to double, with exactly that value.
inline constexpr double kTiny = static_cast<double>(1.0e-20f);  // ERROR, ERROR1, ZSS at set-up

template <class T>
struct Array1 {
    T* d = nullptr;
#ifdef SLURRYSIM_CHECK_BOUNDS
    int cap = kNodeCap;
    T& operator()(int i) const {
        assert(i >= 1 && i <= cap);
        return d[i - 1];
    }
#else
    T& operator()(int i) const { return d[i - 1]; }
#endif
    // The same array seen from its element k (k = 2: element 2 becomes 1).
    Array1 from(int k) const {
        Array1 r{d + (k - 1)};
#ifdef SLURRYSIM_CHECK_BOUNDS
        r.cap = cap - (k - 1);
#endif
        return r;
    }
    T* data() const { return d; }
};

using Vec = Array1<double>;
using IVec = Array1<int32_t>;

inline Vec vec(double* p, int cap = kNodeCap) {
    Vec v{p};
#ifdef SLURRYSIM_CHECK_BOUNDS
    v.cap = cap;
#else
    (void)cap;
#endif
    return v;
}

// to(1 .. n) = from(1 .. n), for two distinct arrays.
inline void copy_nodes(Vec to, Vec from, int n) {
    if (n <= 0) return;
#ifdef SLURRYSIM_CHECK_BOUNDS
    assert(n <= to.cap && n <= from.cap);
#endif
    std::memcpy(to.data(), from.data(), sizeof(double) * static_cast<std::size_t>(n));
}

}  // namespace slurrysim
