/*
 * Reads files of a run's folder within a size limit, and checks content before other code relies
 * on it. For results.json, the text is read, parsed and compared with a table of expected keys and
 * types. For a drawing, a scanner walks the text from tag to tag and looks for elements,
 * attributes and styles that run code or load from elsewhere. Both checks stop at the first
 * problem and describe it in words, and neither keeps state between calls.
 */
#include "run_files.h"

#include <cerrno>
#include <string_view>

#include "base/text_file.h"

namespace slurrysim::app {
namespace fs = std::filesystem;
using nlohmann::json;

bool read_run_file(const fs::path& dir, const std::string& name, std::size_t max_bytes, std::string& text,
                   std::string& why) {
    const std::string path = (dir / name).string();
    if (read_text_file(path, max_bytes, FileKinds::regular_here, text, why)) return true;
    // Puts the path before the reader's reason, so a caller can show `why` as it stands.
    why = path + " " + why;
    return false;
}

namespace {

// JSON has no NaN or infinity and nlohmann writes them as null, so number_or_null admits figures
// that may have no finite value. A new kind needs a case in both is_kind and kind_words.
enum class Kind { text, number, number_or_null, flag, table, numbers };

// States the type a key must have if it is there; absence is no error. A key that code reads with
// a typed value() belongs in the table, because value() throws when the stored type does not fit.
struct Expected {
    const char* key;  // "summary.end": a key of a table of the file
    Kind kind;
};

// The values of results.json that the server and the report read.
constexpr Expected kExpected[] = {
    {"summary", Kind::table},
    {"summary.end", Kind::text},
    {"summary.message", Kind::text},
    {"summary.end_reason", Kind::number},
    {"summary.end_time", Kind::number_or_null},
    {"summary.steps", Kind::number},
    {"summary.hmax", Kind::number_or_null},
    {"summary.has_steady", Kind::flag},
    {"summary.steady_height", Kind::number_or_null},
    {"summary.final_height", Kind::number_or_null},
    {"summary.settlement", Kind::number_or_null},
    {"summary.solids_placed", Kind::number_or_null},
    {"summary.water_released", Kind::number_or_null},
    {"consolidation", Kind::table},
    {"consolidation.defined", Kind::flag},
    {"consolidation.t50", Kind::number_or_null},
    {"consolidation.t90", Kind::number_or_null},
    {"timeseries", Kind::table},
    {"timeseries.height", Kind::numbers},
    {"case", Kind::table},
    {"case.name", Kind::text},
    {"case.units", Kind::text},
    {"water_balance", Kind::table},
    {"water_balance.unit", Kind::text},
    {"water_balance.residual_is", Kind::text},
};

bool is_kind(const json& v, Kind kind) {
    switch (kind) {
        case Kind::text: return v.is_string();
        case Kind::number: return v.is_number();
        case Kind::number_or_null: return v.is_number() || v.is_null();
        case Kind::flag: return v.is_boolean() || v.is_number();
        case Kind::table: return v.is_object();
        // An empty list passes; a single null or text among the numbers fails the whole list.
        case Kind::numbers:
            if (!v.is_array()) return false;
            for (const json& x : v)
                if (!x.is_number()) return false;
            return true;
    }
    return false;
}

// The words complete the message of read_run_results, as in "summary.steps is null, where a number
// belongs".
const char* kind_words(Kind kind) {
    switch (kind) {
        case Kind::text: return "a text";
        case Kind::number: return "a number";
        case Kind::number_or_null: return "a number or null";
        case Kind::flag: return "true, false or a number";
        case Kind::table: return "a table ({...})";
        case Kind::numbers: return "a list of numbers";
    }
    return "";
}

// The value at a dotted key; null when a table on the way lacks it.
const json* find_key(const json& root, std::string_view key) {
    // For "summary.end" the first pass steps into "summary" and leaves "end"; the second finds no
    // dot, takes the rest as the key and empties it, which ends the loop. A null pointer means the
    // key is absent, while a stored JSON null gives a valid pointer.
    const json* at = &root;
    while (!key.empty()) {
        const std::size_t dot = key.find('.');
        const std::string part(key.substr(0, dot));
        if (!at->is_object() || !at->contains(part)) return nullptr;
        at = &(*at)[part];
        key = dot == std::string_view::npos ? std::string_view() : key.substr(dot + 1);
    }
    return at;
}

// A value as a message quotes it: short.
std::string quoted(const json& v) {
    std::string s = v.dump();
    // 37 characters and the three dots make 40, the longest text that is left whole.
    if (s.size() > 40) s = s.substr(0, 37) + "...";
    return s;
}

}  // namespace

// Go by the return value: `results` may already be filled when a later check fails. `missing`
// tells a folder without results from one whose results cannot be used.
bool read_run_results(const fs::path& dir, json& results, std::string& why, bool& missing) {
    std::string text;
    missing = false;
    const fs::path path = dir / "results.json";
    if (!read_run_file(dir, "results.json", kMaxRunResultsBytes, text, why)) {
        std::error_code ec;
        // symlink_status looks at the name itself, so a link whose target is gone still counts as
        // present.
        missing = !fs::exists(fs::symlink_status(path, ec));
        return false;
    }
    // With exceptions turned off, bad JSON gives a discarded value instead of a throw, which the
    // next test catches.
    results = json::parse(text, nullptr, false);
    if (results.is_discarded() || !results.is_object()) {
        why = path.string() + " is no JSON table: it is no results file of a run";
        return false;
    }
    if (!results.contains("summary")) {
        why = path.string() + " has no summary: it is no results file of a run";
        return false;
    }
    // Only the summary is required. The other keys are checked where they occur, and the first
    // wrong type ends the check.
    for (const Expected& e : kExpected) {
        const json* v = find_key(results, e.key);
        if (v && !is_kind(*v, e.kind)) {
            why = path.string() + ": " + e.key + " is " + quoted(*v) + ", where " + kind_words(e.kind) + " belongs";
            return false;
        }
    }
    return true;
}

namespace {

// Changes ASCII letters only and does not depend on the locale; other bytes, such as those of
// UTF-8 text, stay as they are.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A reference that stays in the drawing: "#id" or "url(#id)"; any other
// url( in a value, or javascript:, is a reference out.
bool reaches_out(const std::string& value) {
    const std::string v = lower(value);
    // A numeric character reference counts as reaching out because it can spell letters that these
    // plain searches do not see: "&#117;rl(" stands for "url(".
    if (v.find("javascript:") != std::string::npos || v.find("&#") != std::string::npos) return true;
    // Every url( is looked at, not just the first. Spaces and quotes before the target are
    // skipped, so "url( '#plot')" passes, while "url(plot.png)" or a url( at the very end is
    // refused.
    for (std::size_t at = v.find("url("); at != std::string::npos; at = v.find("url(", at + 4)) {
        std::size_t k = at + 4;
        while (k < v.size() && (v[k] == ' ' || v[k] == '\'' || v[k] == '"')) ++k;
        if (k >= v.size() || v[k] != '#') return true;
    }
    return v.find("@import") != std::string::npos;
}

// The problem of one start tag's text (between "<" and ">"), "" for none.
std::string tag_problem(std::string_view tag) {
    // Names are compared in lower case and without a namespace prefix, so entries must be written
    // that way: "foreignObject" is found as "foreignobject" and "svg:script" as "script". The
    // animation elements are here because they can change attributes, a link's target included,
    // after loading.
    static const char* const kRefused[] = {"script", "foreignobject", "iframe", "object", "embed", "image",
                                           "use", "a", "animate", "set", "animatemotion", "animatetransform",
                                           "handler", "listener", "feimage", "link", "meta", "base"};
    std::size_t k = 0;
    while (k < tag.size() && tag[k] != ' ' && tag[k] != '\t' && tag[k] != '\n' && tag[k] != '\r' && tag[k] != '/')
        ++k;
    std::string name = lower(tag.substr(0, k));
    if (const auto colon = name.find(':'); colon != std::string::npos) name.erase(0, colon + 1);
    for (const char* r : kRefused)
        if (name == r) return "an element <" + name + ">";
    while (k < tag.size()) {
        while (k < tag.size() && (tag[k] == ' ' || tag[k] == '\t' || tag[k] == '\n' || tag[k] == '\r' || tag[k] == '/'))
            ++k;
        const std::size_t start = k;
        while (k < tag.size() && tag[k] != '=' && tag[k] != ' ' && tag[k] != '\t' && tag[k] != '\n' && tag[k] != '\r')
            ++k;
        std::string attr = lower(tag.substr(start, k - start));
        if (attr.empty()) break;
        std::string value;
        if (k < tag.size() && tag[k] == '=') {
            ++k;
            const char q = k < tag.size() ? tag[k] : 0;
            if (q == '"' || q == '\'') {
                // The value runs to the same kind of quote that opened it, so it may hold spaces,
                // slashes and the other quote.
                const std::size_t end = tag.find(q, k + 1);
                if (end == std::string_view::npos) return "an attribute without its closing quote";
                value = std::string(tag.substr(k + 1, end - k - 1));
                k = end + 1;
            } else {
                const std::size_t end = std::min(tag.find(' ', k), tag.size());
                value = std::string(tag.substr(k, end - k));
                k = end;
            }
        }
        // Drops the prefix so that "xlink:href" is judged like "href"; messages still quote the
        // full name.
        const std::string bare = attr.substr(attr.find(':') == std::string::npos ? 0 : attr.find(':') + 1);
        // Any name that begins with "on" is refused, which covers onload, onclick and the like
        // without a list of events.
        if (bare.compare(0, 2, "on") == 0) return "an event attribute " + attr;
        if (attr == "xmlns" || attr.compare(0, 6, "xmlns:") == 0) continue;  // a name, never loaded
        // An href or src must start with "#": "#plot" passes, while "plot.png" and an empty value
        // do not.
        if ((bare == "href" || bare == "src") && (value.empty() || value[0] != '#'))
            return "a reference out of the drawing (" + attr + ")";
        if (reaches_out(value)) return "a reference out of the drawing (in " + attr + ")";
    }
    return "";
}

}  // namespace

// Each turn of the loop takes the text up to the next "<" and then one comment or tag. What it
// cannot follow to an end is refused and not skipped.
std::string svg_problem(const std::string& svg) {
    std::size_t at = 0;
    // An XML declaration is allowed only at the very start. If it never closes, `at` is npos and
    // the text is no drawing.
    if (svg.compare(0, 5, "<?xml") == 0) at = svg.find("?>");
    if (at == std::string::npos) return "no SVG drawing";
    const std::size_t first = svg.find('<', at == 0 ? 0 : at + 2);
    // The first tag must open the svg element, so a comment or DOCTYPE ahead of it is refused too.
    if (first == std::string::npos || svg.compare(first, 4, "<svg") != 0) return "no SVG drawing";
    std::string inside;  // the element whose text is being read
    for (std::size_t k = first; k < svg.size();) {
        const std::size_t open = svg.find('<', k);
        const std::string text = svg.substr(k, (open == std::string::npos ? svg.size() : open) - k);
        // The text of a <style> is CSS, which may load from elsewhere.
        if (inside == "style" && reaches_out(text)) return "a style that loads from elsewhere";
        // Stands after the style test so that text behind the last tag is still looked at.
        if (open == std::string::npos) break;
        // Must come before the test for "<!", which a comment would match as well.
        if (svg.compare(open, 4, "<!--") == 0) {
            const std::size_t end = svg.find("-->", open + 4);
            if (end == std::string::npos) return "a comment without its end";
            k = end + 3;
            continue;
        }
        // This turns away DOCTYPE, which can define entities, CDATA sections, and instructions
        // such as xml-stylesheet, which can load a style sheet.
        if (svg.compare(open, 2, "<!") == 0 || svg.compare(open, 2, "<?") == 0)
            return "a declaration or processing instruction (" + svg.substr(open, 9) + ")";
        // The end of the tag: the first ">" outside a quoted value.
        std::size_t end = open + 1;
        // Holds the open quote character, or 0 outside a value. In <text id="a>b"> the first ">"
        // is part of the value and the second ends the tag. A quote that never closes runs to the
        // end of the text and is reported below.
        char quote = 0;
        for (; end < svg.size(); ++end) {
            const char c = svg[end];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        if (end >= svg.size()) return "a tag without its end";
        // The view leaves out the angle brackets and points into `svg`, so it copies nothing and
        // is valid only as long as that string.
        const std::string_view tag(svg.data() + open + 1, end - open - 1);
        if (!tag.empty() && tag[0] == '/') {
            inside.clear();
        } else {
            const std::string problem = tag_problem(tag);
            if (!problem.empty()) return problem;
            inside = lower(tag.substr(0, tag.find_first_of(" \t\r\n/")));
        }
        k = end + 1;
    }
    return "";
}

}  // namespace slurrysim::app
