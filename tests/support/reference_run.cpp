// Whole-run golden checks: the runner of a case and the comparison of two
// run folders.
//
// The comparison reads both folders byte by byte as Latin-1 text and splits
// every line into number tokens and text words. Text must be equal and
// numbers must agree within a relative tolerance. A fixed-format line (one
// written with descriptors) must also keep every token in its columns, its
// length with trailing blanks, and every blank and tab where it was; a
// free-format line (the console messages and the few file lines whose number
// width is the writer's choice) is compared by its tokens and its leading
// character only.
#include "support/reference_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "slurrysim/velmor.h"
#include "support/argument_storage.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace slurrysim::golden {
namespace {

// ---- Character classes of the text -----------------------------------------
// A byte is a Latin-1 character. Letters and blanks are those of Unicode
// restricted to Latin-1, so that "A1" is a word and a no-break space a blank.

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

bool is_ascii_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Latin-1 places three letters below 0xC0 (0xAA, 0xB5, 0xBA), and from 0xC0 up all but the
// multiplication sign 0xD7 and the division sign 0xF7 are letters. tokenize asks this about the
// byte to the left of a number to tell a word such as "A1" from a value.
bool is_letter(unsigned char c) {
    return is_ascii_letter(c) || c == 0xAA || c == 0xB5 || c == 0xBA ||
           (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}

// Beyond tab to carriage return and the space, the separators 0x1C to 0x1F, the next-line byte
// 0x85 and the no-break space 0xA0 count too. A carriage return left at the end of a line is
// therefore a blank between tokens and not part of the last word.
bool is_blank(unsigned char c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0;
}

// Cuts every kind of blank from both ends and returns a view into the same characters; a line of
// blanks alone gives an empty view.
std::string_view strip(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_blank(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && is_blank(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Drops spaces only, unlike strip: a tab or carriage return at the end stays in the line, so that
// compare_lines can still see it in its whitespace check.
std::string_view rstrip_blanks(std::string_view s) {
    std::size_t e = s.size();
    while (e > 0 && s[e - 1] == ' ') --e;
    return s.substr(0, e);
}

// ---- Tokens ------------------------------------------------------------------

struct Token {
    bool number;           // a number, else a text word
    // A view into the tokenized line, so a token must not outlive the buffer that holds that line.
    std::string_view text;
    std::size_t start;     // 0-based column of the first character
    std::size_t end;       // one past the last
};

// Counts the digits from column i on. An i at or past the end gives 0, which lets the callers pass
// j + 1 without testing the length first.
std::size_t digits_at(std::string_view s, std::size_t i) {
    std::size_t n = 0;
    while (i + n < s.size() && is_digit(static_cast<unsigned char>(s[i + n]))) ++n;
    return n;
}

// False past the end of the line, so callers need no bounds test of their own.
bool sign_at(std::string_view s, std::size_t i) { return i < s.size() && (s[i] == '+' || s[i] == '-'); }

// A decimal number: 1.5, .5, 12, with an exponent 1.5E+02, 1.5D+02, or the
// Fortran form of a three-digit exponent without its letter, 0.1000-100.
std::size_t decimal_length(std::string_view s, std::size_t i) {
    // Returns the length of the number that starts exactly at i, its sign included, or 0 when none
    // does. A sign or a period standing alone is no number.
    std::size_t j = i;
    if (sign_at(s, j)) ++j;
    if (std::size_t n = digits_at(s, j); n > 0) {
        j += n;
        // The digits after the period may be absent: "12." is a number of length 3. Without
        // leading digits, the next branch demands at least one after the period.
        if (j < s.size() && s[j] == '.') j += 1 + digits_at(s, j + 1);
    } else if (j < s.size() && s[j] == '.' && digits_at(s, j + 1) > 0) {
        j += 1 + digits_at(s, j + 1);
    } else {
        return 0;
    }
    // strchr also finds the terminating zero of its list, so a zero byte in the line has to be
    // ruled out separately.
    if (j < s.size() && std::strchr("EeDd", s[j]) != nullptr && s[j] != '\0') {
        // The exponent letter belongs to the number only if digits follow. In "12E" or "1.5D+" the
        // number ends before the letter, and the rest is left to the text.
        std::size_t k = j + 1;
        if (sign_at(s, k)) ++k;
        if (std::size_t m = digits_at(s, k); m > 0) return k + m - i;
        return j - i;
    }
    // Three digits are required so that "10-20" stays two numbers, 10 and -20. For "0.1000-100" j
    // is 6 after the mantissa, and the sign with its three digits brings the length to 10.
    if (sign_at(s, j) && digits_at(s, j + 1) >= 3) return j + 4 - i;
    return j - i;
}

// NaN, Inf or Infinity in any case, with an optional sign, not glued to a
// letter on its right.
std::size_t special_length(std::string_view s, std::size_t i) {
    // Like decimal_length it returns the length with the sign, or 0. "INF" gives 3 and "-NaN"
    // gives 4, while "INFO" gives 0 because a letter follows the match.
    std::size_t j = i;
    if (sign_at(s, j)) ++j;
    for (std::string_view word : {"infinity", "inf", "nan"}) {
        if (j + word.size() > s.size()) continue;
        bool same = true;
        for (std::size_t k = 0; k < word.size() && same; ++k) {
            const unsigned char c = static_cast<unsigned char>(s[j + k]);
            // Setting bit 0x20 turns an ASCII capital into its small letter, which matches the
            // lower-case words of the list without regard to case.
            same = is_ascii_letter(c) && (c | 0x20) == static_cast<unsigned char>(word[k]);
        }
        const std::size_t e = j + word.size();
        if (same && (e == s.size() || !is_ascii_letter(static_cast<unsigned char>(s[e])))) return e - i;
    }
    return 0;
}

// Splits columns b to e of the line at blanks. It indexes the whole line and not a cut-out piece,
// so the start and end of each word are true columns for the layout check.
void add_words(std::vector<Token>& out, std::string_view line, std::size_t b, std::size_t e) {
    std::size_t i = b;
    while (i < e) {
        while (i < e && is_blank(static_cast<unsigned char>(line[i]))) ++i;
        const std::size_t s = i;
        while (i < e && !is_blank(static_cast<unsigned char>(line[i]))) ++i;
        if (i > s) out.push_back({false, line.substr(s, i - s), s, i});
    }
}

// Tries a number at each column and gives the text between two accepted numbers to add_words. A
// number ends a word even without a blank: "H=5" becomes the word "H=" and the number 5. The
// tokens come out in column order and do not overlap.
std::vector<Token> tokenize(std::string_view line) {
    std::vector<Token> out;
    std::size_t pos = 0;  // end of what has been given out
    std::size_t i = 0;
    while (i < line.size()) {
        std::size_t n = decimal_length(line, i);
        if (n == 0) n = special_length(line, i);
        if (n == 0) {
            ++i;
            continue;
        }
        const std::size_t s = i, e = i + n;
        // The scan jumps over the whole number before the test below may reject it. For "A12" a
        // step of one column would try again at the "2", whose left neighbour is a digit, and
        // wrongly find a number there. A rejected number leaves pos alone, so its characters go
        // out later as part of the word.
        i = e;
        // a number glued to a letter on its left is part of a word (A1, Z1 ...)
        if (s > 0 && (is_letter(static_cast<unsigned char>(line[s - 1])) || line[s - 1] == '_') &&
            !sign_at(line, s))
            continue;
        // Text not yet given out goes first, to keep the tokens in column order.
        if (s > pos) add_words(out, line, pos, s);
        out.push_back({true, line.substr(s, n), s, e});
        pos = e;
    }
    if (pos < line.size()) add_words(out, line, pos, line.size());
    return out;
}

// Turns a token that tokenize accepted into a double. The Fortran spellings are first rewritten
// into what strtod reads: "1.5D+02" becomes "1.5e+02", which is 150.
double parse_number(std::string_view token) {
    std::string u;
    for (char ch : token) u += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string_view bare = u;
    while (!bare.empty() && (bare.front() == '+' || bare.front() == '-')) bare.remove_prefix(1);
    const bool negative = !u.empty() && u.front() == '-';
    if (bare == "infinity" || bare == "inf") return negative ? -HUGE_VAL : HUGE_VAL;
    // The sign of a NaN is dropped, since values_agree treats all NaNs alike.
    if (bare == "nan") return std::nan("");
    std::replace(u.begin(), u.end(), 'd', 'e');
    // 0.1000-100: the exponent's letter was dropped to make room for its digits
    if (u.find('e') == std::string::npos) {
        // The search starts at index 1 to pass over the sign of the mantissa: "-0.1000-100" has
        // its second sign at index 7 and becomes "-0.1000e-100".
        const std::size_t k = u.find_first_of("+-", 1);
        if (k != std::string::npos) u.insert(k, 1, 'e');
    }
    return std::strtod(u.c_str(), nullptr);
}

// The tolerance is the larger of the absolute one and the relative one scaled by the bigger
// magnitude, which makes the test symmetric in x and y. With rtol 1e-6 and atol 0, 100 and
// 100.00005 agree: the difference is 5e-5 and the tolerance about 1e-4.
bool values_agree(double x, double y, const CompareOptions& o) {
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
    // Infinities agree only with the same sign. They have to be settled here, because the
    // subtraction below would give NaN for two equal ones and the comparison would fail.
    if (std::isinf(x) || std::isinf(y)) return x == y;
    const double tol = std::max(o.atol, o.rtol * std::max(std::fabs(x), std::fabs(y)));
    return std::fabs(x - y) <= tol;
}

// Texts (after the leading blank) that start the free-format lines holding numbers.
constexpr std::string_view kFreePrefixes[] = {
    "E0 =",
    "K0 =",
    "STEADY STATE HEIGHT =",
    "ADDITIONAL NODES ADDED AT TOP",
    "ADDITIONAL NODES ADDED AT BOTTOM",
    "TOTAL NUMBER OF NODES",
    "REACH THE MINIMUM VOID RATIO AT NODE",
    "THE CRACK TIP IS AT NODE",
    "THE CRACK DEPTH IS",
    "THE TOTAL HEIGHT OF SOIL SOLID IS",
    "THE DESSICATION PROCESS START AT",
    "TIME WHEN THE SELF-WEIGHT CONSOLIDATION ENDS AT",
};

// The line the words of a refusal stand in for: the reference marks its place.
constexpr std::string_view kRefusalMark = "<one line of your own: the refusal";

// The files compared line by line, in the order their differences are reported. "meta.json" and
// "args.json" have their own comparison; a file of any other name is checked by file_set for its
// presence only.
constexpr std::string_view kFiles[] = {"input",       "vd.out",    "ts.out",     "tc.out",
                                       "heights.out", "voids.out", "console.txt"};

// Decides whether the column checks of compare_lines apply to a line. The prefixes count in every
// file, the numbers-only rule in two of them. An empty line has no tokens and is therefore fixed
// format.
bool is_free_format(std::string_view line, std::string_view file) {
    const std::string_view text = strip(line);
    for (std::string_view p : kFreePrefixes)
        if (text.substr(0, p.size()) == p) return true;
    // the numbers-only lines of the console (stage reports) and of "input"
    // (the run summary's pairs) are free format too
    if (file == "console.txt" || file == "input") {
        const std::vector<Token> t = tokenize(line);
        return !t.empty() && std::all_of(t.begin(), t.end(), [](const Token& k) { return k.number; });
    }
    return false;
}

std::string repr(std::string_view s) { return "'" + std::string(s) + "'"; }

// Seventeen significant digits tell any two different doubles apart, so a reported pair never
// looks equal when its values are not.
std::string full(double x) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", x);
    return buf;
}

// ---- Files -------------------------------------------------------------------

bool read_file(const fs::path& p, std::string& out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    // For an empty file this insertion copies nothing and sets the fail bit of ss, which does no
    // harm: str() is then empty and the read still counts as a success.
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

// Cuts at newlines and returns views into data, which the caller must keep alive. "a\n\n" gives
// "a" and one empty line. A file with its final newline and the same file without it give equal
// lines, so that newline alone is no difference.
std::vector<std::string_view> split_lines(std::string_view data) {
    std::vector<std::string_view> lines;
    if (data.empty()) return lines;
    std::size_t b = 0;
    for (;;) {
        const std::size_t e = data.find('\n', b);
        if (e == std::string_view::npos) {
            lines.push_back(data.substr(b));
            break;
        }
        lines.push_back(data.substr(b, e - b));
        b = e + 1;
    }
    if (lines.back().empty()) lines.pop_back();  // the final newline ends a line, it starts none
    return lines;
}

// ---- JSON ----------------------------------------------------------------------
// A small reader of the run folders' JSON: besides the standard it takes NaN,
// Infinity and -Infinity, which a run that went wrong can write back.

struct Json {
    // Null is the starting type, so a default-made Json stands for null; meta() uses one in place
    // of an absent member.
    enum Type { Null, Bool, Number, String, Array, Object } type = Null;
    bool boolean = false;
    double number = 0.0;
    std::string string;
    std::vector<Json> items;         // the elements, or the members' values
    // Runs parallel to items: keys[k] names items[k]. It stays empty for an array, which lets
    // same_json treat both types in one branch.
    std::vector<std::string> keys;   // the members' names

    // A linear search that returns the first member of that name, or null. On anything but an
    // object there are no keys and the result is null. The pointer reaches into items and holds
    // only while this Json is neither changed nor destroyed.
    const Json* find(std::string_view key) const {
        for (std::size_t k = 0; k < keys.size(); ++k)
            if (keys[k] == key) return &items[k];
        return nullptr;
    }
};

class JsonReader {
public:
    // Keeps just a view of the text, which must live until document() has returned. The Json that
    // comes out owns its strings and no longer needs the text.
    explicit JsonReader(std::string_view s) : s_(s) {}

    // The entry point: reads one value and accepts nothing but blanks after it. Every syntax
    // error, however deep, leaves as a std::runtime_error carrying the offset reached.
    Json document() {
        Json v = value();
        blanks();
        if (i_ != s_.size()) fail("text after the value");
        return v;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error(what + " at offset " + std::to_string(i_));
    }
    void blanks() {
        while (i_ < s_.size() && std::strchr(" \t\r\n", s_[i_]) != nullptr && s_[i_] != '\0') ++i_;
    }
    // Moves on only when the word matches. Near the end substr returns a shorter piece, which
    // simply compares unequal. What follows the word is not looked at: the "x" of "truex" is left
    // for the caller to reject.
    bool literal(std::string_view w) {
        if (s_.substr(i_, w.size()) != w) return false;
        i_ += w.size();
        return true;
    }
    // Recursive descent: one call reads one value from i_ on, calls itself for elements and
    // members, and leaves i_ just after the value. The call depth follows the nesting of the text.
    Json value() {
        blanks();
        if (i_ >= s_.size()) fail("unexpected end");
        Json v;
        const char c = s_[i_];
        if (c == '{') {
            v.type = Json::Object;
            ++i_;
            blanks();
            if (i_ < s_.size() && s_[i_] == '}') {
                ++i_;
                return v;
            }
            for (;;) {
                // After a comma the loop comes back here and insists on a name, so a comma before
                // the closing brace is an error.
                blanks();
                if (i_ >= s_.size() || s_[i_] != '"') fail("a member name expected");
                v.keys.push_back(string());
                blanks();
                if (i_ >= s_.size() || s_[i_] != ':') fail("':' expected");
                ++i_;
                v.items.push_back(value());
                blanks();
                if (i_ < s_.size() && s_[i_] == ',') {
                    ++i_;
                    continue;
                }
                if (i_ < s_.size() && s_[i_] == '}') {
                    ++i_;
                    return v;
                }
                fail("',' or '}' expected");
            }
        }
        if (c == '[') {
            v.type = Json::Array;
            ++i_;
            blanks();
            if (i_ < s_.size() && s_[i_] == ']') {
                ++i_;
                return v;
            }
            for (;;) {
                // A comma before the closing bracket fails inside this call, since "]" starts no
                // value.
                v.items.push_back(value());
                blanks();
                if (i_ < s_.size() && s_[i_] == ',') {
                    ++i_;
                    continue;
                }
                if (i_ < s_.size() && s_[i_] == ']') {
                    ++i_;
                    return v;
                }
                fail("',' or ']' expected");
            }
        }
        if (c == '"') {
            v.type = Json::String;
            v.string = string();
            return v;
        }
        if (literal("true")) {
            v.type = Json::Bool;
            v.boolean = true;
            return v;
        }
        if (literal("false")) {
            v.type = Json::Bool;
            return v;
        }
        if (literal("null")) return v;
        // Set before the spellings are tried, because what is left can only be a number or an
        // error. "-Infinity" must be tried before the character scan, which would otherwise take
        // its minus sign as the start of an ordinary number.
        v.type = Json::Number;
        if (literal("NaN")) {
            v.number = std::nan("");
        } else if (literal("Infinity")) {
            v.number = HUGE_VAL;
        } else if (literal("-Infinity")) {
            v.number = -HUGE_VAL;
        } else {
            const std::size_t b = i_;
            // Collects whatever could belong to a number and lets strtod judge it. "1-2" is
            // collected whole, but strtod stops after the 1 and the end check refuses it. Forms
            // such as "+1" or ".5" pass, although strict JSON has no such numbers.
            while (i_ < s_.size() && std::strchr("0123456789+-.eE", s_[i_]) != nullptr && s_[i_] != '\0')
                ++i_;
            const std::string t(s_.substr(b, i_ - b));
            char* end = nullptr;
            v.number = std::strtod(t.c_str(), &end);
            // The test for empty is needed: strtod leaves end at the start of an empty string,
            // which is also its end, and no value at all would pass as 0.
            if (t.empty() || end != t.c_str() + t.size()) fail("a value expected");
        }
        return v;
    }
    // Must be called with i_ on the opening quote, and leaves it after the closing one. The quote,
    // backslash and slash escapes need no case of their own: the default branch appends the
    // character itself.
    std::string string() {
        ++i_;  // the opening quote
        std::string out;
        while (i_ < s_.size() && s_[i_] != '"') {
            char c = s_[i_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= s_.size()) fail("unfinished escape");
            c = s_[i_++];
            switch (c) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    // Checked first because substr would silently return fewer than four digits at
                    // the end of the text.
                    if (i_ + 4 > s_.size()) fail("unfinished escape");
                    const unsigned long code = std::strtoul(std::string(s_.substr(i_, 4)).c_str(), nullptr, 16);
                    i_ += 4;
                    // names are plain ASCII; anything else only needs to stay distinct
                    if (code < 0x80) out += static_cast<char>(code);
                    else out += "\\u" + std::string(s_.substr(i_ - 4, 4));
                    break;
                }
                default: out += c;
            }
        }
        // The loop also ends when the text runs out, and only this test tells that from a closing
        // quote.
        if (i_ >= s_.size()) fail("unfinished string");
        ++i_;
        return out;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

// Throws both for a file that cannot be opened and for a syntax error, so callers need a single
// catch. The text can go out of scope on return, as the Json has copied what it needs.
Json read_json(const fs::path& p) {
    std::string data;
    if (!read_file(p, data)) throw std::runtime_error("cannot be read");
    return JsonReader(data).document();
}

// A short form for the report. Arrays and objects show their size alone, so two different ones of
// equal size look the same here.
std::string show(const Json& v) {
    switch (v.type) {
        case Json::Null: return "null";
        case Json::Bool: return v.boolean ? "true" : "false";
        case Json::Number: return full(v.number);
        case Json::String: return "\"" + v.string + "\"";
        case Json::Array: return "[" + std::to_string(v.items.size()) + " values]";
        case Json::Object: return "{" + std::to_string(v.items.size()) + " members}";
    }
    return "?";
}

// Exact equality with no tolerance, except that NaN equals NaN. The members of an object must also
// stand in the same order, since the name lists are compared as they are.
bool same_json(const Json& a, const Json& b) {
    if (a.type != b.type) return false;
    switch (a.type) {
        case Json::Null: return true;
        case Json::Bool: return a.boolean == b.boolean;
        case Json::Number: return a.number == b.number || (std::isnan(a.number) && std::isnan(b.number));
        case Json::String: return a.string == b.string;
        case Json::Array:
        case Json::Object:
            if (a.keys != b.keys || a.items.size() != b.items.size()) return false;
            for (std::size_t k = 0; k < a.items.size(); ++k)
                if (!same_json(a.items[k], b.items[k])) return false;
            return true;
    }
    return false;
}

// ---- The comparison ------------------------------------------------------------

class Comparison {
public:
    Comparison(const fs::path& ours, const fs::path& ref, const CompareOptions& o)
        : ours_(ours), ref_(ref), o_(o) {}

    // Works file by file, and CompareResult::report relies on the differences of one file lying
    // together. The result is moved out at the end, so an object serves for one run.
    CompareResult run() {
        file_set();
        for (std::string_view f : kFiles) text_file(std::string(f));
        meta();
        args();
        return std::move(r_);
    }

private:
    void add(std::string file, int line, std::string reason, std::string ours, std::string ref) {
        r_.differences.push_back({std::move(file), line, std::move(reason), std::move(ours), std::move(ref)});
    }

    // The error code keeps a folder that cannot be opened from throwing: it yields an empty set,
    // and file_set then lists everything on the other side.
    static std::set<std::string> entries(const fs::path& d) {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(d, ec)) {
            const std::string n = e.path().filename().string();
            // what the runners keep for themselves is not a result of the run
            if (n != "stderr.txt" && n != "call.json" && n != "case.json") names.insert(n);
        }
        return names;
    }

    void file_set() {
        const std::set<std::string> a = entries(ours_), b = entries(ref_);
        if (a == b) return;
        std::string only_a, only_b;
        for (const auto& n : a)
            if (!b.count(n)) only_a += " " + n;
        for (const auto& n : b)
            if (!a.count(n)) only_b += " " + n;
        if (only_a.empty()) only_a = " (none)";
        if (only_b.empty()) only_b = " (none)";
        add("(file set)", 0, "the folders hold different files", "only in ours:" + only_a,
            "only in the reference:" + only_b);
        r_.files.push_back("(file set): only in ours:" + only_a + "; only in the reference:" + only_b);
    }

    // Pairs the lines by their index, with no attempt to realign: one extra line near the top
    // makes the following lines differ as well, until max_per_file stops the loop. A file that
    // neither folder holds is no difference.
    void text_file(const std::string& name) {
        const fs::path pa = ours_ / name, pb = ref_ / name;
        const bool ea = fs::exists(pa), eb = fs::exists(pb);
        if (!ea && !eb) return;
        if (!ea || !eb) {
            const std::string why = std::string("missing in ") + (ea ? "the reference" : "ours");
            add(name, 0, why, "", "");
            r_.files.push_back(name + ": " + why);
            return;
        }
        std::string da, db;
        if (!read_file(pa, da) || !read_file(pb, db)) {
            add(name, 0, "cannot be read", "", "");
            r_.files.push_back(name + ": cannot be read");
            return;
        }
        // These are views into da and db, which therefore have to stay alive and unchanged until
        // the loop is done.
        const std::vector<std::string_view> la = split_lines(da), lb = split_lines(db);
        int found = 0;
        int first = 0;
        for (std::size_t k = 0; k < std::max(la.size(), lb.size()) && found < o_.max_per_file; ++k) {
            std::string why;
            if (k >= la.size()) why = "line missing in ours";
            else if (k >= lb.size()) why = "line missing in the reference";
            else why = compare_lines(la[k], lb[k], name, o_);
            if (why.empty()) continue;
            if (found++ == 0) first = static_cast<int>(k) + 1;
            add(name, static_cast<int>(k) + 1, why, k < la.size() ? printable(la[k]) : "(none)",
                k < lb.size() ? printable(lb[k]) : "(none)");
        }
        if (found > 0) {
            // The counts are full line counts, but the number of differences stops at
            // max_per_file; "or more" is added when that limit was reached, even if nothing
            // further differs.
            r_.files.push_back(name + ": " + std::to_string(la.size()) + " vs " + std::to_string(lb.size()) +
                               " lines, " + std::to_string(found) + (found >= o_.max_per_file ? " or more" : "") +
                               (found == 1 ? " differing line, at line " : " differing lines, the first at line ") +
                               std::to_string(first));
        }
    }

    // Compares the member "returned" and nothing else: return code, exit code and timeout may
    // differ freely. If one folder lacks the file this returns quietly, because file_set has
    // already reported it.
    void meta() {
        const fs::path pa = ours_ / "meta.json", pb = ref_ / "meta.json";
        if (!fs::exists(pa) || !fs::exists(pb)) return;
        try {
            const Json a = read_json(pa), b = read_json(pb);
            const Json* ra = a.find("returned");
            const Json* rb = b.find("returned");
            const Json none;
            // An absent member is taken as null, so absent on one side and null on the other count
            // as equal.
            if (same_json(ra ? *ra : none, rb ? *rb : none)) return;
            add("meta.json", 0, "\"returned\" differs", show(ra ? *ra : none), show(rb ? *rb : none));
            r_.files.push_back("meta.json: the call returned " + show(ra ? *ra : none) + " vs " +
                               show(rb ? *rb : none));
        } catch (const std::exception& e) {
            add("meta.json", 0, std::string("unreadable: ") + e.what(), "", "");
            r_.files.push_back("meta.json: unreadable");
        }
    }

    void args() {
        const fs::path pa = ours_ / "args.json", pb = ref_ / "args.json";
        if (!fs::exists(pa) || !fs::exists(pb)) return;
        Json a, b;
        try {
            a = read_json(pa);
            b = read_json(pb);
        } catch (const std::exception& e) {
            add("args.json", 0, std::string("unreadable: ") + e.what(), "", "");
            r_.files.push_back("args.json: unreadable");
            return;
        }
        // Where the differences of this file begin in the shared list. value() and full_up()
        // measure against it, so the limit per file is not used up by earlier files.
        const std::size_t before = r_.differences.size();
        // The union of the names of both sides, so that a name on one side alone is seen too.
        // Being a set it gives sorted order, whatever the order in the files.
        std::set<std::string> keys(a.keys.begin(), a.keys.end());
        keys.insert(b.keys.begin(), b.keys.end());
        for (const std::string& key : keys) {
            if (key == "name") continue;
            const Json* va = a.find(key);
            const Json* vb = b.find(key);
            if (!va || !vb) {
                add("args.json", 0, key + ": missing in " + (va ? "the reference" : "ours"), "", "");
                continue;
            }
            value(*va, *vb, key, before);
        }
        const std::size_t found = r_.differences.size() - before;
        if (found > 0)
            r_.files.push_back("args.json: " + std::to_string(found) +
                               (static_cast<int>(found) >= o_.max_per_file ? " or more" : "") +
                               (found == 1 ? " differing value" : " differing values"));
    }

    bool full_up(std::size_t before) const {
        return static_cast<int>(r_.differences.size() - before) >= o_.max_per_file;
    }

    // Walks two values side by side. Numbers get the tolerance and arrays are taken element by
    // element; every other pair, mismatched types included, must be equal under same_json. Path
    // names the place for the report.
    void value(const Json& a, const Json& b, const std::string& path, std::size_t before) {
        if (full_up(before)) return;
        if (a.type == Json::Number && b.type == Json::Number) {
            if (values_agree(a.number, b.number, o_)) return;
            std::string why = path + " differs";
            // Left out when either side is infinite or NaN, where the quotient would say nothing.
            // The divisor is not zero here, since two zeros would have agreed above.
            if (std::isfinite(a.number) && std::isfinite(b.number)) {
                char buf[64];
                std::snprintf(buf, sizeof buf, " (relative difference %.3g)",
                              std::fabs(a.number - b.number) / std::max(std::fabs(a.number), std::fabs(b.number)));
                why += buf;
            }
            add("args.json", 0, why, full(a.number), full(b.number));
            return;
        }
        if (a.type == Json::Array && b.type == Json::Array) {
            // A difference in length is reported, and the elements common to both are compared all
            // the same.
            if (a.items.size() != b.items.size())
                add("args.json", 0,
                    path + ": length " + std::to_string(a.items.size()) + " vs " + std::to_string(b.items.size()),
                    "", "");
            for (std::size_t k = 0; k < std::min(a.items.size(), b.items.size()); ++k)
                value(a.items[k], b.items[k], path + "[" + std::to_string(k + 1) + "]", before);
            return;
        }
        if (!same_json(a, b)) add("args.json", 0, path + " differs", show(a), show(b));
    }

    fs::path ours_, ref_;
    CompareOptions o_;
    CompareResult r_;
};

// ---- The runner ------------------------------------------------------------------

using support::ArgumentKind;
using support::ArgumentStorage;
using support::is_array;
using support::kArguments;
using support::room;
using Kind = ArgumentKind;
// Sizes CaseData::given and bounds the loop of call_arguments, so an index k names the same
// argument there and in kArguments.
constexpr int kArgCount = support::kArgumentCount;
constexpr double kUnset = support::kUnsetResult;  // what a result slot holds until the run writes it

int arg_index(std::string_view name) { return support::argument_index(name); }

// What "args.json" holds, in its order: the in/out arguments, then the results.
constexpr std::string_view kWrittenBack[] = {
    "H0",    "TBF",   "TEF",    "FRH",   "KTOP",  "LT",    "HT",    "VT",    "KBOT",  "VB",     "HB",
    "LX",    "OPT",   "VOID",   "ELEV",  "RNODE", "RELEV", "RVOID", "RHGT",  "RTIME", "CTIME",  "CDEPTH",
    "CHGT",  "CVTOT", "CVCRK",  "CVFLU", "CLOSS", "CRATE", "HSOLID", "TDES", "TSWE",
};

// The given values of a case.
struct CaseData {
    std::string name;
    // One list per argument index. An empty list means the case gives no value, and call_arguments
    // then leaves that argument as make_arguments set it.
    std::array<std::vector<double>, kArgCount> given;
};

// Checks the case before anything is run. Unknown names, wrong types and overlong arrays are
// collected and reported together in one error, instead of stopping at the first.
bool read_case(const std::string& path, CaseData& c, std::string& error) {
    Json doc;
    try {
        doc = read_json(path);
    } catch (const std::exception& e) {
        error = path + ": " + e.what();
        return false;
    }
    if (doc.type != Json::Object) {
        error = path + ": not an object";
        return false;
    }
    if (const Json* n = doc.find("name"); n && n->type == Json::String) c.name = n->string;
    const Json* args = doc.find("args");
    // A case without "args" is valid: every argument then keeps its default.
    if (!args) return true;
    if (args->type != Json::Object) {
        error = path + ": \"args\" is not an object";
        return false;
    }
    std::string problems;
    for (std::size_t m = 0; m < args->keys.size(); ++m) {
        const std::string& key = args->keys[m];
        const Json& v = args->items[m];
        const int k = arg_index(key);
        if (k < 0) {
            problems += "; unknown argument " + key;
            continue;
        }
        const Kind kind = kArguments[static_cast<std::size_t>(k)].kind;
        if (support::is_result(kind))
            continue;  // results start unset whatever the case says
        if (is_array(kind)) {
            if (v.type != Json::Array) {
                problems += "; " + key + " is not an array";
                continue;
            }
            // call_arguments copies the values without looking at the room itself, so the length
            // of the array is tested here.
            if (v.items.size() > room(kind)) {
                problems += "; " + key + " holds " + std::to_string(v.items.size()) + " values, more than its room " +
                            std::to_string(room(kind));
                continue;
            }
            // The whole array is tested before a value is stored, so an array with one bad element
            // adds nothing to given.
            bool numbers = true;
            for (const Json& x : v.items) numbers = numbers && x.type == Json::Number;
            if (!numbers) {
                problems += "; " + key + " holds a value that is not a number";
                continue;
            }
            for (const Json& x : v.items) c.given[k].push_back(x.number);
        } else {
            if (v.type != Json::Number) {
                problems += "; " + key + " is not a number";
                continue;
            }
            c.given[k].push_back(v.number);
        }
    }
    if (!problems.empty()) {
        // Each problem starts with "; ", and cutting the first character turns the first separator
        // into the blank after the colon: "; H0 is not a number" becomes "path: H0 is not a
        // number".
        error = path + ":" + problems.substr(1);
        return false;
    }
    return true;
}

// The 55 arguments of one call, as a host passes them: every scalar not
// given is 0, arrays are padded with 0.0 to their room, results start unset.
std::unique_ptr<ArgumentStorage> call_arguments(const CaseData& c) {
    auto a = support::make_arguments(kUnset);
    for (int k = 0; k < kArgCount; ++k) {
        const std::vector<double>& g = c.given[static_cast<std::size_t>(k)];
        if (g.empty()) continue;
        // The step through int64_t matters for values outside the 32-bit range: converting such a
        // double directly to int32_t is undefined, whereas this way the low 32 bits remain, and
        // 4294967297.0 gives 1.
        if (kArguments[static_cast<std::size_t>(k)].kind == Kind::Int)
            // an integer given as a real is cut toward zero, as a host would
            *support::int_at(*a, k) = static_cast<int32_t>(static_cast<int64_t>(g[0]));
        else
            std::copy(g.begin(), g.end(), support::real_at(*a, k));
    }
    return a;
}

// A real as a JSON reader reads it back exactly, in the shortest form.
void put_real(std::string& out, double x) {
    if (std::isnan(x)) {
        out += "NaN";
        return;
    }
    if (std::isinf(x)) {
        out += x < 0 ? "-Infinity" : "Infinity";
        return;
    }
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, x);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    out += s;
    // Marks a whole value as a real: 5 is written "5.0", while a text such as "1e+20" already
    // shows it by its exponent.
    if (s.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void put_string(std::string& out, std::string_view s) {
    out += '"';
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            out += buf;
        } else {
            out += c;
        }
    }
    out += '"';
}

// "args.json": stage and output arrays whole, the node arrays up to their last
// slot that is not zero, the results up to their last slot the run wrote.
bool write_args_json(const CaseData& c, ArgumentStorage& a) {
    // Writes into the current directory, so call_each must have changed to the run folder first.
    // It is called only after a return code of 0, which is why "returned" is a fixed true.
    std::string out = "{\"name\": ";
    put_string(out, c.name);
    out += ", \"returned\": true";
    for (std::string_view name : kWrittenBack) {
        const int k = arg_index(name);
        const Kind kind = kArguments[static_cast<std::size_t>(k)].kind;
        out += ", ";
        put_string(out, name);
        out += ": ";
        if (kind == Kind::Int) {
            out += std::to_string(*support::int_at(a, k));
        } else if (!is_array(kind)) {
            put_real(out, *support::real_at(a, k));
        } else {
            const double* v = support::real_at(a, k);
            // The trimming starts at the full room and stops at the first slot from the end that
            // holds something. A node array 3, 0, 4, 0, 0 is written as [3.0, 0.0, 4.0]: the inner
            // zero stays. Stage arrays skip both loops.
            std::size_t n = room(kind);
            if (kind == Kind::Node) {
                while (n > 0 && v[n - 1] == 0.0) --n;
            } else if (kind != Kind::Stage) {
                while (n > 0 && v[n - 1] == kUnset) --n;
            }
            out += '[';
            for (std::size_t i = 0; i < n; ++i) {
                if (i > 0) out += ", ";
                put_real(out, v[i]);
            }
            out += ']';
        }
    }
    out += "}";
    {
        // The text goes to a temporary name and is renamed once complete, so "args.json" never
        // exists half written; run_case_repeatedly takes its mere presence as proof that it was
        // written. The inner block closes the stream before the rename.
        std::ofstream f("args.json.tmp", std::ios::binary);
        f << out;
        if (!f.flush()) return false;
    }
    return std::rename("args.json.tmp", "args.json") == 0;
}

bool redirect(int fd, const char* name) {
    const int f = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (f < 0) return false;
    // After dup2 the target descriptor refers to the opened file on its own, so the first
    // descriptor can be closed.
    const bool ok = ::dup2(f, fd) >= 0;
    ::close(f);
    return ok;
}

// The child: one call per folder, each with its own console; velmor_run's
// return code of every call goes to the parent as soon as the call returns.
int call_each(const CaseData& c, std::vector<std::unique_ptr<ArgumentStorage>>& calls,
              const std::vector<std::string>& dirs, support::ChildReport& report) {
    int last = 0;
    for (std::size_t k = 0; k < dirs.size(); ++k) {
        // The folders must be absolute paths: the process stays in the previous folder, and a
        // relative name would be looked up from there. Both output streams are redirected anew for
        // each call.
        if (::chdir(dirs[k].c_str()) != 0 || !redirect(1, "console.txt") || !redirect(2, "stderr.txt"))
            return 120;
        int rc = 125;
        try {
            rc = support::run_velmor(*calls[k]);
        } catch (...) {
            std::fputs("an exception escaped velmor_run\n", stderr);
            // An escaped exception ends the whole series, and the folders after this one are not
            // run.
            return 125;
        }
        // Text still buffered must reach this folder's "console.txt" before the next round points
        // descriptor 1 at another file; otherwise it would turn up in the wrong console.
        std::fflush(nullptr);
        if (rc == 0 && !write_args_json(c, *calls[k])) {
            std::fputs("args.json could not be written\n", stderr);
            return 121;
        }
        const int32_t word = rc;
        // Sent after "args.json" is in place, one word per finished call in folder order. The
        // parent can therefore match word k to folder k, and a failure to write the file leaves
        // that folder without a code.
        if (!report.send(&word, sizeof word)) return 122;
        last = rc;
    }
    return last;
}

void write_meta(const std::string& dir, const RunOutcome& o) {
    std::ofstream f(fs::path(dir) / "meta.json", std::ios::binary);
    // One number carries both kinds of ending: a child ended by signal 9 is recorded as -9, an
    // ordinary exit as its status.
    const int exit_code = o.signal != 0 ? -o.signal : o.exit_status;
    f << "{\"returned\": " << (o.returned ? "true" : "false") << ", \"return_code\": " << o.return_code
      << ", \"exit_code\": " << exit_code << ", \"timeout\": " << (o.timed_out ? "true" : "false") << "}";
}

}  // namespace

// The time limit is tested before the signal, because a child killed for running too long can show
// a signal as well. A negative return code means that no word arrived for this folder.
std::string RunOutcome::describe() const {
    if (!started) return "not run: " + error;
    std::string s;
    if (timed_out) s = "killed after the time limit";
    else if (signal != 0) s = "ended by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    else if (return_code < 0) s = "exited with status " + std::to_string(exit_status) + " before velmor_run returned";
    else s = "velmor_run returned " + std::to_string(return_code);
    // All folders share one child. If it crashes in the third call, the first folder still tells
    // that its own call had returned before the end.
    if (return_code >= 0 && (timed_out || signal != 0)) s += " after velmor_run returned " + std::to_string(return_code);
    if (returned) s += ", args.json written";
    return s;
}

// Runs all the calls in one child process, one after another, so state that survives a call can
// show up in the next. The outcomes come back in the order of workdirs.
std::vector<RunOutcome> run_case_repeatedly(const std::string& case_json_path, const std::vector<std::string>& workdirs,
                                            double timeout_seconds) {
    std::vector<RunOutcome> outs(workdirs.size());
    // Gives every outcome the same error and leaves started alone, which is what makes describe()
    // say "not run".
    auto refuse = [&](const std::string& why) {
        for (RunOutcome& o : outs) o.error = why;
        return outs;
    };
    CaseData c;
    std::string error;
    // Read before any folder is touched, so a bad case leaves the results of an earlier run in
    // place.
    if (!read_case(case_json_path, c, error)) return refuse(error);
    std::vector<std::string> dirs;
    for (const std::string& w : workdirs) {
        std::error_code ec;
        const fs::path d = fs::absolute(w, ec);
        // Whatever the folder held is deleted, so that no "args.json" of an earlier run can pass
        // for a result of this one. A caller must not name a folder whose contents matter.
        fs::remove_all(d, ec);
        if (!fs::create_directories(d, ec)) return refuse("cannot create " + d.string() + ": " + ec.message());
        dirs.push_back(d.string());
    }
    // built here so that the child only calls and writes
    std::vector<std::unique_ptr<ArgumentStorage>> calls;
    calls.reserve(dirs.size());
    for (std::size_t k = 0; k < dirs.size(); ++k) calls.push_back(call_arguments(c));

    support::ChildOptions options;
    options.null_stdin = true;
    options.timeout_seconds = timeout_seconds;
    const support::ChildOutcome child =
        support::run_child(options, [&](support::ChildReport& report) { return call_each(c, calls, dirs, report); });
    if (!child.started) return refuse(child.error);
    // The division drops an incomplete word at the end of the report.
    std::vector<int32_t> codes(child.report.size() / sizeof(int32_t));
    // An empty vector may hand out a null pointer, which memcpy must not receive even for zero
    // bytes.
    if (!codes.empty()) std::memcpy(codes.data(), child.report.data(), codes.size() * sizeof(int32_t));

    for (std::size_t k = 0; k < outs.size(); ++k) {
        RunOutcome& o = outs[k];
        o.started = true;
        o.timed_out = child.timed_out;
        o.signal = child.signal;
        if (child.exited) o.exit_status = child.exit_status;
        // The ending of the child is common to all folders, but the code is each folder's own. If
        // the second of three calls crashes, one word has arrived and the codes are codes[0], -1,
        // -1.
        o.return_code = k < codes.size() ? codes[k] : -1;
        o.returned = o.return_code == 0 && fs::exists(fs::path(dirs[k]) / "args.json");
        write_meta(dirs[k], o);
    }
    return outs;
}

RunOutcome run_case(const std::string& case_json_path, const std::string& workdir, double timeout_seconds) {
    // The list has exactly one folder, so there is always a front element.
    return run_case_repeatedly(case_json_path, {workdir}, timeout_seconds).front();
}

std::string compare_lines(std::string_view ours, std::string_view ref, std::string_view file,
                          const CompareOptions& o) {
    while (!ours.empty() && ours.back() == '\n') ours.remove_suffix(1);
    while (!ref.empty() && ref.back() == '\n') ref.remove_suffix(1);
    // the words of a refusal are each writer's own: any one line stands there
    if (ours.find(kRefusalMark) != std::string_view::npos || ref.find(kRefusalMark) != std::string_view::npos)
        return "";
    // A shortcut for the common case; the checks below would find nothing in two identical lines.
    if (ours == ref) return "";
    // Tokens and blanks are compared on the lines without trailing spaces, while the untouched
    // views are kept for the length check further down.
    const std::string_view la = rstrip_blanks(ours), lb = rstrip_blanks(ref);
    const std::vector<Token> ta = tokenize(la), tb = tokenize(lb);
    if (ta.size() != tb.size())
        return "token count " + std::to_string(ta.size()) + " vs " + std::to_string(tb.size());
    // Content comes before layout, so a wrong value is reported as such and not as a shift of
    // columns.
    for (std::size_t k = 0; k < ta.size(); ++k) {
        const Token &a = ta[k], &b = tb[k];
        if (a.number != b.number) return "token kind differs: " + repr(a.text) + " vs " + repr(b.text);
        if (!a.number && a.text != b.text) return "text differs: " + repr(a.text) + " vs " + repr(b.text);
        if (a.number && !values_agree(parse_number(a.text), parse_number(b.text), o))
            return "number differs: " + std::string(a.text) + " vs " + std::string(b.text);
    }
    // Equal tokens do not settle the format: "E0 = 1" and "E0  = 1" have the same tokens, but the
    // second does not match the prefix.
    const bool free_a = is_free_format(la, file), free_b = is_free_format(lb, file);
    if (free_a != free_b) return "free/fixed classification differs";
    if (free_a) {
        // in free format the leading blank is part of the rules, the widths are not
        if (la.substr(0, 1) != lb.substr(0, 1)) return "leading character differs";
        return "";
    }
    // Both ends are checked, so a change of width counts even when the values agree: "1.0" against
    // "1.00" starts in the same column and ends in another.
    for (std::size_t k = 0; k < ta.size(); ++k) {
        const Token &a = ta[k], &b = tb[k];
        if (a.start != b.start || a.end != b.end)
            return "column layout differs at " + repr(a.text) + "/" + repr(b.text) + " (cols " +
                   std::to_string(a.start + 1) + "-" + std::to_string(a.end) + " vs " + std::to_string(b.start + 1) +
                   "-" + std::to_string(b.end) + ")";
    }
    if (ours.size() != ref.size())
        return "line length " + std::to_string(ours.size()) + " vs " + std::to_string(ref.size()) +
               " (trailing blanks count in fixed format)";
    // the same blanks and tabs between the tokens
    for (std::size_t k = 0; k < std::max(la.size(), lb.size()); ++k) {
        const bool ba = k < la.size() && is_blank(static_cast<unsigned char>(la[k]));
        const bool bb = k < lb.size() && is_blank(static_cast<unsigned char>(lb[k]));
        // The stripped lengths can differ although the full ones agree, since only spaces were
        // cut: "5", tab, space keeps two characters and "5" with two spaces keeps one, which is
        // reported at column 2. Other characters need no check here, as the tokens have covered
        // them.
        if (k >= la.size() || k >= lb.size() || ba != bb || (ba && la[k] != lb[k]))
            return "whitespace differs at col " + std::to_string(k + 1);
    }
    return "";
}

CompareResult compare_dirs(const std::string& ours, const std::string& ref, const CompareOptions& options) {
    return Comparison(ours, ref, options).run();
}

std::string CompareResult::report(std::size_t max_shown) const {
    if (ok()) return "no differences\n";
    std::string s;
    for (const std::string& f : files) s += "  " + f + "\n";
    // the first differences of every file, so that one file full of them does
    // not hide the others
    std::vector<std::size_t> firsts;  // where each file's differences begin
    // A new file is recognised by a change of name between neighbours, which works because
    // Comparison adds the differences of a file in one stretch.
    for (std::size_t k = 0; k < differences.size(); ++k)
        if (k == 0 || differences[k].file != differences[k - 1].file) firsts.push_back(k);
    // The share per file, rounded up and at least 1. With max_shown 20 and three files it is (20 +
    // 2) / 3 = 7, and the limit on picked cuts the last file to 6. What a short file leaves unused
    // is not passed on to the others.
    const std::size_t quota = std::max<std::size_t>(1, (max_shown + firsts.size() - 1) / firsts.size());
    std::vector<std::size_t> picked;
    for (std::size_t g = 0; g < firsts.size() && picked.size() < max_shown; ++g) {
        const std::size_t end = g + 1 < firsts.size() ? firsts[g + 1] : differences.size();
        for (std::size_t k = firsts[g]; k < end && k - firsts[g] < quota && picked.size() < max_shown; ++k)
            picked.push_back(k);
    }
    s += std::to_string(picked.size()) + " of " + std::to_string(differences.size()) +
         " collected differences:\n";
    for (std::size_t k : picked) {
        const Difference& d = differences[k];
        s += "  " + d.file + (d.line > 0 ? ":" + std::to_string(d.line) : std::string()) + ": " + d.reason + "\n";
        // With both texts empty the reason already says everything, and the two lines are left
        // out.
        if (!d.ours.empty() || !d.ref.empty()) {
            s += "      ours: " + d.ours + "\n";
            s += "      ref:  " + d.ref + "\n";
        }
    }
    return s;
}

std::vector<std::string> list_reference_cases(const std::string& root) {
    std::vector<std::string> names;
    std::error_code ec;
    // A root that cannot be opened gives an empty list and no exception. Folders without a
    // "case.json" are passed over.
    for (const auto& e : fs::directory_iterator(root, ec))
        if (e.is_directory() && fs::exists(e.path() / "case.json")) names.push_back(e.path().filename().string());
    // The order in which a directory is listed is unspecified; sorting gives the same order on
    // every machine.
    std::sort(names.begin(), names.end());
    return names;
}

// Makes a line readable in the report: tabs and other bytes outside printable ASCII appear as
// escapes, so the Latin-1 byte 0xE9 is shown as \xe9 and stays distinct from similar-looking text.
std::string printable(std::string_view line) {
    std::string s = "\"";
    for (char ch : line) {
        // Plain char may be signed, and a byte such as 0xE9 would then be negative and print with
        // extra digits.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\t') s += "\\t";
        else if (c == '"' || c == '\\') {
            s += '\\';
            s += ch;
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            s += buf;
        } else {
            s += ch;
        }
    }
    return s + "\"";
}

}  // namespace slurrysim::golden
