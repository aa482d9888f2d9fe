#include "case/key_path.h"

#include <cstdlib>

#include "base/text_limits.h"
#include "case/toml_limits.h"

namespace slurrysim::app {
namespace {

// A value as TOML reads it ("2.5", "true", "\"x\""), or else as a string,
// so `--set bottom.type=pervious` needs no quotes.
toml::table value_table(const std::string& text) {
    const std::string line = "v = " + text;
    if (!beyond_toml_limits(line)) {
        try {
            toml::table t = toml::parse(line);
            if (t.size() == 1) return t;
        } catch (const toml::parse_error&) {
        }
    }
    toml::table t;
    t.insert("v", text);
    return t;
}

}  // namespace

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::string cur;
    for (char ch : s) {
        if (ch == sep) parts.push_back(cur), cur.clear();
        else cur += ch;
    }
    parts.push_back(cur);
    return parts;
}

// Missing tables are made, so a misspelt key reaches the case reader, which
// names it. Numbers index arrays of tables from 1.
std::string set_path(toml::table& root, const std::string& key, const std::string& text) {
    const auto parts = split(key, '.');
    // Each part is a table of its own, nested in the one before.
    if (parts.size() > kMaxKeyParts)
        return shortened(key) + ": a key has at most " + std::to_string(kMaxKeyParts) + " parts";
    for (const auto& p : parts)
        if (p.empty()) return "--set " + key + ": a key has no empty parts";
    toml::node* at = &root;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string& p = parts[i];
        if (auto* arr = at->as_array()) {
            char* end = nullptr;
            const long k = std::strtol(p.c_str(), &end, 10);
            if (*end != '\0' || k < 1 || static_cast<std::size_t>(k) > arr->size())
                return "--set " + key + ": " + p + " is not an item number from 1 to " +
                       std::to_string(arr->size());
            at = arr->get(static_cast<std::size_t>(k - 1));
            continue;
        }
        auto* t = at->as_table();
        if (!t) return "--set " + key + ": " + (i ? parts[i - 1] : p) + " is a value, not a table";
        if (!t->contains(p)) {
            const std::string& n = parts[i + 1];
            if (n.find_first_not_of("0123456789") == std::string::npos)
                return "--set " + key + ": the case has no " + p + " items to number";
            t->insert(p, toml::table{});
        }
        at = t->get(p);
    }
    auto* t = at->as_table();
    if (!t) return "--set " + key + ": " + parts[parts.size() - 2] + " is not a table";
    toml::table v = value_table(text);
    t->insert_or_assign(parts.back(), std::move(*v.get("v")));
    return "";
}

}  // namespace slurrysim::app
