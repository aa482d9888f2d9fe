// Reload, Law: the unload-reload branch of the compression law. A node that
// has carried the preconsolidation stress SIGP follows the virgin line
// e = A1 (s + Z1)^B1 at and beyond it, and below it the recompression branch
// through the virgin point, e = ep ((s + Z1) / (SIGP + Z1))^BR with
// ep = A1 (SIGP + Z1)^B1. The branch is written in the virgin line's own
// form, e = AR (s + Z1)^BR with AR = A1 (SIGP + Z1)^(B1 - BR), so that every
// caller takes the slope (ev), the gradient (m), the velocity (v) and the
// stress of a void ratio from one pair (A, B) whichever branch holds; with
// BR = B1 that pair is (A1, B1) to the bit, since x^0 is exactly 1.
#pragma once

#include <cmath>

#include "base/array1.h"

namespace slurrysim {

// One branch of the compression law: e = A (s + Z1)^B.
struct Law {
    double A;
    double B;
};

struct Reload {
    double A1, B1, Z1;  // the virgin line
    double BR;          // exponent of the recompression branch, B1 <= BR <= 0
    Vec SIGP;           // preconsolidation stress of each node (F/L2)

    // The recompression branch through the virgin point at SP.
    Law branch_of(double SP) const { return {A1 * std::pow(SP + Z1, B1 - BR), BR}; }

    // The branch a void ratio e lies on for a preconsolidation stress SP:
    // above the virgin point it is unloaded, at or below it virgin.
    Law at_void(double e, double SP) const {
        if (!(e > A1 * std::pow(SP + Z1, B1))) return {A1, B1};
        return branch_of(SP);
    }
    // The branch an effective stress s lies on.
    Law at_stress(double s, double SP) const {
        if (!(s < SP)) return {A1, B1};
        return branch_of(SP);
    }
    // Preconsolidation stress at the middle of element i.
    double element(int i) const { return (SIGP(i) + SIGP(i + 1)) * 0.5; }
};

// The effective stress a void ratio e gives on the branch e = A (s + Z1)^B.
inline double stress_of(double e, Law w, double Z1) { return std::pow(e / w.A, 1 / w.B) - Z1; }

// The stress of the shrinkage law e = A2 s^B2 at void ratio e.
inline double shrinkage_stress(double e, double A2, double B2) { return std::pow(e / A2, 1 / B2); }

}  // namespace slurrysim
