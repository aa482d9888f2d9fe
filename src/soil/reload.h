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
#include <cstdint>

#include "base/array1.h"

namespace slurrysim {

// One branch of the compression law: e = A (s + Z1)^B.
struct Law {
    double A;
    double B;
};

// A node sits on its virgin line when its void ratio is that of its
// preconsolidation stress; the two are formed by different powers and may
// differ in their last bits. Only a void ratio above the virgin point by
// more than this share of it lies on the recompression branch.
inline constexpr double kBranchSlack = 1e-4;

// The effective stress a void ratio e gives on the branch e = A (s + Z1)^B.
inline double stress_of(double e, Law w, double Z1) { return std::pow(e / w.A, 1 / w.B) - Z1; }

struct Reload {
    double A1, B1, Z1;  // the virgin line
    double BR;          // exponent of the recompression branch, B1 <= BR < 0
    Vec SIGP;           // preconsolidation stress of each node (F/L2)
    Vec EP;             // void ratio of the virgin line at SIGP, A1 (SIGP + Z1)^B1
    Vec VOIDS;          // relative void ratios that choose each element's branch
    double E0;          // their reference
    // The first node of a drying column's cracked zone, beyond the column
    // while it has no crack. The cracked zone shrinks on its shrinkage law;
    // while the column dries its nodes never swell, so the rows' compression
    // law at a cracked node is its virgin line, where the crust joins the
    // column below.
    int cracked_from = kNodeCap + 1;
    // 1 where the step's first pass found a node swelled off its virgin
    // point (node i at UNL[i - 1]); cleared when a step starts.
    std::int8_t* UNL = nullptr;

    // The recompression branch through the virgin point of void ratio ep:
    // AR = A1 (SIGP + Z1)^(B1 - BR) = A1 (ep / A1)^(1 - BR / B1).
    Law branch_of(double ep) const { return {A1 * std::pow(ep / A1, 1 - BR / B1), BR}; }

