// The console transcript of a run, kept within bounds: the first and the
// last part of it, with one line between them saying how many lines were
// left out. A run of a million steps writes hundreds of megabytes of step
// lines; what an engineer reads is how it started and how it ended.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace slurrysim::app {

class BoundedTranscript {
public:
    // Writes to `out`; `head` and `tail` are the bytes kept at either end.
    BoundedTranscript(std::FILE* out, std::size_t head, std::size_t tail);
    void write(const char* data, std::size_t n);
    // Writes the line on what was left out, and the tail. False when a write failed.
    bool finish();

    // Reads `fd` to its end into a transcript of the file `path`.
    static bool copy(int fd, const std::string& path, std::size_t head, std::size_t tail);

    static constexpr std::size_t kDefaultPart = 2u << 20;

private:
    std::FILE* out_;
    std::size_t head_, tail_;
    std::size_t written_ = 0;   // bytes of the head written
    bool in_tail_ = false;
    std::string ring_;          // the last bytes seen, up to twice the tail
    long long lines_left_out_ = 0;
    std::size_t bytes_left_out_ = 0;
    bool ok_ = true;
};

}  // namespace slurrysim::app
