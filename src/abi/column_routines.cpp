// matcoe, bouncon, tridag, step, nodint, nodredis, boundmod, ssc, postpro,
// conpro: the column, grid, steady-state and results routines as exported
// routines, every argument by reference. A routine called on its own that meets
// a fatal stop ends the process (status 1) after its message; its console lines
// and file records are flushed when it returns.
#include "base/fatal_stop.h"
#include "grid/grid.h"
#include "output/console.h"
#include "output/report.h"
#include "output/result_files.h"
#include "run/run_end.h"
#include "slurrysim/velmor_routines.h"
#include "solver/solver.h"
#include "steady/steady.h"

namespace s = slurrysim;
using s::Vec;

namespace {

// Wraps a host array without copying it: element 1 of the view is p[0], and whatever a routine
// writes through the view lands in the host's memory. The view gets the default capacity of 20000,
// which is compared with an index only when SLURRYSIM_CHECK_BOUNDS is defined. Otherwise the host
// alone answers for the array being long enough.
Vec V(double* p) { return s::vec(p); }
// As V, but for arrays by filling stage, whose capacity is 50. A bounds-checked build then stops
// at index 51 instead of 20001.
Vec S(double* p) { return s::vec(p, s::kStageCap); }

// Runs body at once on the caller's stack, so the lambdas below may capture their pointer
// parameters by reference. A FatalStop must not travel on into a host that may not be C++. The
// handler does not come back, because end_process_after_fatal_stop leaves through _Exit, so the
// two flushes below belong to the normal return only.
template <class F>
void VELMOR_CALL guarded(F&& body) {
    try {
        body();
    } catch (const s::FatalStop&) {
        s::end_process_after_fatal_stop();
    }
    s::console::flush();
    s::files::flush_all();
}

}  // namespace

