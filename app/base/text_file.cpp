/*
 * Reads and writes whole files and gives the reason for a failure in `why`. read_text_file gets
 * its descriptor from open_text_file, which settles what kind of file it is, and then reads in
 * blocks up to the limit. write_result_files puts each file through write_file under its partial
 * name and renames them only after the last one is written. The reasons for reading leave out the
 * path, so the caller adds it; those for writing include it.
 */
#include "base/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace slurrysim::app {

// The kind is checked with fstat on the open descriptor, not on the path, so the file checked is
// the file read. The caller owns the descriptor returned and must close it; on -1 nothing stays
// open.
int open_text_file(const std::string& path, FileKinds kinds, std::uintmax_t& size, std::string& why) {
    // Opening a FIFO waits for its writer unless asked not to.
    int flags = O_RDONLY | O_CLOEXEC;
    if (kinds != FileKinds::regular_or_pipe) flags |= O_NONBLOCK;
    // Only a link as the last part of the path is refused, with ELOOP; links among the folders
    // before it are still followed.
    if (kinds == FileKinds::regular_here) flags |= O_NOFOLLOW;
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        why = errno == ELOOP && kinds == FileKinds::regular_here
                  ? "is a link, which is not followed"
                  : std::string("cannot be read (") + std::strerror(errno) + ")";
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        why = std::string("cannot be read (") + std::strerror(errno) + ")";
        ::close(fd);
        return -1;
    }
    const bool pipe = S_ISFIFO(st.st_mode);
    if (S_ISDIR(st.st_mode) || !(S_ISREG(st.st_mode) || (pipe && kinds == FileKinds::regular_or_pipe))) {
        why = S_ISDIR(st.st_mode) ? "is a folder, not a file" : "is not a regular file";
        ::close(fd);
        return -1;
    }
    // A file read from here on blocks as a file on disk does.
    if (flags & O_NONBLOCK) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // A pipe has no size to tell in advance: 0 passes the caller's first check, and the limit is
    // kept while reading.
    size = S_ISREG(st.st_mode) ? static_cast<std::uintmax_t>(st.st_size) : 0;
    return fd;
}

bool read_text_file(const std::string& path, std::size_t max_bytes, FileKinds kinds, std::string& text,
                    std::string& why) {
    text.clear();
    std::uintmax_t size = 0;
    const int fd = open_text_file(path, kinds, size, why);
    if (fd < 0) return false;
    if (size > max_bytes) {
        why = "is larger than " + std::to_string(max_bytes) + " bytes: it cannot be what is asked for";
        ::close(fd);
        return false;
    }
    char buf[65536];
    for (;;) {
        const ssize_t k = ::read(fd, buf, sizeof buf);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) {
            why = std::string("cannot be read (") + std::strerror(errno) + ")";
            ::close(fd);
            return false;
        }
        if (k == 0) break;
        // Checked before appending, so `text` never exceeds the limit even for a pipe or a file
        // that grows: with a limit of 100, 90 bytes held and 20 read, 110 is refused.
        if (text.size() + static_cast<std::size_t>(k) > max_bytes) {
            why = "is larger than " + std::to_string(max_bytes) + " bytes: it cannot be what is asked for";
            ::close(fd);
            return false;
        }
        text.append(buf, static_cast<std::size_t>(k));
    }
    ::close(fd);
    // The mark says the text is UTF-8 and is no part of it: a reader that
    // kept it would count the first line's columns three bytes off.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    return true;
}

bool write_file(const std::string& path, const std::string& text, std::string& why) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Closing flushes what is still buffered, so a full disk shows in the fail() below.
    out.close();
    if (out.fail()) {
        why = path + " could not be written";
        return false;
    }
    return true;
}

std::string partial_file_name(const std::string& name) { return "." + name + ".partial"; }

bool write_result_files(const std::filesystem::path& dir,
                        const std::vector<std::pair<std::string, std::string>>& files, std::string& why) {
    std::error_code ec;
    for (const auto& f : files) std::filesystem::remove(dir / f.first, ec);
    bool ok = true;
    for (const auto& f : files)
        if (ok && !write_file((dir / partial_file_name(f.first)).string(), f.second, why)) {
            // write_file named the partial file; the user knows the final name.
            why = (dir / f.first).string() + " could not be written";
            ok = false;
        }
    // After one failed rename the remaining partial files are deleted instead, and the last loop
    // removes those already in place.
    for (const auto& f : files) {
        if (ok) {
            std::filesystem::rename(dir / partial_file_name(f.first), dir / f.first, ec);
            if (ec) why = (dir / f.first).string() + " could not be written (" + ec.message() + ")", ok = false;
        }
        if (!ok) std::filesystem::remove(dir / partial_file_name(f.first), ec);
    }
    if (!ok)
        for (const auto& f : files) std::filesystem::remove(dir / f.first, ec);
    return ok;
}

}  // namespace slurrysim::app
