// console::allocate, release, flag, line, text, flush: the console of a run,
// one buffered writer on the process's standard output.
//
// Output goes through a fixed buffer, flushed when full, at the end of a call
// and before a fatal stop, never line by line. The console flag records a
// console window the library allocated itself: on Windows a host without a
// console gets one for the call; where the request fails (the host has a
// console, or the platform has no separate consoles) the flag stays zero and
// the transcript goes wherever standard output goes.
#pragma once

#include <string_view>

#include "output/notation.h"

namespace slurrysim::console {

// At the start of a call: ask for a console of our own when we hold none.
void allocate();
// At the normal end of a call: release the console we hold, if any.
void release();
// Process-wide flag: nonzero while the library holds a console it allocated.
int flag();

// One line of the transcript (a newline is added).
void line(std::string_view text);
inline void line(const Line& l) { line(l.view()); }
// A free-format line holding one text item.
void text(std::string_view s);

void flush();

}  // namespace slurrysim::console
