/*
 * Installs the handlers for SIGINT and SIGTERM and keeps the first such signal in g_received. In
 * the process that runs the library the handler requests a stop; in a waiting parent it sends the
 * signal on to the pids in g_children, where 0 marks a free slot. Both set-up functions empty that
 * table, so children are registered after the set-up.
 */
#include "call/signals.h"

#include <atomic>
#include <csignal>

#include "slurrysim/velmor.h"

namespace slurrysim::app::signals {
namespace {

// Written from the handlers, so plain lock-free objects of fixed size.
volatile std::sig_atomic_t g_received = 0;
constexpr int kChildren = 4096;
std::atomic<pid_t> g_children[kChildren];
static_assert(std::atomic<pid_t>::is_always_lock_free);

void note(int sig) {
    if (g_received == 0) g_received = sig;
}

extern "C" void on_stop_signal(int sig) {
    note(sig);
    velmor_request_stop();
}

extern "C" void on_forward_signal(int sig) {
    note(sig);
    for (auto& c : g_children) {
        const pid_t pid = c.load();
        if (pid > 0) ::kill(pid, sig);
    }
}

void install(void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace

void stop_run_on_signal() {
    // A forked child starts with its parent's list: these are not its children.
    for (auto& c : g_children) c.store(0);
    install(on_stop_signal);
    if (g_received != 0) velmor_request_stop();
}

void forward_to_children() {
    for (auto& c : g_children) c.store(0);
    install(on_forward_signal);
}

void add_child(pid_t pid) {
    for (auto& c : g_children) {
        pid_t empty = 0;
        if (c.compare_exchange_strong(empty, pid)) break;
    }
    // The pid is stored before g_received is read: a signal landing between the two is caught by
    // the handler's scan, by this check or by both.
    if (g_received != 0) ::kill(pid, g_received);
}

void remove_child(pid_t pid) {
    for (auto& c : g_children) {
        pid_t p = pid;
        if (c.compare_exchange_strong(p, 0)) return;
    }
}

int received() { return g_received; }

const char* name(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        default: return "a signal";
    }
}

}  // namespace slurrysim::app::signals
