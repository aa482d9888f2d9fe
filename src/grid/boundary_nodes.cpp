// boundmod: boundary node addition. A flux boundary element longer than the
// length over which the imposed flux can change the void ratio by a tenth of
// its margin above the minimum is split into equal parts.
#include <climits>
#include <cmath>
#include <string>

#include "base/codes.h"
#include "base/fatal_stop.h"
#include "grid/grid.h"
#include "output/console.h"
#include "soil/soil.h"

namespace slurrysim {
namespace {

// The grid cannot hold the refinement the boundary flux asks for.
[[noreturn]] void capacity_stop() {
    const std::string first = "INAPPROPRIATE COMBINATION OF BOUNDARY CONDITIONS" +
                              std::string(13, ' ') + "AND MATERIAL PROPERTIES!";
    const std::string second = "PLEASE ADJUST THE BOUNDARY CONDITION OR MODIFY THE" +
                               std::string(11, ' ') + "MATRIAL PROPERTIES!";
    console::text(first);
    console::text(second);
    throw FatalStop(first);
}

// Number of nodes to insert into a boundary element of length DX against the
// limit DXLIM. The count is formed in double precision and only turned into
// an integer once it is known to fit: a limit of 0 or less (or a NaN) asks for
// no node, and any count that would take NC past the capacity is reported
// through `over` instead (converting an out-of-range double is undefined).
int32_t added_count(double DX, double DXLIM, int32_t NC, bool& over) {
    over = false;
    if (!(DXLIM > 0.0)) return 0;
    const double count = std::trunc(DX / DXLIM);
    if (!(count > 0.0)) return 0;  // also a NaN count
    if (count > static_cast<double>(kNodeCap - NC)) {
        over = true;
        return 0;
    }
    return static_cast<int32_t>(count);
}

// The count that exceeded the capacity, kept in NNODE as far as it fits.
int32_t exceeded_count(int32_t NC, double DX, double DXLIM) {
    const double total = static_cast<double>(NC) + std::trunc(DX / DXLIM);
    return total < static_cast<double>(INT32_MAX) ? static_cast<int32_t>(total) : INT32_MAX;
}

}  // namespace

void boundmod(int32_t& NADD1, int32_t& NADD2, int32_t& NADD3, int32_t& NADD4, int32_t KTOP,
              int32_t KBOT, int32_t& NNODE, double HTOT, double ME, double E0, double GS, double D,
              double K0, double A1, double B1, double VT, double VB, Vec ELEV, double GW,
              double LT, double LX, Vec VOID, Vec DXI, Vec SIGH) {
    NADD1 = 0;
    NADD2 = 0;
    NADD3 = 0;
    NADD4 = 0;

    const int32_t N = NNODE;
    if (N > kNodeCap) capacity_stop();

    const double ZB1 = ELEV(1);
    const double ZB2 = ELEV(2);
    const double ZTM = ELEV(N - 1);
    const double ZT = ELEV(N);

    if (KBOT == kBottomVelocity) {
        const double S1 = ev(VOID(2), E0, A1, B1);
        const double GRAD = m(VB, VOID(2), GS, D, E0, K0, S1, GW, HTOT);
        const double DXLIM = ((VOID(2) - ME / E0) / 10.0) / GRAD;
        if (DXI(1) > DXLIM) {
            bool over = false;
            const int32_t n = added_count(DXI(1), DXLIM, N, over);
            if (over) {
                NNODE = exceeded_count(N, DXI(1), DXLIM);
                capacity_stop();
            }
            NADD3 = n;
            NNODE = N + n;
            NADD2 = 1;
            for (int32_t k = NNODE; k >= n + 2; --k) {
                VOID(k) = VOID(k - n);
                DXI(k) = DXI(k - n);
            }
            for (int32_t k = 2; k <= n + 1; ++k) {
                VOID(k) = ((VOID(n + 2) - VOID(1)) / (n + 1)) * (k - 1) + VOID(1);
            }
            // A limit of 0 or less still recomputes the boundary element
            // from its height (a split into one part).
            for (int32_t k = 1; k <= n + 1; ++k) {
                const double EMK = (VOID(k) + VOID(k + 1)) * (0.5 * E0);
                DXI(k) = ((1 + E0) * ((ZB2 - ZB1) / (n + 1))) / (1 + EMK) / HTOT;
            }
        }
    }

    if (KTOP == kTopVelocity) {
        const int32_t NC = NNODE;
        const double S1 = ev(VOID(NC), E0, A1, B1);
        const double GRAD = m(VT, VOID(NC), GS, D, E0, K0, S1, GW, HTOT);
        const double DXLIM = -(((VOID(NC) - ME / E0) / 10.0) / GRAD);
        if (DXI(NC - 1) > DXLIM) {
            bool over = false;
            const int32_t n = added_count(DXI(NC - 1), DXLIM, NC, over);
            if (over) {
                NNODE = exceeded_count(NC, DXI(NC - 1), DXLIM);
                capacity_stop();
            }
            NADD4 = n;
            NNODE = NC + n;
            NADD1 = 1;
            const int32_t NT = NNODE;
            VOID(NT) = VOID(NC);
            for (int32_t i = 1; i <= n; ++i) {
                VOID(NT - i) = VOID(NT) - ((VOID(NT) - VOID(NC - 1)) / (n + 1)) * i;
            }
            for (int32_t k = NC - 1; k <= NT - 1; ++k) {
                const double EMK = (VOID(k) + VOID(k + 1)) * (0.5 * E0);
                DXI(k) = ((1 + E0) * ((ZT - ZTM) / (n + 1))) / (1 + EMK) / HTOT;
            }
        }
    }

    const int32_t NB = NADD3;
    const int32_t NU = NADD4;
    ELEV(NNODE) = ZT;
    ELEV(1) = ZB1;
    for (int32_t i = 1; i <= NU; ++i) ELEV(NNODE - i) = ZT - ((ZT - ZTM) / (NU + 1)) * i;
    for (int32_t k = NNODE - NU - 1; k >= NB + 2; --k) ELEV(k) = ELEV(k - NB);
    for (int32_t k = NB + 1; k >= 2; --k) ELEV(k) = ((ZB2 - ZB1) / (NB + 1)) * (k - 1) + ZB1;

    // Effective stress under hydrostatic pore water, summed from the surface.
    SIGH(NNODE) = LT;
    for (int32_t i = NNODE - 1; i >= 1; --i) {
        const double EMI = (VOID(i + 1) + VOID(i)) * (0.5 * E0);
        SIGH(i) = (ELEV(i + 1) - ELEV(i)) * ((GS - 1) * GW) / (1 + EMI) + SIGH(i + 1);
    }
    SIGH(1) = SIGH(1) + LX;

    console::line(Line::free_format().text("ADDITIONAL NODES ADDED AT TOP    =").num(NADD4));
    console::line(Line::free_format().text("ADDITIONAL NODES ADDED AT BOTTOM =").num(NADD3));
    console::line(Line::free_format().text("TOTAL NUMBER OF NODES\t    =").num(NNODE));
}

}  // namespace slurrysim
