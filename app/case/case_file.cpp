// Reads a TOML case file into a Case: every key is checked for its name,
// type and range, and every problem is collected before anything is run.
#include "case/case_file.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/number_text.h"
#include "case/case_keys.h"
#include "case/case_rules.h"
#include "case/continuation.h"
#include "case/problems.h"
#include "base/number_text.h"
#include "base/text_file.h"
#include "base/text_limits.h"
#include "case/toml_limits.h"

namespace slurrysim::app {
namespace {

// Serves both as the test for unknown names and as the source of suggestions, so a table or key
// added to the format must be entered here too or it is reported as unknown. The order is the one
// shown in the "allowed" list of a message.
const std::vector<std::string> kTopLevel = {"units", "name",        "soil",  "layer", "top",
                                            "bottom", "filling",    "desiccation", "crust",
                                            "time",   "initial", "phase", "pond", "on_early_end"};
const std::vector<std::string> kFilling = {"stage"};

const char* allowed(Range r) { return range_words(r); }

// "a number greater than 0", "a finite number".
std::string a_number(Range r) {
    return r == Range::any ? "a finite number" : std::string("a number ") + allowed(r);
}

// The finite test comes first, so NaN and the infinities fail even for Range::any. A fraction
// leaves out both of its ends: 0 and 1 are refused.
bool in_range(double x, Range r) {
    if (!std::isfinite(x)) return false;
    switch (r) {
        case Range::positive: return x > 0.0;
        case Range::non_negative: return x >= 0.0;
        case Range::negative: return x < 0.0;
        case Range::fraction: return x > 0.0 && x < 1.0;
        case Range::any: break;
    }
    return true;
}

// The cast to unsigned char is needed because std::tolower is undefined for a negative char, which
// a byte of a non-ASCII letter may be.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

// Counts the insertions, deletions and replacements that turn x into y, keeping one row of the
// usual table. "rat" to "rate" is 1; two swapped letters, as in "raet" for "rate", count 2.
std::size_t edit_distance(const std::string& x, const std::string& y) {
    std::vector<std::size_t> row(y.size() + 1);
    for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= x.size(); ++i) {
        // diag holds the value from the row before, one column to the left, which the write to
        // row[j] would otherwise have destroyed by the time it is needed.
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= y.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[y.size()];
}

// Turns one text into one CaseRead. The readers share c_ for the values, origins_ for where each
// value stood and whether it was accepted, and problems_ for the complaints. A Reader serves for a
// single run(), since finish() moves its results out, and the text must outlive it because text_
// is only a view.
class Reader {
public:
    Reader(std::string_view text, const std::string& path) : problems_(path) {
        c_.file = path;
        c_.name = std::filesystem::path(path).stem().string();
        std::istringstream in{std::string(text)};
        // lines_ keeps the text by lines for quoting in messages, while line_starts_ gives byte
        // offsets into the whole text. For "a\nb" the starts are 0 and 2. A carriage return before
        // the newline stays in the line.
        for (std::string l; std::getline(in, l);) lines_.push_back(l);
        text_ = text;
        line_starts_.push_back(0);
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n') line_starts_.push_back(i + 1);
    }

    // Only a text beyond the limits or one that does not parse ends the reading early. After that
    // each reader reports its problems and lets the next go on, so one pass shows them together.
    // The readers' order matters: units come before any quantity, and [layer] and [time] before
    // [initial], which looks at what those two gave.
    CaseRead run() {
        // Tested on the raw text, before the parser is let loose on it.
        if (auto p = beyond_toml_limits(text_)) {
            problems_.add(p->line, p->text);
            return finish();
        }
        toml::table root;
        try {
            root = toml::parse(text_, c_.file);
        } catch (const toml::parse_error& e) {
            problems_.add(static_cast<int>(e.source().begin.line), "syntax error: " + syntax_problem(e));
            return finish();
        }
        spans(root, "", 0);
        unknown_keys(root, "", kTopLevel, "");
        // Set before the readers, because [top], [filling], [time] and [pond] follow other rules
        // in a plan. Mere presence counts, so a malformed phase key still makes the case a plan.
        plan_ = root.get("phase") != nullptr;
        read_labels(root);
        read_soil(root);
        read_layer(root);
        read_top(root);
        read_bottom(root);
        read_filling(root);
        read_desiccation(root);
        read_time(root);
        read_initial(root);
        read_plan(root);
        // Runs even when values were refused; the ok flags in origins_ tell the rules which values
        // were read well.
        apply_case_rules(c_, origins_, problems_);
        return finish();
    }

private:
    // Each way out of run() passes through here, so a failed read still hands over whatever was
    // gathered. The case may then hold defaults in place of refused values; a caller has to look
    // at the errors before using it.
    CaseRead finish() {
        CaseRead out;
        out.errors = problems_.messages();
        out.problems = problems_.sorted();
        // In the order of the text.
        std::sort(keys_.begin(), keys_.end(), [](const KeySpan& a, const KeySpan& b) { return a.key_begin < b.key_begin; });
        // spans() walks the parsed tables in the parser's own order, not that of the text, hence
        // the sorting by byte.
        std::sort(tables_.begin(), tables_.end(), [](const TableSpan& a, const TableSpan& b) { return a.begin < b.begin; });
        out.keys = std::move(keys_);
        out.tables = std::move(tables_);
        out.value = std::move(c_);
        return out;
    }

    // The parser's words, or for a text whose closing quote is missing (the
    // parser meets the end of its line or of the file inside it) those words.
    std::string syntax_problem(const toml::parse_error& e) const {
        const std::string d(e.description());
        // The kind of failure is recognised from the opening words of toml++'s description. Should
        // the library word them otherwise, the description is passed on unchanged.
        const bool literal = d.rfind("Error while parsing literal string", 0) == 0;
        const bool in_text = literal || d.rfind("Error while parsing string", 0) == 0 ||
                             d.rfind("Error while parsing multi-line", 0) == 0;
        if (!in_text) return d;
        const auto& at = e.source().begin;
        const bool eof = d.find("end-of-file") != std::string::npos;
        std::string line;
        if (at.line >= 1 && at.line <= lines_.size()) line = lines_[at.line - 1];
        // The carriage return of a CRLF line end would make the line one byte longer, and an error
        // at its visible end would no longer count as being at the end.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const bool line_end = at.column >= 1 && byte_of_column(line, at.column) >= line.size();
        // An error in the middle of a string, such as a bad escape, is not a missing quote and
        // keeps the parser's own words.
        if (!eof && !line_end) return d;
        const char* quote = literal ? "'" : "\"";
        std::string text = "missing closing quote (" + std::string(quote) + ")";
        const auto from = line.find_first_not_of(" \t");
        if (!eof && from != std::string::npos) text += ": " + shortened(line.substr(from));
        else if (eof) text += " before the end of the file";
        return text;
    }

