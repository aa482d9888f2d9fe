/*
 * Runs a case as asked, then again at half its largest step in a scratch folder, and tells how far
 * the results moved. run_case_checked hands run_case, its figures and the halving to
 * run_step_checked, which holds the whole sequence for whatever kind of run it is given. Figures
 * of both runs are paired by position, compared where both are defined and printed as one line;
 * those beyond the tolerance share one warning. A moved result leaves the exit status alone, while
 * a failed check run replaces it.
 */
#include "run/step_check.h"

#include <stdlib.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/messages.h"
#include "base/number_text.h"
#include "call/signals.h"
#include "case/units.h"
#include "slurrysim/velmor.h"

namespace slurrysim::app {
namespace fs = std::filesystem;
namespace {

std::string number(double x) { return significant(x, 6); }

std::string percent(double change) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%+.3g %%", 100.0 * change);
    return buf;
}

// One result of both runs, told as "1.041 -> 1.05 m (+0.86 %)".
struct Compared {
    std::string what;
    std::string text;
    bool beyond = false;     // changed by more than the tolerance
    std::string by;          // the change, for the warning
};

// The change is taken as a share of the size of `full`, so its sign gives the direction even for a
// negative value. 1 -> 1.02 gives 0.02, told as "+2 %" and beyond the tolerance of 0.01. Neither
// value may be NaN: every test here would be false and nothing flagged.
Compared compare(const std::string& what, double full, double half, const std::string& unit) {
    Compared k{what, what + " " + number(full) + unit + " -> " + number(half) + unit, false, ""};
    if (full == half) {
        k.text += " (no change)";
        return k;
    }
    // No share can be taken of 0, so any move away from it counts as beyond the tolerance.
    if (full == 0.0) {
        k.text += " (from 0)";
        k.beyond = true;
        k.by = "from 0 to " + number(half) + unit;
        return k;
    }
    const double change = (half - full) / std::fabs(full);
    k.text += " (" + percent(change) + ")";
    k.beyond = std::fabs(change) > kStepCheckTolerance;
    k.by = "by " + percent(change);
    return k;
}

// A time that one run or both may not have reached (NaN).
Compared compare_reached(const std::string& what, double full, double half, const std::string& unit) {
    // Reached in one run only is beyond the tolerance whatever the value; reached in neither is no
    // change.
    const bool a = !std::isnan(full), b = !std::isnan(half);
    if (a && b) return compare(what, full, half, unit);
    if (!a && !b) return {what, what + " not reached in either", false, ""};
    Compared k{what, what + " " + (a ? number(full) + unit : "not reached") + " -> " +
                         (b ? number(half) + unit : "not reached"),
               true, ""};
    k.by = a ? "to not reached" : "from not reached to " + number(half) + unit;
    return k;
}

// A fresh folder for the check's run; empty, with `why`, when none can be made.
std::string scratch_folder(std::string& why) {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    std::string pattern = base + "/slurrysim-step-check-XXXXXX";
    // mkdtemp writes the name it chose over the X's, so it needs a writable buffer with its own
    // terminating zero.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) {
        why = "no scratch folder can be made in " + base + ": " + std::strerror(errno);
        return "";
    }
    return name.data();
}

}  // namespace

namespace {

std::vector<StepMeasure> run_measures(const Case& c, const fs::path&, const RunOutcome& r) {
    const std::string T = Units::after(c.units.time), L = Units::after(c.units.length);
    std::vector<StepMeasure> m = {{"final height", r.final_height, L, false, true},
                                  {"settlement", r.highest - r.final_height, L, false, true}};
    // t90 may be NaN in either run, and is left out of the comparison unless both have has_u set.
    m.push_back({"t90", r.t90, T, true, r.has_u != 0});
    return m;
}

}  // namespace

int run_case_checked(const Case& c, const RunOptions& o, RunOutcome* outcome) {
    return run_step_checked(
        c, o, run_case, run_measures,
        [](const Case& k) {
            Case half = k;
            half.max_step = k.max_step * 0.5;
            return half;
        },
        outcome);
}

