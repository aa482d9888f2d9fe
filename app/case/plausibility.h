// Values that a case file may hold but an engineer rarely means: a unit
// weight given as the specific gravity, a permeability in other units than
// the case's, cracking constants under which the layer cracks at once.
// Warnings only: the case runs as written.
#pragma once

#include <string>
#include <vector>

#include "case/case.h"

namespace slurrysim::app {

// One sentence per doubtful value, naming it and what is usual.
std::vector<std::string> plausibility_warnings(const Case& c);

}  // namespace slurrysim::app
