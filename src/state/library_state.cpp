// library_state, stop_request_flag: the one instance of the library's state, and the host's stop request.
#include "state/library_state.h"

namespace slurrysim {

std::atomic<int>& stop_request_flag() {
    static std::atomic<int> flag{0};
    static_assert(std::atomic<int>::is_always_lock_free);
    return flag;
}

LibraryState& library_state() {
    // Allocated once, on first use (the node arrays are large), and kept
    // until the process ends: the files may still be closed at its end.
    // Default-initialised: the scalars get their initial values, but the
    // node arrays and buffers are left as the allocator gives them, since
    // each is written by the run before it is read. Zeroing them would
    // touch some 5 MB of fresh pages in every new process.
    static LibraryState* const state = new LibraryState;
    return *state;
}

}  // namespace slurrysim
