// end_process_after_fatal_stop: ending the process after a fatal stop met
// outside a run (an exported routine called on its own): files closed, console
// flushed, status 1.
#pragma once

namespace slurrysim {
[[noreturn]] void end_process_after_fatal_stop();
}
