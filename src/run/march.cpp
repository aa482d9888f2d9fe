// The time-marching driver.
#include "run/run_state.h"

namespace slurrysim {

EndReason march(RunState&, VelmorArgs&) { return EndReason::NoOutputTimes; }

}  // namespace slurrysim
