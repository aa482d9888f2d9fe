#include "case/problems.h"

#include <algorithm>
#include <cstdlib>

namespace slurrysim::app {

ProblemPlace place_of(const std::string& id) {
    ProblemPlace p;
    if (id.empty()) return p;
    // The lists of tables: an item's number follows the list's name.
    for (const char* list : {"filling.stage", "phase"}) {
        const std::string l = list;
        if (id.compare(0, l.size(), l) != 0 || (id.size() > l.size() && id[l.size()] != '.')) continue;
        p.table = l;
        if (id.size() == l.size()) return p;
        const std::string rest = id.substr(l.size() + 1);
        char* end = nullptr;
        const long n = std::strtol(rest.c_str(), &end, 10);
        if (end == rest.c_str()) {
            p.key = rest;
            return p;
        }
        p.index = static_cast<int>(n);
        if (*end == '.') p.key = end + 1;
        return p;
    }
    const auto dot = id.find('.');
    // A key of the top level, or a table as a whole.
    static const char* const top_keys[] = {"units", "name", "on_early_end"};
    if (dot == std::string::npos) {
        for (const char* k : top_keys)
            if (id == k) return {"", id, 0};
        p.table = id;
        return p;
    }
    p.table = id.substr(0, dot);
    p.key = id.substr(dot + 1);
    return p;
}

std::vector<Problem> Problems::sorted() const {
    std::vector<Problem> sorted = list_;
    // Problems without a line (missing tables) come last, after the ones the
    // user can jump to.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Problem& x, const Problem& y) {
        const int lx = x.line > 0 ? x.line : 1 << 30;
        const int ly = y.line > 0 ? y.line : 1 << 30;
        return lx < ly;
    });
    return sorted;
}

std::vector<std::string> Problems::messages() const {
    std::vector<std::string> out;
    for (const Problem& p : sorted()) {
        std::string where = file_ + ":";
        if (p.line > 0) where += std::to_string(p.line) + ":";
        out.push_back(where + " " + p.text);
    }
    return out;
}

}  // namespace slurrysim::app
