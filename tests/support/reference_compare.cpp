// compare_dirs, compare_lines, printable: a run folder against a reference
// folder.
//
// The comparison reads both folders byte by byte as Latin-1 text and splits
// every line into number tokens and text words. Text must be equal and
// numbers must agree within a relative tolerance. A fixed-format line (one
// written with descriptors) must also keep every token in its columns, its
// length with trailing blanks, and every blank and tab where it was; a
// free-format line (the console messages and the few file lines whose number
// width is the writer's choice) is compared by its tokens and its leading
// character only.
#include "support/reference_compare.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "support/close.h"
#include "support/lenient_json.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace slurrysim::golden {
namespace {

// ---- Character classes of the text -----------------------------------------
// A byte is a Latin-1 character. Letters and blanks are those of Unicode
// restricted to Latin-1, so that "A1" is a word and a no-break space a blank.

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

bool is_ascii_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Above ASCII these are the two ordinal signs, the micro sign and everything from 0xC0 on but the
// multiplication and division signs.
bool is_letter(unsigned char c) {
    return is_ascii_letter(c) || c == 0xAA || c == 0xB5 || c == 0xBA ||
           (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}

bool is_blank(unsigned char c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0;
}

std::string_view strip(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_blank(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && is_blank(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Takes off spaces and nothing else, so a trailing tab stays in the line and still takes part in
// the whitespace check of compare_lines.
std::string_view rstrip_blanks(std::string_view s) {
    std::size_t e = s.size();
    while (e > 0 && s[e - 1] == ' ') --e;
    return s.substr(0, e);
}

// ---- Tokens ------------------------------------------------------------------

struct Token {
    bool number;           // a number, else a text word
    // A view into the line given to tokenize, not a copy: the line's bytes must outlive the token.
    std::string_view text;
    std::size_t start;     // 0-based column of the first character
    // With start 0-based and end exclusive, start + 1 and end are the 1-based first and last
    // columns that compare_lines prints.
    std::size_t end;       // one past the last
};

// Counts the digits from i on. An i at or past the end gives 0, so callers may ask about j + 1
// without a bounds check.
std::size_t digits_at(std::string_view s, std::size_t i) {
    std::size_t n = 0;
    while (i + n < s.size() && is_digit(static_cast<unsigned char>(s[i + n]))) ++n;
    return n;
}

bool sign_at(std::string_view s, std::size_t i) { return i < s.size() && (s[i] == '+' || s[i] == '-'); }

// A decimal number: 1.5, .5, 12, with an exponent 1.5E+02, 1.5D+02, or the
// Fortran form of a three-digit exponent without its letter, 0.1000-100.
std::size_t decimal_length(std::string_view s, std::size_t i) {
    std::size_t j = i;
    if (sign_at(s, j)) ++j;
    if (std::size_t n = digits_at(s, j); n > 0) {
        j += n;
        // A point after digits belongs to the number even when no digit follows: "12." is 3
        // characters long.
        if (j < s.size() && s[j] == '.') j += 1 + digits_at(s, j + 1);
    } else if (j < s.size() && s[j] == '.' && digits_at(s, j + 1) > 0) {
        j += 1 + digits_at(s, j + 1);
    } else {
        return 0;
    }
    // strchr also finds the terminating null of its string, so without the last test a null byte
    // in the line would pass for an exponent letter.
    if (j < s.size() && std::strchr("EeDd", s[j]) != nullptr && s[j] != '\0') {
        std::size_t k = j + 1;
        if (sign_at(s, k)) ++k;
        // The letter counts when digits follow it, with or without a sign. Otherwise the number
        // ends before the letter: "1.5E+" gives 3, the length of "1.5".
        if (std::size_t m = digits_at(s, k); m > 0) return k + m - i;
        return j - i;
    }
    // Without a letter, a sign and three digits are taken as the exponent: in "0.1000-100" j is 6
    // and the length 10. With fewer digits the sign starts another number, so "1.5-20" is read as
    // 1.5 and -20.
    if (sign_at(s, j) && digits_at(s, j + 1) >= 3) return j + 4 - i;
    return j - i;
}

// NaN, Inf or Infinity in any case, with an optional sign, not glued to a
// letter on its right.
std::size_t special_length(std::string_view s, std::size_t i) {
    std::size_t j = i;
    if (sign_at(s, j)) ++j;
    for (std::string_view word : {"infinity", "inf", "nan"}) {
        if (j + word.size() > s.size()) continue;
        bool same = true;
        for (std::size_t k = 0; k < word.size() && same; ++k) {
            const unsigned char c = static_cast<unsigned char>(s[j + k]);
            same = is_ascii_letter(c) && (c | 0x20) == static_cast<unsigned char>(word[k]);
        }
        const std::size_t e = j + word.size();
        // The check on the right keeps words such as "info" or "nano" from being read as a number;
        // a digit or a sign may follow.
        if (same && (e == s.size() || !is_ascii_letter(static_cast<unsigned char>(s[e])))) return e - i;
    }
    return 0;
}

// Splits the half-open range [b, e) of line at blanks. Columns are counted from the start of line,
// not from b, so that they can be compared with those of the number tokens.
void add_words(std::vector<Token>& out, std::string_view line, std::size_t b, std::size_t e) {
    std::size_t i = b;
    while (i < e) {
        while (i < e && is_blank(static_cast<unsigned char>(line[i]))) ++i;
        const std::size_t s = i;
        while (i < e && !is_blank(static_cast<unsigned char>(line[i]))) ++i;
        if (i > s) out.push_back({false, line.substr(s, i - s), s, i});
    }
}

// Looks for numbers from left to right and hands out the text between them as words once the next
// number, or the end of the line, is reached. In "E0 = 1.5" the 0 is passed over because of the E
// before it; at column 5 the number 1.5 is found, so "E0" and "=" are added first and then 1.5,
// which keeps the tokens in column order.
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
        // Moves past the whole number before it may be rejected. In "A12" a step of one character
        // would try the 2 next, whose left neighbour is a digit, and take it for a number. A
        // signed number is not rejected: "A-1" gives the word A and the number -1.
        i = e;
        // a number glued to a letter on its left is part of a word (A1, Z1 ...)
        if (s > 0 && (is_letter(static_cast<unsigned char>(line[s - 1])) || line[s - 1] == '_') &&
            !sign_at(line, s))
            continue;
        if (s > pos) add_words(out, line, pos, s);
        out.push_back({true, line.substr(s, n), s, e});
        pos = e;
    }
    if (pos < line.size()) add_words(out, line, pos, line.size());
    return out;
}

// Brings the forms that decimal_length and special_length accept into one that strtod reads.
// Infinity and NaN are settled first, from the lower-case text without its sign.
double parse_number(std::string_view token) {
    std::string u;
    for (char ch : token) u += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string_view bare = u;
    while (!bare.empty() && (bare.front() == '+' || bare.front() == '-')) bare.remove_prefix(1);
    const bool negative = !u.empty() && u.front() == '-';
    if (bare == "infinity" || bare == "inf") return negative ? -HUGE_VAL : HUGE_VAL;
    if (bare == "nan") return std::nan("");
    // strtod knows no exponent letter d: "1.5d+02" has to become "1.5e+02". This also lets the
    // next test look for e alone.
    std::replace(u.begin(), u.end(), 'd', 'e');
    // 0.1000-100: the exponent's letter was dropped to make room for its digits
    if (u.find('e') == std::string::npos) {
        // The search starts at 1 so that the number's own sign is not taken for the exponent's:
        // "-0.5-120" has its exponent sign at 4 and becomes "-0.5e-120".
        const std::size_t k = u.find_first_of("+-", 1);
        if (k != std::string::npos) u.insert(k, 1, 'e');
    }
    return std::strtod(u.c_str(), nullptr);
}

// Numbers in text lines and numbers in "args.json" both go through here, so the same two
// tolerances hold for them.
bool values_agree(double x, double y, const CompareOptions& o) {
    return support::within(x, y, o.rtol, o.atol);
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

// The files compared line by line, in the order in which their differences are reported. Other
// names count in the file set check, and "meta.json" and "args.json" have comparisons of their
// own.
constexpr std::string_view kFiles[] = {"input",       "vd.out",    "ts.out",     "tc.out",
                                       "heights.out", "voids.out", "console.txt"};

// Decides how strictly compare_lines treats a line. The prefixes hold in whichever file the line
// stands, after its outer blanks are stripped.
bool is_free_format(std::string_view line, std::string_view file) {
    const std::string_view text = strip(line);
    for (std::string_view p : kFreePrefixes)
        if (text.substr(0, p.size()) == p) return true;
    // the numbers-only lines of the console (stage reports) and of "input"
    // (the run summary's pairs) are free format too
    if (file == "console.txt" || file == "input") {
        const std::vector<Token> t = tokenize(line);
        // A line without tokens is not free format, so an empty line and one of blanks differ by
        // their length even in the console.
        return !t.empty() && std::all_of(t.begin(), t.end(), [](const Token& k) { return k.number; });
    }
    return false;
}

std::string repr(std::string_view s) { return "'" + std::string(s) + "'"; }

// ---- Files -------------------------------------------------------------------

std::vector<std::string_view> split_lines(std::string_view data) {
    // The views point into data, which has to outlive them. "a\n\nb\n" gives a, an empty line and
    // b; "a" and "a\n" give the same single line, so a missing final newline is no difference.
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

// ---- The comparison ------------------------------------------------------------

class Comparison {
public:
    Comparison(const fs::path& ours, const fs::path& ref, const CompareOptions& o)
        : ours_(ours), ref_(ref), o_(o) {}

    // Each step adds its differences in one block, which report() relies on to find where a file's
    // differences begin. The result is moved out at the end, so a Comparison serves for one run.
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

    static std::set<std::string> entries(const fs::path& d) {
        std::set<std::string> names;
        // With the error code, a folder that cannot be opened counts as empty instead of throwing;
        // the other folder's names are then listed as present on one side.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(d, ec)) {
            const std::string n = e.path().filename().string();
            // what the runners keep for themselves is not a result of the run
            if (n != "stderr.txt" && n != "call.json" && n != "case.json") names.insert(n);
        }
        return names;
    }

    void file_set() {
        // The sets are sorted, so neither the comparison nor the message depends on the order in
        // which the system lists a folder.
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

    void text_file(const std::string& name) {
        const fs::path pa = ours_ / name, pb = ref_ / name;
        const bool ea = fs::exists(pa), eb = fs::exists(pb);
        // A file that neither folder has is no difference, since a run need not write all of
        // kFiles.
        if (!ea && !eb) return;
        if (!ea || !eb) {
            const std::string why = std::string("missing in ") + (ea ? "the reference" : "ours");
            add(name, 0, why, "", "");
            r_.files.push_back(name + ": " + why);
            return;
        }
        std::string da, db;
        if (!support::read_file(pa, da) || !support::read_file(pb, db)) {
            add(name, 0, "cannot be read", "", "");
            r_.files.push_back(name + ": cannot be read");
            return;
        }
        // The lines are views into da and db, which must stay unchanged until the loop is done;
        // what goes into the result is copied by printable.
        const std::vector<std::string_view> la = split_lines(da), lb = split_lines(db);
        int found = 0;
        int first = 0;
        // Lines are paired by their position, with no attempt to realign: one extra line near the
        // top shifts all that follow. The limit stops the loop then, and the summary says "or
        // more" because the rest was not looked at.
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
            r_.files.push_back(name + ": " + std::to_string(la.size()) + " vs " + std::to_string(lb.size()) +
                               " lines, " + std::to_string(found) + (found >= o_.max_per_file ? " or more" : "") +
                               (found == 1 ? " differing line, at line " : " differing lines, the first at line ") +
                               std::to_string(first));
        }
    }

    void meta() {
        const fs::path pa = ours_ / "meta.json", pb = ref_ / "meta.json";
        // A file missing on one side has already been reported by file_set.
        if (!fs::exists(pa) || !fs::exists(pb)) return;
        try {
            const Json a = read_json(pa), b = read_json(pb);
            const Json* ra = a.find("returned");
            const Json* rb = b.find("returned");
            const Json none;
            // An absent "returned" is compared, and shown, as a default-made Json.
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
        // r_ already holds the differences of the earlier files, so those of "args.json" are
        // counted from here: 7 before and 10 after make 3.
        const std::size_t before = r_.differences.size();
        // The union of both sides' keys, so that a key missing on either side is noticed; being a
        // set, it also fixes the order of the report.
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

    // Compares two values and descends into arrays, extending path on the way. Numbers are
    // compared within the tolerances; anything that is neither a pair of numbers nor a pair of
    // arrays goes whole to same_json. before is passed down unchanged, so the limit holds for the
    // file, not for one array.
    void value(const Json& a, const Json& b, const std::string& path, std::size_t before) {
        if (full_up(before)) return;
        if (a.type == Json::Number && b.type == Json::Number) {
            if (values_agree(a.number, b.number, o_)) return;
            std::string why = path + " differs";
            // With an infinity or a NaN the quotient below would say nothing, so the reason stays
            // without it. For finite values it is relative to the larger magnitude: 17.88 against
            // 17.89 gives 0.000559.
            if (std::isfinite(a.number) && std::isfinite(b.number)) {
                char buf[64];
                std::snprintf(buf, sizeof buf, " (relative difference %.3g)",
                              std::fabs(a.number - b.number) / std::max(std::fabs(a.number), std::fabs(b.number)));
                why += buf;
            }
            add("args.json", 0, why, support::full_digits(a.number), support::full_digits(b.number));
            return;
        }
        if (a.type == Json::Array && b.type == Json::Array) {
            if (a.items.size() != b.items.size())
                add("args.json", 0,
                    path + ": length " + std::to_string(a.items.size()) + " vs " + std::to_string(b.items.size()),
                    "", "");
            // After a difference in length the common part is still compared. Indexes in the path
            // count from 1, so items[0] is reported as "[1]".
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

}  // namespace

// Returns the first reason found. Tokens come before layout, so a changed value is named as such
// and not as the column shift it may cause.
std::string compare_lines(std::string_view ours, std::string_view ref, std::string_view file,
                          const CompareOptions& o) {
    while (!ours.empty() && ours.back() == '\n') ours.remove_suffix(1);
    while (!ref.empty() && ref.back() == '\n') ref.remove_suffix(1);
    // the words of a refusal are each writer's own: any one line stands there
    if (ours.find(kRefusalMark) != std::string_view::npos || ref.find(kRefusalMark) != std::string_view::npos)
        return "";
    if (ours == ref) return "";
    // Trailing spaces are left out of the tokens and the format test; for fixed format the full
    // lengths are compared further down.
    const std::string_view la = rstrip_blanks(ours), lb = rstrip_blanks(ref);
    const std::vector<Token> ta = tokenize(la), tb = tokenize(lb);
    if (ta.size() != tb.size())
        return "token count " + std::to_string(ta.size()) + " vs " + std::to_string(tb.size());
    for (std::size_t k = 0; k < ta.size(); ++k) {
        const Token &a = ta[k], &b = tb[k];
        if (a.number != b.number) return "token kind differs: " + repr(a.text) + " vs " + repr(b.text);
        if (!a.number && a.text != b.text) return "text differs: " + repr(a.text) + " vs " + repr(b.text);
        // Numbers are compared by value, so "1.5E+02" and "150.0" agree here. In a fixed-format
        // line their different widths are then caught by the column check.
        if (a.number && !values_agree(parse_number(a.text), parse_number(b.text), o))
            return "number differs: " + std::string(a.text) + " vs " + std::string(b.text);
    }
    // Equal tokens do not make equal classes: "E0 = 1.5" has a free-format prefix, while "E0  =
    // 1.5" with two blanks has not.
    const bool free_a = is_free_format(la, file), free_b = is_free_format(lb, file);
    if (free_a != free_b) return "free/fixed classification differs";
    if (free_a) {
        // in free format the leading blank is part of the rules, the widths are not
        if (la.substr(0, 1) != lb.substr(0, 1)) return "leading character differs";
        return "";
    }
    // "  1.50" and " 1.500" have equal values, but the first stands in columns 3-6 and the second
    // in 2-6, so the layout differs.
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
        // The tokens stand in the same columns by now, so what can still differ is the kind of
        // blank, such as a tab for a space. The views may differ in length: "1.5" followed by a
        // tab keeps 4 characters, followed by a space 3, and column 4 is reported.
        const bool ba = k < la.size() && is_blank(static_cast<unsigned char>(la[k]));
        const bool bb = k < lb.size() && is_blank(static_cast<unsigned char>(lb[k]));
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
    // A new group starts where the file name changes, which works because the differences of one
    // file are adjacent.
    for (std::size_t k = 0; k < differences.size(); ++k)
        if (k == 0 || differences[k].file != differences[k - 1].file) firsts.push_back(k);
    // The share of each file, rounded up: 10 shown over 3 files gives 12 / 3 = 4, so up to 4, 4
    // and 2 are picked. firsts is not empty here, as a result without differences has returned
    // above.
    const std::size_t quota = std::max<std::size_t>(1, (max_shown + firsts.size() - 1) / firsts.size());
    std::vector<std::size_t> picked;
    for (std::size_t g = 0; g < firsts.size() && picked.size() < max_shown; ++g) {
        const std::size_t end = g + 1 < firsts.size() ? firsts[g + 1] : differences.size();
        // Places a file leaves unused are not passed back to earlier files, so fewer than
        // max_shown may be picked although more were collected.
        for (std::size_t k = firsts[g]; k < end && k - firsts[g] < quota && picked.size() < max_shown; ++k)
            picked.push_back(k);
    }
    s += std::to_string(picked.size()) + " of " + std::to_string(differences.size()) +
         " collected differences:\n";
    for (std::size_t k : picked) {
        const Difference& d = differences[k];
        s += "  " + d.file + (d.line > 0 ? ":" + std::to_string(d.line) : std::string()) + ": " + d.reason + "\n";
        // Differences such as a missing file carry no texts, and their reason stands alone.
        if (!d.ours.empty() || !d.ref.empty()) {
            s += "      ours: " + d.ours + "\n";
            s += "      ref:  " + d.ref + "\n";
        }
    }
    return s;
}

std::string printable(std::string_view line) {
    std::string s = "\"";
    for (char ch : line) {
        // Through unsigned char a byte above 0x7F stays positive: a no-break space is written as
        // \xa0 and not with the leading f digits of a negative int.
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