    static int line_of(const toml::node& n) { return static_cast<int>(n.source().begin.line); }

    // The byte of the text at a line and column of the parser, which counts
    // columns in characters.
    std::size_t byte_at(const toml::source_position& at) const {
        // A position that lies in no line of the text is mapped to its end, so the result can
        // always serve as an offset.
        if (at.line == 0 || at.line > line_starts_.size()) return text_.size();
        std::size_t b = line_starts_[at.line - 1];
        // Moves one character per column and skips the UTF-8 continuation bytes, those of the form
        // 10xxxxxx. In "é=1" column 2 is byte 2, as the first letter takes two bytes.
        for (std::size_t col = 1; col < at.column && b < text_.size(); ++col) {
            ++b;
            while (b < text_.size() && (static_cast<unsigned char>(text_[b]) & 0xC0) == 0x80) ++b;
        }
        return b;
    }

    // Where every key and table header of the text stands.
    void spans(const toml::table& t, const std::string& path, int index) {
        // Walks the tables recursively. The index is 0 for a plain table and counts from 1 in an
        // array of tables: `until` in the second [[phase]] is recorded with path "phase" and index
        // 2.
        for (auto&& [k, v] : t) {
            const std::string name = path.empty() ? std::string(k.str()) : path + "." + std::string(k.str());
            const auto header = [&](const toml::node& n, int i) {
                const auto& s = n.source();
                if (s.begin.line > 0) tables_.push_back({name, i, static_cast<int>(s.begin.line), byte_at(s.begin),
                                                         byte_at(s.end)});
            };
            if (const toml::table* sub = v.as_table()) {
                header(*sub, 0);
                spans(*sub, name, 0);
            } else if (v.is_array_of_tables() && !v.as_array()->empty()) {
                int i = 0;
                // Each item is a table of its own with its own header. An empty array has no
                // headers to record and falls to the branch below as an ordinary key.
                for (const toml::node& item : *v.as_array()) {
                    header(item, ++i);
                    spans(*item.as_table(), name, i);
                }
            } else {
                const auto& s = v.source();
                // Three offsets are kept, the start of the key and both ends of the value, so the
                // value can be located apart from its key.
                keys_.push_back({path, std::string(k.str()), index, static_cast<int>(k.source().begin.line),
                                 byte_at(k.source().begin), byte_at(s.begin), byte_at(s.end)});
            }
        }
    }

    // The value as the user wrote it (for a value over several lines, its
    // first line).
    std::string raw(const toml::node& n) const {
        const auto& s = n.source();
        const std::size_t l = s.begin.line;
        // Without a position in the text there is nothing to quote, and the message shows "?"
        // instead.
        if (l == 0 || l > lines_.size()) return "?";
        const std::string& text = lines_[l - 1];
        // The parser counts characters; the line is cut in bytes.
        const std::size_t from = byte_of_column(text, std::max<std::size_t>(s.begin.column, 1));
        if (from >= text.size()) return "?";
        // A value on one line is cut at its end column. For outputs = [1, with the rest on the
        // next line, the result is "[1, ...".
        if (s.end.line == s.begin.line && s.end.column > s.begin.column)
            return shortened(text.substr(from, byte_of_column(text, s.end.column) - from));
        return shortened(text.substr(from)) + " ...";
    }

    // Builds the name a message begins with: "soil" and "A1" give "[soil] A1", a section already
    // in brackets is taken as it is, as in "[[phase]] 2 until", and an empty section leaves the
    // key alone.
    static std::string label(std::string_view section, std::string_view key) {
        std::string out;
        if (section.empty()) {
        } else if (section.front() == '[') {  // "[[filling.stage]] 2"
            out += section;
            out += ' ';
        } else {
            out += '[';
            out += section;
            out += "] ";
        }
        out += key;
        return out;
    }

    // Records the line and the text before the value is judged, so that messages and the case
    // rules can quote a refused value as well. Whoever accepts the value sets its ok flag
    // afterwards.
    void note(const std::string& id, const toml::node& n) { origins_[id] = {line_of(n), raw(n)}; }

    // `place`: the table's place among the keys ("soil", "phase.2"; "" for
    // the top level).
    void unknown_keys(const toml::table& t, std::string_view section, const std::vector<std::string>& known,
                      const std::string& place) {
        for (auto&& [k, v] : t) {
            // The comparison is exact, so a wrong case makes a key unknown; nearest() ignores case
            // and then suggests the right spelling.
            if (std::find(known.begin(), known.end(), k.str()) != known.end()) continue;
            const std::string key = shortened(k.str());
            // Only an unknown table at the top level is worded as a table. Deeper down it is
            // reported like any other key, with its value quoted.
            const bool is_table = v.is_table() && section.empty();
            const Problems::At at(problems_, place.empty() ? key : place + "." + key);
            std::string text = is_table ? "[" + key + "]: unknown table"
                                        : label(section, key) + " = " + raw(v) + ": unknown key";
            const std::string near = nearest(key, known);
            if (!near.empty())
                text += is_table ? " (did you mean [" + near + "]?)" : " (did you mean " + near + "?)";
            else {
                // With no near name to suggest, the user is shown the whole list instead.
                text += "; allowed: ";
                for (std::size_t i = 0; i < known.size(); ++i)
                    text += (i ? ", " : "") + known[i];
            }
            problems_.add(static_cast<int>(k.source().begin.line), text);
        }
    }

    // A table of the root; records its line. Missing and required: a problem.
    const toml::table* table(const toml::table& root, const std::string& name,
                             const std::vector<std::string>& known, const char* why_required) {
        const Problems::At at(problems_, name);
        const toml::node* n = root.get(name);
        if (!n) {
            if (why_required) problems_.add(0, "[" + name + "]: missing table (" + why_required + ")");
            return nullptr;
        }
        const toml::table* t = n->as_table();
        if (!t) {
            // Returns null here as for a missing table. The readers pass that null on to number(),
            // type() and unused(), which then keep silent, so one bad table gives one message and
            // not one for each of its keys.
            problems_.add(line_of(*n), name + " = " + raw(*n) + ": must be a table [" + name + "]");
            return nullptr;
        }
        // Recorded at once, because the messages for missing keys take their line from this entry
        // through table_line().
        origins_[name] = {line_of(*t), "", true};
        unknown_keys(*t, name, known, name);
        return t;
    }

