#include "call/transcript.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace slurrysim::app {

BoundedTranscript::BoundedTranscript(std::FILE* out, std::size_t head, std::size_t tail)
    : out_(out), head_(head), tail_(tail) {}

void BoundedTranscript::write(const char* data, std::size_t n) {
    if (!in_tail_) {
        // The head ends with the line that crosses its size (or, for a
        // line without end, at a quarter more).
        std::size_t k = 0;
        while (k < n && !in_tail_) {
            const char ch = data[k++];
            if (std::fputc(ch, out_) == EOF) ok_ = false;
            ++written_;
            if ((written_ >= head_ && ch == '\n') || written_ >= head_ + head_ / 4) in_tail_ = true;
        }
        data += k, n -= k;
    }
    if (n == 0) return;
    ring_.append(data, n);
    if (ring_.size() > 2 * tail_) {
        // Drop from the front down to the tail size, then to the next line start.
        std::size_t cut = ring_.size() - tail_;
        const std::size_t nl = ring_.find('\n', cut);
        cut = nl == std::string::npos ? cut : nl + 1;
        lines_left_out_ += std::count(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(cut), '\n');
        bytes_left_out_ += cut;
        ring_.erase(0, cut);
    }
}

bool BoundedTranscript::finish() {
    if (bytes_left_out_ > 0) {
        std::fprintf(out_,
                     "[slurrysim: %lld lines (%zu bytes) of the console transcript are left out here; "
                     "run with --full-console to keep them]\n",
                     lines_left_out_, bytes_left_out_);
    }
    if (!ring_.empty() && std::fwrite(ring_.data(), 1, ring_.size(), out_) != ring_.size()) ok_ = false;
    ring_.clear();
    if (std::fflush(out_) != 0) ok_ = false;
    return ok_;
}

bool BoundedTranscript::copy(int fd, const std::string& path, std::size_t head, std::size_t tail) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    char buf[65536];
    if (!out) {
        // Drain all the same, so the run is not blocked on a full pipe.
        for (;;) {
            const ssize_t k = ::read(fd, buf, sizeof buf);
            if (k == 0 || (k < 0 && errno != EINTR)) break;
        }
        return false;
    }
    BoundedTranscript t(out, head, tail);
    for (;;) {
        const ssize_t k = ::read(fd, buf, sizeof buf);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        t.write(buf, static_cast<std::size_t>(k));
    }
    const bool ok = t.finish();
    return std::fclose(out) == 0 && ok;
}

}  // namespace slurrysim::app
