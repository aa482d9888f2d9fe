// Boundary node addition.
#include "grid/grid.h"

namespace slurrysim {

void boundmod(int32_t&, int32_t&, int32_t&, int32_t&, int32_t, int32_t, int32_t&, double, double, double, double, double, double, double, double, double, double, Vec, double, double, double, Vec, Vec, Vec) {}

}  // namespace slurrysim