    // The line for a message about a key that is not there: that of its table, or 0 when the table
    // was not recorded.
    int table_line(const std::string& name) const {
        auto it = origins_.find(name);
        return it == origins_.end() ? 0 : it->second.line;
    }

    // A number of a table, by the range and unit of its key; the key's
    // meaning completes the message of a missing value. Returns nothing when
    // absent or wrong.
    std::optional<double> number(const toml::table* t, const std::string& section, const std::string& key,
                                 bool required = true) {
        // A null table has been dealt with by table(); complaining again for each key would bury
        // the real problem.
        if (!t) return std::nullopt;
        const CaseKey& spec = case_key(section, key);
        const std::string id = section + "." + key;
        const Problems::At at(problems_, id);
        const toml::node* n = t->get(key);
        if (!n) {
            // An absent optional key returns nothing without a message, just as a refused one
            // returns nothing with a message. A caller that must tell the two apart has to look at
            // the table itself, as read_layer does for H0.
            if (required)
                problems_.add(table_line(section), label(section, key) + ": missing: " + spec.meaning +
                                                       ", " + a_number(spec.range));
            return std::nullopt;
        }
        note(id, *n);
        auto x = checked_number(*n, label(section, key), spec.range, spec.dim);
        // The flag follows the outcome of the check; placed_state_value relies on it before it
        // uses B1, Z1, GS or GW.
        origins_[id].ok = x.has_value();
        return x;
    }

    // Required numbers of a table, each into its place in the case.
    void numbers(const toml::table* t, const char* section,
                 std::initializer_list<std::pair<double*, const char*>> keys) {
        // A missing or refused number leaves its target untouched, at the 0.0 the case starts
        // with.
        for (const auto& [to, key] : keys)
            if (auto x = number(t, section, key)) *to = *x;
    }

    // A number, or for a quantity with a dimension a text "2 m/yr" converted
    // into the case's units.
    std::optional<double> checked_number(const toml::node& n, const std::string& what, Range range,
                                         Dimension dim = Dimension::none) {
        if (n.is_string()) {
            std::string why;
            auto x = quantity_in_case_units(n.as_string()->get(), dim, c_.units, why);
            // For a key without a dimension a complaint about units would mislead, so the plain
            // demand for a number takes its place, except where the reason is that the key has no
            // unit.
            if (!x && dim == Dimension::none && why.rfind("has no unit", 0) != 0)
                why = "must be " + a_number(range);
            if (!x) {
                problems_.add(line_of(n), what + " = " + raw(n) + ": " + why);
                return std::nullopt;
            }
            // The range applies to the converted value. The message adds that value in the case's
            // units, since it differs from what the user typed.
            if (!in_range(*x, range)) {
                problems_.add(line_of(n), what + " = " + raw(n) + ": must be " +
                                              (range == Range::any ? "a finite number"
                                                                   : std::string(allowed(range))) +
                                              " (it is " + shortest(*x) + Units::after(c_.units.of(dim)) + ")");
                return std::nullopt;
            }
            // A value can lie within its range and still be refused for its size; this is a
            // separate test with words of its own.
            if (const std::string why = size_problem(*x); !why.empty()) {
                problems_.add(line_of(n), what + " = " + raw(n) + ": " + why + " (it is " + shortest(*x) +
                                              Units::after(c_.units.of(dim)) + ")");
                return std::nullopt;
            }
            return x;
        }
        // Booleans, dates, arrays and tables end here; integers and floating-point numbers both
        // pass.
        if (!n.is_number()) {
            problems_.add(line_of(n), what + " = " + raw(n) + ": must be " + a_number(range));
            return std::nullopt;
        }
        // A whole number beyond 2^53 is still a number: toml++ declines to
        // widen it, so it is widened here.
        const double x = n.is_integer() ? static_cast<double>(n.as_integer()->get())
                                        : n.value<double>().value_or(NAN);
        // The NAN put in for a number that could not be fetched fails this test too, so it cannot
        // slip into the case.
        if (!in_range(x, range)) {
            problems_.add(line_of(n), what + " = " + raw(n) + ": must be " +
                                          (range == Range::any ? "a finite number"
                                                               : std::string(allowed(range))));
            return std::nullopt;
        }
        if (const std::string why = size_problem(x); !why.empty()) {
            problems_.add(line_of(n), what + " = " + raw(n) + ": " + why);
            return std::nullopt;
        }
        return x;
    }

    // An absent key returns nothing without a problem: whether it is required is for the caller to
    // decide. A key of the wrong type is noted first and then reported.
    std::optional<std::string> string(const toml::table& t, const std::string& section,
                                      const std::string& key) {
        const Problems::At at(problems_, section.empty() ? key : section + "." + key);
        const toml::node* n = t.get(key);
        if (!n) return std::nullopt;
        note(section.empty() ? key : section + "." + key, *n);
        if (!n->is_string()) {
            problems_.add(line_of(*n), label(section, key) + " = " + raw(*n) + ": must be a text in quotes");
            return std::nullopt;
        }
        return n->value<std::string>();
    }

    // The `type` of [top] or [bottom]: its index in `names`, or -1.
    int type(const toml::table* t, const std::string& section) {
        if (!t) return -1;
        // The index returned is a position in this list, and the callers depend on its order:
        // read_top takes 0 as surcharge and 1 as evaporation, and read_bottom casts the index
        // straight to BottomType. Reordering the names or the enumerators alone would silently
        // swap boundaries.
        const std::vector<std::string>& names = case_key(section, "type").values;
        const Problems::At at(problems_, section + ".type");
        std::string list;
        for (std::size_t i = 0; i < names.size(); ++i) list += (i ? ", \"" : "\"") + names[i] + "\"";
        // Tested ahead of string(), which says nothing about an absent key.
        if (!t->get("type")) {
            problems_.add(table_line(section), label(section, "type") + ": missing: one of " + list);
            return -1;
        }
        auto s = string(*t, section, "type");
        if (!s) return -1;
        auto it = std::find(names.begin(), names.end(), *s);
        if (it != names.end()) {
            origins_[section + ".type"].ok = true;
            return static_cast<int>(it - names.begin());
        }
        // string() has just noted this entry, so the line and the quoted text are at hand.
        const Origin& o = origins_[section + ".type"];
        std::string text = label(section, "type") + " = " + o.text + ": must be one of " + list;
        const std::string near = nearest(*s, names);
        if (!near.empty()) text += " (did you mean \"" + near + "\"?)";
        problems_.add(o.line, text);
        return -1;
    }

