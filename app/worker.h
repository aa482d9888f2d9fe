// The child process that makes one library call for the command line.
#pragma once

#include <sys/types.h>

namespace slurrysim::app {

// Makes the calling child die with the process that forked it, `parent`
// being that process's id read before the fork: a run whose caller is gone
// would otherwise go on writing into a folder nobody waits for. Ends the
// child at once when the parent is already gone.
void die_with_parent(pid_t parent);

// A write past the file-size limit then fails with EFBIG, reported like
// every other write failure, instead of ending the process by SIGXFSZ.
void ignore_file_size_signal();

}  // namespace slurrysim::app
