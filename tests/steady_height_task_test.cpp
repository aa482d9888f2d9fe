// velmor_steady_height: the library's set-up up to its steady state as a
// task of its own: the run's own steady height, nothing written, a fatal
// stop returned, and one call at a time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "slurrysim/velmor.h"
#include "support/argument_storage.h"
#include "support/scratch.h"

namespace {

using slurrysim::support::ArgumentStorage;
using slurrysim::support::ChildOutput;
using slurrysim::support::ChildReport;

int steady(ArgumentStorage& x, velmor_steady& out) { return velmor_steady_height(VELMOR_ARGUMENTS_OF(&x), &out); }

struct Busy {
    ArgumentStorage* x;
    int rc = -1;
};

void ask_while_running(double, double, int32_t, void* user) {
    auto& b = *static_cast<Busy*>(user);
    if (b.rc != -1) return;
    velmor_steady out{};
    b.rc = steady(*b.x, out);
}

TEST(SteadyHeightTask, GivesTheRunsSteadyHeightWritingNothingAndReturnsAFatalStop) {
    slurrysim::support::ScratchDir dir("slurrysim-steady-task-");
    slurrysim::support::ChildOptions options;
    options.dir = dir.path();
    options.out = ChildOutput::Pipe;
    const auto child = slurrysim::support::run_child(options, [&](ChildReport& report) {
        auto x = slurrysim::support::make_arguments();
        slurrysim::support::use_short_run(*x);
        velmor_steady task{};
        const int rc = steady(*x, task);
        std::fflush(stdout);
        const bool nothing_written = std::filesystem::is_empty(".");
        // The run's own set-up gives the same height, to the bit.
        Busy busy{x.get()};
        velmor_set_progress(&ask_while_running, &busy);
        const int run_rc = slurrysim::support::run_velmor(*x);
        velmor_set_progress(nullptr, nullptr);
        velmor_summary s{};
        velmor_last_summary(&s);
        const bool same = s.has_steady == 1 && std::memcmp(&s.steady_height, &task.height, sizeof(double)) == 0;
        // A bottom that carries no effective stress stops the set-up: the
        // caller's process goes on, with the message.
        auto bad = slurrysim::support::make_arguments();
        slurrysim::support::use_short_run(*bad);
        bad->KBOT = 2;
        bad->HB = 1000.0;
        velmor_steady stopped{};
        const int fatal_rc = steady(*bad, stopped);
        char line[700];
        const int n = std::snprintf(line, sizeof line, "%d %d %d %d %d %d %d %.6g|%s", rc, task.found,
                                    nothing_written, run_rc, same, busy.rc, fatal_rc, task.nominal_height,
                                    stopped.message);
        return report.send(line, static_cast<std::size_t>(n)) ? 0 : 90;
    });
    ASSERT_TRUE(child.exited) << child.error << " signal " << child.signal;
    ASSERT_EQ(child.exit_status, 0);
    char expected[128];
    std::snprintf(expected, sizeof expected, "%d 1 1 %d 1 %d %d 2|", VELMOR_OK, VELMOR_OK, VELMOR_BUSY, VELMOR_FATAL);
    EXPECT_EQ(child.report.substr(0, std::strlen(expected)), expected)
        << "task rc, found, nothing written, run rc, same height, busy rc, fatal rc, nominal height|message";
    EXPECT_NE(child.report.find("MATERIAL INSTABILITY"), std::string::npos) << child.report;
    // Nothing of the task on the console: what is there is the run's.
    EXPECT_EQ(child.out.find("MATERIAL INSTABILITY"), std::string::npos);
}

}  // namespace
