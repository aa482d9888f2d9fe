// The server's connections, against slow and endless requests: a request's
// line and headers must arrive within a bound and its body within another
// (as a whole, not only the silence between two bytes), each no longer than
// its own limit; and a connection that has not shown the token yet gives
// its thread up to a newer one when every thread is taken, so the page and
// its Stop button are answered whatever slow clients do.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace slurrysim::app {

struct RequestLimits {
    std::chrono::milliseconds headers{10000};  // the request line and headers, from their first byte
    std::chrono::milliseconds whole{30000};    // headers and body together
    std::chrono::milliseconds silence{5000};   // between two bytes
    std::chrono::milliseconds write{5000};     // for the client to take the next bytes of an answer
    std::size_t header_bytes = 64u << 10;
    std::size_t body_bytes = 16u << 20;  // as sent: a chunked body with its chunk lines
};

class Connections;

// One connection, read through a buffer, each request within its limits.
class RequestStream : public httplib::Stream {
public:
    RequestStream(int sock, const RequestLimits& limits, Connections& pool);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, std::size_t size) override;
    ssize_t write(const char* ptr, std::size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    int socket() const override { return sock_; }

    // Waits up to `seconds` for the next request; false when none came.
    bool wait_for_request(long seconds);
    void begin_request();
    // The request showed the token: its body is read from here on, and its
    // thread is no longer given up for another connection.
    void admit();
    // The request broke a limit: its headers or its body were too long, or
    // it came too slowly. Its connection is closed once it is answered.
    bool headers_too_long() const { return too_long_ && !admitted_; }
    bool body_too_long() const { return too_long_ && admitted_; }
    bool too_slow() const { return too_slow_; }
    bool broke_a_limit() const { return too_long_ || too_slow_; }

    // The stream of the connection this thread serves; null on other threads.
    static RequestStream* current();

private:
    bool wait_readable() const;

    int sock_;
    const RequestLimits& limits_;
    Connections& pool_;
    std::vector<char> buf_;
    std::size_t pos_ = 0, end_ = 0;
    std::size_t taken_ = 0;  // bytes of this request read so far (of its headers, then of its body)
    bool admitted_ = false, too_long_ = false;
    mutable bool too_slow_ = false;
    std::chrono::steady_clock::time_point headers_by_, whole_by_;
};

// The threads that answer requests, a fixed number, and the connections
// they serve.
class Connections : public httplib::TaskQueue {
public:
    explicit Connections(int threads);
    ~Connections() override;

    void enqueue(std::function<void()> fn) override;
    void shutdown() override;

    // A connection a thread serves, from its start to its end.
    void add(int sock);
    void remove(int sock);
    // Waiting for a request or reading one that has not shown the token:
    // its thread may be given up.
    void waiting(int sock);
    void admitted(int sock);

private:
    struct Entry {
        std::chrono::steady_clock::time_point since;
        bool admitted = false, evicted = false;
    };
    void give_up_threads();  // with mutex_ held
    void work();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> tasks_;
    std::map<int, Entry> open_;
    std::vector<std::thread> threads_;
    int idle_ = 0, evicted_ = 0;
    bool closing_ = false;
};

// httplib's server with its connections read as above.
class GuardedServer : public httplib::Server {
public:
    GuardedServer(int threads, RequestLimits limits);

private:
    bool process_and_close_socket(int sock) override;

    int threads_;
    RequestLimits limits_;
    Connections* pool_ = nullptr;  // owned by the listening loop
};

}  // namespace slurrysim::app
