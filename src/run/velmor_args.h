// VelmorArgs: the 55 arguments of VELMOR as the host passed them, one pointer
// each, generated from the argument table of the public header.
#pragma once

#include "slurrysim/velmor.h"

namespace slurrysim {

#define SLURRYSIM_ARG_POINTER_(shape, type, name, room, use, context) type* name;
struct VelmorArgs {
    VELMOR_ARGUMENT_TABLE(SLURRYSIM_ARG_POINTER_, VELMOR_NO_SEPARATOR, ~)
};
#undef SLURRYSIM_ARG_POINTER_

}  // namespace slurrysim
