// `--events FD|FILE`: what a run does as data, one JSON object a line, for a
// program that watches it (the server, the Python binding) in place of the
// progress lines meant for a person.
//
//   {"event":"start","case":NAME,"time_unit":"day","length_unit":"m","start":T0,"end":T1,"outputs":N,"phases":P}
//   {"event":"progress","time":T,"height":H,"step":K,"output":I,"of":N,"reached":B,"fraction":F[,"phase":k,"phases":n,
//    "kind":"fill","plan_fraction":G]}
//   {"event":"phase","phase":k,"of":n,"kind":"fill","start":T0,"until":T1,"plan_fraction":G}
//   {"event":"end","exit_status":S,"reason":"last_output","end_reason":1,"end":"the last output time was reached",
//    "end_time":T,"refused":null}
//
// `refused` names why the output folder was refused, when it was:
// "folder_not_empty", "folder_in_use", "not_a_lock_file", "folder_unusable".
//
// A progress object comes at each output time reached (`reached` true, and
// `output` that output time's number, from 1) and, between them, at most
// every quarter of a second (`output` the number reached so far); `fraction` is the run's time from its start to its last
// output time, `plan_fraction` the plan's over all its phases. Each object is
// one write(2) of one line, so the lines of a run's child and of its parent
// never interleave. Numbers that are not finite are null.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace slurrysim::app {

class EventStream {
public:
    EventStream() = default;
    ~EventStream();
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    // A descriptor number (a whole number: kept open, not closed) or a file
    // (made afresh); false with `why` when it cannot be written.
    bool open(const std::string& where, std::string& why);
    bool on() const { return fd_ >= 0; }

    // The whole run or plan, from its case.
    void start(const std::string& name, const std::string& time_unit, const std::string& length_unit,
               double start, double end, int outputs, int phases);
    // A plan's phase k of n (from 1) about to run from `start` to `until`;
    // the progress that follows carries it.
    void phase(int k, int n, const char* kind, double start, double until);
    // After each accepted step: whether an output time was reached, and how
    // many have been. Fixed buffer, no allocation: called while a run marches.
    void progress(double time, double height, int64_t step, int outputs_reached, int outputs, double fraction,
                  bool reached);
    // How the command ended: its exit status and the library's end reason
    // (-1: none, the run never ended in the library), and why its folder was
    // refused ("" when it was not: FolderLock::refusal).
    void end(int exit_status, int32_t end_reason, const char* end_words, double end_time, const char* refused = "");

    // The span of the plan over all its phases (the progress of a phase
    // tells its fraction of it).
    void set_plan_span(double start, double end) { plan_start_ = start, plan_end_ = end; }

private:
    void write_line(const char* line, std::size_t n);

    int fd_ = -1;
    bool owned_ = false;
    int phase_ = 0, phases_ = 0;
    const char* kind_ = "";
    double plan_start_ = 0.0, plan_end_ = 0.0;
    std::chrono::steady_clock::time_point next_{};
};

}  // namespace slurrysim::app
