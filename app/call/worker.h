// The child process that makes one library call for the command line.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace slurrysim::app {

// Makes the calling child die with the process that forked it, `parent`
// being that process's id read before the fork: a run whose caller is gone
// would otherwise go on writing into a folder nobody waits for. Ends the
// child at once when the parent is already gone.
void die_with_parent(pid_t parent);

// A write past the file-size limit then fails with EFBIG, reported like
// every other write failure, instead of ending the process by SIGXFSZ.
void ignore_file_size_signal();

// The child's report through its pipe: all n bytes, resumed after a signal;
// false when the pipe would not take them.
bool write_all(int fd, const void* p, std::size_t n);
// Up to n bytes of a report, until the writer closes the pipe; the count read.
std::size_t read_all(int fd, void* p, std::size_t n);

// The last line of the library's console in a run's folder that is not
// blank, without its leading blanks; "" when there is none.
std::string last_console_line(const std::filesystem::path& dir);

}  // namespace slurrysim::app
