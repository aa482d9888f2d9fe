// The runs of the server as children of their own: at most `jobs` at a
// time, the rest waiting in the order they came. Each child is a program
// started in a folder, its standard output and error read line by line.
// Each child is started and reaped through the command line's one child
// runner (call/child.h); the queue is the server's own, since runs come and
// are stopped one by one while others run, which a batch of jobs
// (call/job_pool.h) does not allow.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "call/child.h"

namespace slurrysim::app {

struct ChildJob {
    std::string id;
    std::vector<std::string> argv;  // argv[0]: the program's path
    std::string folder;             // its working directory
    std::string log;                // a file that receives its output too ("" none)
    std::function<void()> on_start;
    std::function<void(const std::string& line)> on_line;
    // When set, the child's descriptor 3 is a pipe whose lines come here
    // (a run given `--events 3`), apart from its output.
    std::function<void(const std::string& line)> on_event;
    // The exit status, or 128 plus the number of the signal that ended it
    // with `why` the signal in words ("signal 9 (Killed)"); -1 when it
    // could not be started, with `why`.
    std::function<void(int status, const std::string& why)> on_end;
};

class ChildPool {
public:
    explicit ChildPool(int jobs);
    ~ChildPool();
    ChildPool(const ChildPool&) = delete;
    ChildPool& operator=(const ChildPool&) = delete;

    void submit(ChildJob job);

    enum class Stop { dequeued, signalled, unknown };
    // A waiting job leaves the queue (its on_end is not called); a running
    // child gets SIGTERM and ends after its current step.
    Stop stop(const std::string& id);

    // Nothing more starts; the jobs still waiting are returned; every running
    // child gets `signal`. Then waits until each has ended.
    std::vector<std::string> stop_all(int signal);

private:
    struct Running {
        pid_t pid = 0;  // 0 while it is being started
        std::thread reader;
        bool stop_asked = false;
        bool reaping = false;  // its output has ended; it is being waited for
        bool done = false;
    };
    void schedule();
    void start(ChildJob job);
    void read_child(const std::string& id, Child& child, int fd, int events, ChildJob job);

    const int jobs_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<ChildJob> queue_;
    std::map<std::string, Running> running_;
    bool closing_ = false;
    int closing_signal_ = SIGTERM;
    std::thread scheduler_;
};

}  // namespace slurrysim::app
