// nodint: the grid of a continued run, the given (void ratio, elevation) pairs
// resampled onto nodes that hold equal amounts of solids.
#include "grid/grid.h"
#include "state/library_state.h"

namespace slurrysim {

void nodint(double E0, Vec VOID, Vec DXI, int32_t NNODE, Vec ELEV, double& H0, double& ZBOT,
            int32_t ND) {
    auto& w = workspace().nodint;
    const Vec e = vec(w.e), z = vec(w.z), g = vec(w.g), s = vec(w.s), r = vec(w.r), c = vec(w.c);
    const Vec q = vec(w.q), f = vec(w.f), p = vec(w.p), h = vec(w.h), y = vec(w.y), v = vec(w.v);
    const int32_t n = NNODE;

    for (int32_t j = 1; j <= ND; ++j) {
        e(j) = VOID(j);
        z(j) = ELEV(j);
    }

    for (int32_t j = 1; j <= ND - 1; ++j) {
        g(j) = ((z(j + 1) - z(j)) / ((e(j + 1) + e(j)) * 0.5 + 1)) * (E0 + 1);
        s(j) = g(j) / (1 + E0);
    }
    r(1) = z(1);
    c(1) = 0.0;
    for (int32_t j = 2; j <= ND; ++j) {
        r(j) = r(j - 1) + s(j - 1);
        c(j) = c(j - 1) + g(j - 1);
    }

    const double delta = (r(ND) - r(1)) / (n - 1);
    q(1) = z(1);
    for (int32_t i = 2; i <= n - 1; ++i) q(i) = q(i - 1) + delta;
    q(n) = r(ND);

    f(1) = e(1);
    f(n) = e(ND);
    int32_t j = 2;
    for (int32_t i = 2; i <= n - 1; ++i) {
        // The first given point at or above the node; the nodes rise, so
        // the scan goes on from where the last one stopped.
        if (q(i) < q(i - 1)) j = 2;
        while (j < ND && r(j) < q(i)) ++j;
        f(i) = e(j - 1) + (q(i) - r(j - 1)) * (e(j) - e(j - 1)) / s(j - 1);
    }

    p(1) = 0.0;
    for (int32_t i = 2; i <= n - 1; ++i) p(i) = (1 + E0) * (q(i) - z(1));
    p(n) = c(ND);
    for (int32_t i = 1; i <= n - 1; ++i) DXI(i) = p(i + 1) - p(i);

    for (int32_t i = 1; i <= n - 1; ++i) h(i) = DXI(i) / (1 + E0) * (1 + 0.5 * (f(i) + f(i + 1)));

    y(1) = z(1);
    for (int32_t i = 2; i <= n; ++i) y(i) = y(i - 1) + h(i - 1);
    y(n) = z(ND);

    v(1) = e(1);
    for (int32_t i = 2; i <= n - 2; ++i) {
        v(i) = 2 * ((1 + E0) * h(i - 1) / DXI(i - 1) - 1) - v(i - 1);
    }
    v(n) = e(ND);
    if (n >= 3) {
        // The last two elements together match their heights while the top
        // keeps the given void ratio.
        const double sd = DXI(n - 2) + DXI(n - 1);
        v(n - 1) = 2 * ((1 + E0) * (h(n - 2) + h(n - 1)) / sd - 1) -
                   (DXI(n - 1) * v(n) + DXI(n - 2) * v(n - 2)) / sd;
    }

    H0 = 0.0;
    for (int32_t i = 1; i <= n; ++i) {
        ELEV(i) = y(i);
        VOID(i) = v(i) / E0;
    }
    for (int32_t i = 1; i <= n - 1; ++i) H0 = H0 + DXI(i);
    ZBOT = z(1);
}

void nodint_carry(int32_t NNODE, int32_t ND, const double* given, Vec out) {
    const auto& w = workspace().nodint;
    const int32_t n = NNODE;
    if (n < 1 || ND < 1) return;
    // The same interpolation in the reduced coordinate as the void ratios,
    // from the coordinates the last nodint left.
    out(1) = given[0];
    out(n) = given[ND - 1];
    int32_t j = 2;
    for (int32_t i = 2; i <= n - 1; ++i) {
        if (w.q[i - 1] < w.q[i - 2]) j = 2;
        while (j < ND && w.r[j - 1] < w.q[i - 1]) ++j;
        out(i) = given[j - 2] + (w.q[i - 1] - w.r[j - 2]) * (given[j - 1] - given[j - 2]) / w.s[j - 2];
    }
}

}  // namespace slurrysim
