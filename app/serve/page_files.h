// The files of the page, compiled into the program.
#pragma once

#include <cstddef>
#include <string_view>

namespace slurrysim::app {

struct PageFile {
    const char* name;  // served as /NAME (index.html as /)
    const char* type;  // its media type
    const unsigned char* data;
    std::size_t size;
};

// Ends with an entry whose name is null.
extern const PageFile kPageFiles[];

inline const PageFile* find_page_file(std::string_view name) {
    for (const PageFile* f = kPageFiles; f->name; ++f)
        if (name == f->name) return f;
    return nullptr;
}

}  // namespace slurrysim::app
