// Boundary rows of one pass.
#include "solver/solver.h"

namespace slurrysim {

void bouncon(int32_t, int32_t, Vec, Vec, Vec, Vec, double, double, Vec, double, double, double, double, double, double, Vec, double, double, double, double, double, Vec, double, double&, Vec, double, double, double, double, double, Vec, double&, Vec, double, int32_t, int32_t, double, Vec, double, Vec) {}

}  // namespace slurrysim
