// The process-wide run state and the progress hook.
#include "run/run_state.h"

#include <memory>

#include "run/progress.h"

namespace slurrysim {

RunState& run_state() {
    // Allocated once, on first use: the node arrays are large.
    static std::unique_ptr<RunState> s = std::make_unique<RunState>();
    return *s;
}

void RunState::reset_for_call(VelmorArgs& args) {
    ERROR = kTiny;
    ERROR1 = kTiny;
    ZBOT = 0.0;
    NNODE0 = 51;
    NNODE = 10 * NNODE0 - 9;
    VOID_ = args.VOID;
    ELEV_ = args.ELEV;
    end = EndReason::None;
    min_void_node = 0;
    steps = 0;
    passes = 0;
    KSS = 0;
    HMAX = 0;
    TN = 0;
    K0 = 0;
    HTOT = 0;
}

namespace {
velmor_progress_fn g_progress = nullptr;
void* g_progress_user = nullptr;
}  // namespace

void report_progress_slow(double time, double height, int32_t output_index) {
    if (g_progress) g_progress(time, height, output_index, g_progress_user);
}

bool progress_set() { return g_progress != nullptr; }

void set_progress(velmor_progress_fn fn, void* user) {
    g_progress = fn;
    g_progress_user = user;
}

}  // namespace slurrysim
