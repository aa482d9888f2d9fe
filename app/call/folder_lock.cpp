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

}  // namespace

std::string take_output_folder(const std::string& dir, FolderLock& lock, const std::string& inner) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::exists(dir, ec) && !fs::is_directory(dir, ec))
        return dir + " exists and is not a folder: choose another with -o DIR";
    const fs::path made = inner.empty() ? fs::path(dir) : fs::path(dir) / inner;
    if (!fs::create_directories(made, ec) && ec) return made.string() + " cannot be created: " + ec.message();
    std::string busy;
    if (!lock.acquire(dir, busy)) return busy;
    return "";
}

bool FolderLock::acquire(const std::string& dir, std::string& why) {
    release();
    const std::string path = dir + "/" + kLockFileName;
    // A lock file removed by the run that held it may have been opened just
    // before: holding the lock of a file no longer at the path would let a
    // third run take a new one. Hold it only when the path is still it.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            why = path + " cannot be made: " + std::strerror(errno);
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            const std::string pid = holder_of(fd);
            ::close(fd);
            if (err == EWOULDBLOCK) {
                why = dir + " is in use by another run" + (pid.empty() ? "" : " (process " + pid + ")") +
                      ": wait until it has ended, or choose another folder with -o DIR";
            } else {
                why = path + " cannot be locked: " + std::strerror(err);
            }
            return false;
        }
        struct stat held {}, now {};
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
            held.st_ino == now.st_ino) {
            const std::string pid = std::to_string(::getpid()) + "\n";
            if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
            fd_ = fd;
            path_ = path;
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
