#include "fitting/calibrate.h"

#include <ceres/ceres.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <toml++/toml.h>

#include "call/arguments.h"
#include "case/case_file.h"
#include "case/toml_limits.h"
#include "call/folder_lock.h"
#include "fitting/lab_data.h"
#include "base/messages.h"
#include "base/number_text.h"
#include "base/text_limits.h"
#include "output/results_output.h"
#include "run/run_case.h"
#include "studies/plan.h"
#include "studies/sampled_sweep.h"
#include "output/svg.h"
#include "base/text_file.h"
#include "call/velmor_call.h"
#include "call/job_pool.h"
#include "call/worker.h"

namespace slurrysim::app {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

std::string g(double x, int digits = 6) { return significant(x, digits); }

// The node at a dotted key, array items numbered from 1; null when absent.
toml::node* find_key(toml::table& root, const std::string& key) {
    toml::node* at = &root;
    for (const std::string& p : split(key, '.')) {
        if (auto* arr = at->as_array()) {
            char* end = nullptr;
            const long k = std::strtol(p.c_str(), &end, 10);
            if (p.empty() || *end != '\0' || k < 1 || static_cast<std::size_t>(k) > arr->size()) return nullptr;
            at = arr->get(static_cast<std::size_t>(k - 1));
        } else if (auto* t = at->as_table()) {
            at = t->get(p);
        } else {
            return nullptr;
        }
        if (!at) return nullptr;
    }
    return at;
}

std::string text_of(const toml::table& t) {
    std::ostringstream s;
    s << t << '\n';
    return s.str();
}

// A value as TOML reads it back: a real, never an integer.
std::string toml_real(double x) {
    std::string t = shortest(x);
    if (t.find_first_of(".eEn") == std::string::npos) t += ".0";
    return t;
}

// One free value: the case key and the variable the search moves. A value
// the case file keeps on one side of zero is searched as ln|x|, so that a
// constant such as C, which may be off by a factor of ten, moves in
// proportion to itself and never changes sign.
struct Free {
    std::string key;
    double start = 0.0;
    bool log = false;
    double sign = 1.0;
    double lo = -INFINITY, hi = INFINITY;  // bounds of the working variable
    int line = 0;                          // of the value in the case file
    double to_value(double w) const { return log ? sign * std::exp(w) : w; }
    double to_working(double x) const { return log ? std::log(std::abs(x)) : x; }
    double dvalue(double w) const { return log ? sign * std::exp(w) : 1.0; }  // dx/dw
};

// What one run gave: the heights at the observed times, or why not.
struct Evaluation {
    bool ok = false;
    std::vector<double> heights;
    std::string why;
};

// A run that ended before its last output time (the last observed time):
// its heights held at the steady state it reached, or a failed run.
struct EarlyEnd {
    std::vector<double> w;
    double reached = 0.0, asked = 0.0;
    std::string because;
    bool failed = false;
};

// The report a child writes to its pipe.
struct ChildReport {
    int32_t rc = -1;
    velmor_summary summary{};
    double rtime[VELMOR_CALL_CAPACITY];
    double rhgt[VELMOR_CALL_CAPACITY];
};

class Evaluator {
public:
    Evaluator(std::string case_path, toml::table base, std::vector<Free> free, std::vector<DataPoint> observed,
              int jobs, fs::path work, double penalty)
        : case_path_(std::move(case_path)),
          base_(std::move(base)),
          free_(std::move(free)),
          observed_(std::move(observed)),
          jobs_(jobs),
          work_(std::move(work)),
          penalty_(penalty) {}

    std::size_t size() const { return free_.size(); }
    int jobs() const { return jobs_; }
    std::size_t observations() const { return observed_.size(); }
    const std::vector<Free>& free() const { return free_; }
    int runs() const { return runs_; }
    double penalty() const { return penalty_; }
    const std::vector<std::pair<std::vector<double>, std::string>>& failures() const { return failures_; }
    const std::vector<EarlyEnd>& early_ends() const { return early_; }
    // The first run whose results could not be written: a full disk is no
    // property of the values tried, and the search ends on it.
    const std::string& write_failure() const { return write_failure_; }

    // The case with the values of the working variables `w`.
    bool make_case(const std::vector<double>& w, Case& out, std::string& why) const {
        toml::table t = base_;
        for (std::size_t j = 0; j < free_.size(); ++j) {
            why = set_path(t, free_[j].key, toml_real(free_[j].to_value(w[j])));
            if (!why.empty()) return false;
        }
        CaseRead r = read_case_text(text_of(t), case_path_);
        if (!r.ok()) {
            why = "the case is refused: " + r.errors.front();
            return false;
        }
        out = std::move(r.value);
        // A plan's phases run in the slot's folder, and its first phase
        // names the earlier run it continues from there.
        if (!out.phases.empty() && !out.from.empty()) {
            std::error_code ec;
            out.from = fs::absolute(out.from, ec).lexically_normal().string();
        }
        return true;
    }

