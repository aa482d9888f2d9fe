#include "call/progress.h"

#include <algorithm>
#include <cmath>

namespace slurrysim::app {

Progress::Progress(const Case& c, std::FILE* out, bool terminal)
    : outputs_(c.outputs),
      start_(c.start),
      last_(c.outputs.empty() ? c.start : c.outputs.back()),
      out_(out),
      terminal_(terminal) {
    const Units& units = c.units;
    length_unit_ = Units::after(units.length), time_unit_ = Units::after(units.time);
    time_ = c.start;
}

void Progress::callback(double time, double height, int32_t output_index, void* user) {
    static_cast<Progress*>(user)->step(time, height, output_index);
}

std::vector<std::pair<double, double>> Progress::history() const {
    std::vector<std::pair<double, double>> h = history_;
    if (steps_ > 0 && (h.empty() || h.back().first != time_)) h.emplace_back(time_, height_);
    return h;
}

void Progress::step(double time, double height, int32_t output_index) {
    // The step that lands on an output time still carries its index; the
    // state it left is the one at that output time.
    const State before{time_, height_, steps_};
    ++steps_;
    time_ = time, height_ = height;
    if (steps_ % stride_ == 0) {
        if (history_.size() == kHistoryCap) {
            // Keep every other point and record half as often from now on.
            std::size_t k = 0;
            for (std::size_t i = 1; i < history_.size(); i += 2) history_[k++] = history_[i];
            history_.resize(k);
            stride_ *= 2;
        }
        if (steps_ % stride_ == 0) history_.emplace_back(time, height);
    }
    if (events_) tell_events(output_index > 1 ? static_cast<std::size_t>(output_index - 1) : 0, before);
    if (!out_) return;
    if (terminal_) {
        // Redrawing at every step would cost more than the step itself.
        const auto now = std::chrono::steady_clock::now();
        if (now < next_draw_) return;
        next_draw_ = now + std::chrono::milliseconds(100);
        draw();
        return;
    }
    // The index moves on once its output time has been reached.
    if (output_index > 1) report_outputs_up_to(static_cast<std::size_t>(output_index - 1), before);
}

void Progress::draw() {
    constexpr int kWidth = 30;
    const double span = last_ - start_;
    double f = span > 0.0 ? (time_ - start_) / span : 1.0;
    f = std::clamp(f, 0.0, 1.0);
    const int filled = static_cast<int>(f * kWidth);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kWidth - filled), '-');
    std::fprintf(out_, "\r[%s] %3d%%  time %.6g / %.6g%s  steps %lld  height %.6g%s\033[K", bar.c_str(),
                 static_cast<int>(f * 100.0), time_, last_, time_unit_.c_str(),
                 static_cast<long long>(steps_), height_, length_unit_.c_str());
    std::fflush(out_);
    drawn_ = true;
}

void Progress::report_outputs_up_to(std::size_t reached, const State& at) {
    reached = std::min(reached, outputs_.size());
    for (; reported_ < reached; ++reported_)
        std::fprintf(out_, "slurrysim: output %zu of %zu at time %.6g%s: height %.6g%s, %lld steps\n",
                     reported_ + 1, outputs_.size(), at.time, time_unit_.c_str(), at.height,
                     length_unit_.c_str(), static_cast<long long>(at.steps));
    std::fflush(out_);
}

double Progress::fraction(double time) const {
    const double span = last_ - start_;
    return span > 0.0 ? std::clamp((time - start_) / span, 0.0, 1.0) : 1.0;
}

// An output time reached is told at the state it left, as its line is;
// between them the state after the step, as often as the stream allows.
void Progress::tell_events(std::size_t reached, const State& at) {
    reached = std::min(reached, outputs_.size());
    const int of = static_cast<int>(outputs_.size());
    if (told_ < reached) {
        for (; told_ < reached; ++told_)
            events_->progress(at.time, at.height, at.steps, static_cast<int>(told_ + 1), of, fraction(at.time), true);
        return;
    }
    events_->progress(time_, height_, steps_, static_cast<int>(told_), of, fraction(time_), false);
}

void Progress::finish() {
    // The time comes back through a scaling, so the last output time may be
    // missed by a rounding.
    std::size_t reached = 0;
    while (reached < outputs_.size() && outputs_[reached] <= time_ + 1e-9 * std::fabs(time_)) ++reached;
    if (events_ && told_ < reached) tell_events(reached, State{time_, height_, steps_});
    if (!out_) return;
    if (terminal_) {
        if (drawn_) std::fprintf(out_, "\r\033[K");
        std::fflush(out_);
        return;
    }
    report_outputs_up_to(reached, State{time_, height_, steps_});
}

}  // namespace slurrysim::app
