// nodredis: back to the standard grid, nodes evenly spaced in elevation between
// the bottom and the top, void ratios interpolated linearly in elevation.
#include "grid/grid.h"
#include "state/library_state.h"

namespace slurrysim {

void nodredis(int32_t NNODE0, Vec VOID, Vec ELEV, int32_t& NNODE, double E0, double ZBOT, Vec DXI,
              double HTOT) {
    auto& w = workspace().nodredis;
    const Vec x = vec(w.x);
    const Vec VOIDN = vec(w.VOIDN);
    const Vec DXIN = vec(w.DXIN);

    const int32_t n = NNODE;
    const int32_t M = 10 * NNODE0;
    const int32_t NN = M - 9;

    x(1) = ZBOT;
    VOIDN(1) = VOID(1);
    x(NN) = ELEV(n);
    VOIDN(NN) = VOID(n);

    const double DZE = (ELEV(n) - ZBOT) / (M - 10);

    int32_t j = 2;
    for (int32_t k = 2; k <= M - 10; ++k) {
        x(k) = x(k - 1) + DZE;
        // The first old node at or above x(k); the new nodes rise, so the
        // scan goes on from where the last one stopped. A node above every
        // old node (elevations not increasing) takes the top interval.
        if (x(k) < x(k - 1)) j = 2;
        while (j < n && ELEV(j) < x(k)) ++j;
        VOIDN(k) = ((ELEV(j) - x(k)) * VOID(j - 1) + (x(k) - ELEV(j - 1)) * VOID(j)) /
                   (ELEV(j) - ELEV(j - 1));
    }

    for (int32_t k = 1; k <= NN - 1; ++k) {
        const double em = (VOIDN(k + 1) + VOIDN(k)) * 0.5;
        DXIN(k) = (DZE * (E0 + 1) / (em * E0 + 1)) / HTOT;
    }
    DXIN(NN) = 0.0;

    for (int32_t i = 1; i <= NN; ++i) {
        ELEV(i) = x(i);
        VOID(i) = VOIDN(i);
        DXI(i) = DXIN(i);
    }
    NNODE = NN;
}

}  // namespace slurrysim
