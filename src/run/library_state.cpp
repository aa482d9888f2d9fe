// library_state: the one instance of the library's state.
#include "run/library_state.h"

namespace slurrysim {

LibraryState& library_state() {
    // Allocated once, on first use (the node arrays are large), and kept
    // until the process ends: the files may still be closed at its end.
    static LibraryState* const state = new LibraryState();
    return *state;
}

}  // namespace slurrysim
