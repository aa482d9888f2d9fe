/*
 * Reads pairs of numbers from CSV text and gives each point the line it came from, so that later
 * checks can point at it. Rows that cannot be used become messages and reading goes on, so one
 * pass reports many faults. The path-based function only fetches the text and hands it to the
 * text-based one, which also takes the column names for its wording.
 */
#include "fitting/lab_data.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "base/csv.h"
#include "base/text_limits.h"

namespace slurrysim::app {
namespace {

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    const auto e = s.find_last_not_of(" \t");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The whole cell must be a number: "12 kPa" stops at the k and fails. Overflow and underflow are
// refused through ERANGE, "inf" and "nan" through isfinite. x may have been written even when the
// result is false.
bool parse(const std::string& cell, double& x) {
    const std::string s = trim(cell);
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    x = std::strtod(s.c_str(), &end);
    return *end == '\0' && errno != ERANGE && std::isfinite(x);
}

// The record as the file has it, for a message.
std::string shown(const CsvRecord& r) {
    std::string s;
    for (std::size_t k = 0; k < r.cells.size(); ++k)
        s += (k ? "," : "") + (r.quoted[k] ? "\"" + r.cells[k] + "\"" : r.cells[k]);
    return shortened(trim(s));
}

// Why a cell is no number, in the words a user can act on.
std::string not_a_number(const std::string& cell) {
    // Filled by the decimal-comma test with the corrected spelling, which the message then shows.
    std::string with_point;
    if (is_decimal_comma_number(cell, with_point))
        return "a decimal comma: write numbers with a decimal point (" + with_point + ")";
    if (cell.find(';') != std::string::npos)
        return "cells separated by semicolons: separate them with commas, and write numbers with a decimal point";
    return "not a finite number";
}

}  // namespace

DataRead read_two_columns_text(const std::string& text, const std::string& path, const std::string& x_name,
                               const std::string& y_name) {
    DataRead out;
    CsvReader reader(text);
    CsvRecord r;
    bool first = true;
    while (reader.next(r)) {
        // A quoted cell starting with # is data, not a comment. The blank test comes first, before
        // the first cell is looked at.
        if (r.blank() || (!r.quoted[0] && trim(r.cells[0]).rfind('#', 0) == 0)) continue;
        double x = 0.0, y = 0.0;
        // Columns after the second are ignored.
        const bool numbers = r.cells.size() >= 2 && parse(r.cells[0], x) && parse(r.cells[1], y);
        if (first) {
            first = false;
            // The header row names the columns; a row of numbers is data,
            // and so is a row whose numbers are written with decimal commas.
            std::string with_point;
            const bool comma = is_decimal_comma_number(r.cells[0], with_point) ||
                               (r.cells.size() >= 2 && is_decimal_comma_number(r.cells[1], with_point));
            // Applies only to the first row that is neither blank nor a comment. "stress,e" is
            // passed over as a header; a row with a decimal comma goes on and gets its message
            // below.
            if (!numbers && !comma) continue;
        }
        const std::string where = path + ":" + std::to_string(r.line) + ": ";
        if (r.cells.size() < 2) {
            out.errors.push_back(where + "\"" + shown(r) + "\": " +
                                 (r.cells[0].find(';') != std::string::npos ? not_a_number(r.cells[0])
                                                                            : "needs two comma-separated numbers, the " +
                                                                                  x_name + " and the " + y_name));
            continue;
        }
        if (!numbers) {
            // Parsed again to learn which cell failed. If x is good, y must be the bad one, so one
            // message per row names the first bad cell.
            const bool bad_x = !parse(r.cells[0], x);
            const std::string& cell = bad_x ? r.cells[0] : r.cells[1];
            out.errors.push_back(where + (bad_x ? x_name : y_name) + " \"" + shortened(trim(cell)) +
                                 "\": " + not_a_number(cell));
            continue;
        }
        out.points.push_back({x, y, r.line});
    }
    // A reader error gets its own line number. The "no data" message is held back when other
    // errors already explain the lack of points.
    if (!reader.error().empty()) out.errors.push_back(path + ":" + std::to_string(reader.error_line()) + ": " + reader.error());
    else if (out.points.empty() && out.errors.empty())
        out.errors.push_back(path + ": no data: after the header row, give one " + x_name + ", " + y_name +
                             " pair per line");
    return out;
}

DataRead read_two_columns(const std::string& path, const std::string& x_name, const std::string& y_name) {
    std::string text, why;
    // A file that cannot be read gives one message without a line number.
    if (!read_csv_text(path, text, why)) {
        DataRead out;
        out.errors.push_back(path + ": " + why);
        return out;
    }
    return read_two_columns_text(text, path, x_name, y_name);
}

}  // namespace slurrysim::app
