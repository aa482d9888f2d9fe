/*
 * Turns a JSON case into the arguments of one library call, and the arguments after that call back
 * into JSON. read_case checks the case against kArguments and keeps its numbers by argument
 * position; call_arguments lays them over freshly cleared storage; once the library has run on it,
 * args_json writes out what the call could change and write_args_json stores that text in the
 * working directory. An empty entry in given means that the case left the argument at its cleared
 * value.
 */
#include "support/case_arguments.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string_view>

#include "support/lenient_json.h"

namespace slurrysim::golden {
namespace {

using support::ArgumentStorage;
using support::argument_index;
using support::int_at;
using support::is_array;
using support::is_result;
using support::kArgumentCount;
using support::kArguments;
using support::kUnsetResult;
using support::make_arguments;
using support::real_at;
using support::room;
using Kind = support::ArgumentKind;

// A real as a JSON reader reads it back exactly, in the shortest form.
void put_real(std::string& out, double x) {
    // Standard JSON has no form for NaN and the infinities; these are the spellings Python's json
    // module reads.
    if (std::isnan(x)) {
        out += "NaN";
        return;
    }
    if (std::isinf(x)) {
        out += x < 0 ? "-Infinity" : "Infinity";
        return;
    }
    // The shortest form of a double takes at most 24 characters, so to_chars cannot run out of
    // room and its error code is not looked at.
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, x);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    out += s;
    // Keeps a whole number a real for readers that tell the two apart: 2 becomes 2.0, while 1e+20
    // stays as it is.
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

}  // namespace

// Values are appended to c.given, so c must come in empty. After a false return c may hold part of
// the case and is not to be used.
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
    if (!args) return true;
    if (args->type != Json::Object) {
        error = path + ": \"args\" is not an object";
        return false;
    }
    // Problems are gathered rather than returned at the first, so that one error names them all.
    std::string problems;
    for (std::size_t m = 0; m < args->keys.size(); ++m) {
        const std::string& key = args->keys[m];
        const Json& v = args->items[m];
        const int k = argument_index(key);
        if (k < 0) {
            problems += "; unknown argument " + key;
            continue;
        }
        const Kind kind = kArguments[static_cast<std::size_t>(k)].kind;
        if (is_result(kind))
            continue;  // results start unset whatever the case says
        if (is_array(kind)) {
            if (v.type != Json::Array) {
                problems += "; " + key + " is not an array";
                continue;
            }
            // A shorter array is fine, its tail stays 0; a longer one would make the copy in
            // call_arguments run past the argument's storage.
            if (v.items.size() > room(kind)) {
                problems += "; " + key + " holds " + std::to_string(v.items.size()) + " values, more than its room " +
                            std::to_string(room(kind));
                continue;
            }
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
        // Each problem starts with "; ", and substr(1) drops only the first semicolon, giving
        // "path: first; second".
        error = path + ":" + problems.substr(1);
        return false;
    }
    return true;
}

std::unique_ptr<ArgumentStorage> call_arguments(const CaseData& c) {
    auto a = make_arguments(kUnsetResult);
    for (int k = 0; k < kArgumentCount; ++k) {
        const std::vector<double>& g = c.given[static_cast<std::size_t>(k)];
        if (g.empty()) continue;
        if (kArguments[static_cast<std::size_t>(k)].kind == Kind::Int)
            // an integer given as a real is cut toward zero, as a host would
            *int_at(*a, k) = static_cast<int32_t>(static_cast<int64_t>(g[0]));
        else
            std::copy(g.begin(), g.end(), real_at(*a, k));
    }
    return a;
}

// The "returned" entry is fixed text, so this is meant for after the call has come back. The
// storage is only read; it is not const because int_at and real_at take it so.
std::string args_json(const CaseData& c, ArgumentStorage& a) {
    std::string out = "{\"name\": ";
    put_string(out, c.name);
    out += ", \"returned\": true";
    // What "args.json" holds, in the order of the call: the in/out arguments,
    // then the results.
    for (int k = 0; k < kArgumentCount; ++k) {
        const auto& [name, kind, use] = kArguments[static_cast<std::size_t>(k)];
        if (use == VELMOR_IN) continue;
        out += ", ";
        put_string(out, name);
        out += ": ";
        if (kind == Kind::Int) {
            out += std::to_string(*int_at(a, k));
        } else if (!is_array(kind)) {
            put_real(out, *real_at(a, k));
        } else {
            const double* v = real_at(a, k);
            std::size_t n = room(kind);
            // Only the tail is cut: a result of 1.5, unset, 2.0 and then unset to its end is
            // written as [1.5, -7777.0, 2.0]. Node arrays lose trailing zeros, stage arrays are
            // written whole. This relies on storage cleared with kUnsetResult, as call_arguments
            // does.
            if (kind == Kind::Node) {
                while (n > 0 && v[n - 1] == 0.0) --n;
            } else if (kind != Kind::Stage) {
                while (n > 0 && v[n - 1] == kUnsetResult) --n;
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
    return out;
}

bool write_args_json(const CaseData& c, ArgumentStorage& a) {
    const std::string out = args_json(c, a);
    {
        // The text goes to a temporary name first, so a failed write leaves an earlier args.json
        // untouched. The inner block closes the stream before the rename, which Windows refuses on
        // an open file.
        std::ofstream f("args.json.tmp", std::ios::binary);
        f << out;
        if (!f.flush()) return false;
    }
    std::remove("args.json");  // a rename onto an existing file fails on Windows
    return std::rename("args.json.tmp", "args.json") == 0;
}

}  // namespace slurrysim::golden
