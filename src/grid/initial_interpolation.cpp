// Grid of a continued run: the given (void ratio, elevation) pairs resampled
// onto nodes that hold equal amounts of solids.
#include "grid/grid.h"

namespace slurrysim {
namespace {

// Copies of the given pairs, coordinates of the given points and of the new
// nodes, interpolated void ratios and element heights. The given pairs are
// copied first because VOID and ELEV are overwritten with the new grid.
double g_e[kNodeCap];   // given void ratios e(j)
double g_z[kNodeCap];   // given elevations z(j)
double g_g[kNodeCap];   // nominal height of given interval j
double g_s[kNodeCap];   // solids height of given interval j
double g_r[kNodeCap];   // reduced (solids) coordinate of given point j
double g_c[kNodeCap];   // nominal coordinate of given point j
double g_q[kNodeCap];   // reduced coordinate of new node i
double g_f[kNodeCap];   // interpolated void ratio of new node i
double g_p[kNodeCap];   // nominal coordinate of new node i
double g_h[kNodeCap];   // height of new element i
double g_y[kNodeCap];   // elevation of new node i
double g_v[kNodeCap];   // void ratio of new node i, from the element heights

}  // namespace

void nodint(double E0, Vec VOID, Vec DXI, int32_t NNODE, Vec ELEV, double& H0, double& ZBOT,
            int32_t ND) {
    const Vec e = vec(g_e), z = vec(g_z), g = vec(g_g), s = vec(g_s), r = vec(g_r), c = vec(g_c);
    const Vec q = vec(g_q), f = vec(g_f), p = vec(g_p), h = vec(g_h), y = vec(g_y), v = vec(g_v);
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

}  // namespace slurrysim
