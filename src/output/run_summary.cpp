// The run summary appended to "input".
#include "output/report.h"

namespace slurrysim {

void conpro(Vec, Vec, double, double, int32_t, double) {}

}  // namespace slurrysim