extern "C" {

void VELMOR_CALL matcoe(int32_t* NP1, double* VOID, double* VOIDM, double* RHS, double* SUPD, double* DIAG,
            double* SUBD, double* D, double* E0, double* VOIDS, double* B1, double* GS, double* K0,
            double* DT, double* DXI, int32_t* KITER, double* GW, double* A2, double* B2,
            double* DXIS, double* HTOT, double* c, double* a, double* b, double* A1, double* ELEV,
            double* ECRK, double* SIG, double* ETA, double* VT, int32_t* NNODE) {
    // Called directly, outside guarded, so no flush follows it. Every scalar pointer is
    // dereferenced here, so none may be null.
    s::matcoe(*NP1, V(VOID), V(VOIDM), V(RHS), V(SUPD), V(DIAG), V(SUBD), *D, *E0, V(VOIDS), *B1,
              *GS, *K0, *DT, V(DXI), *KITER, *GW, *A2, *B2, V(DXIS), *HTOT, *c, *a, *b, *A1,
              V(ELEV), V(ECRK), V(SIG), *ETA, *VT, *NNODE);
}

void VELMOR_CALL bouncon(int32_t* KTOP, int32_t* KBOT, double* DIAG, double* SUPD, double* RHS, double* DXI,
             double* VB, double* VT, double* VOIDM, double* GS, double* D, double* E0, double* K0,
             double* A1, double* B1, double* SIG, double* a, double* b, double* c, double* A2,
             double* B2, double* ECRK, double* GW, double* EBOT, double* SIGH, double* Z1,
             double* HT, double* HB, double* ZBOT, double* HMAX, double* ELEV, double* ETOP,
             double* DXIS, double* HTOT, int32_t* NP1, int32_t* NNODE, double* LT, double* SUBD,
             double* SIGB, double* VOIDS) {
    guarded([&] {
        // KTOP and KBOT have the same int32_t type and stand side by side, so swapping them would
        // still compile. The top code goes first here, as in the exported list.
        s::bouncon(*KTOP, *KBOT, V(DIAG), V(SUPD), V(RHS), V(DXI), *VB, *VT, V(VOIDM), *GS, *D,
                   *E0, *K0, *A1, *B1, V(SIG), *a, *b, *c, *A2, *B2, V(ECRK), *GW, *EBOT, V(SIGH),
                   *Z1, *HT, *HB, *ZBOT, *HMAX, V(ELEV), *ETOP, V(DXIS), *HTOT, *NP1, *NNODE, *LT,
                   V(SUBD), *SIGB, V(VOIDS));
    });
}

void VELMOR_CALL tridag(double* SUBD, double* DIAG, double* SUPD, double* RHS, double* SOL, int32_t* NNODE,
            int32_t* KTOP, int32_t* KBOT) {
    // Solves on views of the host's own arrays, so SOL is filled in place and no storage is
    // allocated in this wrapper.
    s::tridag(V(SUBD), V(DIAG), V(SUPD), V(RHS), V(SOL), *NNODE, *KTOP, *KBOT);
}

void VELMOR_CALL step(int32_t* NNODE, int32_t* STGFLG, double* TBN, double* TEN, double* ELEV, double* DT,
          double* VOID, double* FRH, double* E0, double* K0, double* TN, double* ZBOT, double* DXI,
          int32_t* ISTG, double* HTOT, double* DTOLD, double* DTMAX) {
    guarded([&] {
        // Must come before s::step. The count is set on each call to the capacity of 50, the same
        // bound that S gives TBN, TEN and FRH, and not to a number from the argument list.
        s::set_stage_count(s::kStageCap);
        s::step(*NNODE, *STGFLG, S(TBN), S(TEN), V(ELEV), *DT, V(VOID), S(FRH), *E0, *K0, *TN,
                *ZBOT, V(DXI), *ISTG, *HTOT, *DTOLD, *DTMAX);
    });
}

void VELMOR_CALL nodint(double* E0, double* VOID, double* DXI, int32_t* NNODE, double* ELEV, double* H0,
            double* ZBOT, int32_t* ND) {
    s::nodint(*E0, V(VOID), V(DXI), *NNODE, V(ELEV), *H0, *ZBOT, *ND);
}

void VELMOR_CALL nodredis(int32_t* NNODE0, double* VOID, double* ELEV, int32_t* NNODE, double* E0, double* ZBOT,
              double* DXI, double* HTOT) {
    s::nodredis(*NNODE0, V(VOID), V(ELEV), *NNODE, *E0, *ZBOT, V(DXI), *HTOT);
}

// NNODE is both input and output, and NADD1 to NADD4 are set to zero and then filled. ELEV, VOID,
// DXI and SIGH need room for the enlarged grid, not just for the nodes passed in. With 101 nodes,
// a bottom element of 0.05 and a limit of 0.02, trunc(2.5) inserts 2 nodes: three parts, NADD3 =
// 2, NADD2 = 1 and NNODE = 103.
void VELMOR_CALL boundmod(int32_t* NADD1, int32_t* NADD2, int32_t* NADD3, int32_t* NADD4, int32_t* KTOP,
              int32_t* KBOT, int32_t* NNODE, double* HTOT, double* ME, double* E0, double* GS,
              double* D, double* K0, double* A1, double* B1, double* VT, double* VB, double* ELEV,
              double* GW, double* LT, double* LX, double* VOID, double* DXI, double* SIGH) {
    guarded([&] {
        // KTOP and KBOT are read as the codes used inside a run: a velocity bottom is 1, and the
        // host's code 4 would match nothing and leave the bottom element unsplit. At least two
        // nodes are needed, because ELEV(2) and ELEV(N - 1) are read. A refinement beyond 20000
        // nodes throws FatalStop, which is why the call sits inside guarded.
        s::boundmod(*NADD1, *NADD2, *NADD3, *NADD4, *KTOP, *KBOT, *NNODE, *HTOT, *ME, *E0, *GS, *D,
                    *K0, *A1, *B1, *VT, *VB, V(ELEV), *GW, *LT, *LX, V(VOID), V(DXI), V(SIGH));
    });
}

void VELMOR_CALL ssc(int32_t* KTOP, int32_t* KBOT, double* ESS, double* ZSS, double* VOID, double* DXI,
         double* H0, double* A1, double* B1, double* Z1, double* C, double* D, int32_t* NNODE,
         double* GW, double* ELEV, double* GS, double* E0, double* LT, double* VT, double* VB,
         double* ERROR1, double* ZBOT, double* HB, double* HT, double* K0, int32_t* KSS,
         double* LX, double* HMAX, double* SIGH, int32_t* KDES, double* ME, double* HTOT) {
    guarded([&] {
        // A routine called on its own has no run around it to prepare its file. Opening inside the
        // lambda means that a FatalStop raised there is handled like one from the routine itself.
        s::files::ensure_open(s::files::kVdOut);
        s::ssc(*KTOP, *KBOT, V(ESS), V(ZSS), V(VOID), V(DXI), *H0, *A1, *B1, *Z1, *C, *D, *NNODE,
               *GW, V(ELEV), *GS, *E0, *LT, *VT, *VB, *ERROR1, *ZBOT, *HB, *HT, *K0, *KSS, *LX,
               *HMAX, V(SIGH), *KDES, *ME, *HTOT);
    });
}

void VELMOR_CALL postpro(double* EV, double* E0, double* VOID, double* HTOT, double* ELEV, int32_t* NNODE,
             double* TN, double* K0, int32_t* NSS, int32_t* KDES, double* C, double* D,
             int32_t* NADD2, int32_t* NADD1, int32_t* NADD3, int32_t* NADD4, int32_t* KSS,
             double* ESS, double* ZSS, double* QTOP, double* QBOT, double* GS, double* GW,
             double* CV, double* DXI, double* A1, double* B1, double* TNS, double* HT,
             double* ECRK, double* ME, int32_t* NP1S, double* RNODE, double* RELEV, double* RVOID,
             double* RTIME, double* RHGT) {
    guarded([&] {
        s::files::ensure_open(s::files::kVdOut);
        s::files::ensure_open(s::files::kTsOut);
        // RNODE, RELEV, RVOID, RTIME and RHGT go on as plain pointers, not as views from V, so no
        // 1-based indexing or capacity check comes with them.
        s::postpro(V(EV), *E0, V(VOID), *HTOT, V(ELEV), *NNODE, *TN, *K0, *NSS, *KDES, *C, *D,
                   *NADD2, *NADD1, *NADD3, *NADD4, *KSS, V(ESS), V(ZSS), *QTOP, *QBOT, *GS, *GW,
                   *CV, V(DXI), *A1, *B1, *TNS, *HT, V(ECRK), *ME, *NP1S, RNODE, RELEV, RVOID,
                   RTIME, RHGT);
    });
}

void VELMOR_CALL conpro(double* ELEV, double* EV, double* TN, double* K0, int32_t* NSS, double* HTOT) {
    guarded([&] {
        // Made open before conpro starts, and inside guarded for the same reason as in ssc.
        s::files::ensure_open(s::files::kInput);
        s::conpro(V(ELEV), V(EV), *TN, *K0, *NSS, *HTOT);
    });
}

}
