#include "case/units.h"

#include <vector>

namespace slurrysim::app {
namespace {

// "kPa, m, day" as {"kPa", "m", "day"}, blanks and tabs around each trimmed.
std::vector<std::string> split_label(const std::string& label) {
    std::vector<std::string> parts;
    std::string cur;
    auto push = [&] {
        const auto b = cur.find_first_not_of(" \t");
        const auto e = cur.find_last_not_of(" \t");
        parts.push_back(b == std::string::npos ? "" : cur.substr(b, e - b + 1));
        cur.clear();
    };
    for (char ch : label) {
        if (ch == ',') push();
        else cur += ch;
    }
    push();
    return parts;
}

}  // namespace

Units::Units(const std::string& label) {
    if (!valid(label)) return;
    const auto parts = split_label(label);
    stress = parts[0], length = parts[1], time = parts[2];
}

bool Units::valid(const std::string& label) {
    const auto parts = split_label(label);
    return parts.size() == 3 && !parts[0].empty() && !parts[1].empty() && !parts[2].empty();
}

}  // namespace slurrysim::app
