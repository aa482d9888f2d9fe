// Back to the standard grid.
#include "grid/grid.h"

namespace slurrysim {

void nodredis(int32_t, Vec, Vec, int32_t&, double, double, Vec, double) {}

}  // namespace slurrysim