    // The evaluations at every point, from the cache or by runs, up to
    // `jobs` at a time.
    std::vector<Evaluation> evaluate(const std::vector<std::vector<double>>& points) {
        std::vector<Evaluation> out(points.size());
        std::vector<std::size_t> todo;
        for (std::size_t i = 0; i < points.size(); ++i) {
            auto it = cache_.find(points[i]);
            if (it != cache_.end()) out[i] = it->second;
            else if (std::find_if(todo.begin(), todo.end(), [&](std::size_t k) { return points[k] == points[i]; }) ==
                     todo.end())
                todo.push_back(i);
        }
        // Each case is made in the parent before its run's fork: a point
        // the case file refuses runs nothing.
        std::vector<Case> cases(todo.size());
        auto folder = [&](int slot) { return work_ / ("run-" + std::to_string(slot + 1)); };
        auto prepare = [&](const JobPool::Job& j) {
            const std::size_t i = todo[j.index];
            std::string why;
            if (!make_case(points[i], cases[j.index], why)) {
                out[i] = fail(points[i], why);
                return false;
            }
            std::error_code ec;
            fs::create_directories(folder(j.slot), ec);
            return true;
        };
        auto body = [&](const JobPool::Job& j, ReportWriter& report) {
            return child(cases[j.index], folder(j.slot), report);
        };
        auto ended = [&](const JobPool::Job& j, const ChildEnd& end) {
            const std::size_t i = todo[j.index];
            if (!end.started) {
                out[i] = fail(points[i], "cannot start a run: " + end.why);
                return;
            }
            ++runs_;
            ChildReport rep;
            out[i] = end.report_as(rep) ? read_report(points[i], rep, folder(j.slot), cases[j.index])
                                        : fail(points[i], how_it_died(end, folder(j.slot)));
        };
        // A calibration stopped by a signal ends with its runs: they die
        // with it.
        JobPool pool(JobPool::Options{jobs_, false});
        pool.run(todo.size(), body, ended, prepare);
        for (std::size_t i : todo) cache_[points[i]] = out[i];
        for (std::size_t i = 0; i < points.size(); ++i)
            if (out[i].heights.empty() && !out[i].ok) out[i] = cache_[points[i]];
        return out;
    }

