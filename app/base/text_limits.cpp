/*
 * Checks and cuts UTF-8 texts by character while walking over their bytes. A character is counted
 * at its first byte and its continuation bytes are skipped, a test that the counting, cutting and
 * copying functions share.
 */
#include "base/text_limits.h"

#include <algorithm>

namespace slurrysim::app {
namespace {

// Such bytes have the form 10xxxxxx: in C3 A9, one character, A9 matches and C3 does not.
bool continuation_byte(char ch) { return (static_cast<unsigned char>(ch) & 0xC0) == 0x80; }

std::size_t characters(std::string_view s) {
    std::size_t n = 0;
    for (char ch : s) n += continuation_byte(ch) ? 0 : 1;
    return n;
}

}  // namespace

bool has_control_character(std::string_view s) {
    for (char ch : s) {
        const unsigned char u = static_cast<unsigned char>(ch);
        if (u < 0x20 || u == 0x7f) return true;
    }
    return false;
}

std::string label_problem(std::string_view s) {
    if (has_control_character(s)) return "must not hold control characters (a newline, a tab, a NUL, ...)";
    if (characters(s) > kMaxLabelCharacters)
        return "has " + std::to_string(characters(s)) + " characters; at most " + std::to_string(kMaxLabelCharacters) +
               " are allowed";
    return "";
}

std::string shortened(std::string_view s, std::size_t max) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (continuation_byte(s[i])) continue;
        // This is the start of character max + 1, so a text of exactly `max` characters comes back
        // whole.
        if (seen++ == max) return std::string(s.substr(0, i)) + "...";
    }
    return std::string(s);
}

std::size_t byte_of_column(std::string_view line, std::size_t column) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (continuation_byte(line[i])) continue;
        if (++seen == column) return i;
    }
    return line.size();
}

void copy_whole_characters(char* to, std::size_t room, std::string_view from) {
    if (room == 0) return;
    std::size_t n = std::min(from.size(), room - 1);
    // If the first byte left out continues a character, back up to where that character starts: C3
    // A9 with room 2 gives n = 1, then 0, an empty text.
    if (n < from.size())
        while (n > 0 && continuation_byte(from[n])) --n;
    from.copy(to, n);
    to[n] = '\0';
}

}  // namespace slurrysim::app
