// LibraryState, library_state: everything the library keeps from one call to
// the next, in one place.
//
// The exported routines take fixed argument lists, so what a run or a
// routine needs beyond its arguments lives here, allocated once for the
// process: the run state, the scratch arrays of the routines, what the
// results writer remembers for the run summary, the stage count and the
// steady top node that routines called on their own cannot be given, the
// host's progress callback and the summary of the last call, the mark of a
// call in progress, and the buffers of the console and the files.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/array1.h"
#include "state/run_state.h"
#include "slurrysim/velmor.h"

namespace slurrysim {

// Scratch arrays of the routines, each used within one call of its routine.
struct Workspace {
    // nodint: the given pairs are copied first because VOID and ELEV are
    // overwritten with the new grid.
    struct {
        double e[kNodeCap];  // given void ratios
        double z[kNodeCap];  // given elevations (L)
        double g[kNodeCap];  // nominal height of given interval j (L)
        double s[kNodeCap];  // solids height of given interval j (L)
        double r[kNodeCap];  // reduced (solids) coordinate of given point j (L)
        double c[kNodeCap];  // nominal coordinate of given point j (L)
        double q[kNodeCap];  // reduced coordinate of new node i (L)
        double f[kNodeCap];  // interpolated void ratio of new node i
        double p[kNodeCap];  // nominal coordinate of new node i (L)
        double h[kNodeCap];  // height of new element i (L)
        double y[kNodeCap];  // elevation of new node i (L)
        double v[kNodeCap];  // void ratio of new node i, from the element heights
    } nodint;
    // nodredis: the new grid is built here and copied over the run's arrays
    // at the end, so that the interpolation always reads the old grid.
    struct {
        double x[kNodeCap];     // elevation of new node k (L)
        double VOIDN[kNodeCap]; // relative void ratio of new node k
        double DXIN[kNodeCap];  // nominal height of new element k / HTOT
    } nodredis;
    // regrid (the deposit of the filling step).
    struct {
        double DH[kNodeCap];    // nominal height of old element i (L)
        double DSOL[kNodeCap];  // solids height of old element i (L)
        double EA[kNodeCap];    // void ratio of old node i
        double ZS[kNodeCap];    // solids coordinate of old node i (L)
        double ZN[kNodeCap];    // nominal coordinate of old node i (L)
        double SUMH[kNodeCap];  // nominal coordinate of old node j-1 rebuilt from the solids (L)
        double ZSK[kNodeCap];   // solids coordinate of new node k (L)
        double EI[kNodeCap];    // interpolated void ratio of new node k
        double ZNK[kNodeCap];   // nominal coordinate of new node k (L)
        double DHN[kNodeCap];   // nominal height of new element k (L)
        double PH[kNodeCap];    // physical height of new element k (L)
        double ZE[kNodeCap];    // elevation of new node k (L)
        double ENEW[kNodeCap];  // void ratio of new node k, from the element heights
        // A deposit that keeps the old nodes: the old nodes still in the
        // column as a list, and what joining each old node's two elements costs.
        int32_t PREV[kNodeCap]; // the old node below node i still in the column
        int32_t NEXT[kNodeCap]; // the old node above node i still in the column
        double COST[kNodeCap];  // cost of joining the two elements of node i (L)
    } regrid;
    // ssc.
    struct {
        double SNF[kNodeCap];   // effective stress of the final column, hydrostatic pore water (F/L2)
        double ESSP[kNodeCap];  // void ratios of the previous sweep
    } ssc;
    // tridag.
    struct {
        double GAM[kNodeCap];   // factors of the forward sweep
    } tridag;
    // The preconsolidation stresses carried across a change of the grid.
    struct {
        double z[kNodeCap];     // nominal coordinate of old node i / HTOT
        double sp[kNodeCap];    // (SIGP + Z1) / (virgin stress + Z1) of old node i
        int32_t n = 0;          // old nodes
    } reload;
    // postpro.
    struct {
        double ALPHA[kNodeCap]; // clamped shrinkage factor of each node
        double PWAT[kNodeCap];  // pore-water pressure of each node (F/L2)
        double SOLC[kNodeCap];  // solids content GS / (GS + e)
    } postpro;
};

// What the results writer keeps from one call to the next.
struct ResultsWriterMemory {
    int32_t kout = 1;               // column of the result arguments for the next call
    double ELEVP[kNodeCap];         // elevations the last call printed, rearranged as printed (L)
    const double* last_elev = nullptr;  // the ELEV array the last call was given
    int32_t last_nss = 0;           // the top printed node of the last call
    double ADEN = 0;                // average dry unit weight of the last call (F/L3)
    double HCRUST = 0;              // crust thickness of the last call (L)
    double HWAT = 0;                // elevation of the free water level of the last call (L)
};

// The console transcript: a fixed buffer on standard output.
struct ConsoleBuffer {
    static constexpr int kCap = 1 << 16;
    char buf[kCap];
    int len = 0;   // bytes waiting in buf
    int flag = 0;  // nonzero while we hold a console we allocated
};

// The six files of a run, each with a fixed buffer.
struct FileBuffers {
    static constexpr int kCount = 6;
    static constexpr int kCap = 1 << 16;
    struct File {
        std::intptr_t fd = -1;  // the open file (platform::FileHandle), -1 when closed
        bool failed = false;  // a write since it was opened failed
        int len = 0;          // bytes waiting in buf
        char buf[kCap];
    };
    File file[kCount];
};

struct LibraryState {
    // Held from the start to the end of a call: the run state, the console
    // and the files are the process's, so a second call at the same time
    // would write over the first one's.
    std::atomic_flag call_running;
    // The run's state and the routines' scratch arrays: VELMOR's 55
    // arguments hold none of it, and it is too large for the stack.
    RunState run;                  // the state of the current (or last) call
    Workspace work;                // scratch arrays of the routines
    // postpro and conpro are exported with fixed arguments: the column of
    // the next results-writer call and the printed elevations the summary
    // pairs its void ratios with are kept here.
    ResultsWriterMemory results;
    // Number of filling stages, read by step (slots beyond it are not
    // stages): the run sets it, and step called on its own, whose exported
    // arguments do not carry it, takes all 50.
    int32_t stage_count = kStageCap;
    // Top node of the steady profile of the last ssc call, 0 when none was
    // computed; read by postpro and the driver, whose exported arguments do
    // not carry it.
    int32_t steady_top_node = 0;
    // Registered and read outside the call (velmor_set_progress,
    // velmor_last_summary), whose argument list is fixed.
    velmor_progress_fn progress = nullptr;  // the host's callback
    void* progress_user = nullptr;          // passed back to it
    velmor_record_fn record = nullptr;      // the host's record hook (velmor_set_record_hook)
    void* record_user = nullptr;            // passed back to it
    velmor_summary summary{};               // the last call
    // Set while a task (velmor_steady_height) runs the set-up: nothing goes
    // to the console, and no file is opened or written.
    bool quiet = false;
    velmor_recompression* recompression = nullptr;  // the host's branch (velmor_set_recompression)
    // Buffers of the transcript and the files, shared by a run and by the
    // exported routines called on their own.
    ConsoleBuffer console;
    FileBuffers files;
};

// The one instance, allocated on first use.
LibraryState& library_state();

// The host's request to stop after the current step (velmor_request_stop).
// It may be set from a signal handler, before any call has made the library
// state, so it is a lock-free object of its own, not part of LibraryState.
std::atomic<int>& stop_request_flag();

inline RunState& run_state() { return library_state().run; }
inline Workspace& workspace() { return library_state().work; }

}  // namespace slurrysim