    // Residuals, simulated minus observed; a failed run gives the penalty.
    std::vector<double> residuals(const Evaluation& e) const {
        std::vector<double> r(observed_.size(), penalty_);
        if (e.ok)
            for (std::size_t i = 0; i < r.size(); ++i) r[i] = e.heights[i] - observed_[i].y;
        return r;
    }

private:
    // In the run's child: the call in the slot's folder, its report to the
    // parent.
    static int child(const Case& c, const fs::path& dir, ReportWriter& report) {
        ChildReport rep;
        if (::chdir(dir.c_str()) != 0) return 120;
        // The library's console goes to the run's folder, not the terminal;
        // a plan's lines go to its log there, each phase's console to the
        // phase's own folder.
        const int console = ::open(c.phases.empty() ? "console.txt" : "plan.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (console >= 0) ::dup2(console, 1), ::dup2(console, 2), ::close(console);
        if (!c.phases.empty()) {
            plan_report(c, rep);
            std::fflush(nullptr);
            report.send_value(rep);
            return 0;
        }
        auto args = std::make_unique<Arguments>();
        to_arguments(c, *args);
        rep.rc = call_velmor(*args);
        velmor_last_summary(&rep.summary);
        std::copy(args->RTIME, args->RTIME + VELMOR_CALL_CAPACITY, rep.rtime);
        std::copy(args->RHGT, args->RHGT + VELMOR_CALL_CAPACITY, rep.rhgt);
        std::fflush(nullptr);
        report.send_value(rep);
        return 0;
    }

    // A plan through the plan runner into the slot's folder, told as one
    // run: how its last phase ended, and the heights over its whole life at
    // the observed times (its output times) and at its end.
    static void plan_report(const Case& c, ChildReport& rep) {
        std::fill(rep.rtime, rep.rtime + VELMOR_CALL_CAPACITY, kUnwritten);
        std::fill(rep.rhgt, rep.rhgt + VELMOR_CALL_CAPACITY, kUnwritten);
        RunOptions o;
        o.out_dir = ".";
        o.force = true;
        o.quiet = true;
        const int status = run_plan(c, o);
        std::ifstream in("results.json");
        const nlohmann::json j = in ? nlohmann::json::parse(in, nullptr, false) : nlohmann::json();
        const bool read = j.is_object() && j["summary"].is_object();
        const nlohmann::json s = read ? j["summary"] : nlohmann::json::object();
        const std::string ended = s.value("end", std::string("the plan left no results.json"));
        std::snprintf(rep.summary.message, sizeof rep.summary.message, "the plan: %s", ended.c_str());
        rep.summary.end_reason = s.value("end_reason", VELMOR_END_NONE);
        rep.summary.end_time = s.value("end_time", static_cast<double>(NAN));
        rep.summary.has_steady = s.value("has_steady", 0);
        if (status == kExitNotWritten || !read) {
            rep.rc = 1;
            rep.summary.end_reason = VELMOR_END_WRITE_FAILED;
            return;
        }
        if (status != kExitOk) {
            rep.rc = 1;
            rep.summary.end_reason = VELMOR_END_FATAL_STOP;
            return;
        }
        rep.rc = 0;
        rep.summary.message[0] = '\0';
        const nlohmann::json& t = j["args"]["RTIME"];
        const nlohmann::json& h = j["args"]["RHGT"];
        if (!t.is_array() || !h.is_array()) return;
        std::size_t n = 0;
        for (std::size_t k = 0; k < t.size() && k < h.size(); ++k) {
            if (!t[k].is_number() || !h[k].is_number()) continue;
            const double x = t[k].get<double>();
            const bool last = k + 1 == std::min(t.size(), h.size());
            const bool observed = std::any_of(c.outputs.begin(), c.outputs.end(), [&](double o) {
                return std::abs(x - o) <= 1e-9 * std::max(1.0, std::abs(o));
            });
            if (!observed && !last) continue;
            // A phase's end is the next one's start: one time, one height.
            if (n > 0 && rep.rtime[n - 1] == x) rep.rhgt[n - 1] = h[k].get<double>();
            else if (n < VELMOR_CALL_CAPACITY) rep.rtime[n] = x, rep.rhgt[n] = h[k].get<double>(), ++n;
        }
    }

    static std::string how_it_died(const ChildEnd& end, const fs::path& dir) {
        std::string how = end.signal != 0 ? "ended by signal " + std::to_string(end.signal)
                                          : "the run ended the process (status " +
                                                std::to_string(end.exit_status) + ")";
        const std::string last = last_console_line(dir);
        return last.empty() ? how : how + ": " + last;
    }

    Evaluation fail(const std::vector<double>& w, const std::string& why) {
        failures_.emplace_back(w, why);
        Evaluation e;
        e.why = why;
        cache_[w] = e;
        return e;
    }

    Evaluation read_report(const std::vector<double>& w, const ChildReport& rep, const fs::path& dir, const Case& c) {
        if (rep.rc != 0) {
            std::string m(rep.summary.message, strnlen(rep.summary.message, sizeof rep.summary.message));
            const auto b = m.find_first_not_of(' ');
            if (rep.summary.end_reason == VELMOR_END_WRITE_FAILED) {
                const std::string why = (b == std::string::npos ? std::string("a result file could not be written")
                                                                : m.substr(b)) +
                                        " in " + dir.string() + "/";
                if (write_failure_.empty()) write_failure_ = why;
                return fail(w, why);
            }
            return fail(w, "fatal stop" + (b == std::string::npos ? std::string() : ": " + m.substr(b)));
        }
        const RunEnd end = run_end(c, rep.summary);
        if (end.early) early_.push_back(EarlyEnd{w, end.reached, end.asked, end.because, false});
        // The results writer records the height at the start, at every
        // output time (the observed times) and at the end.
        std::size_t n = 0;
        while (n < VELMOR_CALL_CAPACITY && rep.rtime[n] != kUnwritten) ++n;
        Evaluation e;
        e.ok = true;
        for (const DataPoint& o : observed_) {
            const double tol = 1e-9 * std::max(1.0, std::abs(o.x));
            double h = NAN;
            for (std::size_t k = 0; k < n; ++k)
                if (std::abs(rep.rtime[k] - o.x) <= tol) h = rep.rhgt[k];
            // A run that reached its steady state stays at that height.
            if (std::isnan(h) && rep.summary.end_reason == VELMOR_END_STEADY_STATE && n > 0 &&
                o.x > rep.summary.end_time)
                h = rep.rhgt[n - 1];
            if (std::isnan(h) && end.early) early_.back().failed = true;
            if (std::isnan(h))
                return fail(w, std::string("the run ended (") + end_reason_words(rep.summary.end_reason) +
                                   ") at time " + g(rep.summary.end_time) + ", before the observed time " + g(o.x));
            e.heights.push_back(h);
        }
        return e;
    }

    std::string case_path_;
    toml::table base_;
    std::vector<Free> free_;
    std::vector<DataPoint> observed_;
    int jobs_;
    fs::path work_;
    double penalty_;
    int runs_ = 0;
    std::map<std::vector<double>, Evaluation> cache_;
    std::vector<std::pair<std::vector<double>, std::string>> failures_;
    std::vector<EarlyEnd> early_;
    std::string write_failure_;
};

// The heights as a Ceres cost: residuals from one run, the Jacobian by
// finite differences from one run per free value, all at once.
class HeightCost : public ceres::CostFunction {
public:
    HeightCost(Evaluator& ev, double step, bool central) : ev_(ev), step_(step), central_(central) {
        set_num_residuals(static_cast<int>(ev.observations()));
        mutable_parameter_block_sizes()->push_back(static_cast<int>(ev.size()));
    }

    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
        const std::size_t p = ev_.size(), n = ev_.observations();
        const std::vector<double> w(parameters[0], parameters[0] + p);
        std::vector<double> h(p);
        const auto points = difference_points(w, h);
        if (!jacobians || !jacobians[0]) {
            // A trial point: when there are cores enough, the runs of the
            // derivatives there go at the same time, so an accepted step
            // finds them done.
            const bool ahead = ev_.jobs() >= static_cast<int>(points.size());
            const auto r = ev_.residuals(ev_.evaluate(ahead ? points : decltype(points){w})[0]);
            std::copy(r.begin(), r.end(), residuals);
            return ev_.write_failure().empty();
        }
        auto evals = ev_.evaluate(points);
        if (!ev_.write_failure().empty()) return false;
        // With forward differences, a step that fails is tried the other way.
        if (!central_) {
            std::vector<std::vector<double>> again;
            std::vector<std::size_t> which;
            for (std::size_t j = 0; j < p; ++j)
                if (!evals[1 + j].ok) {
                    h[j] = -h[j];
                    std::vector<double> other = w;
                    other[j] += h[j];
                    if (other[j] >= ev_.free()[j].lo) again.push_back(other), which.push_back(j);
                }
            if (!again.empty()) {
                const auto more = ev_.evaluate(again);
                if (!ev_.write_failure().empty()) return false;
                for (std::size_t k = 0; k < which.size(); ++k) evals[1 + which[k]] = more[k];
            }
        }
        const auto r0 = ev_.residuals(evals[0]);
        std::copy(r0.begin(), r0.end(), residuals);
        for (std::size_t j = 0; j < p; ++j) {
            const Evaluation& up = evals[1 + j * (central_ ? 2 : 1)];
            const Evaluation* down = central_ ? &evals[2 + j * 2] : nullptr;
            std::vector<double> col(n, 0.0);
            if (up.ok && down && down->ok) {
                const auto a = ev_.residuals(up), b = ev_.residuals(*down);
                for (std::size_t i = 0; i < n; ++i) col[i] = (a[i] - b[i]) / (2.0 * h[j]);
            } else if (up.ok && evals[0].ok) {
                const auto a = ev_.residuals(up);
                for (std::size_t i = 0; i < n; ++i) col[i] = (a[i] - r0[i]) / h[j];
            } else if (down && down->ok && evals[0].ok) {
                const auto b = ev_.residuals(*down);
                for (std::size_t i = 0; i < n; ++i) col[i] = (r0[i] - b[i]) / h[j];
            }
            // Otherwise the column stays zero: the search does not move
            // this value from here.
            for (std::size_t i = 0; i < n; ++i) jacobians[0][i * p + j] = col[i];
        }
        return true;
    }

private:
    // The point itself, then one or two steps in each value; a step that
    // would cross a bound is taken the other way.
    std::vector<std::vector<double>> difference_points(const std::vector<double>& w, std::vector<double>& h) const {
        std::vector<std::vector<double>> points = {w};
        for (std::size_t j = 0; j < w.size(); ++j) {
            const Free& f = ev_.free()[j];
            h[j] = f.log ? step_ : step_ * std::max(1.0, std::abs(w[j]));
            if (w[j] + h[j] > f.hi) h[j] = -h[j];
            std::vector<double> up = w;
            up[j] += h[j];
            points.push_back(up);
            if (central_) {
                std::vector<double> down = w;
                down[j] -= h[j];
                points.push_back(down);
            }
        }
        return points;
    }

