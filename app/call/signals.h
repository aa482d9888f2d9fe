// SIGINT and SIGTERM as clean stops. The process that runs the library
// turns them into the library's stop request, so the run ends after its
// current step with every file complete; a process that waits for runs in
// children passes them on to every child and waits for them to end.
#pragma once

#include <sys/types.h>

namespace slurrysim::app::signals {

// In the process that calls the library: SIGINT and SIGTERM ask the run to
// stop after its current step. A signal that came before this call (in a
// freshly forked child) is honoured too.
void stop_run_on_signal();

// In a parent: SIGINT and SIGTERM are passed on to every registered child.
void forward_to_children();
// A child to pass the signals on to (from its fork until it is reaped); a
// signal that came before the registration is passed on at once.
void add_child(pid_t pid);
void remove_child(pid_t pid);

// The first of SIGINT or SIGTERM this process received, 0 when none.
int received();
// The exit status of a program stopped by that signal: 128 + its number.
inline int exit_status(int signal) { return 128 + signal; }
// "SIGINT", "SIGTERM".
const char* name(int signal);

}  // namespace slurrysim::app::signals