    // A key that the chosen type does not use.
    void unused(const toml::table* t, const std::string& section, const std::string& key,
                const std::string& why) {
        // A value that would have no effect is reported rather than ignored, so that the user does
        // not believe it was used.
        if (!t) return;
        const Problems::At at(problems_, section + "." + key);
        if (const toml::node* n = t->get(key))
            problems_.add(line_of(*n), label(section, key) + " = " + raw(*n) + ": " + why);
    }

    // A label goes into file names, table headers and plots: no control
    // characters, and no more than a label needs.
    bool label_ok(const std::string& key, const std::string& s) {
        const Problems::At at(problems_, key);
        const std::string why = label_problem(s);
        if (why.empty()) return true;
        // The entry exists only because string() noted the key, so that call has to come first, as
        // it does in read_labels.
        const Origin& o = origins_[key];
        problems_.add(o.line, key + " = " + o.text + ": " + why);
        return false;
    }

    void read_labels(const toml::table& root) {
        if (auto s = string(root, "", "units"); s && label_ok("units", *s)) {
            // Set even when the text proves invalid just below: the reading goes on with these
            // units, and the problem recorded keeps the case from counting as good.
            c_.units = Units(*s);
            if (!Units::valid(*s))
                problems_.add(origins_["units"].line,
                              "units = " + origins_["units"].text +
                                  ": must name the stress, length and time units, "
                                  "separated by commas, such as \"kPa, m, day\"",
                              "units");
        }
        if (auto s = string(root, "", "name"); s && label_ok("name", *s)) {
            // Replaces the file's stem, which the constructor put in as the default.
            c_.name = *s;
            // These names would not make a folder of their own: "/" would split the path, and "."
            // and ".." stand for existing folders.
            if (s->empty() || s->find('/') != std::string::npos || *s == "." || *s == "..")
                problems_.add(origins_["name"].line,
                              "name = " + origins_["name"].text +
                                  ": must be a non-empty name without \"/\" (it names the output folder)",
                              "name");
        }
    }

    void read_soil(const toml::table& root) {
        const toml::table* t = table(root, "soil", case_key_names("soil"), "the soil constants A1 (or e0, solids_content or dry_density), B1, Z1, C, D, GS, GW, ME");
        // Soil is read in three steps: which key gives the placed state, then the other constants,
        // then the value itself. The last step needs B1 and Z1, and for some forms GS and GW, so
        // it cannot come earlier.
        const auto placed = placed_state_key(t);
        numbers(t, "soil", {{&c_.B1, "B1"}, {&c_.Z1, "Z1"}, {&c_.C, "C"}, {&c_.D, "D"}, {&c_.GS, "GS"},
                            {&c_.GW, "GW"}, {&c_.ME, "ME"}});
        if (auto x = number(t, "soil", "Br", false)) {
            // Kept apart from the value, since Br at its default of 0.0 could not show whether the
            // branch was asked for.
            c_.has_Br = true;
            c_.Br = *x;
        }
        if (placed) placed_state_value(t, *placed);
    }

    // Which one of A1, e0, solids_content and dry_density gives the placed
    // state; nothing (and a problem) when none or more than one is given.
    std::optional<PlacedBy> placed_state_key(const toml::table* t) {
        if (!t) return std::nullopt;
        const Problems::At at(problems_, "soil.A1");
        // Searched in this fixed order, not in that of the text. With e0 and A1 both given, A1
        // counts as the first and the problem is placed at e0.
        const PlacedBy all[] = {PlacedBy::A1, PlacedBy::e0, PlacedBy::solids_content, PlacedBy::dry_density};
        std::optional<PlacedBy> first;
        bool several = false;
        for (PlacedBy p : all) {
            const toml::node* n = t->get(placed_by_name(p));
            if (!n) continue;
            if (!first) {
                first = p;
                continue;
            }
            const toml::node* f = t->get(placed_by_name(*first));
            const Problems::At second(problems_, std::string("soil.") + placed_by_name(p));
            problems_.add(line_of(*n), label("soil", placed_by_name(p)) + " = " + raw(*n) + ": give one of A1, e0, "
                                       "solids_content and dry_density, not two: " + placed_by_name(*first) +
                                       " = " + raw(*f) + " is given too (line " + std::to_string(line_of(*f)) + ")");
            // The search goes on after a second key, so a third one is reported as well.
            several = true;
        }
        if (several) return std::nullopt;
        if (!first)
            problems_.add(table_line("soil"),
                          "[soil] A1: missing: the placed state of the slurry, one of A1 (the constant of the "
                          "compression law e = A1 (s + Z1)^B1), e0 (the void ratio as placed), solids_content "
                          "(solids mass over total mass) or dry_density");
        return first;
    }

    // The placed state as given, turned into A1 once B1, Z1, GS and GW
    // (those it needs) were read well.
    void placed_state_value(const toml::table* t, PlacedBy by) {
        const char* key = placed_by_name(by);
        const toml::node* n = t->get(key);
        const Problems::At at(problems_, std::string("soil.") + key);
        const auto x = number(t, "soil", key);
        // ME and the rules that follow look at A1, wherever it came from.
        origins_["soil.A1"] = origins_["soil." + std::string(key)];
        // The copied flag only says that the given key was read well. A1 itself counts as good
        // only once it has been computed below, so the early returns leave it marked as bad.
        origins_["soil.A1"].ok = false;
        if (!x) return;
        c_.placed_by = by;
        // Kept in the form the user chose, beside the A1 derived from it.
        c_.placed_value = *x;
        if (by == PlacedBy::A1) {
            c_.A1 = *x;
            origins_["soil.A1"].ok = true;
            return;
        }
        const auto ok = [&](const char* k) { return origins_["soil." + std::string(k)].ok; };
        // No message here: a constant that is not ok has had its own already, and computing from
        // its default of 0 would add a false one about A1.
        if (!ok("B1") || !ok("Z1") || (by != PlacedBy::e0 && !ok("GS")) || (by == PlacedBy::dry_density && !ok("GW")))
            return;
        double e0 = *x;
        // Each form is reduced to e0 first. A solids content of 0.25 with GS = 2.7 gives e0 = 8.1.
        if (by == PlacedBy::solids_content) e0 = e0_from_solids_content(*x, c_.GS);
        if (by == PlacedBy::dry_density) {
            const Units& u = c_.units;
            // Without a density unit there is no gravity to turn GW into the density of water, and
            // the conversion below would divide by 0.
            if (u.gravity() == 0.0) {
                problems_.add(line_of(*n), "[soil] dry_density = " + raw(*n) +
                                               ": needs units with a density unit, kPa or Pa with m (t/m³, "
                                               "kg/m³) or psf with ft (lb/ft³); give e0 or solids_content instead");
                return;
            }
            e0 = e0_from_dry_density(*x, c_.GS, c_.GW, u.gravity());
            // A dry density equal to that of the solids leaves no voids. With GS = 2.7 and water
            // at 1, a dry density of 0.9 gives e0 = 2, while 2.7 gives 0 and is refused. The
            // negated comparison also catches NaN.
            if (!(e0 > 0.0)) {
                const double solid = c_.GS * (c_.GW / u.gravity());
                problems_.add(line_of(*n), "[soil] dry_density = " + raw(*n) +
                                               ": must be less than the density of the solids, GS GW / g = " +
                                               significant(solid, 6) + Units::after(u.density()));
                return;
            }
        }
        const double A1 = A1_from_e0(e0, c_.B1, c_.Z1);
        // The power can overflow or underflow for extreme constants although each one passed its
        // own check. In the ordinary case e0 = 8, Z1 = 0.25 and B1 = -0.5 give 8 / 2 = 4.
        if (!std::isfinite(A1) || !(A1 > 0.0)) {
            problems_.add(line_of(*n), label("soil", key) + " = " + raw(*n) + ": gives A1 = e0 / Z1^B1 = " +
                                           significant(A1, 6) + ", which must be a finite number greater than 0");
            return;
        }
        c_.A1 = A1;
        origins_["soil.A1"].ok = true;
    }