    // The branch of element i, whose virgin point is the mean of its
    // nodes' (two nodes on the virgin line make a virgin element whatever the
    // curvature of the line between them), chosen by the void ratio at its
    // middle at the start of the step: the passes of a step all take the
    // branch it started on, so that no pass flips an element from one slope
    // to the other and back. A node unloaded in a step swells on its
    // recompression branch from the next step on.
    Law at_element(int i) const {
        if (!element_unloaded(i)) return {A1, B1};
        return branch_of((EP(i) + EP(i + 1)) * 0.5);
    }
    bool element_unloaded(int i) const {
        if (i + 1 >= cracked_from) return false;
        const double e = (VOIDS(i) + VOIDS(i + 1)) * 0.5 * E0;
        return e > (EP(i) + EP(i + 1)) * 0.5 * (1 + kBranchSlack);
    }
    // The branch of effective stress s at node i.
    Law at_stress(double s, int i) const {
        const double SP = SIGP(i);
        if (!(s < SP - kBranchSlack * (SP + Z1))) return {A1, B1};
        return branch_of(EP(i));
    }
    // The branch of node i's own law at void ratio e: its recompression
    // branch above its virgin point, the virgin line at and below it (and
    // in the cracked zone of a drying column).
    Law node_law(double e, int i) const {
        return (i < cracked_from && e > EP(i)) ? branch_of(EP(i)) : Law{A1, B1};
    }
    double node_stress(double e, int i) const {
        return stress_of(e, node_law(e, i), Z1);
    }
    // With a recompression branch of its own (BR != B1) the preconsolidation
    // stress differs from node to node, and the effective stress of a node is
    // that of its own law: across element i the stress changes not only with
    // the void ratio, and the consolidation equation, which carries the
    // gradient of the stress, takes the difference of the two nodes'
    // stresses where either lies on its recompression branch. Its rows
    // linearise it at the working profile with each node's own slope
    // (node_slope) and the rest (stress_rest) on the right side.
    //
    // Whether the flux of element i takes the difference of its nodes'
    // stresses: when either node is on its recompression branch in this
    // step (on_branch). Two nodes on the virgin line carry stresses of their
    // void ratios alone, and their element takes the single law's form, its
    // slope at its middle times the void ratio difference: a column that
    // never unloads runs as with the single law, to the bit.
    bool element_history(int i) const { return on_branch(i) || on_branch(i + 1); }
    // Whether node i is on its recompression branch in this step: it started
    // the step there, or the step's first pass found it swelled off its
    // virgin point. The choice holds for the rest of the step's passes: a
    // node at its virgin point chosen anew at every pass would flip from one
    // slope to the other and back, and one left on the virgin line while it
    // unloads would swell on it through the whole step, as far as the
    // virgin line goes.
    bool on_branch(int i) const {
        return BR != B1 && i < cracked_from &&
               ((UNL != nullptr && UNL[i - 1] != 0) || unloaded(VOIDS(i) * E0, i));
    }
    // The law the rows take for node i in this step.
    Law step_law(int i) const { return on_branch(i) ? branch_of(EP(i)) : Law{A1, B1}; }
    // After a pass: marks the nodes the pass left off their virgin points.
    void mark_unloaded(Vec VOID, int N) const {
        if (UNL == nullptr || BR == B1) return;
        for (int i = 1; i <= N && i < cracked_from; ++i)
            if (unloaded(VOID(i) * E0, i)) UNL[i - 1] = 1;
    }
    void clear_unloaded(int N) const {
        if (UNL == nullptr || BR == B1) return;
        for (int i = 0; i < N; ++i) UNL[i] = 0;
    }
    // The slope ds/de of node i's law at relative void ratio w.
    double node_slope(double w, int i) const {
        const Law l = step_law(i);
        return std::pow(w * E0 / l.A, 1 / l.B - 1) / l.B / l.A;
    }
    double row_stress(double e, int i) const { return stress_of(e, step_law(i), Z1); }
    // The difference of the stresses of nodes i + 1 and i at relative void
    // ratios wu and wl less its linear part, E0 (su wu - sl wl), with the
    // nodes' slopes sl = S(i) and su = S(i + 1) there.
    double stress_rest(double wl, double wu, int i, double sl, double su) const {
        const double ds = row_stress(wu * E0, i + 1) - row_stress(wl * E0, i);
        return ds - E0 * (su * wu - sl * wl);
    }
    // The slope of element i at its middle (relative void ratio em) for the
    // terms that take one: the steeper of its nodes' laws.
    double flux_slope(double em, int i) const {
        const double sl = node_slope(em, i), su = node_slope(em, i + 1);
        return sl < su ? sl : su;  // both negative: the steeper
    }
    // The difference of the stresses across element i as the rows take it:
    // linearised at the working void ratios wl, wu and taken at el, eu.
    double stress_difference(double wl, double wu, double el, double eu, int i) const {
        const double sl = node_slope(wl, i), su = node_slope(wu, i + 1);
        return stress_rest(wl, wu, i, sl, su) + E0 * (su * eu - sl * el);
    }
    // The difference of the stresses across element i at relative void
    // ratios el (node i) and eu (node i + 1), less the part the void ratio
    // difference gives on the element's slope S1, as a relative void ratio
    // difference on that slope: what the flux of the element adds to eu - el.
    double history_void(double el, double eu, int i, double S1) const {
        const double ds = node_stress(eu * E0, i + 1) - node_stress(el * E0, i);
        return ds / (E0 * S1) - (eu - el);
    }
    // Whether void ratio e of node i lies on its recompression branch.
    bool unloaded(double e, int i) const { return e > EP(i) * (1 + kBranchSlack); }
    // The virgin void ratio of node i once SIGP(i) is set.
    void set_virgin_point(int i) const { EP(i) = A1 * std::pow(SIGP(i) + Z1, B1); }
};


}  // namespace slurrysim
