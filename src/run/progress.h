// report_progress: the host's progress callback, called after each accepted step.
#pragma once

#include <cstdint>

#include "run/library_state.h"

namespace slurrysim {

inline void report_progress(double time, double height, int32_t output_index) {
    const LibraryState& l = library_state();
    if (l.progress) l.progress(time, height, output_index, l.progress_user);
}

}  // namespace slurrysim