int run_step_checked(const Case& c, const RunOptions& o, const StepRunner& run, const StepMeasures& measures,
                     const StepHalver& halve, RunOutcome* outcome) {
    RunOutcome full;
    // The outcome is copied out before any early return, so the caller gets that of the run as
    // asked, whatever becomes of the check.
    const int status = run(c, o, o.step_check || outcome ? &full : nullptr);
    if (outcome) *outcome = full;
    if (!o.step_check || status != kExitOk) return status;
    const std::string T = Units::after(c.units.time);
    const std::string head = c.name + ": step check";
    if (full.end_reason == VELMOR_END_STOPPED) {
        std::fprintf(stderr, "slurrysim: %s: no step check, the run was stopped before its end\n", c.name.c_str());
        return status;
    }
    const Case half = halve(c);
    std::string why;
    const std::string scratch = scratch_folder(why);
    if (scratch.empty()) return error(kExitNotWritten, head + ": " + why + "; the run's results are complete");
    const std::string at = "max_step " + number(half.max_step) + T + " (half of " + number(c.max_step) + T + ")";
    if (!o.quiet) std::fprintf(stderr, "slurrysim: %s: the case again at %s\n", head.c_str(), at.c_str());
    // Only the quiet flag and the two limits carry over from the caller's options. The folder lies
    // inside the scratch folder, so the first run's results are not written over.
    RunOptions h;
    h.out_dir = (fs::path(scratch) / "half-step").string();
    h.quiet = o.quiet;
    h.full_console = false;
    h.max_steps = o.max_steps;
    h.time_limit = o.time_limit;
    h.summary = false;
    RunOutcome second;
    const int checked = run(half, h, &second);
    const fs::path own = o.out_dir.empty() ? fs::path(c.name + ".out") : fs::path(o.out_dir);
    // Taken before the scratch folder is removed, since `measures` is given the folder and may
    // read files in it.
    const std::vector<StepMeasure> a = measures(c, own, full), b = measures(half, h.out_dir, second);
    std::error_code ec;
    fs::remove_all(scratch, ec);
    if (checked != kExitOk) {
        if (second.signal != 0) {
            std::fprintf(stderr, "slurrysim: %s stopped by %s at %s, nothing compared; the run's results are complete\n",
                         head.c_str(), signals::name(second.signal), at.c_str());
            return checked;
        }
        error(head + ": the run at " + at + " did not end normally, so nothing is compared; the run's results are complete");
        return checked;
    }
    if (second.end_reason == VELMOR_END_STOPPED) {
        std::fprintf(stderr, "slurrysim: %s: nothing compared, the run at %s was stopped before its end\n",
                     head.c_str(), at.c_str());
        return status;
    }
    std::vector<Compared> all;
    // Both lists must hold the same figures in the same order: the name, the unit and
    // may_not_reach are read from the first alone.
    for (std::size_t k = 0; k < a.size() && k < b.size(); ++k) {
        if (!a[k].defined || !b[k].defined) continue;
        all.push_back(a[k].may_not_reach ? compare_reached(a[k].what, a[k].value, b[k].value, a[k].unit)
                                         : compare(a[k].what, a[k].value, b[k].value, a[k].unit));
    }
    // A run that ends on its own (a node at the minimum void ratio) may end at another time.
    const double tol = 1e-9 * std::max(1.0, std::fabs(full.end_time));
    // The tolerance is a billionth of the end time, or of 1 if that is larger: 2e-7 for 200, 1e-9
    // for 0.5. Rounding is thus not reported, and the end time appears only when it really
    // differs.
    if (std::fabs(full.end_time - second.end_time) > tol)
        all.push_back(compare("end time", full.end_time, second.end_time, T));
    std::string line = "slurrysim: " + head + " at " + at + ":";
    for (std::size_t i = 0; i < all.size(); ++i) line += (i ? ", " : " ") + all[i].text;
    std::printf("%s\n", line.c_str());
    // Flushed so that the line comes before the warning when stdout and stderr go to the same
    // place.
    std::fflush(stdout);
    // Reads, for example, "final height by +2 %, t90 to not reached".
    std::string moved;
    for (const Compared& k : all)
        if (k.beyond) moved += (moved.empty() ? "" : ", ") + k.what + " " + k.by;
    if (!moved.empty())
        warning(c.name + ": halving max_step changed the " + moved + " (more than " +
                number(100.0 * kStepCheckTolerance) + " %): the results depend on the step; give a smaller max_step");
    return status;
}

}  // namespace slurrysim::app
