// bouncon: the boundary rows of one pass, the bottom row (node 1) and the top
// row (node NNODE), the top first. A flux boundary becomes a two-term
// difference row across its end element; a boundary that fixes its void ratio
// computes that value (EBOT, ETOP), moves its share into the neighbouring row
// and blanks its own row, which the solve then leaves out.
#include <cmath>
#include <string>

#include "base/codes.h"
#include "base/fatal_stop.h"
#include "output/console.h"
#include "soil/reload.h"
#include "soil/soil.h"
#include "solver/solver.h"

namespace slurrysim {

namespace {

constexpr const char* kBottomInstability =
    "MATERIAL INSTABILITY DUE TO HIGH PRESSURE                    AT BOTTOM";

}  // namespace

void bouncon(int32_t KTOP, int32_t KBOT, Vec DIAG, Vec SUPD, Vec RHS, Vec DXI, double VB,
             double VT, Vec VOIDM, double GS, double D, double E0, double K0, double A1,
             double B1, Vec SIG, double a, double b, double c, double A2, double B2, Vec ECRK,
             double GW, double& EBOT, Vec SIGH, double Z1, double HT, double HB, double ZBOT,
             double HMAX, Vec ELEV, double& ETOP, Vec DXIS, double HTOT, int32_t NP1,
             int32_t NNODE, double LT, Vec SUBD, double SIGB, Vec VOIDS, const Reload* RL) {
    const int32_t N = NNODE;

    // The branch of the compression law of element i, or at node i that of
    // the effective stress s.
    auto element_law = [&](int32_t i) {
        return RL ? RL->at_element(i) : Law{A1, B1};
    };
    auto stress_law = [&](double s, int32_t i) { return RL ? RL->at_stress(s, i) : Law{A1, B1}; };
    // A node unloaded below its preconsolidation stress swells back along its
    // recompression branch; with the single law there is no such branch.
    auto unloaded = [&](double e, int32_t i) { return RL && RL->BR != RL->B1 && RL->unloaded(e, i); };

    // The crust form of a flux row: the area fraction is left unclamped here,
    // so the row carries the flux of the soil actually present at the edge.
    auto crust_gradient = [&](double EMM, double XM, double YM, double V) {
        const double RC = vct(a, b, c, XM);
        const double DS = evc(A1, B1, YM, A2, B2);
        const double AL = al(EMM, YM, E0);
        const double S3 = ev(EMM, E0, A2, B2);
        return m1(GW, HTOT, AL, E0, YM, S3, V, EMM, K0, D, GS, DS, RC);
    };
    // The void ratio difference across element i that carries V, on the
    // element's branch.
    auto gradient = [&](double EMM, double V, int32_t i) {
        const Law w = element_law(i);
        const double S1 = ev(EMM, E0, w.A, w.B);
        return m(V, EMM, GS, D, E0, K0, S1, GW, HTOT);
    };
    // With a recompression branch of its own: the row of element i (length
    // DX) that carries V as the difference of its nodes' stresses, each
    // node's slope times its void ratio and the rest on the right side.
    const bool history = RL && RL->BR != RL->B1;
    auto history_row = [&](double EMM, double V, int32_t i, double DX, double& lower, double& upper) {
        const double S1 = RL->flux_slope(EMM, i);
        const double ds = E0 * S1 * DX * m(V, EMM, GS, D, E0, K0, S1, GW, HTOT);
        lower = -RL->node_slope(VOIDM(i), i);
        upper = RL->node_slope(VOIDM(i + 1), i + 1);
        return (ds - RL->stress_rest(VOIDM(i), VOIDM(i + 1), i, -lower, upper)) / E0;
    };

    // Top row.
    if (KTOP <= kTopVelocity) {
        // x(N) - x(N-1) is the gradient that carries VT, times the element length.
        SUBD(N) = -1;
        DIAG(N) = 1;
        const double EMM = (VOIDM(N) + VOIDM(N - 1)) * 0.5;
        if (NP1 < N) {
            const double YM = (ECRK(N) + ECRK(N - 1)) * 0.5;
            const double XM = (SIG(N) + SIG(N - 1)) * 0.5;
            RHS(N) = DXIS(N - 1) * crust_gradient(EMM, XM, YM, VT);
        } else if (history && RL->element_history(N - 1)) {
            RHS(N) = history_row(EMM, VT, N - 1, DXI(N - 1), SUBD(N), DIAG(N));
        } else {
            RHS(N) = DXI(N - 1) * gradient(EMM, VT, N - 1);
        }
    } else {
        if (KTOP == kTopWaterLevel) {
            // Water standing at or above the surface keeps it at zero
            // effective stress; below the surface the last value holds.
            if (HT / ELEV(N) == 1 || ELEV(N) < HT) ETOP = 1;
        } else {
            // In equilibrium with the surcharge LT at the surface.
            const Law w = stress_law(LT, N);
            ETOP = w.A * std::pow(Z1 + LT, w.B) / E0;
        }
        RHS(N - 1) = RHS(N - 1) - SUPD(N - 1) * ETOP;
        SUPD(N - 1) = 0;
        SUPD(N) = 0;
        DIAG(N) = 0;
        SUBD(N) = 0;
        RHS(N) = 0;
    }

    // Bottom row.
    if (KBOT <= kBottomVelocity) {
        // x(2) - x(1) is the gradient that carries VB, times the element length.
        DIAG(1) = -1;
        SUPD(1) = 1;
        const double EMM = (VOIDM(1) + VOIDM(2)) * 0.5;
        if (NP1 > 1 && history && RL->element_history(1)) {
            RHS(1) = history_row(EMM, VB, 1, DXI(1), DIAG(1), SUPD(1));
        } else if (NP1 > 1) {
            RHS(1) = DXI(1) * gradient(EMM, VB, 1);
        } else {
            const double XM = (SIG(1) + SIG(2)) * 0.5;
            const double YM = (ECRK(1) + ECRK(2)) * 0.5;
            RHS(1) = DXIS(1) * crust_gradient(EMM, XM, YM, VB);
        }
        return;
    }

    double sb;  // the effective stress the bottom node is held at
    if (KBOT == kBottomPressureHead) {
        if (KTOP == kTopWaterLevel) {
            sb = (HT - HB) * GW + SIGH(1);
        } else {
            // The bottom must keep a positive effective stress under the
            // current column. A NaN test value does not stop the run.
            const double test = ((ELEV(N) + ZBOT) - HB) * GW + SIGH(1);
            if (test <= 0) {
                console::text(kBottomInstability);
                throw FatalStop(kBottomInstability);
            }
            sb = ((ZBOT + HMAX) - HB) * GW + SIGH(1);
        }
    } else {
        // Pervious bottom: total stress less a hydrostatic pore pressure of
        // the water standing from the bottom of the column to its top.
        sb = SIGB - (ELEV(N) - ZBOT) * GW;
    }
    const Law wb = stress_law(sb, 1);
    EBOT = wb.A * std::pow(sb + Z1, wb.B) / E0;
    // The bottom node never swells through its fixed value within a step,
    // unless it is unloaded onto its recompression branch.
    if (EBOT > VOIDS(1) && !unloaded(EBOT * E0, 1)) EBOT = VOIDS(1);

    RHS(2) = RHS(2) - EBOT * SUBD(2);
    SUBD(2) = 0;
    RHS(1) = 0;
    DIAG(1) = 0;
    SUPD(1) = 0;
    SUBD(1) = 0;
}

}  // namespace slurrysim
