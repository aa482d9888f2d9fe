#include "fitting/calibration_runs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/exit_status.h"
#include "base/number_text.h"
#include "call/arguments.h"
#include "call/job_pool.h"
#include "call/velmor_call.h"
#include "call/worker.h"
#include "case/case_file.h"
#include "case/key_path.h"
#include "output/results_output.h"
#include "run/run_case.h"
#include "studies/plan.h"

namespace slurrysim::app {
namespace fs = std::filesystem;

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

// The report a child writes to its pipe.
struct ChildReport {
    int32_t rc = -1;
    velmor_summary summary{};
    double rtime[VELMOR_CALL_CAPACITY];
    double rhgt[VELMOR_CALL_CAPACITY];
};

namespace {

std::string g(double x, int digits = 6) { return significant(x, digits); }

// A plan through the plan runner into the slot's folder, told as one
// run: how its last phase ended, and the heights over its whole life at
// the observed times (its output times) and at its end.
void plan_report(const Case& c, ChildReport& rep) {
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

// In the run's child: the call in the slot's folder, its report to the
// parent.
int child(const Case& c, const fs::path& dir, ReportWriter& report) {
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
    auto branch = std::make_unique<velmor_recompression>();
    rep.rc = call_velmor(*args, to_recompression(c, *branch) ? branch.get() : nullptr);
    velmor_last_summary(&rep.summary);
    std::copy(args->RTIME, args->RTIME + VELMOR_CALL_CAPACITY, rep.rtime);
    std::copy(args->RHGT, args->RHGT + VELMOR_CALL_CAPACITY, rep.rhgt);
    std::fflush(nullptr);
    report.send_value(rep);
    return 0;
}

std::string how_it_died(const ChildEnd& end, const fs::path& dir) {
    std::string how = end.signal != 0 ? "ended by signal " + std::to_string(end.signal)
                                      : "the run ended the process (status " +
                                            std::to_string(end.exit_status) + ")";
    const std::string last = last_console_line(dir);
    return last.empty() ? how : how + ": " + last;
}

}  // namespace

bool Evaluator::make_case(const std::vector<double>& w, Case& out, std::string& why) const {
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

std::vector<Evaluation> Evaluator::evaluate(const std::vector<std::vector<double>>& points) {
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

std::vector<double> Evaluator::residuals(const Evaluation& e) const {
    std::vector<double> r(observed_.size(), penalty_);
    if (e.ok)
        for (std::size_t i = 0; i < r.size(); ++i) r[i] = e.heights[i] - observed_[i].y;
    return r;
}

Evaluation Evaluator::fail(const std::vector<double>& w, const std::string& why) {
    failures_.emplace_back(w, why);
    Evaluation e;
    e.why = why;
    cache_[w] = e;
    return e;
}

Evaluation Evaluator::read_report(const std::vector<double>& w, const ChildReport& rep, const fs::path& dir,
                                  const Case& c) {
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

}  // namespace slurrysim::app
