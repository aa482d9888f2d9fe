// RunState: the state of one run, every named scalar and node array that
// lives for the duration of a VELMOR call, in groups with their defaults.
// The groups are reset whole at the start of every call; the run's copy of
// the arguments is read by the echo, the node arrays are set up by set_up.
//
// Times inside the run are dimensionless (t * K0 / HTOT); element sizes are
// nominal heights at void ratio E0 divided by HTOT; VOID is void ratio / E0.
// Units: L length, T time, F/L2 stress, as the host's arguments give them.
#pragma once

#include <cstdint>

#include "base/array1.h"
#include "base/codes.h"
#include "soil/reload.h"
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
    Stopped = VELMOR_END_STOPPED,
};

// The host's result arrays, which the run fills as it goes: one pointer for
// each array the argument table marks as written only.
#define SLURRYSIM_RESULT_VELMOR_OUT(name) double* name = nullptr;
#define SLURRYSIM_RESULT_VELMOR_INOUT(name)
#define SLURRYSIM_RESULT_VELMOR_IN(name)
#define SLURRYSIM_RESULT_SCALAR_(use, name)
#define SLURRYSIM_RESULT_ARRAY_(use, name) SLURRYSIM_RESULT_##use(name)
#define SLURRYSIM_RESULT_(shape, type, name, room, use, context) SLURRYSIM_RESULT_##shape##_(use, name)
struct ResultArrays {
    VELMOR_ARGUMENT_TABLE(SLURRYSIM_RESULT_, VELMOR_NO_SEPARATOR, ~)
};
#undef SLURRYSIM_RESULT_
#undef SLURRYSIM_RESULT_ARRAY_
#undef SLURRYSIM_RESULT_SCALAR_

// A copy of the column kept across a time step, to start the step again from.
struct ColumnCopy {
    int32_t NNODE = 0;       // nodes of the copy
    double SIGB = 0;         // total vertical stress at the bottom (F/L2)
    double VOID[kNodeCap];   // relative void ratios
    double ELEV[kNodeCap];   // elevations (L)
    double SIGH[kNodeCap];   // effective stresses under hydrostatic pore water (F/L2)
    double DXI[kNodeCap];    // nominal element heights / HTOT

    // Keeps nodes 1 .. n of the column.
    void keep(int32_t n, Vec void_ratio, Vec elev, Vec sigh, Vec dxi);
    // Puts nodes 1 .. n of the copy back into the column.
    void restore(int32_t n, Vec void_ratio, Vec elev, Vec sigh, Vec dxi);
};

// ---- The groups ---------------------------------------------------------------

// The run's copy of the input arguments, read by the echo (which rewrites
// the codes and zeroes the values the chosen boundaries do not use) and
// written back to the host at the end of the call.
struct RunInputs {
    double A1 = 0, B1 = 0;   // compression law e = A1 (effective stress + Z1)^B1
    double C = 0, D = 0;     // permeability law k = C e^D (L/T)
    double Z1 = 0;           // effective-stress offset of the compression law (F/L2)
    int32_t KDES = kNo;      // 3-D desiccation considered (kYes, kNo)
    double A2 = 0, B2 = 0;   // 3-D shrinkage law
    double a = 0, b = 0, c = 0, d = 0;  // cracking function
    double ETA = 0;          // crack-wall loss parameter
    double CV = 0;           // crust void ratio
    double GS = 0;           // specific gravity of the solids
    double GW = 0;           // unit weight of water (F/L3)
    double H0 = 0;           // initial height of the layer (L); the host gets the set-up value back
    int32_t KFILL = kNo;     // staged filling (kYes, kNo)
    int32_t NS = 0;          // number of filling stages (0 without staged filling)
    double TBF[kStageCap] = {};  // beginning time of each stage (T); unused slots -1
    double TEF[kStageCap] = {};  // ending time of each stage (T); unused slots -1
    double FRH[kStageCap] = {};  // nominal height (L) or rate (L/T) of each stage; unused slots -1
    int32_t KTOP = kTopSurcharge;  // top boundary (internal code)
    double LT = 0;           // surcharge on top (F/L2)
    double HT = 0;           // water level above the bottom (L)
    double VT = 0;           // velocity at the top (L/T)
    int32_t KBOT = kBottomVelocity;  // bottom boundary (internal code)
    double VB = 0;           // velocity at the bottom (L/T)
    double HB = 0;           // pressure head of the water at the bottom (L)
    double LX = 0;           // stress added at the bottom node (F/L2)
    double ME = 0;           // minimum void ratio
    double TSTART = 0;       // starting time (T)
    int32_t NO = 0;          // number of output times
    double OPT[kStageCap] = {};  // output times (T); unused slots -1
    double MAXDT = 0;        // largest time step (T)
    int32_t KINIT = kNo;     // continuation of a given column (kYes, kNo)
    int32_t ND = 0;          // number of given (void ratio, elevation) pairs
};

