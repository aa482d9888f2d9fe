// What the TOML parser is not given: it descends once per part of a dotted
// key and per nested value, so a key of tens of thousands of parts would
// exhaust the stack, and a line of hundreds of megabytes only ends in as
// large a message. A case file never comes near these limits.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "case/problems.h"

namespace slurrysim::app {

inline constexpr std::size_t kMaxCaseBytes = 16u << 20;  // a whole case file
inline constexpr std::size_t kMaxLineBytes = 1u << 20;   // one line of it
inline constexpr std::size_t kMaxKeyParts = 16;          // a.b.c: 3 parts

// The first place where `text` goes beyond a limit, or nothing. Text that is
// not TOML is left to the parser to word: only what comes before its first
// fault is looked at, and the parser stops there too.
std::optional<Problem> beyond_toml_limits(std::string_view text);

}  // namespace slurrysim::app
