// matcoe: the interior rows 2 .. NNODE-1 of one pass, the implicit
// finite-difference form of the consolidation equation at each interior node,
// with every coefficient taken from the working profile VOIDM. Rows below NP1
// are ordinary one-dimensional rows, rows above it belong to the cracked crust
// (3-D shrinkage and crack-wall loss), and row NP1 itself joins the two.
//
// Each row needs the soil terms at the midpoints of the element below and the
// element above its node. The upper midpoint of row j is built from exactly
// the same operands, in the same order, as the lower midpoint of row j+1
// ((WK(j) + WK(j+1)) * 0.5, (ECRK(j+1) + ECRK(j)) * 0.5,
// (SIG(j+1) + SIG(j)) * 0.5), so every term evaluated there (the slopes, g, f,
// the area fractions, g1, f1) is the identical double in both rows. Each such
// term is therefore evaluated once and handed from row j to row j+1; the same
// holds for the clamped area fraction of node j+1, which is ALN of row j and
// ALJ of row j+1. This halves the power calls and changes no bit.
#include <cmath>
#include <cstring>

#include "base/min_max.h"
#include "soil/reload.h"
#include "soil/soil.h"
#include "solver/solver.h"

namespace slurrysim {

namespace {

// The area fraction clamped to 1: a NaN passes through instead of being hidden.
inline double clamp1(double x) { return min_of(1.0, x); }

// Soil terms of the ordinary form at one element midpoint.
struct Ordinary {
    double g;   // diffusion coefficient g (per unit slope when the element takes its nodes' slopes)
    double f;   // self-weight term f
    double h;   // g times the element's history difference (unload-reload branch only)
    double sl;  // the slope its lower node's void ratio takes, 1 when g holds the element's
    double su;  // the same for its upper node
};

// Soil terms of the crust form at one element midpoint.
struct Crust {
    double g1;  // diffusion coefficient of the cracked crust
    double f1;  // self-weight term of the cracked crust
};

}  // namespace

void matcoe(int32_t NP1, Vec VOID, Vec VOIDM, Vec RHS, Vec SUPD, Vec DIAG, Vec SUBD, double D,
            double E0, Vec VOIDS, double B1, double GS, double K0, double DT, Vec DXI,
            int32_t KITER, double GW, double A2, double B2, Vec DXIS, double HTOT, double c,
            double a, double b, double A1, Vec ELEV, Vec ECRK, Vec SIG, double ETA, double VT,
            int32_t NNODE, const Reload* RL) {
    // The first pass of a step evaluates its coefficients at the current
    // profile. The whole capacity is copied, not only the nodes of this pass:
    // a restarted step keeps VOIDM (KITER = 1) and may come back with more
    // nodes than the pass that last averaged it, and those nodes must then
    // read what this copy left there. It happens once per step, not per pass.
    // (The iteration of a run makes this copy itself, only as far as VOID and
    // VOIDM can differ, and calls with KITER = 1.)
    if (KITER != 1) std::memmove(VOIDM.data(), VOID.data(), sizeof(double) * kNodeCap);

    const Vec WK = VOIDM;
    const int32_t last = NNODE - 1;  // last interior row
    if (last < 2) return;

    // g and f (g1 and f1) of one midpoint both raise it to the power D: the
    // power is taken once.
    // i: the element of the midpoint, whose branch of the compression law
    // its void ratio and preconsolidation stress choose.
    // With a recompression branch of its own an element with a node on it
    // (Reload::element_history) carries the difference of its nodes'
    // stresses, linearised with each node's own slope (Reload::node_slope,
    // Reload::stress_rest); the others keep the single law's form.
    const bool history = RL && RL->BR != RL->B1;
    auto ordinary = [&](double em, int32_t i) -> Ordinary {
        double S1;
        if (RL) {
            const Law w = RL->at_element(i);
            S1 = ev(em, E0, w.A, w.B);
        } else {
            S1 = ev(em, E0, A1, B1);
        }
        const double emD = std::pow(em, D);
        if (history && RL->element_history(i)) {
            // g per unit slope; each node's slope multiplies its own void ratio.
            const double g1 = gp(em, emD, E0, GW, HTOT, 1.0);
            const double sl = RL->node_slope(WK(i), i), su = RL->node_slope(WK(i + 1), i + 1);
            return {g1, fp(GS, em, emD, E0), g1 * RL->stress_rest(WK(i), WK(i + 1), i, sl, su) / E0, sl, su};
        }
        return {gp(em, emD, E0, GW, HTOT, S1), fp(GS, em, emD, E0), 0.0, 1.0, 1.0};
    };
    // y: cracking void ratio, x: total stress, both at the midpoint.
    // The cracked crust follows its shrinkage law; the compression law
    // enters at the cracking void ratio, reached on the virgin line.
    auto crust = [&](double em, double y, double x) -> Crust {
        const double AL = clamp1(al(em, y, E0));
        const double DS = evc(A1, B1, y, A2, B2);
        const double RC = vct(a, b, c, x);
        const double S3 = ev(em, E0, A2, B2);
        const double emD = std::pow(em, D);
        return {g1p(AL, em, E0, emD, y, S3, GW, HTOT), f1p(AL, em, emD, E0, GS, DS, RC)};
    };

    // Rows j < NP1: ordinary form. Storage per unit length is E0 / (1 + E0).
    const double storage = 0.5 * (E0 / (1 + E0) / DT);
    const int32_t ord_last = NP1 - 1 < last ? NP1 - 1 : last;
    int32_t j = 2;
    Ordinary lo{};  // terms at the midpoint below row j
    bool have_lo = false;
    for (; j <= ord_last; ++j) {
        if (!have_lo) lo = ordinary((WK(j - 1) + WK(j)) * 0.5, j - 1);
        const Ordinary up = ordinary((WK(j) + WK(j + 1)) * 0.5, j);
        const double DM = DXI(j - 1);
        const double DP = DXI(j);
        if (history) {
            SUBD(j) = lo.g * lo.sl / DM;
            SUPD(j) = up.g * up.su / DP;
            DIAG(j) = storage * (DP + DM) - (up.g * up.sl / DP + lo.g * lo.su / DM);
            RHS(j) = (lo.f - up.f) + 0.5 * (E0 * VOIDS(j) / DT / (1 + E0)) * (DP + DM) + lo.h / DM - up.h / DP;
        } else {
            SUBD(j) = lo.g / DM;
            SUPD(j) = up.g / DP;
            DIAG(j) = storage * (DP + DM) - (up.g / DP + lo.g / DM);
            RHS(j) = (lo.f - up.f) + 0.5 * (E0 * VOIDS(j) / DT / (1 + E0)) * (DP + DM);
        }
        lo = up;
        have_lo = true;
    }
    if (j > last) return;

    // Terms of the crust form above node j, and the clamped area fraction of
    // node j+1.
    auto crust_above = [&](int32_t i, double& ALN) -> Crust {
        const double EMP = (WK(i) + WK(i + 1)) * 0.5;
        const double YP = (ECRK(i + 1) + ECRK(i)) * 0.5;
        const double XP = (SIG(i + 1) + SIG(i)) * 0.5;
        ALN = clamp1(al(WK(i + 1), ECRK(i + 1), E0));
        return crust(EMP, YP, XP);
    };

    Crust lo_c{};
    double ALJ = 0.0;
    if (j == NP1) {
        // Transition row: ordinary below, crust above; its share of length
        // comes from the elevations of its neighbours, and it has no
        // crack-wall term.
        if (!have_lo) lo = ordinary((WK(j - 1) + WK(j)) * 0.5, j - 1);
        double ALN = 0.0;
        const Crust up = crust_above(j, ALN);
        const double YJ = ECRK(j);
        const double DM = DXI(j - 1);
        const double CP = DXIS(j);
        const double H = ELEV(j + 1) - ELEV(j - 1);
        SUBD(j) = lo.g / DM;
        SUPD(j) = up.g1 / CP;
        DIAG(j) = 0.5 * (E0 / (1 + YJ) / DT) * H / HTOT - (up.g1 / CP + lo.g / DM);
        RHS(j) = (lo.f - up.f1) + 0.5 * (VOIDS(j) * E0 / (1 + YJ) / DT) * H / HTOT;
        if (history && RL->element_history(j - 1)) {
            SUBD(j) = lo.g * lo.sl / DM;
            DIAG(j) += lo.g / DM - lo.g / DM * lo.su;
            RHS(j) += lo.h / DM;
        }
        lo_c = up;
        ALJ = ALN;
        ++j;
    } else {
        // The cracked zone reaches below node 2: every interior row is a
        // crust row, and the first one builds its lower terms itself.
        const double EMM = (WK(j - 1) + WK(j)) * 0.5;
        const double YM = (ECRK(j) + ECRK(j - 1)) * 0.5;
        const double XM = (SIG(j) + SIG(j - 1)) * 0.5;
        lo_c = crust(EMM, YM, XM);
        ALJ = clamp1(al(WK(j), ECRK(j), E0));
    }

    // Rows j > NP1: crust form, lengths from DXIS, storage E0 / (1 + ECRK),
    // and the water lost through the crack walls between node j and j+1.
    const double VTK = VT / K0;
    for (; j <= last; ++j) {
        double ALN = 0.0;
        const Crust up = crust_above(j, ALN);
        const double YJ = ECRK(j);
        const double CM = DXIS(j - 1);
        const double CP = DXIS(j);
        const double Q = (1 + E0 * WK(j)) * (((ALN - ALJ) * VTK * ETA) / CP) / ALJ / (1 + YJ);
        SUBD(j) = lo_c.g1 / CM;
        SUPD(j) = up.g1 / CP;
        DIAG(j) = 0.5 * (E0 / (1 + YJ) / DT) * (CP + CM) - (up.g1 / CP + lo_c.g1 / CM);
        RHS(j) = (lo_c.f1 - up.f1) + 0.5 * (Q + VOIDS(j) * E0 / (1 + YJ) / DT) * (CP + CM);
        lo_c = up;
        ALJ = ALN;
    }
}

}  // namespace slurrysim