    Evaluator& ev_;
    double step_;
    bool central_;
};

class Progress : public ceres::IterationCallback {
public:
    Progress(const Evaluator& ev, const double* w, double n, std::string length, Clock::time_point t0)
        : ev_(ev), w_(w), n_(n), length_(std::move(length)), t0_(t0) {}
    ceres::CallbackReturnType operator()(const ceres::IterationSummary& s) override {
        if (!ev_.write_failure().empty()) return ceres::SOLVER_ABORT;
        std::string values;
        for (std::size_t j = 0; j < ev_.size(); ++j)
            values += (j ? ", " : "") + ev_.free()[j].key + " = " + g(ev_.free()[j].to_value(w_[j]));
        const double secs = std::chrono::duration<double>(Clock::now() - t0_).count();
        if (s.step_is_successful)
            std::fprintf(stderr, "slurrysim: calibrate: iteration %d: RMS residual %s%s; %s (%s, %.1f s)\n",
                         s.iteration, g(std::sqrt(2.0 * s.cost / n_), 4).c_str(), length_.c_str(), values.c_str(),
                         counted(ev_.runs(), "run").c_str(), secs);
        else
            std::fprintf(stderr,
                         "slurrysim: calibrate: iteration %d: the trial step made it worse; a shorter one next "
                         "(%s, %.1f s)\n",
                         s.iteration, counted(ev_.runs(), "run").c_str(), secs);
        return ceres::SOLVER_CONTINUE;
    }

private:
    const Evaluator& ev_;
    const double* w_;
    double n_;
    std::string length_;
    Clock::time_point t0_;
};

bool parse_number(const std::string& s, double& x) {
    if (s.empty()) return false;
    char* end = nullptr;
    x = std::strtod(s.c_str(), &end);
    return *end == '\0' && std::isfinite(x);
}

// The case text with the free values replaced where they are written, so
// the comments and the layout of the file stay.
std::string replace_values(const std::string& text, const std::vector<Free>& free, const std::vector<double>& values,
                           const std::string& case_path, const fs::path& out_dir) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    toml::table t = toml::parse(text);
    struct Edit {
        std::size_t line, from, to;
        std::string with;
    };
    std::vector<Edit> edits;
    // The parser tells a value's place in characters; the line is cut in bytes.
    const auto edit = [&](const toml::source_region& s, std::string with) {
        if (s.begin.line != s.end.line || s.begin.line == 0 || s.begin.line > lines.size()) return;
        const std::string& l = lines[s.begin.line - 1];
        edits.push_back({s.begin.line - 1, byte_of_column(l, s.begin.column), byte_of_column(l, s.end.column),
                         std::move(with)});
    };
    for (std::size_t j = 0; j < free.size(); ++j) edit(find_key(t, free[j].key)->source(), toml_real(values[j]));
    // A relative folder of an earlier run is taken from the case file's
    // folder: from the calibrated case's folder it is another path.
    if (const toml::node* n = find_key(t, "initial.from"); n && n->is_string()) {
        const fs::path from(n->value<std::string>().value_or(""));
        const auto& s = n->source();
        std::error_code ec;
        if (from.is_relative()) {
            const fs::path target = fs::absolute(fs::path(case_path).parent_path() / from, ec).lexically_normal();
            const std::string rel = target.lexically_relative(fs::absolute(out_dir, ec).lexically_normal()).string();
            std::string quoted = "\"";
            for (char ch : rel) quoted += (ch == '"' || ch == '\\') ? std::string("\\") + ch : std::string(1, ch);
            edit(s, quoted + "\"");
        }
    }
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
        return a.line != b.line ? a.line > b.line : a.from > b.from;
    });
    for (const Edit& e : edits)
        if (e.line < lines.size() && e.to <= lines[e.line].size())
            lines[e.line] = lines[e.line].substr(0, e.from) + e.with + lines[e.line].substr(e.to);
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}


// The files calibrate writes in its folder, and nothing else there is its own.
const char* const kCalibrationFiles[] = {"calibration.json", "calibrated.toml", "heights.svg", "residuals.svg"};

// What calibrate is given, read and checked before anything runs.
struct Setup {
    std::string text;               // the case file, without a byte-order mark
    Case c0;                        // the case as given
    toml::table base;               // the case with the observed times as its outputs
    std::vector<DataPoint> observed;
    std::vector<std::string> keys;  // the free values as named, in order
    std::vector<Free> free;
};

// What the search found.
struct Outcome {
    std::vector<double> w;                    // the working variables at the end
    Evaluation start, best;                   // the runs at the case's values and at the end
    std::vector<double> r_start, r_best;      // their residuals
    std::vector<double> values, se;           // the calibrated values and their standard errors
    std::vector<std::vector<double>> corr;    // their correlations
    std::string se_note;                      // why there are no standard errors
    std::size_t iterations = 0;
    std::string termination;
    bool converged = false;
    double wall = 0.0;                        // seconds since the command began
};

double rms(const std::vector<double>& r) {
    double s = 0.0;
    for (double x : r) s += x * x;
    return std::sqrt(s / static_cast<double>(r.size()));
}

