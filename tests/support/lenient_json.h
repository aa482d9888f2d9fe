// A small reader of the JSON of run folders and case files: besides the
// standard it takes NaN, Infinity and -Infinity, which a run that went wrong
// can write back.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace slurrysim::golden {

struct Json {
    enum Type { Null, Bool, Number, String, Array, Object } type = Null;
    bool boolean = false;
    double number = 0.0;
    std::string string;
    std::vector<Json> items;         // the elements, or the members' values
    std::vector<std::string> keys;   // the members' names

    const Json* find(std::string_view key) const {
        for (std::size_t k = 0; k < keys.size(); ++k)
            if (keys[k] == key) return &items[k];
        return nullptr;
    }
};

// The document in text; throws std::runtime_error naming the offset of the
// first fault.
Json parse_json(std::string_view text);
// The document in the file at path; throws std::runtime_error when the file
// cannot be read or holds no document.
Json read_json(const std::filesystem::path& path);

// A value as a report shows it: numbers with all their digits, arrays and
// objects by their size.
std::string show(const Json& v);
// The same value (NaN equal to NaN), members in the same order.
bool same_json(const Json& a, const Json& b);

}  // namespace slurrysim::golden
