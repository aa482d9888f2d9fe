#include "call/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace slurrysim::app {
namespace {

std::string holder_of(int fd) {
    char buf[32] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return "";
    std::string pid(buf, static_cast<std::size_t>(n));
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
    return pid.find_first_not_of("0123456789") == std::string::npos && !pid.empty() ? pid : "";
}

// The longest text a lock file of this program holds: a process number and
// its newline.
constexpr off_t kLockTextRoom = 24;

// Why the open file at the lock's name is not a lock file this program
// made, or "" when it is one: a regular file of one link holding nothing or
// a process number.
std::string foreign_lock_file(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::string("it cannot be examined: ") + std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    // No link at all: removed since it was opened; the path is looked at again.
    if (st.st_nlink > 1)
        return "it is a hard link: the file has " + std::to_string(st.st_nlink) + " names";
    if (st.st_size > kLockTextRoom) return "it holds more than a process number";
    char buf[kLockTextRoom + 1] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
    if (n < 0) return std::string("it cannot be read: ") + std::strerror(errno);
    const std::string text(buf, static_cast<std::size_t>(n));
    const std::size_t digits = text.find_first_not_of("0123456789");
    if (digits != std::string::npos && text.substr(digits) != "\n") return "it holds more than a process number";
    return "";
}

std::string not_a_lock_file(const std::string& path, const std::string& why) {
    return path + " is not a lock file of slurrysim: " + why +
           "; it is left as it is: remove it or choose another folder with -o DIR";
}

// Whether another process holds the lock is asked by taking a shared hold
// for an instant (folder_is_held): a run that meets such a look, never
// held for long, tries again for a while before it is refused.
constexpr int kLookTries = 40;
constexpr useconds_t kLookPause = 5000;  // microseconds

bool take_lock(int fd) {
    for (int i = 0;; ++i) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK || i + 1 >= kLookTries) return false;
        ::usleep(kLookPause);
    }
}

}  // namespace

bool folder_is_held(const std::string& dir, std::string* holder) {
    if (holder) holder->clear();
    const std::string path = dir + "/" + kLockFileName;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    bool held = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
            ::flock(fd, LOCK_UN);
        } else if (errno == EWOULDBLOCK) {
            held = true;
            if (holder) *holder = holder_of(fd);
        }
    }
    ::close(fd);
    return held;
}

std::string take_output_folder(const std::string& dir, FolderLock& lock, const std::string& inner) {
    namespace fs = std::filesystem;
    std::error_code ec;
    lock.set_refusal("folder_unusable");
    if (fs::exists(dir, ec) && !fs::is_directory(dir, ec))
        return dir + " exists and is not a folder: choose another with -o DIR";
    const fs::path made = inner.empty() ? fs::path(dir) : fs::path(dir) / inner;
    if (!fs::create_directories(made, ec) && ec) return made.string() + " cannot be created: " + ec.message();
    lock.set_refusal("");
    std::string busy;
    if (!lock.acquire(dir, busy)) return busy;
    return "";
}

bool FolderLock::acquire(const std::string& dir, std::string& why) {
    release();
    refusal_ = "folder_unusable";
    const std::string path = dir + "/" + kLockFileName;
    // A lock file removed by the run that held it may have been opened just
    // before: holding the lock of a file no longer at the path would let a
    // third run take a new one. Hold it only when the path is still it.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The lock is the flock; the process number in the file only tells
        // a refused run who holds it. A file made here is ours to write; one
        // found at the name is only opened, and written only once it shows
        // itself as a lock file of this program: a name that leads to
        // another file (a hard or a symbolic link) or holds anything else
        // is left untouched and the folder refused.
        bool made = true;
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0 && errno == EEXIST) {
            made = false;
            fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            if (fd < 0 && errno == ENOENT) continue;  // removed since: make it anew
        }
        if (fd < 0) {
            const int err = errno;
            struct stat link {};
            const bool there = ::lstat(path.c_str(), &link) == 0;
            if (there && !S_ISREG(link.st_mode)) refusal_ = "not_a_lock_file";
            why = there && S_ISLNK(link.st_mode)   ? not_a_lock_file(path, "it is a symbolic link")
                  : there && !S_ISREG(link.st_mode) ? not_a_lock_file(path, "it is not a regular file")
                                                    : path + " cannot be made: " + std::strerror(err);
            return false;
        }
        if (!made) {
            if (const std::string wrong = foreign_lock_file(fd); !wrong.empty()) {
                ::close(fd);
                why = not_a_lock_file(path, wrong);
                refusal_ = "not_a_lock_file";
                return false;
            }
        }
        if (!take_lock(fd)) {
            const int err = errno;
            const std::string pid = holder_of(fd);
            ::close(fd);
            if (err == EWOULDBLOCK) {
                refusal_ = "folder_in_use";
                why = dir + " is in use by another run" + (pid.empty() ? "" : " (process " + pid + ")") +
                      ": wait until it has ended, or choose another folder with -o DIR";
            } else {
                why = path + " cannot be locked: " + std::strerror(err);
            }
            return false;
        }
        struct stat held {}, now {};
        if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
            held.st_ino == now.st_ino) {
            // Checked again under the hold: a link made to the file since
            // would see the process number too.
            if (!made) {
                if (const std::string wrong = foreign_lock_file(fd); !wrong.empty()) {
                    ::close(fd);
                    why = not_a_lock_file(path, wrong);
                    refusal_ = "not_a_lock_file";
                    return false;
                }
            }
            const std::string pid = std::to_string(::getpid()) + "\n";
            if (made || ::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
            fd_ = fd;
            path_ = path;
            refusal_ = "";
            return true;
        }
        ::close(fd);
    }
    why = path + " cannot be locked: it is replaced again and again";
    return false;
}

void FolderLock::release() {
    if (fd_ < 0) return;
    // Removed while still held, so no other run can take the old file.
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}

bool folder_is_unused(const std::string& dir) {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        if (it->path().filename() != kLockFileName) return false;
    return !ec;
}

}  // namespace slurrysim::app
