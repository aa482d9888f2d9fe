// The state of one run: every named scalar and node array that lives for the
// duration of a VELMOR call. One object, process-wide, allocated once; every
// item starts each run from its set-up value.
//
// Times inside the run are dimensionless (t * K0 / HTOT); element sizes are
// nominal heights at void ratio E0 divided by HTOT; VOID is void ratio / E0.
#pragma once

#include <cstdint>

#include "abi/velmor_args.h"
#include "base/array1.h"
#include "slurrysim/velmor.h"

namespace slurrysim {

// How a run ended.
enum class EndReason : int32_t {
    None = VELMOR_END_NONE,
    LastOutput = VELMOR_END_LAST_OUTPUT,
    SteadyState = VELMOR_END_STEADY_STATE,
    MinVoidRatio = VELMOR_END_MIN_VOID_RATIO,
    MarchingDifference = VELMOR_END_MARCHING_DIFFERENCE,
    Unstable = VELMOR_END_UNSTABLE,
    NoOutputTimes = VELMOR_END_NO_OUTPUT_TIMES,
    AllIntervals = VELMOR_END_ALL_INTERVALS,
};

struct RunState {
    // ---- per-call constants -------------------------------------------------
    double ERROR = kTiny;    // tolerance of a moving node; printed by the marching-difference stop
    double ERROR1 = kTiny;   // convergence tolerance of a node
    double ZBOT = 0.0;       // elevation of the bottom of the column (L)
    int32_t NNODE0 = 51;     // base number of nodes
    int32_t NNODE = kStandardNodes;  // current number of nodes
    double ME = 0.0;         // minimum void ratio (copy)

    // ---- material and boundary values (copies of the arguments after the echo)
    double A1 = 0, B1 = 0, C = 0, D = 0, Z1 = 0;  // compression and permeability laws
    int32_t KDES = 2;                              // 1: desiccation considered
    double A2 = 0, B2 = 0, a = 0, b = 0, c = 0, d = 0, ETA = 0, CV = 0;
    double GS = 0, GW = 0;                         // specific gravity, unit weight of water
    int32_t KFILL = 2, NS = 0;                     // staged filling, number of stages
    int32_t KTOP = 3, KBOT = 1;                    // internal boundary codes
    double LT = 0, HT = 0, VT = 0, VB = 0, HB = 0, LX = 0;
    int32_t NO = 0;                                // number of output times
    double TSTART = 0;                             // starting time (real)
    double MAXDT = 0;                              // largest step (real time)
    int32_t KINIT = 2, ND = 0;                     // continuation, number of given pairs

    // ---- scales -------------------------------------------------------------
    double E0 = 0;           // void ratio at zero effective stress
    double K0 = 0;           // permeability at E0 (time scale)
    double HMAX = 0;         // highest top elevation reached (L)
    double HTOT = 0;         // total nominal height the column will hold (L)

    // ---- time ---------------------------------------------------------------
    double DT = 0;           // current time step
    double DTMAX = 0;        // largest time step
    double TNS = 0;          // starting time
    double TN = 0;           // current time
    double DTSAVE = 0;       // step carried into the next output interval
    double DTOLD = 0;        // step of the last accepted step
    int32_t JOUT = 1;        // output time being approached
    int32_t KSTEP = 1;       // step within the output interval

    // ---- iteration ----------------------------------------------------------
    int32_t KITER = 0;       // 0 on the first pass of a step
    int32_t NITER = 0;       // passes made in the current step
    double ERRPRV = 1.0;     // error level of the previous pass
    double SUMIT = 0;        // squared change of VOID in the last pass
    double SUMST = 0;        // squared change of the solved nodes since the start of the step
    int32_t NMOVE = 0;       // solved nodes still moving
    double DIFM = 0;         // marching difference of the last accepted step
    int32_t NSTILL = 0;      // accepted steps in a row with no moving node
    double EBOT = 1.0;       // relative void ratio fixed at the bottom node
    double ETOP = 1.0;       // relative void ratio fixed at the top node
    double HPREV = 0;        // column height after the previous accepted step (L)

    // ---- boundaries ---------------------------------------------------------
    double VTC = 0, VBC = 0;     // current velocity at the top and the bottom
    double VTC0 = 0, VBC0 = 0;   // the same at the start of the step
    double QTOP = 0, QBOT = 0;   // cumulative outflow through the top and the bottom (L)
    double SIGB = 0;             // total vertical stress at the bottom
    int32_t KSWT = 0, KSWB = 0;  // 1 while self-weight consolidation holds the boundary drained
    double TDSN = 0, TSWN = 0;   // times the top / bottom left the self-weight drained state
    int32_t KSS = 0;             // 1 when the steady-state profile exists
    int32_t NSS = 0;             // top printed node of the last results-writer call
    int32_t NADD[5] = {0, 0, 0, 0, 0};  // NADD[1..4] of the last boundary node addition

    // ---- staged filling -----------------------------------------------------
    int32_t ISTG = 1;        // current filling stage
    int32_t STGFLG = 0;      // stage switch of the filling step
    int32_t ISTGI = 1, STGFLGI = 0;  // the two at the start of the step

