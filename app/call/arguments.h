// The 55 arguments of velmor_run, with room for everything the run writes
// back, filled from a checked Case.
#pragma once

#include <cstdint>
#include <string>

#include "case/case.h"
#include "slurrysim/velmor.h"

namespace slurrysim::app {

// Result slots start with this value, so the host can tell which ones the
// run wrote.
constexpr double kUnwritten = -7777.0;

// The 55 arguments, as the public header lays them out for a host.
using Arguments = ::velmor_arguments;

// Fills every argument (about 1.7 MB: keep it on the heap).
void to_arguments(const Case& c, Arguments& out);

// The unload-reload branch of a case for velmor_set_recompression: its Br
// and, for a continuation that gives them, the preconsolidation stresses of
// its points (about 160 kB: keep it on the heap). False when the case has
// no Br (the single law).
bool to_recompression(const Case& c, velmor_recompression& out);

// The arguments as `check` prints them: one line each, in their order.
std::string describe_arguments(const Arguments& a);

}  // namespace slurrysim::app
