// An owned file descriptor: closed when its owner goes, moved but never
// copied, so that no early return leaves one open.
#pragma once

#include <unistd.h>

#include <string>
#include <utility>

namespace slurrysim::app {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }
    // Closes the one held (if any) and holds `fd`.
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// The two ends of a pipe, both closed on exec. False with `why` (the OS
// reason) when no pipe could be made.
struct Pipe {
    UniqueFd read, write;
};
bool make_pipe(Pipe& p, std::string& why);

}  // namespace slurrysim::app
