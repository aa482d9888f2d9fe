// The library runs one call at a time per process. A call made while another
// is running (from another thread, or from the progress callback of the
// running call) does not run and touches nothing of the running one. The
// second call is made from inside the first one's progress callback, so the
// overlap is certain without any timing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "slurrysim/velmor.h"
#include "support/argument_storage.h"
#include "support/scratch.h"

namespace {

using slurrysim::support::ArgumentStorage;
using slurrysim::support::ChildOutput;
using slurrysim::support::ChildReport;
using slurrysim::support::kUnsetResult;

const std::string kBusyLine = " ANOTHER RUN IS IN PROGRESS IN THIS PROCESS: THIS CALL WAS NOT RUN";

enum class Second { RunOnAnotherThread, RunOnTheSameThread, VelmorOnAnotherThread };

struct Overlap {
    Second how;
    ArgumentStorage* second;
    bool made = false;
    int rc = -1;
};

// Makes the second call once, at the first step of the running call.
void call_while_running(double, double, int32_t, void* user) {
    auto& o = *static_cast<Overlap*>(user);
    if (o.made) return;
    o.made = true;
    switch (o.how) {
        case Second::RunOnAnotherThread: std::thread([&] { o.rc = slurrysim::support::run_velmor(*o.second); }).join(); break;
        case Second::RunOnTheSameThread: o.rc = slurrysim::support::run_velmor(*o.second); break;
        case Second::VelmorOnAnotherThread:
            std::thread([&] { slurrysim::support::call_VELMOR(*o.second); }).join();
            break;
    }
}

TEST(OneCallAtATime, ACallWhileAnotherRunsDoesNotRunAndLeavesTheRunningOneWhole) {
    for (Second how : {Second::RunOnAnotherThread, Second::RunOnTheSameThread}) {
        SCOPED_TRACE(how == Second::RunOnAnotherThread ? "another thread" : "the same thread");
        slurrysim::support::ScratchDir dir("slurrysim-busy-");
        slurrysim::support::ChildOptions options;
        options.dir = dir.path();
        options.out = ChildOutput::Pipe;
        const auto child = slurrysim::support::run_child(options, [&](ChildReport& report) {
            auto first = slurrysim::support::make_arguments();
            auto second = slurrysim::support::make_arguments();
            slurrysim::support::use_short_run(*first);
            slurrysim::support::use_short_run(*second);
            Overlap o{how, second.get()};
            velmor_set_progress(&call_while_running, &o);
            const int first_rc = slurrysim::support::run_velmor(*first);
            velmor_set_progress(nullptr, nullptr);
            velmor_summary during{};
            velmor_last_summary(&during);
            // The refused call wrote nothing back.
            const bool untouched = second->RTIME[0] == kUnsetResult && second->HSOLID == kUnsetResult;
            // Once the first call is over, the same input runs, and gives
            // what the first call gave.
            const int lone_rc = slurrysim::support::run_velmor(*second);
            const bool same = std::memcmp(first->RHGT, second->RHGT, sizeof first->RHGT) == 0 &&
                              std::memcmp(first->RVOID, second->RVOID, sizeof first->RVOID) == 0 &&
                              std::memcmp(first->ELEV, second->ELEV, sizeof first->ELEV) == 0;
            char line[128];
            const int n = std::snprintf(line, sizeof line, "%d %d %d %d %d %d", first_rc, o.rc, untouched, lone_rc,
                                        same, during.end_reason);
            return report.send(line, static_cast<std::size_t>(n)) ? 0 : 90;
        });
        ASSERT_TRUE(child.exited) << child.error << " signal " << child.signal;
        ASSERT_EQ(child.exit_status, 0);
        char expected[64];
        std::snprintf(expected, sizeof expected, "0 %d 1 0 1 %d", VELMOR_BUSY, VELMOR_END_LAST_OUTPUT);
        EXPECT_EQ(child.report, expected) << "first rc, busy rc, untouched, lone rc, same results, end reason";
        const auto lines = slurrysim::support::lines_of(child.out);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), kBusyLine), 1) << child.out.substr(0, 2000);
    }
}

TEST(OneCallAtATime, VelmorWhileAnotherRunsEndsTheProcessAfterItsLine) {
    slurrysim::support::ScratchDir dir("slurrysim-busy-");
    slurrysim::support::ChildOptions options;
    options.dir = dir.path();
    options.out = ChildOutput::Pipe;
    const auto child = slurrysim::support::run_child(options, [&](ChildReport&) {
        auto first = slurrysim::support::make_arguments();
        auto second = slurrysim::support::make_arguments();
        slurrysim::support::use_short_run(*first);
        slurrysim::support::use_short_run(*second);
        Overlap o{Second::VelmorOnAnotherThread, second.get()};
        velmor_set_progress(&call_while_running, &o);
        slurrysim::support::run_velmor(*first);
        return 0;  // not reached: VELMOR ends the process
    });
    ASSERT_TRUE(child.exited) << child.error << " signal " << child.signal;
    EXPECT_EQ(child.exit_status, 1);
    const auto lines = slurrysim::support::lines_of(child.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), kBusyLine);
}

}  // namespace
