// The preconsolidation stress SIGP of each node under the unload-reload
// branch: its start (a fresh column has carried nothing, a given column what
// the host gives or what its void ratios show), its carry across every change
// of the grid (by the nominal coordinate, which follows the solids), its rise
// after each accepted step and its hand-back to the host. Without the branch
// none of these runs.
#include <cmath>

#include "grid/grid.h"
#include "state/library_state.h"
#include "run/run_steps.h"
#include "soil/reload.h"

namespace slurrysim {
namespace {

// A new node this little above the old top (relative to the column's
// nominal height) is still the old top: sums of DXI round differently.
constexpr double kSameTop = 1e-12;

// The stress a void ratio carries on the virgin line.
double virgin_stress(const Reload& r, double e) { return stress_of(e, {r.A1, r.B1}, r.Z1); }

}  // namespace

void start_preconsolidation(RunState& s) {
    if (!s.has_reload) return;
    const velmor_recompression* host = library_state().recompression;
    Vec SIGP = s.SIGP(), VOID = s.VOID();
    for (int i = 0; i < kNodeCap; ++i) s.SIGP_[i] = 0.0;
    const bool given = s.KINIT == kYes && host != nullptr && host->given == 1;
    if (given) {
        // The given points' distance below their preconsolidation stress
        // (as across a change of the grid) is interpolated as their void
        // ratios are, which nodint kept.
        auto& w = workspace();
        for (int j = 0; j < s.ND; ++j)
            w.reload.sp[j] = (host->SIGP[j] + s.Z1) / (virgin_stress(s.branch, w.nodint.e[j]) + s.Z1);
        nodint_carry(s.NNODE, s.ND, w.reload.sp, SIGP);
    }
    for (int i = 1; i <= s.NNODE; ++i) {
        if (s.KINIT == kYes) {
            const double sv = virgin_stress(s.branch, s.E0 * VOID(i));
            // No node lies below the virgin line: a given stress below the
            // one its void ratio shows is raised to it.
            double sp = given ? (sv + s.Z1) * SIGP(i) - s.Z1 : sv;
            if (!(sp >= sv)) sp = sv;
            SIGP(i) = sp;
        }
        // A fresh column at E0 has carried no stress.
        s.branch.set_virgin_point(i);
    }
}

// Across a change of the grid each node keeps how far it lies below its
// preconsolidation stress, (SIGP + Z1) / (s + Z1) with s the stress its void
// ratio gives on the virgin line: 1 exactly on the virgin line, and so 1 at
// every new node between two such nodes, whatever the curvature of the line.
void keep_grid_for_sigp(RunState& s) {
    if (!s.has_reload) return;
    auto& w = workspace().reload;
    const int n = s.NNODE;
    w.n = n;
    w.z[0] = 0.0;
    for (int i = 1; i < n; ++i) w.z[i] = w.z[i - 1] + s.DXI_[i - 1];
    for (int i = 0; i < n; ++i)
        w.sp[i] = (s.SIGP_[i] + s.Z1) / (virgin_stress(s.branch, s.E0 * s.VOID_[i]) + s.Z1);
}

void carry_sigp(RunState& s, bool fresh_above) {
    if (!s.has_reload) return;
    const auto& w = workspace().reload;
    const int nold = w.n;
    if (nold < 1) return;
    const double top = w.z[nold - 1];
    const double same = kSameTop * (top > 0 ? top : 1.0);
    double z = 0.0;
    int j = 1;  // the old node at or above the new one (0-based)
    Vec SIGP = s.SIGP();
    for (int k = 0; k < s.NNODE; ++k) {
        if (k > 0) z += s.DXI_[k - 1];
        double ratio;
        if (z >= top) {
            // Fresh material placed on top has carried nothing beyond its own weight.
            ratio = (fresh_above && z - top > same) ? 1.0 : w.sp[nold - 1];
        } else if (nold == 1) {
            ratio = w.sp[0];
        } else {
            // The old node nearest in the material coordinate: an average of
            // two would spread a crust's memory a little further down and up
            // at every regridding of a filling run.
            while (j < nold - 1 && w.z[j] < z) ++j;
            ratio = (z - w.z[j - 1] <= w.z[j] - z) ? w.sp[j - 1] : w.sp[j];
        }
        const double sv = virgin_stress(s.branch, s.E0 * s.VOID_[k]);
        double sp = (sv + s.Z1) * ratio - s.Z1;
        if (!(sp >= sv)) sp = sv;
        if (!(sp >= 0.0)) sp = 0.0;
        SIGP(k + 1) = sp;
        s.branch.set_virgin_point(k + 1);
    }
}

void raise_preconsolidation(RunState& s) {
    if (!s.has_reload) return;
    const int N = s.NNODE;
    Vec SIGP = s.SIGP(), VOID = s.VOID();
    // What a node remembers is the densest state it has reached, as the
    // compression law that governs it from then on reads it: the stress of
    // the virgin line at its void ratio. In the cracked zone of a drying
    // crust the suction that dried it is the shrinkage law's stress, which at
    // low suctions lies far above the virgin line's at the same void ratio;
    // remembered as SIGP, it would put the node's virgin point far denser
    // than the node, and the next load would collapse the crust onto it
    // under next to no stress. Below SIGP a node lies on its recompression
    // branch, whose stress stays below SIGP; on the virgin line the stress
    // of the virgin line is the node's own.
    for (int i = 1; i <= N; ++i) {
        const double sn = virgin_stress(s.branch, s.E0 * VOID(i));
        if (sn > SIGP(i)) {
            SIGP(i) = sn;
            s.branch.set_virgin_point(i);
        }
    }
}

bool may_swell(const RunState& s, int i, bool fixed, double relative_void) {
    if (!s.has_reload || s.branch.BR == s.B1) return false;
    if (fixed) return s.branch.unloaded(s.E0 * relative_void, i);
    return s.branch.element_unloaded(i == 1 ? 1 : i - 1);
}

void hand_back_preconsolidation(const RunState& s) {
    velmor_recompression* host = library_state().recompression;
    if (!s.has_reload || host == nullptr) return;
    const int n = s.NNODE < 0 ? 0 : (s.NNODE > kNodeCap ? kNodeCap : s.NNODE);
    host->nnode = n;
    for (int i = 0; i < n; ++i) host->SIGP[i] = s.SIGP_[i];
    for (int i = n; i < kNodeCap; ++i) host->SIGP[i] = 0.0;
}

}  // namespace slurrysim