// The observed times and heights as the runs can use them.
void check_observations(const DataRead& obs, const Case& c0, const std::string& path,
                        std::vector<std::string>& problems) {
    problems.insert(problems.end(), obs.errors.begin(), obs.errors.end());
    for (std::size_t i = 0; i < obs.points.size(); ++i) {
        const DataPoint& p = obs.points[i];
        const std::string at = path + ":" + std::to_string(p.line) + ": ";
        if (!(p.x > c0.start))
            problems.push_back(at + "time " + g(p.x) + ": must be after the start of the case, " + g(c0.start));
        if (!(p.y > 0.0)) problems.push_back(at + "height " + g(p.y) + ": must be greater than 0");
        if (!c0.phases.empty() && p.x > c0.phases.back().until)
            problems.push_back(at + "time " + g(p.x) + ": after the plan's last phase ends, at its until " +
                               g(c0.phases.back().until));
        if (i > 0 && !(p.x > obs.points[i - 1].x))
            problems.push_back(at + "time " + g(p.x) + ": must be later than the time before it, " +
                               g(obs.points[i - 1].x));
    }
    if (obs.ok() && obs.points.size() > 50)
        problems.push_back(path + ": " + std::to_string(obs.points.size()) +
                           " observations: at most 50 (they become the output times of the runs)");
}

// The free values named by --free, each once, as numbers of the case.
void find_free_values(const CalibrateOptions& o, toml::table& base, Setup& s, std::vector<std::string>& problems) {
    for (const std::string& list : o.free)
        for (const std::string& k : split(list, ','))
            if (!k.empty()) s.keys.push_back(k);
    if (s.keys.empty()) problems.push_back("--free: give at least one case key, such as soil.C,soil.D");
    for (const std::string& k : s.keys) {
        if (std::count(s.keys.begin(), s.keys.end(), k) > 1 &&
            std::find_if(s.free.begin(), s.free.end(), [&](const Free& f) { return f.key == k; }) != s.free.end())
            continue;
        const toml::node* n = find_key(base, k);
        if (!n) {
            problems.push_back("--free " + k + ": the case has no such value");
            continue;
        }
        if (!n->is_number()) {
            problems.push_back("--free " + k + ": not a number in the case (only numbers can be calibrated)");
            continue;
        }
        if (k == "time.start" || k.rfind("time.outputs", 0) == 0) {
            problems.push_back("--free " + k + ": the times of the case cannot be calibrated");
            continue;
        }
        Free f;
        f.key = k;
        f.start = n->value<double>().value_or(0.0);
        f.line = static_cast<int>(n->source().begin.line);
        // A value the case file refuses with the other sign keeps its sign.
        if (f.start != 0.0) {
            toml::table t = base;
            set_path(t, k, toml_real(-f.start));
            if (!read_case_text(text_of(t), o.case_path).ok()) f.log = true, f.sign = f.start < 0.0 ? -1.0 : 1.0;
        }
        s.free.push_back(f);
    }
}

// The bounds of --bound KEY=LO:HI on the free values they name.
void apply_bounds(const std::vector<std::string>& bounds, std::vector<Free>& free,
                  std::vector<std::string>& problems) {
    for (const std::string& b : bounds) {
        const auto eq = b.find('='), colon = b.find(':', eq == std::string::npos ? 0 : eq);
        if (eq == std::string::npos || colon == std::string::npos) {
            problems.push_back("--bound " + b + ": give KEY=LO:HI, either side may be empty (soil.C=1e-9:1e-5)");
            continue;
        }
        const std::string key = b.substr(0, eq), lo = b.substr(eq + 1, colon - eq - 1), hi = b.substr(colon + 1);
        auto it = std::find_if(free.begin(), free.end(), [&](const Free& f) { return f.key == key; });
        if (it == free.end()) {
            problems.push_back("--bound " + b + ": " + key + " is not one of the --free values");
            continue;
        }
        double l = -INFINITY, h = INFINITY;
        if ((!lo.empty() && !parse_number(lo, l)) || (!hi.empty() && !parse_number(hi, h)) || !(l < h) ||
            !(it->start >= l && it->start <= h)) {
            problems.push_back("--bound " + b + ": needs LO < HI, numbers, with the case's value " + g(it->start) +
                               " between them");
            continue;
        }
        if (it->log) {
            // Bounds in the working variable ln|x|: a bound on the far side
            // of zero is no bound.
            const double a = it->sign > 0 ? l : -h, z = it->sign > 0 ? h : -l;
            it->lo = a > 0.0 ? std::log(a) : -INFINITY;
            it->hi = std::isfinite(z) ? std::log(z) : INFINITY;
        } else {
            it->lo = l, it->hi = h;
        }
    }
}

// The case, the observations and the free values, every problem told at
// once. kExitOk, or the status to end with.
int read_setup(const CalibrateOptions& o, Setup& s) {
    std::string why;
    if (!read_text_file(o.case_path, kMaxCaseBytes, FileKinds::regular_or_pipe, s.text, why)) {
        error(o.case_path + ": " + why);
        return kExitBadInput;
    }
    CaseRead first = read_case_text(s.text, o.case_path);
    if (!first.ok()) {
        for (const auto& e : first.errors) error(e);
        std::fprintf(stderr, "slurrysim: %s: nothing was calibrated\n", o.case_path.c_str());
        return kExitBadInput;
    }
    s.c0 = std::move(first.value);
    s.base = toml::parse(s.text, o.case_path);

    std::vector<std::string> problems;
    const DataRead obs = read_two_columns(o.observed, "time", "height");
    check_observations(obs, s.c0, o.observed, problems);
    find_free_values(o, s.base, s, problems);
    if (obs.ok() && !s.free.empty() && obs.points.size() < s.free.size())
        problems.push_back(o.observed + ": " + counted(static_cast<long long>(obs.points.size()), "observation") +
                           " for " + counted(static_cast<long long>(s.free.size()), "free value") +
                           ": give at least as many observations");
    apply_bounds(o.bounds, s.free, problems);
    if (!problems.empty()) {
        for (const auto& e : problems) error(e);
        std::fprintf(stderr, "slurrysim: %s: nothing was calibrated\n", o.case_path.c_str());
        return kExitBadInput;
    }
    s.observed = obs.points;

    // The runs write the heights at the observed times.
    toml::array times;
    for (const DataPoint& p : s.observed) times.push_back(p.x);
    if (!s.base.contains("time")) s.base.insert("time", toml::table{});
    s.base["time"].as_table()->insert_or_assign("outputs", std::move(times));
    CaseRead r = read_case_text(text_of(s.base), o.case_path);
    if (!r.ok()) {
        for (const auto& e : r.errors) error("with the observed times as its outputs: " + e);
        return kExitBadInput;
    }
    return kExitOk;
}

