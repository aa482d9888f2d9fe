// Interior rows of one pass: ordinary, crust and transition rows.
#include "solver/solver.h"

namespace slurrysim {

void matcoe(int32_t, Vec, Vec, Vec, Vec, Vec, Vec, double, double, Vec, double, double, double, double, Vec, int32_t, double, double, double, Vec, double, double, double, double, double, Vec, Vec, Vec, double, double, int32_t) {}

}  // namespace slurrysim