// Tolerances and the grid.
struct RunGrid {
    double ERROR = kTiny;    // tolerance of a moving node; printed by the marching-difference stop
    double ERROR1 = kTiny;   // convergence tolerance of a node
    double ZBOT = 0.0;       // elevation of the bottom of the column (L)
    int32_t NNODE0 = kBaseNodes;     // base number of nodes
    int32_t NNODE = kStandardNodes;  // current number of nodes
    int32_t NADD[5] = {0, 0, 0, 0, 0};  // NADD[1..4] of the last boundary node addition
};

// Scales of the run.
struct RunScales {
    double E0 = 0;           // void ratio at zero effective stress
    double K0 = 0;           // permeability at E0 (L/T), the time scale
    double HMAX = 0;         // highest top elevation reached (L)
    double HTOT = 0;         // total nominal height the column will hold (L)
};

// Time.
struct RunTime {
    double DT = 0;           // current time step (dimensionless)
    double DTMAX = 0;        // largest time step (dimensionless)
    double TNS = 0;          // starting time (dimensionless)
    double TN = 0;           // current time (dimensionless)
    double DTSAVE = 0;       // step carried into the next output interval (dimensionless)
    double DTOLD = 0;        // step of the last accepted step (dimensionless)
    int32_t JOUT = 1;        // output time being approached
    int32_t KSTEP = 1;       // step within the output interval
};

// The iteration of a step.
struct RunIteration {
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
    // Marks that spare the passes a sweep over the whole capacity (see the iteration).
    int32_t VOIDM_HIGH = kNodeCap;  // highest NNODE since VOIDM last equalled VOID throughout
    int32_t SOL_HIGH = kNodeCap;    // highest SOL entry written since its last reset to 1
};

// The boundaries.
struct RunBoundaries {
    double VTC = 0, VBC = 0;     // current velocity at the top and the bottom (L/T)
    double VTC0 = 0, VBC0 = 0;   // the same at the start of the step (L/T)
    double QTOP = 0, QBOT = 0;   // cumulative outflow through the top and the bottom (L)
    double SIGB = 0;             // total vertical stress at the bottom (F/L2)
    int32_t KSWT = 0, KSWB = 0;  // 1 while self-weight consolidation holds the boundary drained
    double TDSN = 0, TSWN = 0;   // times the top / bottom left the self-weight drained state (dimensionless)
    int32_t KSS = 0;             // 1 when the steady-state profile exists, else 0
    int32_t NSS = 0;             // top printed node of the last results-writer call
};

// Staged filling.
struct RunFilling {
    int32_t ISTG = 1;        // current filling stage
    int32_t STGFLG = 0;      // stage switch of the filling step
    int32_t ISTGI = 1, STGFLGI = 0;  // the two at the start of the step
};

// The crust and its cracks.
struct RunCrust {
    int32_t NP1 = kStandardNodes + 1;   // lowest cracked node (NNODE + 1: none)
    int32_t NP1S = kStandardNodes + 1;  // NP1 of the last accepted step
    int32_t NCRK = 1;        // next free slot of the desiccation series
    int32_t IDTC = 0;        // 1 once the step was reset for the first crack
    double HCRK = 0;         // top elevation at the start of the crack-start step (L)
    double TCRK = 0;         // time of that step's start (dimensionless)
    double VTOT = 0;         // total volume per unit plan area (L)
    double VCRK = 0;         // crack volume per unit plan area (L)
    double TEVT = 0, TEVB = 0;  // effective evaporation times of the top and bottom surfaces (dimensionless)
    double WBND = 0;         // fluid lost through the two boundary surfaces (L)
};

// What the water balance of the column needs beyond the column itself
// (nominal heights in L).
struct RunBalance {
    double water_start = 0;     // water the column held at the start
    double nominal_placed = 0;  // nominal height placed by filling in accepted steps
    double step_deposit = 0;    // nominal height the filling step of the current step placed
};