// Standard errors from (J'J)^-1 scaled by the residual variance, and the
// correlations of the calibrated values.
void standard_errors(ceres::Problem& problem, const Evaluator& ev, std::size_t n, Outcome& out) {
    const std::vector<Free>& free = ev.free();
    const std::size_t p = free.size();
    std::vector<double>& w = out.w;
    out.se.assign(p, NAN);
    out.corr.assign(p, std::vector<double>(p, NAN));
    if (!out.best.ok) {
        out.se_note = "the run at the final values fails: no standard errors";
        return;
    }
    if (n <= p) {
        out.se_note = "as many observations as free values: no standard errors";
        return;
    }
    ceres::Covariance::Options co;
    co.algorithm_type = ceres::DENSE_SVD;
    co.null_space_rank = 0;
    ceres::Covariance cov(co);
    std::vector<std::pair<const double*, const double*>> blocks = {{w.data(), w.data()}};
    std::vector<double> V(p * p);
    if (!cov.Compute(blocks, &problem) || !cov.GetCovarianceBlock(w.data(), w.data(), V.data())) {
        out.se_note = "the observations do not determine the free values independently: no standard errors";
        return;
    }
    double ss = 0.0;
    for (double x : out.r_best) ss += x * x;
    const double s2 = ss / static_cast<double>(n - p);
    for (std::size_t a = 0; a < p; ++a) out.se[a] = std::abs(free[a].dvalue(w[a])) * std::sqrt(V[a * p + a] * s2);
    for (std::size_t a = 0; a < p; ++a)
        for (std::size_t b = 0; b < p; ++b) {
            const double den = std::sqrt(V[a * p + a] * V[b * p + b]);
            const double sign = (free[a].dvalue(w[a]) < 0) != (free[b].dvalue(w[b]) < 0) ? -1.0 : 1.0;
            out.corr[a][b] = den > 0.0 ? sign * V[a * p + b] / den : NAN;
        }
}

// The search from the case's own values, whose run `out.start` holds.
void search(Evaluator& ev, const CalibrateOptions& o, const std::string& length, Clock::time_point t0,
            Outcome& out) {
    const std::vector<Free>& free = ev.free();
    const std::size_t p = free.size();
    std::vector<double>& w = out.w;
    ceres::Problem::Options po;
    po.cost_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
    ceres::Problem problem(po);
    HeightCost cost(ev, o.step, o.central);
    problem.AddResidualBlock(&cost, nullptr, w.data());
    for (std::size_t j = 0; j < p; ++j) {
        if (std::isfinite(free[j].lo)) problem.SetParameterLowerBound(w.data(), static_cast<int>(j), free[j].lo);
        if (std::isfinite(free[j].hi)) problem.SetParameterUpperBound(w.data(), static_cast<int>(j), free[j].hi);
    }
    ceres::Solver::Options so;
    so.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
    so.linear_solver_type = ceres::DENSE_QR;
    so.max_num_iterations = o.max_iterations;
    so.function_tolerance = 1e-10;
    so.parameter_tolerance = 1e-10;
    so.gradient_tolerance = 1e-16;
    so.num_threads = 1;
    so.logging_type = ceres::SILENT;
    so.update_state_every_iteration = true;
    // The first step stays within a factor of about e of the start in the
    // values searched as logarithms: a longer one tends to land on runs
    // that end at once.
    so.initial_trust_region_radius = 1.0;
    Progress progress(ev, w.data(), static_cast<double>(ev.observations()), length, t0);
    so.callbacks.push_back(&progress);
    ceres::Solver::Summary summary;
    ceres::Solve(so, &problem, &summary);
    if (!ev.write_failure().empty()) return;

    out.best = ev.evaluate({w})[0];
    out.r_start = ev.residuals(out.start);
    out.r_best = ev.residuals(out.best);
    out.values.resize(p);
    for (std::size_t j = 0; j < p; ++j) out.values[j] = free[j].to_value(w[j]);
    standard_errors(problem, ev, ev.observations(), out);
    out.iterations = summary.iterations.size() > 0 ? summary.iterations.size() - 1 : 0;
    out.termination = summary.message;
    out.converged = summary.termination_type == ceres::CONVERGENCE;
    out.wall = std::chrono::duration<double>(Clock::now() - t0).count();
}

// Free values whose estimates correlate so strongly that the observed
// heights cannot tell them apart: one sentence per pair.
constexpr double kIndistinguishable = 0.95;

std::vector<std::string> correlation_warnings(const Setup& s, const Outcome& out) {
    std::vector<std::string> w;
    const std::size_t p = s.free.size();
    for (std::size_t a = 0; a < p && a < out.corr.size(); ++a)
        for (std::size_t b = a + 1; b < p && b < out.corr[a].size(); ++b)
            if (std::fabs(out.corr[a][b]) > kIndistinguishable)
                w.push_back(s.free[a].key + " and " + s.free[b].key + " correlate at " + g(out.corr[a][b], 4) +
                            ", beyond " + g(kIndistinguishable) +
                            ": these heights cannot tell them apart; fix one of them or observe more");
    return w;
}

