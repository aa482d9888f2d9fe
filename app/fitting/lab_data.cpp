#include "fitting/lab_data.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace slurrysim::app {
namespace {

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\"");
    const auto e = s.find_last_not_of(" \t\r\"");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::string cur;
    for (char ch : line) {
        if (ch == ',') out.push_back(trim(cur)), cur.clear();
        else cur += ch;
    }
    out.push_back(trim(cur));
    return out;
}

bool parse(const std::string& s, double& x) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    x = std::strtod(s.c_str(), &end);
    return *end == '\0' && errno != ERANGE && std::isfinite(x);
}

}  // namespace

DataRead read_two_columns_text(const std::string& text, const std::string& path, const std::string& x_name,
                               const std::string& y_name) {
    DataRead out;
    std::istringstream in(text);
    int line = 0;
    bool first = true;
    for (std::string l; std::getline(in, l);) {
        ++line;
        const std::string t = trim(l);
        if (t.empty() || t[0] == '#') continue;
        const auto f = fields(l);
        double x = 0.0, y = 0.0;
        const bool numbers = f.size() >= 2 && parse(f[0], x) && parse(f[1], y);
        if (first) {
            first = false;
            // The header row names the columns; a row of numbers is data.
            if (!numbers) continue;
        }
        const std::string where = path + ":" + std::to_string(line) + ": ";
        if (f.size() < 2) {
            out.errors.push_back(where + "\"" + t + "\": needs two comma-separated numbers, the " + x_name +
                                 " and the " + y_name);
            continue;
        }
        if (!numbers) {
            const bool bad_x = !parse(f[0], x);
            out.errors.push_back(where + (bad_x ? x_name : y_name) + " \"" + (bad_x ? f[0] : f[1]) +
                                 "\": not a finite number");
            continue;
        }
        out.points.push_back({x, y, line});
    }
    if (out.points.empty() && out.errors.empty())
        out.errors.push_back(path + ": no data: after the header row, give one " + x_name + ", " + y_name +
                             " pair per line");
    return out;
}

DataRead read_two_columns(const std::string& path, const std::string& x_name, const std::string& y_name) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        DataRead out;
        out.errors.push_back(path + ": cannot be read (" + std::string(std::strerror(errno)) + ")");
        return out;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return read_two_columns_text(text.str(), path, x_name, y_name);
}

}  // namespace slurrysim::app
