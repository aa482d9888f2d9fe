// Descriptors 0, 1 and 2 as every later open assumes them.
#pragma once

namespace slurrysim::app {

// Opens /dev/null on whichever of standard input, output and error the
// program was started without. Until then the first file opened would take
// the free number, and a run's console transcript, redirected onto fd 1,
// would be closed again under it.
void open_standard_fds();

}  // namespace slurrysim::app
