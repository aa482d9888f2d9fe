// Reading a whole file that the user names: never a folder, never a device,
// never more than a limit, and never waiting on a pipe that was not meant.
#pragma once

#include <cstddef>
#include <string>

namespace slurrysim::app {

enum class FileKinds {
    regular,          // a file on disk only; a FIFO is refused without waiting
    regular_or_pipe,  // also a pipe or FIFO, read until its writer closes it
};

// The whole content of `path` into `text`, without a UTF-8 byte-order mark
// at its start. False with `why` ("is a folder, not a file", "cannot be
// read (No such file or directory)", ...).
bool read_text_file(const std::string& path, std::size_t max_bytes, FileKinds kinds, std::string& text,
                    std::string& why);

// Writes `text` to `path` as it is (no newline translation). False with
// `why` ("PATH could not be written").
bool write_file(const std::string& path, const std::string& text, std::string& why);

}  // namespace slurrysim::app
