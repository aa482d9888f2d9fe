/*
 * Reads a case from a file or standard input and hands it over only when it has no problem:
 * load_case passes the read through report_problems, then prints the plausibility warnings and
 * gives the caller ownership.
 */
#include "cli/case_argument.h"

#include <cstdio>
#include <iostream>

#include "base/messages.h"
#include "case/plausibility.h"
#include "case/toml_limits.h"

namespace slurrysim::app {

CaseRead read_case_argument(const std::string& path) {
    if (path != "-") return read_case_file(path);
    // No more than one byte past what a case file may hold: the reader
    // refuses it by its size.
    std::string text;
    char buf[65536];
    // A short last chunk sets the stream's fail bit but still has a count above zero, so it is
    // appended; the read after it yields zero and ends the loop.
    while (text.size() <= kMaxCaseBytes && std::cin.read(buf, sizeof buf).gcount() > 0)
        text.append(buf, static_cast<std::size_t>(std::cin.gcount()));
    return read_case_text(text, "<stdin>");
}

void warn_implausible(const std::string& path, const Case& c) {
    for (const std::string& w : plausibility_warnings(c)) warning((path == "-" ? "<stdin>" : path) + ": " + w);
}

bool report_problems(const std::string& path, const CaseRead& read) {
    for (const std::string& e : read.errors) error(e);
    if (read.ok()) return true;
    std::fprintf(stderr, "slurrysim: %s: nothing was run or written\n", path.c_str());
    return false;
}

std::unique_ptr<Case> load_case(const std::string& path, bool warnings) {
    CaseRead read = read_case_argument(path);
    if (!report_problems(path, read)) return nullptr;
    if (warnings) warn_implausible(path, read.value);
    return std::make_unique<Case>(std::move(read.value));
}

}  // namespace slurrysim::app
