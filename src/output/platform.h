// platform::allocate_console, release_console, write_console, create_file,
// write_file, close_file: what the console and the six files of a run need
// from the operating system. Each platform has its own small file
// (platform_posix.cpp, platform_windows.cpp); everything above them is the
// same everywhere.
#pragma once

#include <cstdint>
#include <string_view>

namespace slurrysim::platform {

// The end of a line of the transcript and of the files: text files on
// Windows end their lines with CR LF, which a front end reading them line by
// line there expects.
#if defined(_WIN32)
inline constexpr std::string_view kLineEnd = "\r\n";
#else
inline constexpr std::string_view kLineEnd = "\n";
#endif

// Asks the system for a console of the library's own. Returns nonzero when
// one was allocated (the process then writes to it), zero when the request
// failed, for example because the host already has a console.
int allocate_console();
// Releases the console allocate_console gave.
void release_console();
// Writes to the process's standard output as the system gives it now (after
// an allocation, the new console). Best effort: the run goes on when the
// transcript has nowhere to go.
void write_console(const char* p, int n);

// An open file; kNoFile when there is none.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;

// Creates the file by name in the working directory, or rewrites it from its
// beginning, for writing only; not inherited by child processes.
FileHandle create_file(const char* name);
// Writes all n bytes; false when the system refused some of them.
bool write_file(FileHandle f, const char* p, int n);
// Closes the file; false when the system reported an error.
bool close_file(FileHandle f);

}  // namespace slurrysim::platform
