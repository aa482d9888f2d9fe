// The host's record hook and stop request through the C ABI: a run asked to
// stop ends as at its last output time, with its own end reason, and the
// request does not outlive the call.
#include <gtest/gtest.h>

#include <string>

#include "support/argument_storage.h"
#include "support/scratch.h"

namespace {

using namespace slurrysim::support;

// A fresh 2 m column on the reference soil, outputs far beyond what a test
// waits for.
void long_column(ArgumentStorage& a) {
    clear_arguments(a);
    use_short_run(a);
    a.OPT[1] = 1e6;
    a.MAXDT = 1e-3;
}

struct Seen {
    int steps = 0, outputs = 0;
    int stop_after = 0;  // asks for the stop at this step (0: never)
    double last_time = 0;
};

int hook(const velmor_record* r, void* user) {
    auto* s = static_cast<Seen*>(user);
    if (r->kind == VELMOR_RECORD_OUTPUT) {
        ++s->outputs;
        return 0;
    }
    ++s->steps;
    s->last_time = r->time;
    return s->stop_after > 0 && s->steps == s->stop_after ? 1 : 0;
}

TEST(StopRequest, AHookThatAsksForAStopEndsTheRunAsAtItsEnd) {
    ScratchDir dir("slurrysim-stop-request-");
    const auto o = run_child(child_in(dir.path()), [&](ChildReport& rep) {
        auto a = make_arguments();
        long_column(*a);
        Seen seen;
        seen.stop_after = 40;
        velmor_set_record_hook(&hook, &seen);
        const int rc = run_velmor(*a);
        velmor_summary s;
        velmor_last_summary(&s);
        // A second call with no request runs to its end (short outputs).
        Seen again;
        velmor_set_record_hook(&hook, &again);
        long_column(*a);
        a->NO = 1;
        a->OPT[0] = 0.05;
        const int rc2 = run_velmor(*a);
        velmor_summary s2;
        velmor_last_summary(&s2);
        velmor_set_record_hook(nullptr, nullptr);
        const std::string text = std::to_string(rc) + " " + std::to_string(s.end_reason) + " " +
                                 std::to_string(s.steps) + " " + std::to_string(seen.outputs) + " " +
                                 std::to_string(s.end_time == seen.last_time) + " " + std::to_string(rc2) + " " +
                                 std::to_string(s2.end_reason);
        rep.send(text);
        return 0;
    });
    ASSERT_TRUE(o.exited && o.exit_status == 0) << o.error;
    // Stopped after the 40th step: the start and the end written, the end at
    // the time of that step; the next call is not stopped.
    EXPECT_EQ(o.report, "0 " + std::to_string(VELMOR_END_STOPPED) + " 40 2 1 0 " +
                            std::to_string(VELMOR_END_LAST_OUTPUT));
    const std::string console = read_file(dir / "console.txt");
    EXPECT_NE(console.find(" PROGRAM STOPS ON REQUEST OF THE HOST"), std::string::npos);
}

TEST(StopRequest, ARequestBeforeTheCallStopsItAfterItsFirstStep) {
    ScratchDir dir("slurrysim-stop-request-");
    const auto o = run_child(child_in(dir.path()), [&](ChildReport& rep) {
        auto a = make_arguments();
        long_column(*a);
        velmor_request_stop();
        const int rc = run_velmor(*a);
        velmor_summary s;
        velmor_last_summary(&s);
        rep.send(std::to_string(rc) + " " + std::to_string(s.end_reason) + " " + std::to_string(s.steps));
        return 0;
    });
    ASSERT_TRUE(o.exited && o.exit_status == 0) << o.error;
    EXPECT_EQ(o.report, "0 " + std::to_string(VELMOR_END_STOPPED) + " 1");
    // The closing records of a normal end.
    EXPECT_NE(read_file(dir / "ts.out").find("THE TOTAL HEIGHT OF SOIL SOLID IS"), std::string::npos);
    EXPECT_NE(read_file(dir / "input").find("STOPPING TIME"), std::string::npos);
}

}  // namespace
