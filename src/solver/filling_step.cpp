// Staged filling step.
#include "solver/solver.h"

namespace slurrysim {

void set_stage_count(int32_t) {}
void step(int32_t, int32_t&, Vec, Vec, Vec, double&, Vec, Vec, double, double, double&, double, Vec, int32_t&, double, double&, double) {}

}  // namespace slurrysim