    void read_layer(const toml::table& root) {
        const toml::node* init = root.get("initial");
        // Looked up in the root, because c_.continuation is not set until read_initial runs later.
        const bool continuation = init && init->is_table();
        // A continuation may leave out [layer]: the height then comes from
        // its column.
        const toml::table* t = table(root, "layer", case_key_names("layer"),
                                     continuation ? nullptr : "the initial height H0 of the slurry");
        if (!t) return;
        const bool from = continuation && init->as_table()->get("from");
        if (from) {
            unused(t, "layer", "H0", "not allowed with [initial] from: the earlier run gives the height");
            return;
        }
        // Presence is recorded, not success: when H0 was given but refused, read_initial must not
        // fill in the height of the profile instead.
        layer_h0_given_ = t->get("H0") != nullptr;
        // A fresh column has no other source for its height, so there H0 is required.
        if (auto x = number(t, "layer", "H0", !continuation))
            c_.H0 = *x;
    }

    void read_top(const toml::table& root) {
        // In a plan [top] is the load of its fill phases, a drained top
        // without surcharge unless it says otherwise.
        const toml::table* t = table(root, "top", case_key_names("top"),
                                     plan_ ? nullptr : "the top boundary: type = \"surcharge\" or \"evaporation\"");
        // A missing table or a bad type gives -1, neither branch runs, and the top stays a
        // surcharge with LT = 0.
        const int k = type(t, "top");
        if (k == 0) {
            c_.top = TopType::surcharge;
            // A surcharge without LT means no load and is accepted, whereas an evaporating top
            // must state its rate.
            if (auto x = number(t, "top", "LT", false)) c_.LT = *x;
            unused(t, "top", "VT", "only with type = \"evaporation\"");
        } else if (k == 1) {
            c_.top = TopType::evaporation;
            if (auto x = number(t, "top", "VT")) c_.VT = *x;
            unused(t, "top", "LT", "only with type = \"surcharge\"");
        }
    }

    void read_bottom(const toml::table& root) {
        const toml::table* t = table(root, "bottom", case_key_names("bottom"),
                                     "the bottom boundary: type = \"impervious\", \"pervious\", "
                                     "\"pressure-head\" or \"velocity\"");
        const int k = type(t, "bottom");
        if (k < 0) return;
        // Relies on the key's names standing in the order of the enumerators: impervious,
        // pervious, pressure_head, velocity.
        c_.bottom = static_cast<BottomType>(k);
        if (c_.bottom == BottomType::pressure_head) {
            if (auto x = number(t, "bottom", "HB"))
                c_.HB = *x;
        } else {
            // For any bottom but a pressure head HB would have no effect, so it is reported; VB is
            // treated the same way below.
            unused(t, "bottom", "HB", "only with type = \"pressure-head\"");
        }
        if (c_.bottom == BottomType::velocity) {
            if (auto x = number(t, "bottom", "VB")) c_.VB = *x;
        } else {
            unused(t, "bottom", "VB", "only with type = \"velocity\"");
        }
    }

    void read_filling(const toml::table& root) {
        const toml::table* t = table(root, "filling", kFilling, nullptr);
        if (!t) return;
        const Problems::At at(problems_, "filling");
        // A plan and [filling] would be two sources for the same material, so the stages are not
        // even read.
        if (plan_) {
            problems_.add(table_line("filling"), "[filling]: not allowed with [[phase]]: a plan places its "
                                                 "material in its fill phases, [[phase]] kind = \"fill\"");
            return;
        }
        const toml::node* n = t->get("stage");
        if (!n) {
            problems_.add(table_line("filling"), "[filling] stage: missing: at least one [[filling.stage]]");
            return;
        }
        const toml::array* list = n->as_array();
        // An inline array of plain values, or one that mixes values with tables, is refused here;
        // read_stage can then take each item as a table without testing.
        if (!list || !list->is_array_of_tables()) {
            problems_.add(line_of(*n), "[filling] stage = " + raw(*n) +
                                           ": must be a list of [[filling.stage]] tables");
            return;
        }
        int i = 0;
        // Stages count from 1, as in the messages and in ids such as "filling.stage.2".
        for (const toml::node& item : *list) read_stage(*item.as_table(), ++i);
    }

