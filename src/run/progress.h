// The host's progress callback, called after each accepted step.
#pragma once

#include <cstdint>

#include "slurrysim/velmor.h"

namespace slurrysim {

// Registers (or, with a null fn, removes) the host's callback.
void set_progress(velmor_progress_fn fn, void* user);
bool progress_set();
void report_progress_slow(double time, double height, int32_t output_index);

inline void report_progress(double time, double height, int32_t output_index) {
    if (progress_set()) report_progress_slow(time, height, output_index);
}

}  // namespace slurrysim
