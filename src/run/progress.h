// report_progress: the host's progress callback, called after each accepted
// step; the record hook and the host's stop request.
#pragma once

#include <cstdint>

#include "state/library_state.h"

namespace slurrysim {

inline void report_progress(double time, double height, int32_t output_index) {
    const LibraryState& l = library_state();
    if (l.progress) l.progress(time, height, output_index, l.progress_user);
}

// The host's record hook: after an accepted step and after a results-writer
// call. A hook that asks for a stop sets the same flag as velmor_request_stop.
inline bool record_hook_set() { return library_state().record != nullptr; }
void report_step_record(RunState& s);
void report_output_record(RunState& s);

// A stop asked for by the host, and its withdrawal at the end of a call.
void request_stop();  // async-signal-safe
bool stop_requested();
void withdraw_stop_request();

}  // namespace slurrysim