    void read_stage(const toml::table& t, int i) {
        const std::string section = "filling.stage";
        const std::string id = section + "." + std::to_string(i);
        const std::string where = "[[filling.stage]] " + std::to_string(i);
        origins_[id] = {line_of(t), ""};
        const Problems::At at(problems_, id);
        unknown_keys(t, where, case_key_names("filling.stage"), id);
        // Any single key of a form is enough to claim that form, so an incomplete stage is told
        // which key it lacks and not that it has no form.
        const bool timed = t.get("rate") || t.get("begin") || t.get("end");
        const bool at_once = t.get("height") || t.get("at");
        // The two flags are equal when both forms are present or neither is: { at, rate } mixes
        // them, an empty stage has none.
        if (timed == at_once) {
            problems_.add(line_of(t), where + ": " +
                                          (timed ? "mixes the two forms: "
                                                 : "gives neither a rate nor a height: ") +
                                          "a stage is { begin, end, rate } (a rate of 0 is a pause) "
                                          "or { at, height } (placed at once)");
            return;
        }
        Stage s;
        s.line = line_of(t);
        s.at_once = at_once;
        // Does for a stage what number() does for a table, but takes the line from the stage
        // itself and builds the id with the stage's number.
        auto get = [&](const char* key) -> std::optional<double> {
            const CaseKey& spec = case_key(section, key);
            const Problems::At at(problems_, id + "." + key);
            const toml::node* n = t.get(key);
            if (!n) {
                problems_.add(line_of(t), where + " " + key + ": missing: " + spec.meaning + ", " + a_number(spec.range));
                return std::nullopt;
            }
            origins_[id + "." + key] = {line_of(*n), raw(*n)};
            return checked_number(*n, where + " " + key, spec.range, spec.dim);
        };
        bool good = true;
        if (at_once) {
            auto at = get("at");
            auto h = get("height");
            // All keys of the form have been fetched by now, so each missing or wrong one has its
            // message before the stage is dropped.
            good = at && h;
            // A stage placed at once has no duration: begin and end are both the time of placing,
            // and rate carries the height. { at = 5, height = 2 } is stored as begin 5, end 5,
            // rate 2.
            if (good) s.begin = s.end = *at, s.rate = *h;
        } else {
            auto b = get("begin");
            auto e = get("end");
            auto r = get("rate");
            good = b && e && r;
            if (good) s.begin = *b, s.end = *e, s.rate = *r;
        }
        // A bad stage is left out, so a place in c_.stages need not match the stage's number in
        // the file when there were problems.
        if (good) c_.stages.push_back(s);
        origins_[id].ok = good;
    }

    void read_desiccation(const toml::table& root) {
        if (const toml::table* t = table(root, "desiccation", case_key_names("desiccation"), nullptr)) {
            // The presence of the table turns desiccation on, even if some of its numbers are then
            // refused.
            c_.desiccation = true;
            numbers(t, "desiccation", {{&c_.A2, "A2"}, {&c_.B2, "B2"}, {&c_.a, "a"}, {&c_.b, "b"}, {&c_.c, "c"},
                                       {&c_.d, "d"}, {&c_.ETA, "ETA"}});
        }
        if (const toml::table* t = table(root, "crust", case_key_names("crust"), nullptr))
            if (auto x = number(t, "crust", "CV")) c_.CV = *x;
    }

    void read_time(const toml::table& root) {
        const toml::table* t = table(root, "time", case_key_names("time"), "the times: outputs and max_step, start optional");
        if (!t) return;
        // Remembered for read_initial, which takes the end time of an earlier run only when the
        // user gave no start.
        start_given_ = t->get("start") != nullptr;
        if (auto x = number(t, "time", "start", false)) c_.start = *x;
        if (auto x = number(t, "time", "max_step")) c_.max_step = *x;
        const toml::node* n = t->get("outputs");
        // Every phase of a plan ends on an output of its own.
        if (!n && plan_) {
            // Marked as good with the table's line, so that the absent list does not look like a
            // refused one.
            origins_["time.outputs"] = {table_line("time"), "", true};
            return;
        }
        if (!n) {
            problems_.add(table_line("time"), "[time] outputs: missing: the output times, "
                                              "a list of ascending times after the start");
            return;
        }
        const Problems::At at(problems_, "time.outputs");
        note("time.outputs", *n);
        const toml::array* list = n->as_array();
        if (!list) {
            problems_.add(line_of(*n), "[time] outputs = " + raw(*n) + ": must be a list of times, such as [10, 100, 1000]");
            return;
        }
        bool all = true;
        for (const toml::node& x : *list) {
            // Good times are kept although another in the list is bad; the ok flag then tells that
            // the list is incomplete. Whether the times ascend is not tested here.
            if (auto v = checked_number(x, "[time] outputs", Range::any, Dimension::time)) c_.outputs.push_back(*v);
            else all = false;
        }
        origins_["time.outputs"].ok = all;
    }

    void read_initial(const toml::table& root) {
        const toml::table* t = table(root, "initial", case_key_names("initial"), nullptr);
        if (!t) return;
        const Problems::At at(problems_, "initial");
        // Set before the column is read, so the case counts as a continuation even when the
        // profile or the folder is refused.
        c_.continuation = true;
        const toml::node* profile = t->get("profile");
        const toml::node* from = t->get("from");
        if (profile && from) {
            problems_.add(line_of(*from), "[initial] from = " + raw(*from) +
                                              ": give either profile or from, not both");
            return;
        }
        if (!profile && !from) {
            problems_.add(table_line("initial"),
                          "[initial]: missing: profile = [[e, z], ...] (bottom first) or from = \"DIR\"");
            return;
        }
        if (from) {
            const Problems::At at_from(problems_, "initial.from");
            auto dir = string(*t, "initial", "from");
            if (!dir) return;
            // The folder name is quoted in messages and used as a path, so control characters are
            // refused before anything is opened.
            if (has_control_character(*dir)) {
                const Origin& o = origins_["initial.from"];
                problems_.add(o.line, "[initial] from = " + o.text + ": must be a folder name without control characters");
                return;
            }
            std::filesystem::path p(*dir);
            // A relative folder is taken from the case file's folder, so a
            // case reads the same wherever it is run from.
            if (p.is_relative()) p = std::filesystem::path(c_.file).parent_path() / p;
            // Tidied as text alone, without following links on disk: from = "../a/./run" in the
            // case file "plans/x.toml" becomes "a/run".
            c_.from = p.lexically_normal().string();
            std::string why;
            double end_time = 0.0;
            if (!load_earlier_run(c_.from, c_, why, end_time)) {
                const Origin& o = origins_["initial.from"];
                problems_.add(o.line, "[initial] from = " + o.text + ": " + why);
                return;
            }
            // Reached only after the earlier run was loaded; until then the entry made by string()
            // stands as not accepted.
            origins_["initial.from"].ok = true;
            // Time goes on from where the earlier run stopped.
            if (!start_given_) c_.start = end_time;
            return;
        }
        const Problems::At at_profile(problems_, "initial.profile");
        note("initial.profile", *profile);
        const toml::array* list = profile->as_array();
        if (!list) {
            problems_.add(line_of(*profile), "[initial] profile = " + raw(*profile) +
                                                 ": must be a list of [e, z] pairs, bottom first");
            return;
        }
        bool all = true;
        // Counts the points given as triples, to tell a complete set of stresses from a partial
        // one.
        std::size_t with_sp = 0;
        for (const toml::node& item : *list) {
            const toml::array* pair = item.as_array();
            const std::size_t k = pair ? pair->size() : 0;
            bool numbers = k == 2 || k == 3;
            // The elements have to be plain numbers: a text with a unit, which other keys accept,
            // is refused in a profile.
            for (std::size_t i = 0; numbers && i < k; ++i) numbers = (*pair)[i].is_number();
            if (!numbers) {
                problems_.add(line_of(item), "[initial] profile: " + raw(item) +
                                                 ": must be a pair [e, z] of numbers (void ratio, elevation), or a "
                                                 "triple [e, z, sp] with the preconsolidation stress");
                all = false;
                continue;
            }
            auto e = checked_number((*pair)[0], "[initial] profile void ratio", Range::positive);
            auto z = checked_number((*pair)[1], "[initial] profile elevation", Range::any);
            // The negative value marks a stress that was not given, as in ProfilePoint. For a
            // triple it is replaced by the checked value, or by nothing when that was refused.
            std::optional<double> sp = -1.0;
            if (k == 3) {
                sp = checked_number((*pair)[2], "[initial] profile preconsolidation stress", Range::non_negative,
                                    Dimension::stress);
                ++with_sp;
            }
            // A point goes in only when all its parts are good, so the profile can be shorter than
            // the list; the ok flag below is false in that case.
            if (e && z && sp) c_.profile.push_back({*e, *z, *sp});
            else all = false;
        }
        c_.profile_has_sp = with_sp > 0;
        if (with_sp > 0 && with_sp != list->size()) {
            problems_.add(line_of(*profile), "[initial] profile: give the preconsolidation stress [e, z, sp] "
                                             "at every point or at none");
            all = false;
        }
        origins_["initial.profile"].ok = all;
        // The points run from the bottom up, so the last one holds the elevation of the top. A
        // given H0 takes precedence.
        if (!layer_h0_given_ && !c_.profile.empty()) c_.H0 = c_.profile.back().z;
        // Not a key of the file: the line field serves as a flag here, 1 when the user gave H0 and
        // 0 when the profile supplied it. Do not print it as a line number.
        origins_["initial.h0_given"] = {layer_h0_given_ ? 1 : 0, ""};
    }

