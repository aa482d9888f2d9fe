// Grid of a continued run.
#include "grid/grid.h"

namespace slurrysim {

void nodint(double, Vec, Vec, int32_t, Vec, double&, double&, int32_t) {}

}  // namespace slurrysim
