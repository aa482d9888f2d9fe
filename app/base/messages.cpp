#include "base/messages.h"

#include <cstdio>

namespace slurrysim::app {

// One fprintf a line: stderr is unbuffered, and a line written in one piece
// stays whole beside the lines of other runs on the same terminal.
void error(const std::string& text) { std::fprintf(stderr, "%s%s\n", kErrorPrefix, text.c_str()); }

int error(ExitStatus status, const std::string& text) {
    error(text);
    return status;
}

void warning(const std::string& text) { std::fprintf(stderr, "slurrysim: warning: %s\n", text.c_str()); }

}  // namespace slurrysim::app
