#include "case/problems.h"

#include <algorithm>

namespace slurrysim::app {

std::vector<std::string> Problems::messages() const {
    std::vector<Problem> sorted = list_;
    // Problems without a line (missing tables) come last, after the ones the
    // user can jump to.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Problem& x, const Problem& y) {
        const int lx = x.line > 0 ? x.line : 1 << 30;
        const int ly = y.line > 0 ? y.line : 1 << 30;
        return lx < ly;
    });
    std::vector<std::string> out;
    out.reserve(sorted.size());
    for (const Problem& p : sorted) {
        std::string where = file_ + ":";
        if (p.line > 0) where += std::to_string(p.line) + ":";
        out.push_back(where + " " + p.text);
    }
    return out;
}

}  // namespace slurrysim::app
