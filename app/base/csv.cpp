/*
 * Splits CSV text into records on demand, and recognises numbers written with a decimal comma. The
 * reader walks the text with one byte position and one line counter, both carried over from call
 * to call, so records come strictly in order. The first broken rule stores a message and a line,
 * and no further record is given after it. The reader holds only a view, so the text must outlive
 * it.
 */
#include "base/csv.h"

#include <cctype>

#include "base/text_limits.h"

namespace slurrysim::app {

CsvReader::CsvReader(std::string_view text) : t_(text) {
    if (t_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;
}

// A final line break adds no record, but an empty line between two records gives one with a single
// empty cell.
bool CsvReader::next(CsvRecord& r) {
    if (!error_.empty() || i_ >= t_.size()) return false;
    r.line = line_;
    r.cells.clear();
    r.quoted.clear();
    const auto at_end_of_record = [&] { return i_ >= t_.size() || t_[i_] == '\n' || t_[i_] == '\r'; };
    const auto fail = [&](const std::string& why, int line) {
        error_ = why;
        error_line_ = line;
        return false;
    };
    for (;;) {
        // Blanks before an opening quote are a writer's layout, not the cell.
        std::size_t j = i_;
        while (j < t_.size() && (t_[j] == ' ' || t_[j] == '\t')) ++j;
        std::string cell;
        bool quoted = false;
        if (j < t_.size() && t_[j] == '"') {
            quoted = true;
            // The line of the opening quote is kept, since line_ moves on with each line break
            // inside the cell and an unclosed one runs to the end of the text.
            const int opened = line_;
            i_ = j + 1;
            for (;;) {
                if (i_ >= t_.size()) return fail("a quoted cell is not closed", opened);
                const char ch = t_[i_++];
                if (ch == '"') {
                    // Two quotes stand for one and the cell goes on; a single one closes it, so
                    // "a""b" gives a"b.
                    if (i_ < t_.size() && t_[i_] == '"') {
                        cell += '"';
                        ++i_;
                        continue;
                    }
                    break;
                }
                if (ch == '\n') ++line_;
                cell += ch;
            }
            while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t')) ++i_;
            if (!at_end_of_record() && t_[i_] != ',')
                return fail("\"" + shortened(cell) + "\" is followed by more than a comma: a quote inside a cell is written twice",
                            line_);
        } else {
            while (!at_end_of_record() && t_[i_] != ',') {
                if (t_[i_] == '"') return fail("a quote inside a cell that does not begin with one", line_);
                cell += t_[i_++];
            }
        }
        r.cells.push_back(std::move(cell));
        r.quoted.push_back(quoted);
        // After a comma another cell must follow, even an empty one: a record of "a," has two
        // cells.
        if (i_ < t_.size() && t_[i_] == ',') {
            ++i_;
            continue;
        }
        break;
    }
    // CRLF, LF, or the end of the text ends the record.
    if (i_ < t_.size() && t_[i_] == '\r') ++i_;
    if (i_ < t_.size() && t_[i_] == '\n') ++i_;
    ++line_;
    return true;
}

bool read_csv_text(const std::string& path, std::string& text, std::string& why, std::size_t max_bytes) {
    return read_text_file(path, max_bytes, FileKinds::regular_or_pipe, text, why);
}

bool is_decimal_comma_number(std::string_view cell, std::string& with_point) {
    std::size_t b = cell.find_first_not_of(" \t"), e = cell.find_last_not_of(" \t");
    if (b == std::string_view::npos) return false;
    const std::string_view s = cell.substr(b, e - b + 1);
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        return i > from;
    };
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // Digits are needed on both sides of the comma, so ",5" and "5," are refused, while "1,234" is
    // taken as 1.234.
    if (!digits() || i >= s.size() || s[i] != ',') return false;
    const std::size_t comma = i++;
    if (!digits()) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digits()) return false;
    }
    if (i != s.size()) return false;
    with_point = std::string(s);
    with_point[comma] = '.';
    return true;
}

}  // namespace slurrysim::app