    // ---- crust and cracks ---------------------------------------------------
    int32_t NP1 = kStandardNodes + 1;   // lowest cracked node (NNODE + 1: none)
    int32_t NP1S = kStandardNodes + 1;  // NP1 of the last accepted step
    int32_t NCRK = 1;        // next free slot of the desiccation series
    int32_t IDTC = 0;        // 1 once the step was reset for the first crack
    double HCRK = 0;         // top elevation at the start of the crack-start step (L)
    double TCRK = 0;         // time of that step's start
    double VTOT = 0;         // total volume per unit plan area (L)
    double VCRK = 0;         // crack volume per unit plan area (L)
    double TEVT = 0, TEVB = 0;  // effective evaporation times of the top and bottom surfaces
    double WBND = 0;         // fluid lost through the two boundary surfaces (L)

    // ---- bookkeeping of the passes (see the iteration) ------------------------
    int32_t VOIDM_HIGH = kNodeCap;  // highest NNODE since VOIDM last equalled VOID throughout
    int32_t SOL_HIGH = kNodeCap;    // highest SOL entry written since its last reset to 1

    // ---- copies at the start of a step --------------------------------------
    int32_t NNODEI = 0, NNODES = 0;  // NNODE before the filling step / after the boundary nodes
    double SIGBI = 0, SIGBS = 0;     // SIGB at the same moments

    // ---- arrays over output times and stages (dimensionless) ---------------
    double TOUT_[kStageCap] = {};
    double TBN_[kStageCap] = {};
    double TEN_[kStageCap] = {};

    // ---- node arrays (20000) ------------------------------------------------
    double* VOID_ = nullptr;   // the host's VOID: void ratio / E0
    double* ELEV_ = nullptr;   // the host's ELEV: elevation (L)
    double DXI_[kNodeCap];     // nominal element height / HTOT
    double DXIS_[kNodeCap];    // element lengths used in the cracked zone
    double EV_[kNodeCap];      // actual void ratio, kept for output
    double VOIDM_[kNodeCap];   // iteration-average relative void ratio
    double VOIDP_[kNodeCap];   // previous iterate
    double VOIDS_[kNodeCap];   // start of the step, after the boundary nodes
    double VOIDI_[kNodeCap];   // start of the step, before the filling step
    double SIG_[kNodeCap];     // total vertical stress
    double SIGH_[kNodeCap];    // effective stress for hydrostatic pore water
    double ECRK_[kNodeCap];    // cracking void ratio
    double ESS_[kNodeCap];     // steady-state void ratio
    double ZSS_[kNodeCap];     // steady-state elevation
    double SUBD_[kNodeCap], DIAG_[kNodeCap], SUPD_[kNodeCap], RHS_[kNodeCap];
    double SOL_[kNodeCap];     // solution of the tridiagonal system
    double ELEVI_[kNodeCap], SIGEI_[kNodeCap], DXII_[kNodeCap];  // before-filling copies
    double ELEVS_[kNodeCap], SIGES_[kNodeCap], DXIO_[kNodeCap];  // after-boundary copies

    Vec TOUT() { return vec(TOUT_, kStageCap); }
    Vec TBN() { return vec(TBN_, kStageCap); }
    Vec TEN() { return vec(TEN_, kStageCap); }
    Vec VOID() { return vec(VOID_); }
    Vec ELEV() { return vec(ELEV_); }
    Vec DXI() { return vec(DXI_); }
    Vec DXIS() { return vec(DXIS_); }
    Vec EV() { return vec(EV_); }
    Vec VOIDM() { return vec(VOIDM_); }
    Vec VOIDP() { return vec(VOIDP_); }
    Vec VOIDS() { return vec(VOIDS_); }
    Vec VOIDI() { return vec(VOIDI_); }
    Vec SIG() { return vec(SIG_); }
    Vec SIGH() { return vec(SIGH_); }
    Vec ECRK() { return vec(ECRK_); }
    Vec ESS() { return vec(ESS_); }
    Vec ZSS() { return vec(ZSS_); }
    Vec SUBD() { return vec(SUBD_); }
    Vec DIAG() { return vec(DIAG_); }
    Vec SUPD() { return vec(SUPD_); }
    Vec RHS() { return vec(RHS_); }
    Vec SOL() { return vec(SOL_); }
    Vec ELEVI() { return vec(ELEVI_); }
    Vec SIGEI() { return vec(SIGEI_); }
    Vec DXII() { return vec(DXII_); }
    Vec ELEVS() { return vec(ELEVS_); }
    Vec SIGES() { return vec(SIGES_); }
    Vec DXIO() { return vec(DXIO_); }

    // ---- for hosts: how the run ended ---------------------------------------
    EndReason end = EndReason::None;
    int32_t min_void_node = 0;
    int64_t steps = 0;       // accepted steps
    int64_t passes = 0;      // solves

    // Per-call constants, the host's node arrays, the summary counters.
    void reset_for_call(VelmorArgs& a);
};

// The process-wide run state (allocated once).
RunState& run_state();

// The stages of a call, in order.
void echo(RunState& s, VelmorArgs& a);          // prompts, "input" records, code rewrites, refusals
void set_up(RunState& s, VelmorArgs& a);        // files, scales, column, steady state, initial output
EndReason march(RunState& s, VelmorArgs& a);    // output intervals and time steps
void finish(RunState& s, VelmorArgs& a);        // final results, summary, closing lines

}  // namespace slurrysim