    // [[phase]], [pond] and on_early_end: a deposition plan.
    void read_plan(const toml::table& root) {
        if (const toml::node* n = root.get("on_early_end")) {
            const Problems::At at(problems_, "on_early_end");
            // Outside a plan the key is refused whatever its value, so the value is not looked at.
            if (!plan_) problems_.add(line_of(*n), "on_early_end = " + raw(*n) + ": only with [[phase]]");
            else if (auto s = string(root, "", "on_early_end")) {
                // Both words are accepted but only "continue" changes anything, since stopping is
                // the default.
                if (*s == "continue" || *s == "stop") c_.continue_on_early_end = *s == "continue";
                else
                    problems_.add(line_of(*n), "on_early_end = " + raw(*n) +
                                                   ": must be \"stop\" (the default) or \"continue\"");
            }
        }
        if (const toml::table* t = table(root, "pond", case_key_names("pond"), nullptr)) {
            const Problems::At at(problems_, "pond");
            // The table is read even if no phase turns out to use a volume rate.
            if (plan_) read_pond(*t);
            else
                problems_.add(table_line("pond"), "[pond]: only with [[phase]]: its area spreads the volume_rate "
                                                  "of a plan's fill phases");
        }
        // Copied, because text_ is a view that ends with the caller's text. It stands before the
        // return below so that a single call keeps its source too.
        c_.source = std::string(text_);
        const toml::node* n = root.get("phase");
        if (!n) return;
        const Problems::At at(problems_, "phase");
        const toml::array* list = n->as_array();
        // An empty list is refused as well: a plan without phases would look like a single call,
        // for which c_.phases is empty.
        if (!list || !list->is_array_of_tables() || list->empty()) {
            problems_.add(line_of(*n), "phase = " + raw(*n) + ": must be a list of [[phase]] tables");
            return;
        }
        origins_["phase"] = {line_of(*n), "", true};
        int i = 0;
        for (const toml::node& item : *list) read_phase(*item.as_table(), ++i);
    }

    void read_pond(const toml::table& t) {
        const Problems::At at(problems_, "pond.area");
        const toml::node* n = t.get("area");
        if (!n) {
            problems_.add(table_line("pond"), "[pond] area: missing: the pond's area at elevations above its "
                                              "bottom, [[z, area], ...] with z rising");
            return;
        }
        note("pond.area", *n);
        const toml::array* list = n->as_array();
        if (!list || list->empty()) {
            problems_.add(line_of(*n), "[pond] area = " + raw(*n) +
                                           ": must be a list of [elevation, area] pairs, elevations rising");
            return;
        }
        bool all = true;
        for (const toml::node& item : *list) {
            const toml::array* pair = item.as_array();
            // Both parts have to be plain numbers, so texts with units are refused here too.
            if (!pair || pair->size() != 2 || !(*pair)[0].is_number() || !(*pair)[1].is_number()) {
                problems_.add(line_of(item), "[pond] area: " + raw(item) +
                                                 ": must be a pair [elevation, area] of numbers");
                all = false;
                continue;
            }
            auto z = checked_number((*pair)[0], "[pond] area elevation", Range::any);
            auto a = checked_number((*pair)[1], "[pond] area", Range::positive);
            if (!z || !a) {
                all = false;
                continue;
            }
            // Each point is compared with the last one accepted, and equal elevations are refused:
            // after 0 and 5, another 5 is reported and left out, and the next point is again
            // compared with 5.
            if (!c_.pond_area.empty() && !(*z > c_.pond_area.back().z)) {
                problems_.add(line_of(item), "[pond] area: " + raw(item) + ": elevations must rise: " +
                                                 significant(*z, 6) + " follows " +
                                                 significant(c_.pond_area.back().z, 6));
                all = false;
                continue;
            }
            c_.pond_area.push_back({*z, *a});
        }
        // One refused pair is enough to mark the whole curve as not good, though the other pairs
        // are kept.
        origins_["pond.area"].ok = all;
    }

