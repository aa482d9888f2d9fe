// Texts of a case that end up in file names, files and messages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace slurrysim::app {

inline constexpr std::size_t kMaxLabelCharacters = 200;  // name, units
inline constexpr std::size_t kMaxQuotedCharacters = 60;  // a value quoted in a message

// A control character (a NUL, a newline, a tab, ...) cut a path short,
// splits a table row or hides in a listing.
bool has_control_character(std::string_view s);

// "" when `s` may be a label, else why not.
std::string label_problem(std::string_view s);

// `s` as a message quotes it: cut after `max` characters with "...", never
// inside a character of several bytes.
std::string shortened(std::string_view s, std::size_t max = kMaxQuotedCharacters);

// The byte at which the `column`-th character of `line` begins, counting
// from 1 as the TOML parser counts a position (in characters, a character
// of several bytes being one); the line's length for a column past its end.
std::size_t byte_of_column(std::string_view line, std::size_t column);

// Copies `from` into the `room` bytes at `to`, ended by a NUL: when it is
// too long, cut before a character that would not fit whole.
void copy_whole_characters(char* to, std::size_t room, std::string_view from);

}  // namespace slurrysim::app
