// Reading a whole file that the user names: never a folder, never a device,
// never more than a limit, and never waiting on a pipe that was not meant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace slurrysim::app {

enum class FileKinds {
    regular,          // a file on disk only; a FIFO is refused without waiting
    regular_or_pipe,  // also a pipe or FIFO, read until its writer closes it
    regular_here,     // a file on disk at this very name: a link there is refused, not followed
};

// `path` opened to read, as `kinds` allows it, never waiting on a FIFO;
// its size in `size`. -1 with `why` ("is a link, which is not followed",
// "is not a regular file", ...).
int open_text_file(const std::string& path, FileKinds kinds, std::uintmax_t& size, std::string& why);

// The whole content of `path` into `text`, without a UTF-8 byte-order mark
// at its start. False with `why` ("is a folder, not a file", "cannot be
// read (No such file or directory)", ...).
bool read_text_file(const std::string& path, std::size_t max_bytes, FileKinds kinds, std::string& text,
                    std::string& why);

// Writes `text` to `path` as it is (no newline translation). False with
// `why` ("PATH could not be written").
bool write_file(const std::string& path, const std::string& text, std::string& why);

// The files of one result (name, text) in `dir`, whole or not at all: the
// files of these names go first, so that an earlier result never stays
// beside a failed one; each is written under a name of its own and put in
// its place once all are written. False with `why` ("PATH could not be
// written"), leaving none of them.
bool write_result_files(const std::filesystem::path& dir,
                        const std::vector<std::pair<std::string, std::string>>& files, std::string& why);
// The name a result file is written under until it is whole.
std::string partial_file_name(const std::string& name);

}  // namespace slurrysim::app
