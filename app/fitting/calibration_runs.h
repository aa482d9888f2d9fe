// The runs of a calibration: the case with trial values of its free
// values, each run in a child process of its own in a slot's folder (the
// run state is process-wide), several at a time, their heights at the
// observed times remembered by the values tried.
#pragma once

#include <toml++/toml.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "case/case.h"
#include "fitting/lab_data.h"

namespace slurrysim::app {

// The node at a dotted key, array items numbered from 1; null when absent.
toml::node* find_key(toml::table& root, const std::string& key);
// The table as a case file's text.
std::string text_of(const toml::table& t);
// A value as TOML reads it back: a real, never an integer.
std::string toml_real(double x);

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

struct ChildReport;

class Evaluator {
public:
    Evaluator(std::string case_path, toml::table base, std::vector<Free> free, std::vector<DataPoint> observed,
              int jobs, std::filesystem::path work, double penalty)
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
    bool make_case(const std::vector<double>& w, Case& out, std::string& why) const;

    // The evaluations at every point, from the cache or by runs, up to
    // `jobs` at a time.
    std::vector<Evaluation> evaluate(const std::vector<std::vector<double>>& points);

    // Residuals, simulated minus observed; a failed run gives the penalty.
    std::vector<double> residuals(const Evaluation& e) const;

private:
    Evaluation fail(const std::vector<double>& w, const std::string& why);
    Evaluation read_report(const std::vector<double>& w, const ChildReport& rep, const std::filesystem::path& dir,
                           const Case& c);

    std::string case_path_;
    toml::table base_;
    std::vector<Free> free_;
    std::vector<DataPoint> observed_;
    int jobs_;
    std::filesystem::path work_;
    double penalty_;
    int runs_ = 0;
    std::map<std::vector<double>, Evaluation> cache_;
    std::vector<std::pair<std::vector<double>, std::string>> failures_;
    std::vector<EarlyEnd> early_;
    std::string write_failure_;
};

}  // namespace slurrysim::app
