// The progress of a run on the terminal (stderr): a bar redrawn in place
// when stderr is a terminal, a plain line per output time otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "call/events.h"
#include "case/case.h"

namespace slurrysim::app {

class Progress {
public:
    Progress(const Case& c, std::FILE* out, bool terminal);

    // After each accepted step: real time, top elevation, index (1..NO) of
    // the output time being approached.
    void step(double time, double height, int32_t output_index);
    // Clears the bar and reports the output times reached since the last line.
    void finish();

    // The same progress as data, besides the lines (none when null).
    void set_events(EventStream* events) { events_ = events; }

    int64_t steps() const { return steps_; }
    // The (time, height) of the accepted steps, thinned to at most a few
    // thousand points spread over the whole run (the last step always kept).
    std::vector<std::pair<double, double>> history() const;

    // The callback handed to velmor_set_progress, `user` being a Progress.
    static void callback(double time, double height, int32_t output_index, void* user);

private:
    struct State {
        double time, height;
        int64_t steps;
    };
    void draw();
    void report_outputs_up_to(std::size_t reached, const State& at);
    void tell_events(std::size_t reached, const State& at);
    double fraction(double time) const;

    static constexpr std::size_t kHistoryCap = 4096;
    std::vector<std::pair<double, double>> history_;  // every stride_-th step
    int64_t stride_ = 1;
    std::vector<double> outputs_;
    double start_, last_;
    std::string time_unit_, length_unit_;
    std::FILE* out_;
    bool terminal_;
    int64_t steps_ = 0;
    double time_ = 0.0, height_ = 0.0;
    std::size_t reported_ = 0;  // output times already announced
    EventStream* events_ = nullptr;
    std::size_t told_ = 0;      // output times already told as events
    bool drawn_ = false;
    std::chrono::steady_clock::time_point next_draw_{};
};

}  // namespace slurrysim::app