nlohmann::json calibration_json(const CalibrateOptions& o, const Setup& s, const Evaluator& ev, const Outcome& out) {
    using nlohmann::json;
    auto num = [](double x) { return std::isfinite(x) ? json(x) : json(nullptr); };
    const std::size_t p = s.free.size(), n = s.observed.size();
    const auto& r_best = out.r_best;
    json j;
    j["case"] = o.case_path;
    j["observed"] = o.observed;
    j["units"] = s.c0.units;
    j["free"] = s.keys;
    for (std::size_t a = 0; a < p; ++a) {
        const std::string& k = s.free[a].key;
        j["values"][k] = out.values[a];
        j["standard_errors"][k] = num(out.se[a]);
        j["start"][k] = s.free[a].start;
        j["searched_as"][k] = s.free[a].log ? "ln|x|" : "x";
        for (std::size_t b = 0; b < p; ++b) j["correlation"][k][s.free[b].key] = num(out.corr[a][b]);
    }
    if (!out.se_note.empty()) j["note"] = out.se_note;
    json rows = json::array();
    for (std::size_t i = 0; i < n; ++i) {
        const DataPoint& q = s.observed[i];
        rows.push_back({{"line", q.line},
                        {"time", q.x},
                        {"observed", q.y},
                        {"start", out.start.heights[i]},
                        {"calibrated", out.best.ok ? json(out.best.heights[i]) : json(nullptr)},
                        {"residual", out.best.ok ? json(r_best[i]) : json(nullptr)}});
    }
    j["residuals"] = rows;
    double largest = 0.0;
    for (double x : r_best) largest = std::abs(x) > std::abs(largest) ? x : largest;
    j["rms_residual"] = rms(r_best);
    j["largest_residual"] = largest;
    j["rms_residual_start"] = rms(out.r_start);
    j["iterations"] = out.iterations;
    j["runs"] = ev.runs();
    j["jobs"] = ev.jobs();
    j["derivatives"] = o.central ? "central" : "forward";
    j["termination"] = out.termination;
    j["converged"] = out.converged;
    j["wall_seconds"] = out.wall;
    json fails = json::array();
    for (const auto& [pt, why] : ev.failures()) {
        json at;
        for (std::size_t a = 0; a < p; ++a) at[s.free[a].key] = s.free[a].to_value(pt[a]);
        fails.push_back({{"values", at}, {"why", why}});
    }
    j["failed_runs"] = fails;
    json early = json::array();
    for (const EarlyEnd& e : ev.early_ends()) {
        json at;
        for (std::size_t a = 0; a < p; ++a) at[s.free[a].key] = s.free[a].to_value(e.w[a]);
        early.push_back({{"values", at},
                         {"time_reached", e.reached},
                         {"time_asked", e.asked},
                         {"ended_early_because", e.because},
                         {"counted", e.failed ? "as a failed run: it ended before an observed time"
                                              : "with the height it ended at held to the observed times after"}});
    }
    j["ended_early_runs"] = early;
    j["standard_error"] = "one standard error of each calibrated value";
    j["correlation_warnings"] = correlation_warnings(s, out);
    return j;
}

// The case file with the calibrated values, behind a header that says so;
// "" with `why` when it would not read back as the case with those values.
std::string calibrated_case(const CalibrateOptions& o, const Setup& s, const Outcome& out, const std::string& L,
                            const fs::path& dir, std::string& why) {
    std::string header = "# Calibrated by slurrysim calibrate against " + o.observed + " (" +
                         std::to_string(s.observed.size()) + " heights, RMS residual " + g(rms(out.r_best), 3) + L +
                         "; ± is one standard error):\n";
    for (std::size_t a = 0; a < s.free.size(); ++a)
        header += "#   " + s.free[a].key + " = " + g(out.values[a]) +
                  (std::isfinite(out.se[a]) ? " ± " + g(out.se[a], 2) : "") + " (was " + g(s.free[a].start) + ")\n";
    const std::string text = header + replace_values(s.text, s.free, out.values, o.case_path, dir);
    // Read back as any command will read it: the case, with every free
    // value at its calibrated value to the last bit.
    const std::string path = (dir / "calibrated.toml").string();
    const CaseRead back = read_case_text(text, path);
    if (!back.ok()) {
        why = path + " would not read back as a case: " + back.errors.front();
        return "";
    }
    toml::table t;
    try {
        t = toml::parse(text, path);
    } catch (const toml::parse_error& e) {
        why = path + " would not read back as a case: " + std::string(e.description());
        return "";
    }
    for (std::size_t a = 0; a < s.free.size(); ++a) {
        const toml::node* n = find_key(t, s.free[a].key);
        if (!n || n->value<double>().value_or(NAN) != out.values[a]) {
            why = path + " would not read back with " + s.free[a].key + " = " + g(out.values[a]) +
                  ": the value in the case file could not be replaced where it is written";
            return "";
        }
    }
    return text;
}

std::vector<std::pair<std::string, svg::Chart>> calibration_charts(const CalibrateOptions& o, const Setup& s,
                                                                   const Outcome& out, const std::string& L) {
    const Units units(s.c0.units);
    const std::size_t n = s.observed.size();
    svg::Chart ch;
    ch.title = s.c0.name + ": observed and simulated heights";
    ch.x_label = Units::titled("time", units.time);
    ch.y_label = Units::titled("height", units.length);
    svg::Series so_obs{"observed (" + fs::path(o.observed).filename().string() + ")", {}};
    so_obs.line = false;
    svg::Series s_start{"simulated with the case's values", {}, true, false};
    svg::Series s_best{"simulated with the calibrated values", {}, false, false};
    s_start.points.emplace_back(s.c0.start, s.c0.H0);
    s_best.points.emplace_back(s.c0.start, s.c0.H0);
    for (std::size_t i = 0; i < n; ++i) {
        so_obs.points.emplace_back(s.observed[i].x, s.observed[i].y);
        s_start.points.emplace_back(s.observed[i].x, out.start.heights[i]);
        if (out.best.ok) s_best.points.emplace_back(s.observed[i].x, out.best.heights[i]);
    }
    ch.series = {s_start, s_best, so_obs};
    ch.note = "RMS residual " + g(rms(out.r_start), 3) + L + " before, " + g(rms(out.r_best), 3) + L + " after";
    svg::Chart rc;
    rc.title = s.c0.name + ": residuals, simulated minus observed";
    rc.x_label = ch.x_label;
    rc.y_label = Units::titled("residual", units.length);
    svg::Series r_series{"calibrated", {}};
    for (std::size_t i = 0; i < n && out.best.ok; ++i) r_series.points.emplace_back(s.observed[i].x, out.r_best[i]);
    rc.series = {r_series};
    return {{"heights.svg", ch}, {"residuals.svg", rc}};
}

