// platform::allocate_console, release_console, write_console, create_file,
// write_file, close_file on Windows: a console window of the library's own
// when the host has none, the transcript through the standard-output handle the
// system gives after that (the C runtime's stdout is not connected to a
// console allocated later), files through CreateFile and WriteFile.
#if defined(_WIN32)

#include "output/platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace slurrysim::platform {
namespace {

HANDLE handle_of(FileHandle f) { return reinterpret_cast<HANDLE>(f); }

bool write_all(HANDLE h, const char* p, int n) {
    while (n > 0) {
        DWORD done = 0;
        if (!WriteFile(h, p, static_cast<DWORD>(n), &done, nullptr) || done == 0) return false;
        p += done;
        n -= static_cast<int>(done);
    }
    return true;
}

}  // namespace

int allocate_console() { return AllocConsole() ? 1 : 0; }

void release_console() { FreeConsole(); }

void write_console(const char* p, int n) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    write_all(out, p, n);
}

FileHandle create_file(const char* name) {
    // Readers may look at the results while the run writes them.
    const HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(h);
}

bool write_file(FileHandle f, const char* p, int n) { return write_all(handle_of(f), p, n); }

bool close_file(FileHandle f) { return CloseHandle(handle_of(f)) != 0; }

}  // namespace slurrysim::platform

#endif
