// Thomas algorithm.
#include "solver/solver.h"

namespace slurrysim {

void tridag(Vec, Vec, Vec, Vec, Vec, int32_t, int32_t, int32_t) {}

}  // namespace slurrysim
