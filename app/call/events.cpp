/*
 * Turns a run's milestones into lines of JSON on one descriptor, which open() either borrows by
 * number or creates as a file. Until open() succeeds fd_ stays -1 and the event methods write
 * nothing, so callers need not test for a stream. phase() also stores its numbers and kind, which
 * later progress() calls add to their lines; the plan span must be set before either for
 * plan_fraction to mean anything. A failed write is dropped without an error, so watching cannot
 * stop a run.
 */
#include "call/events.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "slurrysim/velmor.h"

namespace slurrysim::app {
namespace {

// A JSON number into `out` (null when it is not finite), exact to the bit.
const char* number(char (&out)[32], double x) {
    // JSON has no NaN or infinity.
    if (!std::isfinite(x)) return "null";
    // 17 significant digits bring back the same double; the longest result, such as
    // -1.7976931348623157e+308, has 24 characters and fits.
    std::snprintf(out, sizeof out, "%.17g", x);
    return out;
}

// Clamped to 0..1: over a span of 0 to 10, 2.5 gives 0.25 and 12 gives 1. An empty, reversed or
// NaN span counts as complete, which also keeps the division from a zero divisor.
double fraction_of(double x, double start, double end) {
    if (!(end > start)) return 1.0;
    const double f = (x - start) / (end - start);
    return f < 0.0 ? 0.0 : f > 1.0 ? 1.0 : f;
}

}  // namespace

EventStream::~EventStream() {
    if (owned_ && fd_ >= 0) ::close(fd_);
}

bool EventStream::open(const std::string& where, std::string& why) {
    // Digits alone mean a descriptor, so a file named 3 has to be given as ./3.
    const bool is_number = !where.empty() && where.find_first_not_of("0123456789") == std::string::npos;
    if (is_number) {
        errno = 0;
        // At most nine digits reach strtol, so it cannot overflow; longer numbers become -1 and
        // are refused below.
        const long fd = where.size() < 10 ? std::strtol(where.c_str(), nullptr, 10) : -1;
        // F_GETFL fails on a number that is not open, and the access mode rules out a read-only
        // descriptor.
        if (fd < 0 || fd > 1 << 20 || ::fcntl(static_cast<int>(fd), F_GETFL) < 0 ||
            (::fcntl(static_cast<int>(fd), F_GETFL) & O_ACCMODE) == O_RDONLY) {
            why = "--events " + where + ": no descriptor " + where + " open for writing";
            return false;
        }
        fd_ = static_cast<int>(fd);
        owned_ = false;
    } else {
        fd_ = ::open(where.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            why = "--events " + where + ": cannot be written: " + std::strerror(errno);
            return false;
        }
        owned_ = true;
    }
    // A watcher that goes away leaves the run to end as it would.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

void EventStream::write_line(const char* line, std::size_t n) {
    if (fd_ < 0) return;
    while (n > 0) {
        // A short write moves the pointer on and loops for the rest.
        const ssize_t k = ::write(fd_, line, n);
        if (k < 0 && errno == EINTR) continue;
        // With SIGPIPE ignored by open(), a closed pipe arrives here as EPIPE.
        if (k <= 0) return;  // the watcher is gone: the run goes on
        line += k, n -= static_cast<std::size_t>(k);
    }
}

void EventStream::start(const std::string& name, const std::string& time_unit, const std::string& length_unit,
                        double start, double end, int outputs, int phases) {
    if (fd_ < 0) return;
    char a[32], b[32];
    // number() returns its own buffer, so each value in one expression needs a separate one.
    // dump() adds the quotes and escapes.
    const std::string line = "{\"event\":\"start\",\"case\":" + nlohmann::json(name).dump() +
                             ",\"time_unit\":" + nlohmann::json(time_unit).dump() +
                             ",\"length_unit\":" + nlohmann::json(length_unit).dump() + ",\"start\":" +
                             number(a, start) + ",\"end\":" + number(b, end) + ",\"outputs\":" +
                             std::to_string(outputs) + ",\"phases\":" + std::to_string(phases) + "}\n";
    write_line(line.data(), line.size());
}

void EventStream::phase(int k, int n, const char* kind, double start, double until) {
    // Kept even with no stream open. Only the pointer to kind is stored, so the text must outlive
    // the progress() calls that follow.
    phase_ = k, phases_ = n, kind_ = kind;
    if (fd_ < 0) return;
    char a[32], b[32], f[32], line[512];
    const int len = std::snprintf(line, sizeof line,
                                  "{\"event\":\"phase\",\"phase\":%d,\"of\":%d,\"kind\":\"%s\",\"start\":%s,"
                                  "\"until\":%s,\"plan_fraction\":%s}\n",
                                  k, n, kind, number(a, start), number(b, until),
                                  number(f, fraction_of(start, plan_start_, plan_end_)));
    // snprintf returns the length the full text needs; a line that did not fit is dropped whole,
    // since a cut object would not parse.
    if (len > 0 && static_cast<std::size_t>(len) < sizeof line) write_line(line, static_cast<std::size_t>(len));
}

void EventStream::progress(double time, double height, int64_t step, int outputs_reached, int outputs,
                           double fraction, bool reached) {
    if (fd_ < 0) return;
    // Between output times, four a second at most: a step can take less
    // time than its line.
    const auto now = std::chrono::steady_clock::now();
    if (!reached && now < next_) return;
    // A reached output time also restarts the quarter second: one told at 0.20 s holds back the
    // next line between outputs until 0.45 s.
    next_ = now + std::chrono::milliseconds(250);
    char t[32], h[32], f[32], g[32], line[512];
    int len = std::snprintf(line, sizeof line,
                            "{\"event\":\"progress\",\"time\":%s,\"height\":%s,\"step\":%lld,\"output\":%d,"
                            "\"of\":%d,\"reached\":%s,\"fraction\":%s",
                            number(t, time), number(h, height), static_cast<long long>(step), outputs_reached,
                            outputs, reached ? "true" : "false", number(f, fraction));
    if (len <= 0 || static_cast<std::size_t>(len) >= sizeof line) return;
    // Zero until phase() is called, so a run without phases leaves these fields out.
    if (phases_ > 0) {
        const int more = std::snprintf(line + len, sizeof line - static_cast<std::size_t>(len),
                                       ",\"phase\":%d,\"phases\":%d,\"kind\":\"%s\",\"plan_fraction\":%s", phase_,
                                       phases_, kind_, number(g, fraction_of(time, plan_start_, plan_end_)));
        if (more <= 0 || static_cast<std::size_t>(len + more) >= sizeof line) return;
        len += more;
    }
    // Room for the brace and newline; no terminator is needed because write_line takes a length.
    if (static_cast<std::size_t>(len) + 2 >= sizeof line) return;
    line[len++] = '}';
    line[len++] = '\n';
    write_line(line, static_cast<std::size_t>(len));
}

void EventStream::end(int exit_status, int32_t end_reason, const char* end_words, double end_time,
                      const char* refused) {
    if (fd_ < 0) return;
    char t[32];
    std::string line = "{\"event\":\"end\",\"exit_status\":" + std::to_string(exit_status);
    // The three reason fields are filled or null together.
    if (end_reason >= 0 && end_words) {
        line += ",\"reason\":" + nlohmann::json(velmor_end_reason_name(end_reason)).dump() +
                ",\"end_reason\":" + std::to_string(end_reason) + ",\"end\":" + nlohmann::json(end_words).dump();
    } else {
        line += ",\"reason\":null,\"end_reason\":null,\"end\":null";
    }
    line += ",\"end_time\":" + std::string(number(t, end_time));
    // A null pointer and an empty string both become null.
    line += std::string(",\"refused\":") + (refused && *refused ? nlohmann::json(refused).dump() : "null") + "}\n";
    write_line(line.data(), line.size());
}

}  // namespace slurrysim::app
