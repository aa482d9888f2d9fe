/*
 * Serves an httplib server's connections on a fixed set of threads, one connection to a thread,
 * within limits of time and size. process_and_close_socket wraps the socket in a RequestStream,
 * which applies the limits as it reads and writes, and enters it in Connections, which runs the
 * threads. Each request starts unadmitted, under the header limits, and its connection may be shut
 * to free the thread; admit() moves it to the body limits and ends that risk. The pool's mutex_
 * guards the queue, the open sockets and the idle and evicted counts.
 */
#include "connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace slurrysim::app {
namespace {

using Clock = std::chrono::steady_clock;

// Set while process_and_close_socket serves a connection on this thread, null otherwise.
thread_local RequestStream* tl_stream = nullptr;

// Milliseconds to wait for: until `by`, at most `most`; 0 when it has passed.
int wait_ms(Clock::time_point by, std::chrono::milliseconds most) {
    // The floor of 0 matters because poll takes a negative time as no limit. With 5000 ms left and
    // `most` 2000 the wait is 2000; 300 ms too late gives 0.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(by - Clock::now());
    return static_cast<int>(std::max<long long>(0, std::min(left, most).count()));
}

bool poll_for(int sock, short events, int ms) {
    pollfd p{sock, events, 0};
    for (;;) {
        const int k = ::poll(&p, 1, ms);
        if (k < 0 && errno == EINTR) continue;
        return k > 0;
    }
}

void address_of(int sock, bool peer, std::string& ip, int& port) {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    if ((peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&a), &n)
              : ::getsockname(sock, reinterpret_cast<sockaddr*>(&a), &n)) != 0)
        return;
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    ip = text;
}

}  // namespace

RequestStream::RequestStream(int sock, const RequestLimits& limits, Connections& pool)
    : sock_(sock), limits_(limits), pool_(pool), buf_(16384) {
    begin_request();
}

RequestStream* RequestStream::current() { return tl_stream; }

// Bytes still in buf_ are kept: they may be the start of the next request.
void RequestStream::begin_request() {
    const auto now = Clock::now();
    headers_by_ = now + limits_.headers;
    whole_by_ = now + limits_.whole;
    taken_ = 0;
    admitted_ = too_long_ = too_slow_ = false;
}

// Only the first call in a request has an effect. The count starts again at 0, so what was read
// before it is not charged to the body limit.
void RequestStream::admit() {
    if (admitted_) return;
    admitted_ = true;
    taken_ = 0;
    pool_.admitted(sock_);
}

bool RequestStream::wait_readable() const {
    if (pos_ < end_) return true;
    // Until admission the earlier of the two deadlines holds. A wait ended by limits_.silence
    // fails as well, but too_slow_ is set only once the deadline itself has passed.
    const auto by = admitted_ ? whole_by_ : std::min(headers_by_, whole_by_);
    if (poll_for(sock_, POLLIN, wait_ms(by, limits_.silence))) return true;
    if (Clock::now() >= by) too_slow_ = true;
    return false;
}

bool RequestStream::wait_for_request(long seconds) {
    return pos_ < end_ || poll_for(sock_, POLLIN, static_cast<int>(seconds * 1000));
}

bool RequestStream::is_readable() const { return wait_readable(); }

ssize_t RequestStream::read(char* ptr, std::size_t size) {
    if (pos_ == end_) {
        if (!wait_readable()) return -1;
        ssize_t k;
        do {
            k = ::recv(sock_, buf_.data(), buf_.size(), 0);
        } while (k < 0 && errno == EINTR);
        if (k <= 0) return k;
        pos_ = 0, end_ = static_cast<std::size_t>(k);
    }
    const std::size_t n = std::min(size, end_ - pos_);
    const std::size_t limit = admitted_ ? limits_.body_bytes : limits_.header_bytes;
    // Tested before anything is copied. With a limit of 8000 and 7900 taken, 100 more bytes pass
    // and 101 fail.
    if (taken_ + n > limit) {
        too_long_ = true;
        return -1;
    }
    std::memcpy(ptr, buf_.data() + pos_, n);
    pos_ += n, taken_ += n;
    return static_cast<ssize_t>(n);
}

