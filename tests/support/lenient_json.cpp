// parse_json, read_json, show, same_json: the lenient JSON reader. It needs
// the standard library only, so that the Windows test host reads its cases
// with it too.
#include "support/lenient_json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace slurrysim::golden {
namespace {

// A recursive-descent reader: value() calls itself for each element or member, so nesting depth
// costs call stack. i_ is the offset of the next unread character, and each routine leaves it just
// behind what it consumed. The text is only viewed, not copied, and must outlive the reader.
class JsonReader {
public:
    explicit JsonReader(std::string_view s) : s_(s) {}

    Json document() {
        Json v = value();
        blanks();
        // The text must hold exactly one value: "1 2" fails here at offset 2.
        if (i_ != s_.size()) fail("text after the value");
        return v;
    }

private:
    // The offset is where reading stood when the fault was noticed, which can lie behind its
    // cause: "1-2" is taken as one number and reported at offset 3.
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error(what + " at offset " + std::to_string(i_));
    }
    // strchr also finds the terminating zero of its list, so without the extra test a zero byte in
    // the text would count as a blank.
    void blanks() {
        while (i_ < s_.size() && std::strchr(" \t\r\n", s_[i_]) != nullptr && s_[i_] != '\0') ++i_;
    }
    // Moves on only when w matches, so value() can try one word after another. What follows is not
    // checked here: "trueish" reads as true and then fails in document() at offset 4.
    bool literal(std::string_view w) {
        if (s_.substr(i_, w.size()) != w) return false;
        i_ += w.size();
        return true;
    }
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
                blanks();
                // string() skips its first character unseen, so the quote has to be checked here.
                // A comma leads back to this test, which makes {"a": 1,} an error.
                if (i_ >= s_.size() || s_[i_] != '"') fail("a member name expected");
                // One key is pushed for each item, so keys[k] names items[k], as Json::find relies
                // on. A repeated name is kept twice, and find returns the first.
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
                // After a trailing comma, as in [1,], value() meets the bracket, finds no number
                // in it and fails.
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
        // A new Json already has type Null, so nothing needs setting.
        if (literal("null")) return v;
        v.type = Json::Number;
        // The words go before the digits: the scan below would take the minus of -Infinity as the
        // start of a number and fail.
        if (literal("NaN")) {
            v.number = std::nan("");
        } else if (literal("Infinity")) {
            v.number = HUGE_VAL;
        } else if (literal("-Infinity")) {
            v.number = -HUGE_VAL;
        } else {
            const std::size_t b = i_;
            // Collects the characters a number may contain and leaves the judgement to strtod, so
            // forms outside the JSON standard such as +1 or .5 pass too.
            while (i_ < s_.size() && std::strchr("0123456789+-.eE", s_[i_]) != nullptr && s_[i_] != '\0')
                ++i_;
            // strtod needs a terminated string, which a view does not promise.
            const std::string t(s_.substr(b, i_ - b));
            char* end = nullptr;
            v.number = std::strtod(t.c_str(), &end);
            // strtod has to use up the whole piece; an empty piece means that the character starts
            // no known value.
            if (t.empty() || end != t.c_str() + t.size()) fail("a value expected");
        }
        return v;
    }
    // Called with i_ on the opening quote; returns the decoded text with i_ behind the closing
    // one.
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
                    if (i_ + 4 > s_.size()) fail("unfinished escape");
                    const unsigned long code = std::strtoul(std::string(s_.substr(i_, 4)).c_str(), nullptr, 16);
                    i_ += 4;
                    // names are plain ASCII; anything else only needs to stay distinct
                    if (code < 0x80) out += static_cast<char>(code);
                    else out += "\\u" + std::string(s_.substr(i_ - 4, 4));
                    break;
                }
                // Quote, backslash and slash stand for themselves; an unknown escape just loses
                // its backslash.
                default: out += c;
            }
        }
        if (i_ >= s_.size()) fail("unfinished string");
        ++i_;
        return out;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

}  // namespace

Json parse_json(std::string_view text) { return JsonReader(text).document(); }

Json read_json(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot be read");
    std::ostringstream data;
    data << in.rdbuf();
    return parse_json(data.str());
}

std::string show(const Json& v) {
    switch (v.type) {
        case Json::Null: return "null";
        case Json::Bool: return v.boolean ? "true" : "false";
        case Json::Number: {
            char buf[40];  // the 17 significant digits that give the double back
            std::snprintf(buf, sizeof buf, "%.17g", v.number);
            return buf;
        }
        case Json::String: return "\"" + v.string + "\"";
        case Json::Array: return "[" + std::to_string(v.items.size()) + " values]";
        case Json::Object: return "{" + std::to_string(v.items.size()) + " members}";
    }
    return "?";
}

bool same_json(const Json& a, const Json& b) {
    if (a.type != b.type) return false;
    switch (a.type) {
        case Json::Null: return true;
        case Json::Bool: return a.boolean == b.boolean;
        // NaN never compares equal to itself, hence the second test. 0.0 and -0.0 count as the
        // same.
        case Json::Number: return a.number == b.number || (std::isnan(a.number) && std::isnan(b.number));
        case Json::String: return a.string == b.string;
        case Json::Array:
        case Json::Object:
            // Arrays have no keys, so the key comparison passes for them and one branch serves
            // both types. Keys are compared by position, so {"a":1,"b":2} differs from
            // {"b":2,"a":1}.
            if (a.keys != b.keys || a.items.size() != b.items.size()) return false;
            for (std::size_t k = 0; k < a.items.size(); ++k)
                if (!same_json(a.items[k], b.items[k])) return false;
            return true;
    }
    return false;
}

}  // namespace slurrysim::golden
