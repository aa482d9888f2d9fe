// tridag, tridag_tracked: the Thomas algorithm (elimination without pivoting)
// for the rows left after the boundary rows: a row whose node has a fixed void
// ratio is blanked and left out, so n is NNODE less one for each such boundary.
// With the bottom fixed the caller passes the four coefficient arrays from node
// 2, and SOL(j) is then node j+1. The assembled systems are diagonally dominant
// for a compressible soil; a zero pivot is not tested and gives inf/NaN, which
// the convergence test of the iteration meets.
#include <algorithm>

#include "base/codes.h"
#include "state/library_state.h"
#include "solver/solver.h"

namespace slurrysim {

namespace {

// The elimination itself; SOL(n+1 .. reset_to) is set to 1 first, and
// returns the highest entry of SOL it wrote.
int32_t solve(Vec SUBD, Vec DIAG, Vec SUPD, Vec RHS, Vec SOL, int32_t NNODE, int32_t KTOP,
              int32_t KBOT, int32_t reset_to) {
    int32_t n = NNODE;
    if (KBOT > kBottomVelocity) n = n - 1;
    if (KTOP > kTopVelocity) n = n - 1;

    // Every entry of SOL beyond the solved rows reads 1 after the call. SOL(1)
    // is written whatever n is; entries 2 .. n are written by the sweeps. GAM
    // is private and every entry read below is written first, so it needs no
    // reset.
    const int32_t solved = n > 1 ? n : 1;
    if (solved < reset_to) std::fill(SOL.data() + solved, SOL.data() + reset_to, 1.0);

    Vec GAM = vec(workspace().tridag.GAM);
    double BET = DIAG(1);
    SOL(1) = RHS(1) / BET;
    for (int32_t j = 2; j <= n; ++j) {
        GAM(j) = SUPD(j - 1) / BET;
        BET = DIAG(j) - SUBD(j) * GAM(j);
        SOL(j) = (RHS(j) - SUBD(j) * SOL(j - 1)) / BET;
    }
    for (int32_t j = n - 1; j >= 1; --j) SOL(j) = SOL(j) - GAM(j + 1) * SOL(j + 1);
    return solved;
}

}  // namespace

// A host may have written anywhere into SOL since the last call: the whole
// capacity beyond the solved rows is reset.
void tridag(Vec SUBD, Vec DIAG, Vec SUPD, Vec RHS, Vec SOL, int32_t NNODE, int32_t KTOP,
            int32_t KBOT) {
    solve(SUBD, DIAG, SUPD, RHS, SOL, NNODE, KTOP, KBOT, kNodeCap);
}

// Only earlier solves wrote into this SOL, none beyond SOL_high, so the
// entries above SOL_high already read 1 and the reset can stop there.
void tridag_tracked(Vec SUBD, Vec DIAG, Vec SUPD, Vec RHS, Vec SOL, int32_t NNODE, int32_t KTOP,
                    int32_t KBOT, int32_t& SOL_high) {
    const int32_t reset_to = SOL_high < kNodeCap ? SOL_high : kNodeCap;
    SOL_high = solve(SUBD, DIAG, SUPD, RHS, SOL, NNODE, KTOP, KBOT, reset_to);
}

}  // namespace slurrysim