bool RequestStream::is_writable() const {
    if (!poll_for(sock_, POLLOUT, static_cast<int>(limits_.write.count()))) return false;
    // A client that has gone: readable with nothing to read.
    if (!poll_for(sock_, POLLIN, 0)) return true;
    char c;
    // Peeking leaves the byte for read(); 0 (closed) and -1 (an error) both count as gone.
    return ::recv(sock_, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

ssize_t RequestStream::write(const char* ptr, std::size_t size) {
    if (!poll_for(sock_, POLLOUT, static_cast<int>(limits_.write.count()))) return -1;
    ssize_t k;
    do {
        // With MSG_NOSIGNAL a closed connection gives an error here instead of a SIGPIPE, which by
        // default ends the process.
        k = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (k < 0 && errno == EINTR);
    return k;
}

void RequestStream::get_remote_ip_and_port(std::string& ip, int& port) const { address_of(sock_, true, ip, port); }
void RequestStream::get_local_ip_and_port(std::string& ip, int& port) const { address_of(sock_, false, ip, port); }

Connections::Connections(int threads) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

Connections::~Connections() { shutdown(); }

void Connections::work() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        ++idle_;
        changed_.wait(hold, [this] { return closing_ || !tasks_.empty(); });
        --idle_;
        // Tested on the queue and not on closing_, so tasks queued before a stop are still run.
        if (tasks_.empty()) return;  // closing, and nothing is left to do
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        // The task takes mutex_ itself, through add() and remove(), and would deadlock if it were
        // held here.
        hold.unlock();
        task();
        hold.lock();
    }
}

void Connections::enqueue(std::function<void()> fn) {
    std::lock_guard<std::mutex> hold(mutex_);
    tasks_.push_back(std::move(fn));
    give_up_threads();
    changed_.notify_one();
}

// Each connection waiting for a thread is given one: while there are fewer
// idle threads (and threads given up but not yet back) than connections
// waiting, the connection that has waited longest for a request that shows
// the token is closed.
void Connections::give_up_threads() {
    // The caller holds mutex_ and has queued its task already. With all threads busy and one task,
    // 1 > 0 shuts one connection; evicted_ is then 1 and the loop ends.
    while (static_cast<int>(tasks_.size()) > idle_ + evicted_) {
        auto oldest = open_.end();
        for (auto it = open_.begin(); it != open_.end(); ++it)
            if (!it->second.admitted && !it->second.evicted &&
                (oldest == open_.end() || it->second.since < oldest->second.since))
                oldest = it;
        if (oldest == open_.end()) return;
        // Counted in evicted_ until remove(). The socket is shut but not closed: that wakes its
        // own thread, which closes it, so its number cannot pass to another connection meanwhile.
        oldest->second.evicted = true;
        ++evicted_;
        ::shutdown(oldest->first, SHUT_RDWR);
    }
}

void Connections::shutdown() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (closing_ && threads_.empty()) return;
        closing_ = true;
        // A connection still to show the token holds up no stop.
        for (auto& [sock, e] : open_)
            if (!e.admitted && !e.evicted) e.evicted = true, ++evicted_, ::shutdown(sock, SHUT_RDWR);
    }
    changed_.notify_all();
    // Joined with mutex_ released, since the threads need it to finish.
    for (std::thread& t : threads_) t.join();
    threads_.clear();
}

void Connections::add(int sock) {
    std::lock_guard<std::mutex> hold(mutex_);
    // A connection taken from the queue after a stop began counts as evicted from the start.
    open_[sock] = Entry{Clock::now(), false, closing_};
    if (closing_) ::shutdown(sock, SHUT_RDWR), ++evicted_;
}

void Connections::remove(int sock) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = open_.find(sock);
    if (it == open_.end()) return;
    if (it->second.evicted) --evicted_;
    open_.erase(it);
}

void Connections::waiting(int sock) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = open_.find(sock);
    if (it == open_.end()) return;
    // Admission lasts for one request: a kept-alive connection can be evicted again, its age
    // counted from here.
    it->second.admitted = false;
    it->second.since = Clock::now();
    if (closing_ && !it->second.evicted) it->second.evicted = true, ++evicted_, ::shutdown(sock, SHUT_RDWR);
}

void Connections::admitted(int sock) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = open_.find(sock);
    if (it != open_.end()) it->second.admitted = true;
}

GuardedServer::GuardedServer(int threads, RequestLimits limits) : threads_(threads), limits_(limits) {
    // httplib owns and deletes the pool made here; pool_ only gives the streams a way to it.
    new_task_queue = [this] { return pool_ = new Connections(threads_); };
}

bool GuardedServer::process_and_close_socket(int sock) {
    bool ok = false;
    {
        RequestStream stream(sock, limits_, *pool_);
        tl_stream = &stream;
        pool_->add(sock);
        for (std::size_t left = keep_alive_max_count_; svr_sock_ != INVALID_SOCKET && left > 0; --left) {
            pool_->waiting(sock);
            if (!stream.wait_for_request(keep_alive_timeout_sec_)) break;
            // Started once bytes have come, so idle time between requests is not charged to the
            // next one's deadlines.
            stream.begin_request();
            bool closed = false;
            ok = process_request(stream, left == 1, closed, std::function<void(httplib::Request&)>());
            // After a broken limit the rest of the request may be unread and would be taken for
            // the next one, so the connection ends.
            if (!ok || closed || stream.broke_a_limit()) break;
        }
        // Must come before the close: the system may give the number to a new connection at once,
        // whose entry would then be erased.
        pool_->remove(sock);
        tl_stream = nullptr;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

}  // namespace slurrysim::app
