// write_back: the values handed back to the host at the end of a call.
#include <algorithm>

#include "run/host_arguments.h"
#include "run/run_steps.h"

namespace slurrysim {

#define SLURRYSIM_BACK_SCALAR_VELMOR_IN(name)
#define SLURRYSIM_BACK_SCALAR_VELMOR_INOUT(name) *a.name = s.name;
#define SLURRYSIM_BACK_SCALAR_VELMOR_OUT(name) \
    if (s.has_##name) *a.name = s.name;
#define SLURRYSIM_BACK_SCALAR_0(name, use) SLURRYSIM_BACK_SCALAR_##use(name)
// The stage arrays come back from the run's copy; the node and result
// arrays are the host's own, which the run wrote in place.
#define SLURRYSIM_BACK_ARRAY_VELMOR_STAGE_CAPACITY(name, use) std::copy(s.name, s.name + kStageCap, a.name);
#define SLURRYSIM_BACK_ARRAY_VELMOR_NODE_CAPACITY(name, use)
#define SLURRYSIM_BACK_ARRAY_VELMOR_PROFILE_CAPACITY(name, use)
#define SLURRYSIM_BACK_ARRAY_VELMOR_CALL_CAPACITY(name, use)
#define SLURRYSIM_BACK_ARRAY_VELMOR_SERIES_CAPACITY(name, use)
#define SLURRYSIM_BACK_(shape, type, name, room, use, context) SLURRYSIM_BACK_##shape##_##room(name, use)

void write_back(const RunState& s, VelmorArgs& a) {
    VELMOR_ARGUMENT_TABLE(SLURRYSIM_BACK_, VELMOR_NO_SEPARATOR, ~)
    hand_back_preconsolidation(s);
}

}  // namespace slurrysim
