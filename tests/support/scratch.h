// Where a test lets the library write: a scratch directory of its own, the
// console caught in a file, and a forked child for the calls whose
// process-wide state, files or fatal stops must stay out of the test
// process.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace slurrysim::support {

// A fresh directory under the system's temporary folder, named prefix and a
// unique suffix. With Enter::Yes it is the working directory while the
// object lives, and the one before is restored afterwards. It is removed
// with the object unless SLURRYSIM_KEEP_RUNS is set, so that a failing run
// can be looked at.
class ScratchDir {
public:
    enum class Enter { No, Yes };

    explicit ScratchDir(const std::string& prefix, Enter enter = Enter::No);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return dir_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return dir_ / name; }

private:
    std::filesystem::path dir_;
    std::filesystem::path left_;  // the working directory before, when entered
};

// The whole content of a file ("" when it cannot be read).
std::string read_file(const std::filesystem::path& path);
// The same into out; false when the file cannot be opened.
bool read_file(const std::filesystem::path& path, std::string& out);
// The lines of a text without their newline characters; a last line without
// one counts too.
std::vector<std::string> lines_of(const std::string& text);

// Runs body with standard output (fd 1) going to the file at path (made
// anew), and returns what was written there. The library's console is
// flushed before and after, so that its lines land in the file and nothing
// of the test's own goes there.
std::string capture_console(const std::filesystem::path& path, const std::function<void()>& body);

// ---- A forked child ---------------------------------------------------------

enum class ChildOutput {
    Inherit,  // the test's own standard output
    File,     // ChildOptions::out_file in the child's working directory
    Pipe,     // read by the parent into ChildOutcome::out
    Discard,  // /dev/null
};

struct ChildOptions {
    std::filesystem::path dir;  // the child's working directory; empty: the parent's
    ChildOutput out = ChildOutput::Inherit;
    std::string out_file = "console.txt";
    bool null_stdin = false;  // standard input from /dev/null
    // After this long the child is killed; a run that hangs must not hang
    // the test. Infinite: wait as long as it takes.
    double timeout_seconds = std::numeric_limits<double>::infinity();
};

// A child working in `dir` with the library's console in console.txt there,
// killed after `timeout_seconds` if it hangs.
inline ChildOptions child_in(const std::filesystem::path& dir, double timeout_seconds = 300) {
    ChildOptions options;
    options.dir = dir;
    options.out = ChildOutput::File;
    options.timeout_seconds = timeout_seconds;
    return options;
}

// What the child sends back besides its exit status: the values it has in
// hand when it sends them survive a later kill.
class ChildReport {
public:
    explicit ChildReport(int fd) : fd_(fd) {}
    // False when the parent did not take all of it.
    bool send(const void* data, std::size_t size);
    bool send(std::string_view text) { return send(text.data(), text.size()); }

private:
    int fd_;
};

struct ChildOutcome {
    bool started = false;  // the fork succeeded
    std::string error;     // why it did not
    bool timed_out = false;
    bool exited = false;   // ended through exit, with exit_status
    int exit_status = -1;
    int signal = 0;        // the signal that ended it, else 0
    std::string out;       // ChildOutput::Pipe: everything on its standard output
    std::string report;    // everything it sent through its ChildReport
};

// Exit statuses of a child that could not set itself up.
constexpr int kChildNoDirectory = 120;
constexpr int kChildNoOutput = 121;
constexpr int kChildException = 125;

// Forks; the child enters options.dir, sets up its standard output, runs
// body and exits with what it returns (stdio flushed, no destructors or
// atexit handlers of the test process run). The parent waits for it, no
// longer than the timeout.
ChildOutcome run_child(const ChildOptions& options, const std::function<int(ChildReport&)>& body);

}  // namespace slurrysim::support
