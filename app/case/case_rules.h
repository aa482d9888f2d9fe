// The rules that tie the values of a case together (stages against the
// start, outputs against each other, what the library refuses), applied
// once every value has been read on its own.
#pragma once

#include "case/case.h"
#include "case/case_file.h"
#include "case/problems.h"

namespace slurrysim::app {

// Checks the case and fills c.slots, the stage arrays as they are passed:
// the library enters a stage when the one before it closes, so a gap before
// a stage becomes a pause of its own.
void apply_case_rules(Case& c, const Origins& origins, Problems& problems);

}  // namespace slurrysim::app
