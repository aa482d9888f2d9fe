// run_velmor, call_VELMOR, argument_pointers: the calls of the library on an
// argument storage.
#include "run/velmor_args.h"
#include "support/argument_storage.h"

namespace slurrysim::support {

int run_velmor(ArgumentStorage& x) { return velmor_run(VELMOR_ARGUMENTS_OF(&x)); }

void call_VELMOR(ArgumentStorage& x) { VELMOR(VELMOR_ARGUMENTS_OF(&x)); }

VelmorArgs argument_pointers(ArgumentStorage& x) { return VelmorArgs{VELMOR_ARGUMENTS_OF(&x)}; }

}  // namespace slurrysim::support
