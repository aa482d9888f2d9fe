// The rules that tie the values of a case together (stages against the
// start, outputs against each other, what the library refuses), applied
// once every value has been read on its own.
#pragma once

#include "case/case.h"
#include "case/case_file.h"
#include "case/problems.h"

namespace slurrysim::app {

// The sizes a number of a case may have besides 0, and the void ratio and
// permeability at zero stress too: a product or quotient of any two of them
// stays a double of full precision, far from overflow and from the
// gradual underflow that turns a run's heights into NaN.
inline constexpr double kSmallestSize = 1e-100;
inline constexpr double kLargestSize = 1e100;

// "" when x is 0 or of a size a run carries, else why not.
std::string size_problem(double x);
// Why x is of no size a run carries: "is too small for a run ...".
std::string size_words(double x);

// Checks the case and fills c.slots, the stage arrays as they are passed:
// the library enters a stage when the one before it closes, so a gap before
// a stage becomes a pause of its own.
void apply_case_rules(Case& c, const Origins& origins, Problems& problems);

}  // namespace slurrysim::app
