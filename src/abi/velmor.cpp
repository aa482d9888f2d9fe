// The entry points of a run: VELMOR, velmor_run, velmor_steady_height, velmor_last_summary,
// velmor_set_progress, velmor_set_record_hook, velmor_set_recompression,
// velmor_request_stop,
// velmor_describe_argument, velmor_end_reason_name and velmor_abi_version.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "run/velmor_args.h"
#include "base/fatal_stop.h"
#include "output/console.h"
#include "output/result_files.h"
#include "run/host_arguments.h"
#include "state/library_state.h"
#include "run/progress.h"
#include "run/run_end.h"
#include "state/run_state.h"
#include "slurrysim/velmor.h"

namespace slurrysim {
namespace {

void record_summary(RunState& s, EndReason why, const char* message) {
    velmor_summary& out = library_state().summary;
    // Clears the whole summary first, so that a message from an earlier run does not survive a run
    // that ends without one.
    out = velmor_summary{};
    out.end_reason = static_cast<int32_t>(why);
    out.min_void_node = s.min_void_node;
    out.final_nnode = s.NNODE;
    out.has_steady = s.KSS;
    out.hmax = s.HMAX;
    // Without a steady state the height is reported as 0. The standard grid has 10 * 51 - 9 = 501
    // nodes, so this reads index 500 of the raw array, the top node.
    out.steady_height = s.KSS == 1 ? s.ZSS_[kStandardNodes - 1] : 0.0;
    // Turns the run's scaled time into real time: HTOT = 10, TN = 0.5 and K0 = 0.01 give 500. The
    // test avoids a division by zero.
    out.end_time = s.K0 != 0 ? (s.HTOT * s.TN) / s.K0 : 0.0;
    out.steps = s.steps;
    out.passes = s.passes;
    // A message longer than the field is cut, and still ends with a null character.
    if (message) std::snprintf(out.message, sizeof out.message, "%s", message);
}

// Runs one call; returns VELMOR_OK, VELMOR_FATAL or VELMOR_WRITE_FAILED.
int run_call(VelmorArgs& a) {
    RunState& s = run_state();
    console::allocate();
    int rc = VELMOR_OK;
    try {
        s.reset_groups();
        echo(s, a);
        set_up(s);
        EndReason why = march(s);
        s.end = why;
        finish(s);
        const char* bad = nullptr;
        // Files are closed before the summary is made, since buffered data may fail to reach the
        // disk only at this point. Such a failure replaces the reason march returned.
        if (!files::close_all(&bad)) {
            std::string msg = std::string("RESULTS COULD NOT BE WRITTEN TO \"") + bad + "\"";
            console::text(msg);
            record_summary(s, static_cast<EndReason>(VELMOR_END_WRITE_FAILED), msg.c_str());
            rc = VELMOR_WRITE_FAILED;
        } else {
            record_summary(s, why, nullptr);
        }
    } catch (const FatalStop& e) {
        const char* bad = nullptr;
        // The result is ignored on purpose of order: the fatal stop came first and stays the
        // reported reason.
        files::close_all(&bad);
        record_summary(s, static_cast<EndReason>(VELMOR_END_FATAL_STOP), e.what());
        rc = VELMOR_FATAL;
    }
    // Reached after a normal end, a failed write and a fatal stop alike, so the host's arguments
    // are written back in all three cases.
    write_back(s, a);
    // A stop asked for during this run must not carry over and end the next one.
    withdraw_stop_request();
    console::release();
    console::flush();
    return rc;
}

constexpr char kBusyLine[] = " ANOTHER RUN IS IN PROGRESS IN THIS PROCESS: THIS CALL WAS NOT RUN\n";

// Takes the call, or writes the busy line and returns false. The line goes
// to fd 1 in one write, past the console buffer the running call owns.
bool take_call() {
    // test_and_set returns the previous value, so false means the flag was free and is now ours.
    // Acquire pairs with the release in CallHold, making the previous call's writes visible to
    // this one.
    if (!library_state().call_running.test_and_set(std::memory_order_acquire)) return true;
    const char* p = kBusyLine;
    std::size_t n = sizeof kBusyLine - 1;
    // write may take only part of the line, so the loop moves on by what was taken. An interrupted
    // write is repeated; another error, or zero bytes, gives up.
    while (n > 0) {
        const ssize_t k = ::write(1, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        p += k, n -= static_cast<std::size_t>(k);
    }
    return false;
}

// Gives the call back however the call ends.
struct CallHold {
    // Create a CallHold only after take_call returned true. In a refused call it would clear the
    // flag of the run still going.
    ~CallHold() { library_state().call_running.clear(std::memory_order_release); }
};

// The steady-height task: echo and set-up up to the steady state, quiet.
// What the library keeps for the exported routines called on their own
// (the stage count, the steady top node) is as the task found it.
int steady_task(VelmorArgs& a, velmor_steady& out) {
    RunState& s = run_state();
    LibraryState& state = library_state();
    const int32_t stages = state.stage_count, top_node = state.steady_top_node;
    state.quiet = true;
    int rc = VELMOR_OK;
    s.HTOT = 0;
    try {
        s.reset_groups();
        echo(s, a);
        set_up_to_steady_state(s);
        const double top = s.NNODE >= 1 && s.NNODE <= kNodeCap ? s.ZSS_[s.NNODE - 1] : 0.0;
        if (s.KDES != kYes && s.KSS == 1 && std::isfinite(top)) out.found = 1, out.height = top;
    } catch (const std::exception& e) {
        std::snprintf(out.message, sizeof out.message, "%s", e.what());
        rc = VELMOR_FATAL;
    }
    out.nominal_height = s.HTOT;
    state.quiet = false;
    state.stage_count = stages, state.steady_top_node = top_node;
    return rc;
}

}  // namespace

void end_process_after_fatal_stop() {
    const char* bad = nullptr;
    files::close_all(&bad);
    console::flush();
    // _Exit flushes no stdio streams and runs no destructors or exit handlers, so everything
    // buffered has to go out before it.
    std::fflush(nullptr);
    std::_Exit(1);
}

}  // namespace slurrysim

using slurrysim::VelmorArgs;

namespace {

// The argument names in the order of the call, as a braced list.
#define SLURRYSIM_ARG_NAME_(shape, type, name, room, use, context) name

// Chosen by pointer type alone at compile time; the null pointer passed in the table is not
// dereferenced.
constexpr int32_t kind_of(const int32_t*) { return VELMOR_INT32; }
constexpr int32_t kind_of(const double*) { return VELMOR_DOUBLE; }

#define SLURRYSIM_ARG_INFO_(shape, type, name, room, use, context) \
    {#name, kind_of(static_cast<type*>(nullptr)), room, use}
constexpr velmor_argument_info kArgumentTable[] = {
    VELMOR_ARGUMENT_TABLE(SLURRYSIM_ARG_INFO_, VELMOR_COMMA, ~)};
#undef SLURRYSIM_ARG_INFO_
static_assert(sizeof kArgumentTable / sizeof kArgumentTable[0] == VELMOR_ARGUMENT_COUNT);

// The names of the end reasons, in the order of their values.
constexpr const char* kEndReasonNames[] = {
    "none",        "last_output", "steady_state", "min_void_ratio", "marching_difference", "unstable",
    "no_output_times", "all_intervals", "fatal_stop", "write_failed", "stopped"};
// Checks the number of names only. Their order has to follow the enum by hand, because the value
// is used as the index.
static_assert(sizeof kEndReasonNames / sizeof kEndReasonNames[0] == VELMOR_END_STOPPED + 1);

}  // namespace

extern "C" {

int VELMOR_CALL velmor_run(VELMOR_PARAMS) {
    // A refused call leaves the host's arguments and the last summary untouched.
    if (!slurrysim::take_call()) return VELMOR_BUSY;
    const slurrysim::CallHold hold;
    // The list and the members of VelmorArgs come from the same table, so each pointer meets its
    // own member.
    VelmorArgs args{VELMOR_ARGUMENT_TABLE(SLURRYSIM_ARG_NAME_, VELMOR_COMMA, ~)};
    return slurrysim::run_call(args);
}

int VELMOR_CALL velmor_steady_height(VELMOR_PARAMS, velmor_steady* out) {
    if (!out) return VELMOR_FATAL;
    *out = velmor_steady{};
    // No busy line: a task writes nothing.
    if (slurrysim::library_state().call_running.test_and_set(std::memory_order_acquire)) return VELMOR_BUSY;
    const slurrysim::CallHold hold;
    VelmorArgs args{VELMOR_ARGUMENT_TABLE(SLURRYSIM_ARG_NAME_, VELMOR_COMMA, ~)};
    return slurrysim::steady_task(args, *out);
}

void VELMOR_CALL VELMOR(VELMOR_PARAMS) {
    // The running call's files stay as they are: they are not this call's
    // to close.
    if (!slurrysim::take_call()) std::_Exit(1);
    const slurrysim::CallHold hold;
    VelmorArgs args{VELMOR_ARGUMENT_TABLE(SLURRYSIM_ARG_NAME_, VELMOR_COMMA, ~)};
    int rc = slurrysim::run_call(args);
    // A failed write ends the process just as a fatal stop does. run_call has already closed the
    // files and written back.
    if (rc != VELMOR_OK) {
        std::fflush(nullptr);
        std::_Exit(1);
    }
}

void VELMOR_CALL velmor_last_summary(velmor_summary* out) {
    if (out) *out = slurrysim::library_state().summary;
}

void VELMOR_CALL velmor_set_progress(velmor_progress_fn fn, void* user) {
    slurrysim::LibraryState& l = slurrysim::library_state();
    l.progress = fn;
    // Only the pointer is kept, so what user points to must stay alive while the callback can
    // still be called.
    l.progress_user = user;
}

void VELMOR_CALL velmor_set_record_hook(velmor_record_fn fn, void* user) {
    slurrysim::LibraryState& l = slurrysim::library_state();
    l.record = fn;
    l.record_user = user;
}

void VELMOR_CALL velmor_set_recompression(velmor_recompression* branch) {
    slurrysim::library_state().recompression = branch;
}

void VELMOR_CALL velmor_request_stop(void) { slurrysim::request_stop(); }

int VELMOR_CALL velmor_describe_argument(int32_t index, velmor_argument_info* out) {
    // The index counts from 0, so the 55 arguments are 0 to 54. On -1 nothing is written to out.
    if (out == nullptr || index < 0 || index >= VELMOR_ARGUMENT_COUNT) return -1;
    *out = kArgumentTable[index];
    return 0;
}

const char* VELMOR_CALL velmor_end_reason_name(int32_t reason) {
    // The range test must precede the lookup, since reason is used directly as an array index.
    if (reason < VELMOR_END_NONE || reason > VELMOR_END_STOPPED) return "unknown";
    return kEndReasonNames[reason];
}

int32_t VELMOR_CALL velmor_abi_version(void) { return VELMOR_ABI_VERSION; }

}
