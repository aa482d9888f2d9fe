// Set-up of a run.
#include "run/run_state.h"

namespace slurrysim {

void set_up(RunState&, VelmorArgs&) {}

}  // namespace slurrysim
