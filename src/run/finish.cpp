// The end of a run.
#include "run/run_state.h"

namespace slurrysim {

void finish(RunState&, VelmorArgs&) {}

}  // namespace slurrysim
