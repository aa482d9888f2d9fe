// Steady-state profile.
#include "steady/steady.h"

namespace slurrysim {

int32_t steady_top_node() { return 0; }
void reset_steady_top_node() {}
void ssc(int32_t, int32_t, Vec, Vec, Vec, Vec, double, double, double, double, double, double, int32_t, double, Vec, double, double, double, double, double, double, double, double, double&, double, int32_t&, double, double, Vec, int32_t, double, double) {}

}  // namespace slurrysim
