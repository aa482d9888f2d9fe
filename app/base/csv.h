// Comma-separated values as RFC 4180 has them, for every CSV the program
// reads (laboratory data, observed heights, the steps of a run): cells
// separated by commas, records by CRLF or LF; a cell in double quotes may
// hold commas, line breaks and quotes written twice. A UTF-8 byte-order
// mark is not part of the first cell.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_file.h"

namespace slurrysim::app {

// The largest CSV a user names: far more points than any laboratory or
// survey holds, and never all of memory.
inline constexpr std::size_t kMaxDataBytes = 64u << 20;

struct CsvRecord {
    int line = 0;                     // where the record begins, from 1
    std::vector<std::string> cells;   // as written, quotes taken off
    std::vector<bool> quoted;         // whether each cell was in quotes
    // A line with nothing on it.
    bool blank() const { return cells.size() == 1 && !quoted[0] && cells[0].find_first_not_of(" \t") == std::string::npos; }
};

// Reads one record after another out of a text it does not copy.
class CsvReader {
public:
    explicit CsvReader(std::string_view text);
    // The next record into `r`, reusing its storage; false at the end or at
    // a record that breaks the rules (then error() says why).
    bool next(CsvRecord& r);
    // "" or why the record at error_line() breaks the rules ("a quoted
    // cell is not closed").
    const std::string& error() const { return error_; }
    int error_line() const { return error_line_; }

private:
    std::string_view t_;
    std::size_t i_ = 0;
    int line_ = 1;
    std::string error_;
    int error_line_ = 0;
};

// The text of a CSV file that a user names, through the reader that every
// file a user names goes through (its size, its kind); a pipe is read as
// the file it stands for.
bool read_csv_text(const std::string& path, std::string& text, std::string& why,
                   std::size_t max_bytes = kMaxDataBytes);

// A number written with a decimal comma ("12,3", "-1,2e-3"): its reading
// with a point into `with_point`.
bool is_decimal_comma_number(std::string_view cell, std::string& with_point);

}  // namespace slurrysim::app
