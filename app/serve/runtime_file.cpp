/*
 * Publishes a running server's address and token as a JSON file that lasts as long as its
 * ServerFile object. The constructor picks a private folder, writes the text under a temporary
 * name there and renames it into place, so a reader never meets a half-written file. Failures go
 * into `why` and leave path() empty.
 */
#include "runtime_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "call/worker.h"

namespace slurrysim::app {
namespace {

// A folder of this user's alone: a real folder (no link), owned by the
// user, that no one else may enter or write in.
bool own_folder(const std::string& dir, bool make, std::string& why) {
    // A folder already there is no failure; the checks below decide whether it will do.
    if (make && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        why = dir + " cannot be made: " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        why = dir + ": " + std::strerror(errno);
        return false;
    }
    // lstat does not follow a link, so a link fails S_ISDIR. Any group or other bit refuses the
    // folder: 0750 & 077 is 050.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        why = dir + " is not a folder of this user's alone (mode 0700)";
        return false;
    }
    return true;
}

}  // namespace

// An unfit XDG_RUNTIME_DIR falls through to the temporary folder but leaves its reason in `why`,
// so `why` counts only when the result is empty.
std::string server_files_folder(std::string& why) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && own_folder(runtime, false, why)) {
        const std::string dir = std::string(runtime) + "/slurrysim";
        return own_folder(dir, true, why) ? dir : "";
    }
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
    const std::string dir = base + "/slurrysim-" + std::to_string(::geteuid());
    return own_folder(dir, true, why) ? dir : "";
}

ServerFile::ServerFile(int port, const std::string& token, const std::string& root, std::string& why) {
    const std::string dir = server_files_folder(why);
    if (dir.empty()) return;
    const std::string pid = std::to_string(::getpid());
    const std::string path = dir + "/serve-" + pid + ".json", part = path + ".part";
    const nlohmann::json j = {{"url", "http://127.0.0.1:" + std::to_string(port) + "/"},
                              {"port", port},
                              {"token", token},
                              {"pid", ::getpid()},
                              {"root", root}};
    const std::string text = j.dump(1) + "\n";
    ::unlink(part.c_str());
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = part + " cannot be written: " + std::strerror(errno);
        return;
    }
    const bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, text.data(), text.size());
    // close() comes first so that the descriptor is released even after a failed write; the rename
    // needs both to have succeeded.
    if (::close(fd) != 0 || !ok || ::rename(part.c_str(), path.c_str()) != 0) {
        why = path + " cannot be written: " + std::strerror(errno);
        ::unlink(part.c_str());
        return;
    }
    // Set only now, so the destructor removes only a file this object put in place.
    path_ = path;
}

ServerFile::~ServerFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace slurrysim::app
