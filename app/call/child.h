// A child process of the command line: forked, told its work as a
// function, sending a report back through a pipe, and waited for; what
// ended it (its own exit, a signal) is told apart.
//
// Use it for one run (Child) or for many, up to N at a time (JobPool in
// call/job_pool.h). Before the fork stdio is flushed; in the child the
// process dies with its parent and a write past the file-size limit fails
// as a write. The body's return value is the child's exit status; it ends
// by _exit, so no destructor or atexit handler of the parent's runs twice.
//
// A child may instead be another program (start_program, or exec to run
// one to its end within a time): started in a folder with the descriptors
// it is given, and nothing but what is safe between the fork and its exec,
// so that a threaded parent may start one.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "call/unique_fd.h"

namespace slurrysim::app {

// The child's end of its report pipe.
class ReportWriter {
public:
    explicit ReportWriter(int fd) : fd_(fd) {}
    // All n bytes, resumed after a signal; false when the parent does not
    // take them (it is gone).
    bool send(const void* data, std::size_t n);
    template <class T>
    bool send_value(const T& value) {
        return send(&value, sizeof value);
    }

private:
    int fd_;
};

// How a child ended.
struct ChildEnd {
    bool started = false;  // false: the fork failed, `why` says why
    std::string why;
    bool exited = false;   // ended by exit (or by returning from its body)
    int exit_status = -1;  // when exited
    int signal = 0;        // the signal that ended it, 0 when it exited
    std::string report;    // every byte it sent, whether or not it ended well
    double seconds = 0.0;  // from the fork to the end
    bool timed_out = false;  // Child::exec ended it when its time ran out

    // The report as a T, when the child sent exactly that much.
    template <class T>
    bool report_as(T& out) const {
        if (report.size() != sizeof out) return false;
        std::memcpy(static_cast<void*>(&out), report.data(), sizeof out);
        return true;
    }
    // "signal 9 (Killed)", for a child that a signal ended.
    std::string signal_words() const;
};

// The work of a child: runs in the child, returns its exit status.
using ChildBody = std::function<int(ReportWriter&)>;

struct ChildOptions {
    // SIGINT and SIGTERM that reach the parent are passed on to the child
    // (see call/signals.h; the parent's handler is installed by the caller
    // with signals::forward_to_children()).
    bool forward_signals = true;
};

// The descriptors of a program started by Child::start_program or
// Child::exec: -1 for /dev/null on standard input, output and error. Such
// a child gets no signals passed on: its parent stops it itself.
struct ChildStdio {
    int in = -1, out = -1, err = -1;
    int fd3 = -1;             // the program's descriptor 3 (-1: none)
    bool own_group = false;   // in a process group of its own, which ends with it
    // Written to the program's standard error, with the reason, when it
    // cannot be started in its folder (the child then ends with 127).
    const char* failed = nullptr;
};

// One child at a time.
class Child {
public:
    Child() = default;
    ~Child();  // an unwaited child is killed and reaped
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&& o) noexcept;
    Child& operator=(Child&& o) noexcept;

    // Forks and runs `body` in the child. False with `why` when the child
    // could not be started.
    bool start(const ChildBody& body, const ChildOptions& options, std::string& why);
    // Forks and executes argv[0] (a path) with `argv` in `folder` ("" the
    // parent's). False with `why` when the child could not be forked; a
    // program that cannot be executed ends its child with 127.
    bool start_program(const std::vector<std::string>& argv, const std::string& folder, const ChildStdio& stdio,
                       std::string& why);
    // Runs a program as start_program does and waits for it up to
    // `timeout` seconds (0: without end); one that does not end by then is
    // killed (with its group when it has one of its own), `timed_out`. A
    // program in a group of its own has its group ended after it, with
    // whatever it started and left behind.
    static ChildEnd exec(const std::vector<std::string>& argv, const std::string& folder, const ChildStdio& stdio,
                         double timeout);
    // Reads the report to its end, then waits for the child; resumed after
    // signals. Once only.
    ChildEnd wait();

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }
    // The parent's end of the report pipe (for polling many children).
    int report_fd() const { return report_.get(); }
    // One read of the report pipe (which does not block once poll shows it
    // readable); false once the child has closed its end: all of the
    // report is in.
    bool read_available();
    // After read_available() returned false: waits for the child to end.
    ChildEnd reap();

private:
    void abandon();
    // Waits until the child has ended, leaving it to be reaped; true, or
    // false when `until` (seconds of the steady clock; 0: no end) came first.
    bool await_end(double until);
    // Waits for the child to end, takes it off the signals' list while its
    // pid is still its own, then reaps it; -1 when it could not be waited for.
    pid_t collect(int& status);

    pid_t pid_ = -1;
    bool forwarded_ = false;
    bool group_ = false;  // the leader of a process group of its own
    UniqueFd report_;
    std::string got_;
    double t0_ = 0.0;
};

}  // namespace slurrysim::app
