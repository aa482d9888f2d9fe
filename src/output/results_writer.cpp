// The results writer.
#include "output/report.h"

namespace slurrysim {

void postpro(Vec, double, Vec, double, Vec, int32_t, double, double, int32_t&, int32_t, double, double, int32_t, int32_t, int32_t, int32_t, int32_t, Vec, Vec, double, double, double, double, double, Vec, double, double, double, double, Vec, double, int32_t, double*, double*, double*, double*, double*) {}

}  // namespace slurrysim
