// RunState::reset_groups, ColumnCopy::keep and ColumnCopy::restore.
#include "state/run_state.h"

namespace slurrysim {

// Resets the scalar state of a run and saves or puts back the column's four node arrays, so that a
// time step can start again from the kept nodes. The reset leaves the inputs, host pointers and
// node arrays alone.
void RunState::reset_groups() {
    // Assigning through a base reference replaces that one group and leaves the rest of RunState
    // untouched.
    static_cast<RunGrid&>(*this) = RunGrid{};
    static_cast<RunScales&>(*this) = RunScales{};
    static_cast<RunTime&>(*this) = RunTime{};
    static_cast<RunIteration&>(*this) = RunIteration{};
    static_cast<RunBoundaries&>(*this) = RunBoundaries{};
    static_cast<RunFilling&>(*this) = RunFilling{};
    static_cast<RunCrust&>(*this) = RunCrust{};
    static_cast<RunBalance&>(*this) = RunBalance{};
    static_cast<RunClosing&>(*this) = RunClosing{};
    static_cast<RunReload&>(*this) = RunReload{};
    static_cast<RunOutcome&>(*this) = RunOutcome{};
    // The nodes of both copies stay stale until the next keep.
    before_filling.NNODE = 0;
    before_filling.SIGB = 0;
    after_boundary.NNODE = 0;
    after_boundary.SIGB = 0;
}

void ColumnCopy::keep(int32_t n, Vec void_ratio, Vec elev, Vec sigh, Vec dxi) {
    copy_nodes(vec(VOID), void_ratio, n);
    copy_nodes(vec(ELEV), elev, n);
    copy_nodes(vec(SIGH), sigh, n);
    copy_nodes(vec(DXI), dxi, n);
}

// NNODE and SIGB are left to the caller, as in keep; n above the kept count would bring back stale
// nodes.
void ColumnCopy::restore(int32_t n, Vec void_ratio, Vec elev, Vec sigh, Vec dxi) {
    copy_nodes(void_ratio, vec(VOID), n);
    copy_nodes(elev, vec(ELEV), n);
    copy_nodes(sigh, vec(SIGH), n);
    copy_nodes(dxi, vec(DXI), n);
}

}  // namespace slurrysim
