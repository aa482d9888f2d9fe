// Hands the 55 argument storages to velmor_run in their order. Inline, so
// that the host and the tests each bind it to the library they link.
#pragma once

#include "call/arguments.h"

namespace slurrysim::app {

inline int call_velmor(Arguments& x) { return velmor_run(VELMOR_ARGUMENTS_OF(&x)); }

}  // namespace slurrysim::app
