// files::open, line, flush_all, close_all and their kin: the six sequential
// text files of a run, opened by name in the working directory: the echo file
// "input" and the result files. Each is buffered; a failed write is remembered
// and reported when the files are closed.
#pragma once

#include <string_view>

#include "output/notation.h"

namespace slurrysim::files {

enum Channel : int {
    kVdOut = 5,       // "vd.out": steady-state velocity lines and profile blocks
    kHeightsOut = 6,  // "heights.out": opened, never written
    kInput = 7,       // "input": parameter echo and run summary
    kVoidsOut = 8,    // "voids.out": opened, never written
    kTsOut = 9,       // "ts.out": time series
    kTcOut = 11,      // "tc.out": crack records
};

const char* name(Channel ch);

// Creates (or rewrites from its beginning) the file of the channel.
void open(Channel ch);
// Opens the file of the channel if no run has it open (for a routine called
// on its own).
void ensure_open(Channel ch);
bool is_open(Channel ch);

void line(Channel ch, std::string_view text);
inline void line(Channel ch, const Line& l) { line(ch, l.view()); }

// Writes what is buffered to the files.
void flush_all();
// Flushes and closes every open file. Returns true when every write of every
// file since it was opened succeeded; otherwise false and *failed names the
// first file that failed.
bool close_all(const char** failed_name);

}  // namespace slurrysim::files
