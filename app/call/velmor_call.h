// Hands the 55 argument storages to velmor_run in their order. Inline, so
// that the host and the tests each bind it to the library they link.
#pragma once

#include "call/arguments.h"

namespace slurrysim::app {

inline int call_velmor(Arguments& x) { return velmor_run(VELMOR_ARGUMENTS_OF(&x)); }

// The call with the unload-reload branch of `branch` (null: the single law),
// which comes back holding the final column's preconsolidation stresses.
inline int call_velmor(Arguments& x, velmor_recompression* branch) {
    velmor_set_recompression(branch);
    const int rc = velmor_run(VELMOR_ARGUMENTS_OF(&x));
    velmor_set_recompression(nullptr);
    return rc;
}

}  // namespace slurrysim::app
