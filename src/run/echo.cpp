// Parameter echo and checks.
#include "run/run_state.h"

namespace slurrysim {

void echo(RunState&, VelmorArgs&) {}

}  // namespace slurrysim
