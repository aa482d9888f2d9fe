/*
 * Checks case text against the limits in three passes: the whole size, then the length of each
 * line, then the parts of each dotted key. The last pass is a Scanner, which walks the text once
 * from front to back; its methods share one position and one line counter, each taking up where
 * the one before stopped. A method that returns false ends the walk. Of these stops only an
 * oversized key leaves a problem behind, so text that is merely malformed gives no result.
 */
#include "case/toml_limits.h"

#include <string>
#include <vector>

namespace slurrysim::app {
namespace {

// A scanner of just enough TOML to tell keys from values: strings, arrays,
// inline tables, comments and table headers. It keeps its nesting in a
// vector, not on the stack, for the same reason as the limits.
class Scanner {
public:
    explicit Scanner(std::string_view t) : t_(t) {}

    // Each round takes one line break, comment, table header or key with its value. The first
    // false ends the loop, with problem_ still empty if the text was just not TOML.
    std::optional<Problem> run() {
        // A UTF-8 byte order mark holds no bare key character, so unskipped it would fail the
        // first key and end the scan with no key checked.
        if (t_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;
        while (more()) {
            skip_blanks();
            if (!more()) break;
            const char ch = t_[i_];
            if (ch == '\n' || ch == '\r') {
                newline();
                continue;
            }
            if (ch == '#') {
                skip_comment();
                continue;
            }
            if (ch == '[') {
                if (!header()) break;
            } else if (!key_value()) {
                break;
            }
            if (problem_) break;
        }
        return problem_;
    }

private:
    static bool bare(char ch) {
        return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' ||
               ch == '-';
    }
    bool more() const { return i_ < t_.size(); }
    // Gives a zero character past the end, so callers can look ahead without a bounds test: no
    // quote, dot or bracket matches it.
    char at(std::size_t k = 0) const { return i_ + k < t_.size() ? t_[i_ + k] : '\0'; }

    void newline() {
        if (at() == '\r' && at(1) == '\n') ++i_;
        ++i_;
        ++line_;
    }
    void skip_blanks() {
        while (more() && (t_[i_] == ' ' || t_[i_] == '\t')) ++i_;
    }
    // Stops before \n but takes a \r in front of it along; newline() then sees the \n alone and
    // still counts one line.
    void skip_comment() {
        while (more() && t_[i_] != '\n') ++i_;
    }

    // A key of bare and quoted parts joined by dots; counts its parts.
    bool key() {
        std::size_t parts = 0;
        for (;;) {
            skip_blanks();
            if (at() == '"' || at() == '\'') {
                if (!single_line_string()) return false;
            } else {
                const std::size_t from = i_;
                while (more() && bare(t_[i_])) ++i_;
                if (i_ == from) return false;
            }
            // A key of 16 parts passes; the 17th stops the scan at once, however many follow.
            if (++parts > kMaxKeyParts) {
                problem_ = Problem{line_, "a key of more than " + std::to_string(kMaxKeyParts) +
                                              " dotted parts: no case file needs one", {}};
                return false;
            }
            // Blanks after a part are taken here, so on success the position is on '=', ']' or
            // whatever follows, and callers test it directly.
            skip_blanks();
            if (at() != '.') return true;
            ++i_;
        }
    }

    bool header() {
        ++i_;
        const bool array = at() == '[';
        if (array) ++i_;
        if (!key()) return false;
        skip_blanks();
        if (at() != ']') return false;
        ++i_;
        if (array) {
            if (at() != ']') return false;
            ++i_;
        }
        return rest_of_line();
    }

    bool rest_of_line() {
        skip_blanks();
        if (at() == '#') skip_comment();
        return !more() || at() == '\n' || at() == '\r';
    }

    bool key_value() {
        if (!key()) return false;
        if (at() != '=') return false;
        ++i_;
        return value() && rest_of_line();
    }

    // "...", '...' on one line.
    bool single_line_string() {
        const char q = t_[i_++];
        while (more() && t_[i_] != q) {
            if (t_[i_] == '\n') return false;
            // An escaped quote must not close the string, so it is stepped over; in '...' a
            // backslash is plain text. A backslash as the last character puts i_ one past the end,
            // where more() is false and the string counts as unclosed.
            if (q == '"' && t_[i_] == '\\') ++i_;
            ++i_;
        }
        if (!more()) return false;
        ++i_;
        return true;
    }

    bool string() {
        const char q = at();
        if (at(1) != q || at(2) != q) return single_line_string();
        i_ += 3;
        for (;;) {
            if (!more()) return false;
            if (t_[i_] == q && at(1) == q && at(2) == q) {
                i_ += 3;
                // Up to two quotes of the text may stand before the closing three.
                for (int k = 0; k < 2 && at() == q; ++k) ++i_;
                return true;
            }
            if (q == '"' && t_[i_] == '\\') ++i_;
            // Comes after the step over a backslash, so a line break right behind one is counted
            // too.
            if (at() == '\n') ++line_;
            ++i_;
        }
    }

    // One value after "=", with its arrays and inline tables.
    bool value() {
        std::vector<char> open;  // '[' and '{' not yet closed
        bool want_key = false;   // just inside "{" or after its ","
        for (;;) {
            skip_blanks();
            // Line breaks and comments belong to a value only inside brackets; outside, scalar()
            // finds an empty word and the scan ends.
            if (!open.empty()) {
                if (at() == '\n' || at() == '\r') {
                    newline();
                    continue;
                }
                if (at() == '#') {
                    skip_comment();
                    continue;
                }
            }
            if (!more()) return open.empty();
            const char ch = t_[i_];
            // Keys of inline tables go through key() as well and so meet the same limit on parts.
            // A '}' is let past for the empty table {}.
            if (want_key && ch != '}') {
                if (!key() || at() != '=') return false;
                ++i_;
                want_key = false;
                continue;
            }
            want_key = false;
            if (ch == '[' || ch == '{') {
                // The parser refuses a deeper nesting itself.
                if (open.size() > 1000) return false;
                open.push_back(ch);
                ++i_;
                want_key = ch == '{';
                continue;
            }
            if (ch == ']' || ch == '}') {
                if (open.empty() || open.back() != (ch == ']' ? '[' : '{')) return false;
                open.pop_back();
                ++i_;
            } else if (ch == ',') {
                if (open.empty()) return false;
                ++i_;
                want_key = open.back() == '{';
                continue;
            } else if (ch == '"' || ch == '\'') {
                if (!string()) return false;
            } else {
                if (!scalar()) return false;
            }
            // In {a = [1, 2]} the stack grows to '{' and '['; the comma sees '[' on top and asks
            // for no key, and the two closing brackets empty the stack, which ends the value.
            if (open.empty()) return true;
        }
    }

    // A number, boolean or date; a date and its time may stand apart by a
    // blank (1979-05-27 07:32:00).
    bool scalar() {
        auto word = [&] {
            const std::size_t from = i_;
            while (more() && std::string_view(" \t\r\n,[]{}#\"'").find(t_[i_]) == std::string_view::npos) ++i_;
            return t_.substr(from, i_ - from);
        };
        const std::string_view w = word();
        if (w.empty()) return false;
        // Wants a digit after the blank, so in "1979-05-27 # note" the comment is left for
        // rest_of_line.
        if (w.size() == 10 && w[4] == '-' && w[7] == '-' && at() == ' ' && at(1) >= '0' && at(1) <= '9') {
            ++i_;
            word();
        }
        return true;
    }

    std::string_view t_;
    std::size_t i_ = 0;
    int line_ = 1;
    std::optional<Problem> problem_;
};

}  // namespace

std::optional<Problem> beyond_toml_limits(std::string_view text) {
    // Comes first because it bounds the work of the two passes after it.
    if (text.size() > kMaxCaseBytes)
        return Problem{0, "the file has " + std::to_string(text.size()) + " bytes; a case file has at most " +
                              std::to_string(kMaxCaseBytes), {}};
    int line = 1;
    std::size_t start = 0;
    // Runs to i == size so that a last line without a line break is measured too.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\n') continue;
        if (i - start > kMaxLineBytes)
            return Problem{line, "the line has " + std::to_string(i - start) + " characters; at most " +
                                     std::to_string(kMaxLineBytes) + " are read", {}};
        ++line;
        start = i + 1;
    }
    return Scanner(text).run();
}

}  // namespace slurrysim::app