void print_calibration(const Setup& s, const Evaluator& ev, const Outcome& out, const std::string& L,
                       const fs::path& dir) {
    const std::vector<Free>& free = s.free;
    const std::size_t p = free.size();
    for (std::size_t a = 0; a < p; ++a)
        std::printf("  %s = %s%s (was %s)\n", free[a].key.c_str(), g(out.values[a]).c_str(),
                    std::isfinite(out.se[a]) ? (" ± " + g(out.se[a], 2)).c_str() : "", g(free[a].start).c_str());
    bool any_se = false;
    for (std::size_t a = 0; a < p; ++a) any_se = any_se || std::isfinite(out.se[a]);
    if (any_se) std::printf("  (± is one standard error)\n");
    if (p > 1 && std::isfinite(out.corr[0][1])) {
        std::printf("  correlation:");
        for (std::size_t a = 0; a < p; ++a)
            for (std::size_t b = a + 1; b < p; ++b)
                std::printf(" %s/%s %s", free[a].key.c_str(), free[b].key.c_str(), g(out.corr[a][b], 4).c_str());
        std::printf("\n");
    }
    for (const std::string& w : correlation_warnings(s, out)) warning(s.c0.name + ": " + w);
    if (!ev.failures().empty())
        std::printf("  %s failed during the search (counted as large residuals; see calibration.json)\n",
                    counted(static_cast<long long>(ev.failures().size()), "run").c_str());
    if (!ev.early_ends().empty()) {
        std::size_t failed = 0;
        for (const EarlyEnd& e : ev.early_ends()) failed += e.failed ? 1 : 0;
        const std::size_t n = ev.early_ends().size();
        std::printf("  %s before %s last output time (%zu of them counted as failed; see calibration.json)\n",
                    (counted(static_cast<long long>(n), "run") + " ended").c_str(), n == 1 ? "its" : "their", failed);
    }
    std::printf("slurrysim: calibrate: %s: RMS residual %s%s (from %s%s), %s, %s in %.1f s; %s; "
                "results in %s/\n",
                s.c0.name.c_str(), g(rms(out.r_best), 3).c_str(), L.c_str(), g(rms(out.r_start), 3).c_str(),
                L.c_str(), counted(static_cast<long long>(out.iterations), "iteration").c_str(),
                counted(ev.runs(), "run").c_str(), out.wall, out.converged ? "converged" : "did not converge",
                dir.string().c_str());
}

int not_written(const std::string& why) { return error(kExitNotWritten, "results could not be written: " + why); }

}  // namespace

int run_calibration(const CalibrateOptions& o) {
    const auto t0 = Clock::now();
    Setup s;
    if (const int rc = read_setup(o, s); rc != kExitOk) return rc;

    const fs::path dir = o.out_dir.empty() ? fs::path(s.c0.name + ".calibration") : fs::path(o.out_dir);
    // Two calibrations in one folder would run in the same run folders.
    FolderLock lock;
    if (const std::string why = take_output_folder(dir.string(), lock, "runs"); !why.empty())
        return error(kExitNotWritten, why);
    // An earlier calibration's answer must not stay beside this one's runs,
    // whether this one ends, fails or is stopped.
    std::error_code ec;
    for (const char* name : kCalibrationFiles) {
        fs::remove(dir / name, ec);
        fs::remove(dir / partial_file_name(name), ec);
    }
    // The reports are written here: a write past the file-size limit must
    // fail as a write, not end the program.
    ignore_file_size_signal();
    const int jobs = o.jobs > 0 ? o.jobs : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    double highest = s.c0.H0;
    for (const DataPoint& p : s.observed) highest = std::max(highest, p.y);
    // A failed run counts as heights off by ten times the highest observed:
    // far worse than any run that ends, yet finite for the search.
    Evaluator ev(o.case_path, s.base, s.free, s.observed, jobs, dir / "runs", 10.0 * highest);
    const std::string L = Units::after(Units(s.c0.units).length);

    Outcome out;
    out.w.resize(s.free.size());
    for (std::size_t j = 0; j < s.free.size(); ++j) out.w[j] = s.free[j].to_working(s.free[j].start);
    out.start = ev.evaluate({out.w})[0];
    if (!ev.write_failure().empty()) return not_written(ev.write_failure() + "; nothing was calibrated");
    if (!out.start.ok) {
        error("the run with the case's own values fails: " + out.start.why + "; nothing was calibrated");
        return kExitFatalStop;
    }
    search(ev, o, L, t0, out);
    if (!ev.write_failure().empty()) return not_written(ev.write_failure() + "; nothing was calibrated");

    std::string why;
    const std::string calibrated = calibrated_case(o, s, out, L, dir, why);
    if (calibrated.empty()) return not_written(why);
    std::vector<std::pair<std::string, std::string>> files = {
        {"calibration.json", calibration_json(o, s, ev, out).dump(2) + "\n"}, {"calibrated.toml", calibrated}};
    for (const auto& [name, chart] : calibration_charts(o, s, out, L)) files.emplace_back(name, svg::render(chart));
    if (!write_result_files(dir, files, why)) return not_written(why);
    print_calibration(s, ev, out, L, dir);
    return kExitOk;
}

}  // namespace slurrysim::app
