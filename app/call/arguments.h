// The 55 arguments of velmor_run, with room for everything the run writes
// back, filled from a checked Case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "case/case.h"
#include "slurrysim/velmor.h"

namespace slurrysim::app {

// Result slots start with this value, so the host can tell which ones the
// run wrote.
constexpr double kUnwritten = -7777.0;

// How many of the `room` slots at `v` hold what the run wrote: all but the
// unwritten ones at the end.
inline std::size_t written(const double* v, std::size_t room) {
    std::size_t n = room;
    while (n > 0 && v[n - 1] == kUnwritten) --n;
    return n;
}

// The 55 arguments, as the public header lays them out for a host.
using Arguments = ::velmor_arguments;

// Fills every argument (about 1.7 MB: keep it on the heap).
void to_arguments(const Case& c, Arguments& out);

// A raw argument set by name, as `check --json` prints it under
// "arguments" (`run --arguments`): each input argument (in or in/out) at
// most once; one not given is 0, an array given shorter than its room is
// padded with 0, and the result slots start unwritten. Integers must be
// whole numbers that fit in 32 bits, reals numbers (JSON has no infinity
// or NaN). False with `why` naming the first value refused and what is
// allowed.
bool arguments_from_json(const nlohmann::json& given, Arguments& out, std::string& why);

// The unload-reload branch of a case for velmor_set_recompression: its Br
// and, for a continuation that gives them, the preconsolidation stresses of
// its points (about 160 kB: keep it on the heap). False when the case has
// no Br (the single law).
bool to_recompression(const Case& c, velmor_recompression& out);

// The arguments as `check` prints them: one line each, in their order.
std::string describe_arguments(const Arguments& a);

}  // namespace slurrysim::app