    void read_phase(const toml::table& t, int i) {
        const std::string id = "phase." + std::to_string(i);
        std::string where = "[[phase]] " + std::to_string(i);
        origins_[id] = {line_of(t), ""};
        const Problems::At at(problems_, id);
        unknown_keys(t, where, case_key_names("phase"), id);
        Phase p;
        p.line = line_of(t);
        // Any problem with the phase clears this flag, the two lambdas below included, and a phase
        // that is not good is not added to the plan.
        bool good = true;
        const toml::node* kind = t.get("kind");
        std::optional<Problems::At> at_kind;
        // Held in an optional so that it can end at the reset below, before the other keys name
        // places of their own.
        at_kind.emplace(problems_, id + ".kind");
        if (!kind) {
            problems_.add(line_of(t), where + " kind: missing: \"fill\", \"consolidate\" or \"dry\"");
            good = false;
        } else if (!kind->is_string() ||
                   (kind->value<std::string>() != "fill" && kind->value<std::string>() != "consolidate" &&
                    kind->value<std::string>() != "dry")) {
            std::string text = where + " kind = " + raw(*kind) + ": must be \"fill\", \"consolidate\" or \"dry\"";
            if (kind->is_string()) {
                // Suggestions need a text to compare with; a number or a table given as the kind
                // gets the plain message.
                const std::string near = nearest(*kind->value<std::string>(), {"fill", "consolidate", "dry"});
                if (!near.empty()) text += " (did you mean \"" + near + "\"?)";
            }
            problems_.add(line_of(*kind), text);
            good = false;
        } else {
            const std::string k = *kind->value<std::string>();
            p.kind = k == "fill" ? PhaseKind::fill : k == "dry" ? PhaseKind::dry : PhaseKind::consolidate;
            where += " (" + k + ")";
        }
        at_kind.reset();
        // Works on the shared flag as well as returning the value: a refused value spoils the
        // phase even when the key is optional, while an absent optional key does not.
        auto get = [&](const char* key, bool required) -> std::optional<double> {
            const CaseKey& spec = case_key("phase", key);
            const Problems::At at(problems_, id + "." + key);
            const toml::node* n = t.get(key);
            if (!n) {
                if (required) {
                    problems_.add(line_of(t), where + " " + key + ": missing: " + spec.meaning + ", " +
                                                  a_number(spec.range));
                    good = false;
                }
                return std::nullopt;
            }
            origins_[id + "." + key] = {line_of(*n), raw(*n)};
            auto x = checked_number(*n, where + " " + key, spec.range, spec.dim);
            if (!x) good = false;
            return x;
        };
        auto not_for = [&](const char* key, const char* which) {
            if (const toml::node* n = t.get(key)) {
                const Problems::At at_key(problems_, id + "." + key);
                problems_.add(line_of(*n), where + " " + key + " = " + raw(*n) + ": only for kind = \"" + which + "\"");
                good = false;
            }
        };
        // Read whatever the kind is, so a phase with both a bad kind and no end time shows both
        // problems at once.
        if (auto u = get("until", true)) p.until = *u;
        // The keys of a kind are looked at only when the kind and `until` were good. With an
        // unknown kind p.kind is still its default, consolidate, and a valid rate would be
        // reported as out of place.
        if (good && p.kind == PhaseKind::fill) {
            const bool r = t.get("rate"), v = t.get("volume_rate");
            // Equal means both or neither; r alone then picks the right message.
            if (r == v) {
                problems_.add(line_of(t), where + ": " + (r ? "give rate or volume_rate, not both"
                                                             : "missing: rate (the nominal height placed per "
                                                               "unit time) or volume_rate (the volume of slurry "
                                                               "placed per unit time, over [pond] area)"));
                good = false;
            } else if (r) {
                if (auto x = get("rate", true)) p.rate = *x;
            } else {
                // Tells later code which of the two rates holds the value; the other stays 0.
                p.by_volume = true;
                if (auto x = get("volume_rate", true)) p.volume_rate = *x;
            }
            not_for("evaporation", "dry");
            not_for("surcharge", "consolidate");
        } else if (good && p.kind == PhaseKind::dry) {
            if (auto x = get("evaporation", true)) p.evaporation = *x;
            not_for("rate", "fill");
            not_for("volume_rate", "fill");
            not_for("surcharge", "consolidate");
        } else if (good) {
            // Optional: a consolidation phase without a surcharge has no load on its top.
            if (auto x = get("surcharge", false)) p.surcharge = *x;
            not_for("rate", "fill");
            not_for("volume_rate", "fill");
            not_for("evaporation", "dry");
        }
        origins_[id].ok = good;
        // As with the stages, a refused phase is left out, so numbers in messages come from the
        // file and not from places in c_.phases.
        if (good) c_.phases.push_back(p);
    }

    std::string_view text_;
    std::vector<std::string> lines_;
    std::vector<std::size_t> line_starts_;  // the byte each line begins at
    std::vector<KeySpan> keys_;
    std::vector<TableSpan> tables_;
    Problems problems_;
    // Keyed by dotted names such as "soil.B1", "phase.2.until" or a table's own name;
    // apply_case_rules receives it together with the case.
    Origins origins_;
    Case c_;
    // True when [layer] has the key H0, even with a refused value.
    bool layer_h0_given_ = false;
    bool start_given_ = false;
    bool plan_ = false;  // the case has [[phase]]
};

}  // namespace

// Picks the known word with the smallest edit distance, case ignored; of equally near words the
// first in the list wins. An empty list gives "".
std::string nearest(std::string_view word, const std::vector<std::string>& known) {
    const std::string w = lower(word);
    std::string best;
    std::size_t best_d = std::string::npos;
    for (const std::string& k : known) {
        const std::size_t d = edit_distance(w, lower(k));
        if (d < best_d) best_d = d, best = k;
    }
    // Close enough to be a slip of the keyboard, not a different word.
    const std::size_t limit = w.size() <= 2 ? 1 : (w.size() <= 5 ? 2 : 3);
    // A distance of 0 means that the word differs from a known one at most in case. The second
    // bound refuses a match in which every letter would have changed: for "x" against "a" the
    // distance 1 is within the limit but not below the word's length. "raet" is 2 from "rate" and
    // is suggested.
    if (best_d == 0 || (best_d <= limit && best_d < w.size())) return best;
    return "";
}

// The text is borrowed for this call alone. The path is used for messages, for the default name
// and as the base of a relative `from`, and is not opened here.
CaseRead read_case_text(std::string_view text, const std::string& path) {
    return Reader(text, path).run();
}

CaseRead read_case_file(const std::string& path) {
    std::string text, why;
    // A pipe is read as the file it stands for (slurrysim check <(...)).
    if (!read_text_file(path, kMaxCaseBytes, FileKinds::regular_or_pipe, text, why)) {
        // A file that could not be read gives one error and no spans; the path is still set, so
        // the caller can name the case.
        CaseRead out;
        out.value.file = path;
        out.errors.push_back(path + ": " + why);
        return out;
    }
    return read_case_text(text, path);
}

}  // namespace slurrysim::app
