// Where a script finds a running server: a JSON file of its own in the
// user's runtime folder, readable by the user alone (mode 0600), with the
// address, the token and the server's process id, removed when it stops.
//
//   $XDG_RUNTIME_DIR/slurrysim/serve-PID.json   (else $TMPDIR or /tmp, in
//                                               slurrysim-UID/, mode 0700)
//   {"url": "http://127.0.0.1:8750/", "port": 8750, "token": "...", "pid": 1234,
//    "root": "/home/me/slurrysim-runs"}
#pragma once

#include <string>

namespace slurrysim::app {

// The folder of the servers' files (made when missing, mode 0700); empty,
// with `why`, when no folder of the user's own is at hand.
std::string server_files_folder(std::string& why);

class ServerFile {
public:
    // Writes the file of this server; `why` tells what failed when path()
    // is empty (the server goes on without it).
    ServerFile(int port, const std::string& token, const std::string& root, std::string& why);
    ~ServerFile();
    ServerFile(const ServerFile&) = delete;
    ServerFile& operator=(const ServerFile&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace slurrysim::app