// The closing values handed back to the host, each with whether it was set.
struct RunClosing {
    double HSOLID = 0;       // total height of the soil solids (L)
    double TDES = 0;         // time the desiccation started (T)
    double TSWE = 0;         // time the self-weight consolidation ended at the bottom (T)
    bool has_HSOLID = false, has_TDES = false, has_TSWE = false;
};

// The unload-reload branch, when the host asked for it (velmor_set_recompression).
struct RunReload {
    bool has_reload = false;  // false: the single law, and SIGP is not kept
    Reload branch{};          // the branch, its SIGP the run's SIGP_
};

// How the run ended, for hosts.
struct RunOutcome {
    EndReason end = EndReason::None;
    int32_t min_void_node = 0;  // node that reached the minimum void ratio, else 0
    int64_t steps = 0;       // accepted steps
    int64_t passes = 0;      // solves
};

struct RunState : RunInputs, RunGrid, RunScales, RunTime, RunIteration, RunBoundaries,
                  RunFilling, RunCrust, RunBalance, RunClosing, RunReload, RunOutcome {
    // ---- the host's arrays ---------------------------------------------------
    double* VOID_ = nullptr;   // the host's VOID: void ratio / E0, the column the run works in
    double* ELEV_ = nullptr;   // the host's ELEV: elevation (L)
    ResultArrays out;          // the host's result arrays

    // ---- arrays over output times and stages (dimensionless) ---------------
    double TOUT_[kStageCap] = {};  // output times
    double TBN_[kStageCap] = {};   // stage beginnings
    double TEN_[kStageCap] = {};   // stage ends

    // ---- copies of the column kept across a step ------------------------------
    ColumnCopy before_filling;  // before the filling step (VOIDI, ELEVI, SIGEI, DXII, NNODEI, SIGBI)
    ColumnCopy after_boundary;  // after the boundary nodes (VOIDS, ELEVS, SIGES, DXIO, NNODES, SIGBS)

    // ---- node arrays (20000) ------------------------------------------------
    double DXI_[kNodeCap];     // nominal element height / HTOT
    double DXIS_[kNodeCap];    // element lengths used in the cracked zone
    double EV_[kNodeCap];      // actual void ratio, kept for output
    double VOIDM_[kNodeCap];   // iteration-average relative void ratio
    double VOIDP_[kNodeCap];   // previous iterate
    double SIG_[kNodeCap];     // total vertical stress (F/L2)
    double SIGH_[kNodeCap];    // effective stress for hydrostatic pore water (F/L2)
    double ECRK_[kNodeCap];    // cracking void ratio
    double ESS_[kNodeCap];     // steady-state void ratio
    double ZSS_[kNodeCap];     // steady-state elevation (L)
    double SUBD_[kNodeCap], DIAG_[kNodeCap], SUPD_[kNodeCap], RHS_[kNodeCap];  // rows of the system
    double SOL_[kNodeCap];     // solution of the tridiagonal system
    double SIGP_[kNodeCap];    // preconsolidation stress (F/L2), kept only with the unload-reload branch
    double SIGPI_[kNodeCap];   // SIGP before the filling step, for a step that is started again
    double EP_[kNodeCap];      // virgin void ratio at SIGP, A1 (SIGP + Z1)^B1
    std::int8_t UNL_[kNodeCap];  // 1 where the first pass of this step found a node swelled off its virgin point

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
    Vec VOIDS() { return vec(after_boundary.VOID); }
    Vec VOIDI() { return vec(before_filling.VOID); }
    Vec ELEVI() { return vec(before_filling.ELEV); }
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
    Vec SIGP() { return vec(SIGP_); }
    // The branch the rows take, null for the single law.
    const Reload* reload() const { return has_reload ? &branch : nullptr; }

    // Every group back to its defaults, at the start of a call (the inputs
    // are read by the echo, the arrays set up by set_up).
    void reset_groups();
};

// The stages of a call after the echo, in order.
void set_up(RunState& s);        // files, scales, column, steady state, initial output
// The set-up's scales, column and node arrays, and the steady state of a
// column that does not dry, fresh or given (the steady-height task; run
// with the library quiet, it writes nothing).
void set_up_to_steady_state(RunState& s);
EndReason march(RunState& s);    // output intervals and time steps
void finish(RunState& s);        // final results, summary, closing lines

}  // namespace slurrysim
