#include "worker.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

namespace slurrysim::app {

void die_with_parent(pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died between the fork and the line above; the
    // child then belongs to another process and the signal never comes.
    if (::getppid() != parent) _exit(1);
}

void ignore_file_size_signal() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace slurrysim::app
