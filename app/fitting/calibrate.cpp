/*
 * Fits chosen numbers of a case so that the heights its runs give match observed ones, by
 * nonlinear least squares with Ceres. run_calibration gathers and checks the input in a Setup,
 * takes the output folder and runs the unchanged case before search moves anything. Ceres then
 * changes the working values in Outcome::w, HeightCost turns them into runs through one shared
 * Evaluator, and Progress reports from the same array. A failed write is kept in the Evaluator as
 * write_failure, which has to be tested after runs and before their results are used.
 */
#include "fitting/calibrate.h"

#include <ceres/ceres.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <toml++/toml.h>
#include <vector>

#include "base/exit_status.h"
#include "base/messages.h"
#include "base/number_text.h"
#include "base/text_file.h"
#include "call/folder_lock.h"
#include "call/worker.h"
#include "case/case_file.h"
#include "case/key_path.h"
#include "case/toml_limits.h"
#include "case/units.h"
#include "fitting/calibration_report.h"
#include "fitting/calibration_runs.h"
#include "fitting/lab_data.h"
#include "fitting/least_squares.h"
#include "output/results_output.h"

namespace slurrysim::app {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

std::string g(double x, int digits = 6) { return significant(x, digits); }

// The heights as a Ceres cost: residuals from one run, the Jacobian by
// finite differences from one run per free value, all at once.
class HeightCost : public ceres::CostFunction {
public:
    // Ceres sees one parameter block holding all the free values and one residual per observation.
    // The sizes are fixed here, so the Evaluator must already know both counts.
    HeightCost(Evaluator& ev, double step, bool central) : ev_(ev), step_(step), central_(central) {
        set_num_residuals(static_cast<int>(ev.observations()));
        mutable_parameter_block_sizes()->push_back(static_cast<int>(ev.size()));
    }

    // Ceres calls this with working values, not case values. A run that fails still gives
    // residuals, so the search can back away from it; false is returned only when results could
    // not be written, where going on would be pointless.
    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
        const std::size_t p = ev_.size(), n = ev_.observations();
        const std::vector<double> w(parameters[0], parameters[0] + p);
        std::vector<double> h(p);
        const auto points = difference_points(w, h);
        // Ceres passes no Jacobian when it only wants the cost of a trial point.
        if (!jacobians || !jacobians[0]) {
            // A trial point: when there are cores enough, the runs of the
            // derivatives there go at the same time, so an accepted step
            // finds them done.
            const bool ahead = ev_.jobs() >= static_cast<int>(points.size());
            // The point itself comes first in either list, so [0] is its result. With three free
            // values and central differences there are seven points: eight jobs run them all now,
            // four jobs run the trial point alone.
            const auto r = ev_.residuals(ev_.evaluate(ahead ? points : decltype(points){w})[0]);
            std::copy(r.begin(), r.end(), residuals);
            return ev_.write_failure().empty();
        }
        auto evals = ev_.evaluate(points);
        if (!ev_.write_failure().empty()) return false;
        // With forward differences, a step that fails is tried the other way.
        if (!central_) {
            // Central differences have a run on both sides already, so this second try is for
            // forward differences only. The failed values are gathered first and run as one batch,
            // to use the cores together.
            std::vector<std::vector<double>> again;
            std::vector<std::size_t> which;
            for (std::size_t j = 0; j < p; ++j)
                if (!evals[1 + j].ok) {
                    // The sign is flipped in h itself, not just in the point, because the division
                    // further down uses h and must match the side that was run.
                    h[j] = -h[j];
                    std::vector<double> other = w;
                    other[j] += h[j];
                    // A flipped step below the lower bound is not run; the failed result then
                    // stays and the column becomes zero.
                    if (other[j] >= ev_.free()[j].lo) again.push_back(other), which.push_back(j);
                }
            if (!again.empty()) {
                const auto more = ev_.evaluate(again);
                if (!ev_.write_failure().empty()) return false;
                // The second try takes the place of the failed run, so the loop below need not
                // know which side was used.
                for (std::size_t k = 0; k < which.size(); ++k) evals[1 + which[k]] = more[k];
            }
        }
        const auto r0 = ev_.residuals(evals[0]);
        std::copy(r0.begin(), r0.end(), residuals);
        for (std::size_t j = 0; j < p; ++j) {
            // Follows the order of difference_points: point 0 is the centre, then one point per
            // value, or an up and down pair. For j = 2 the forward run is at 3, the central pair
            // at 5 and 6.
            const Evaluation& up = evals[1 + j * (central_ ? 2 : 1)];
            const Evaluation* down = central_ ? &evals[2 + j * 2] : nullptr;
            std::vector<double> col(n, 0.0);
            // With both sides run the central difference is used; if one side failed, the other is
            // paired with the centre. The formulas hold for a negative h too, since up is at w + h
            // and down at w - h.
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
        // The centre must stay first, and the points of each value must follow in the order of the
        // free values, as Evaluate finds them by index.
        std::vector<std::vector<double>> points = {w};
        for (std::size_t j = 0; j < w.size(); ++j) {
            const Free& f = ev_.free()[j];
            // In ln|x| a fixed step is already a relative one. Other values scale it by their
            // size, but never below 1: a step of 0.01 becomes 2 at w = 200 and stays 0.01 at w =
            // 0.3, so a value at zero still moves.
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

    // Held by reference, so the Evaluator must outlive the cost; run_calibration owns it for the
    // whole search.
    Evaluator& ev_;
    double step_;
    bool central_;
};

// Called by Ceres after each iteration, to tell the user how the search goes and to stop it when
// results can no longer be written.
class Progress : public ceres::IterationCallback {
public:
    Progress(const Evaluator& ev, const double* w, double n, std::string length, Clock::time_point t0)
        : ev_(ev), w_(w), n_(n), length_(std::move(length)), t0_(t0) {}
    ceres::CallbackReturnType operator()(const ceres::IterationSummary& s) override {
        // Evaluate returning false need not end the search by itself, as Ceres may take it for a
        // bad step and try a shorter one.
        if (!ev_.write_failure().empty()) return ceres::SOLVER_ABORT;
        std::string values;
        for (std::size_t j = 0; j < ev_.size(); ++j)
            values += (j ? ", " : "") + ev_.free()[j].key + " = " + g(ev_.free()[j].to_value(w_[j]));
        const double secs = std::chrono::duration<double>(Clock::now() - t0_).count();
        // Ceres defines the cost as half the sum of squares, hence the factor 2. Residuals 0.3 and
        // 0.4 have the cost 0.125, and sqrt(2 * 0.125 / 2) gives an RMS of 0.354.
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
    // Points at the array Ceres works on, not at a copy, so it must not be resized during the
    // search.
    const double* w_;
    double n_;
    std::string length_;
    Clock::time_point t0_;
};

bool parse_number(const std::string& s, double& x) {
    // strtod reads nothing from an empty text and stops at its end, which the last test would take
    // for a complete number, 0.
    if (s.empty()) return false;
    char* end = nullptr;
    x = std::strtod(s.c_str(), &end);
    // The whole text must be used up, so 1e-9x is refused. The finite test refuses inf and nan,
    // which strtod reads, and a number that overflows, such as 1e999.
    return *end == '\0' && std::isfinite(x);
}

// The observed times and heights as the runs can use them.
void check_observations(const DataRead& obs, const Case& c0, const std::string& path,
                        std::vector<std::string>& problems) {
    problems.insert(problems.end(), obs.errors.begin(), obs.errors.end());
    for (std::size_t i = 0; i < obs.points.size(); ++i) {
        const DataPoint& p = obs.points[i];
        const std::string at = path + ":" + std::to_string(p.line) + ": ";
        // Written as the negation of what is wanted, so that a NaN, for which every comparison is
        // false, is also reported.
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
        // The first good mention of a key is kept and later ones are passed over: soil.C,soil.C
        // gives one free value. A key that was refused never enters s.free, so each mention of it
        // is reported.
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
            // The trial goes into a copy, so the base keeps its value. If soil.C = 1e-7 is refused
            // as -1e-7, it is searched as ln|x| with the sign put back afterwards, and no step can
            // carry it across zero. A start of 0 has no logarithm and is searched as it is.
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
        // The colon is looked for after the equals sign, so one in the key does not split the
        // bounds.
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
        // An empty side keeps its infinity: soil.C=:1e-5 bounds the value from above only.
        double l = -INFINITY, h = INFINITY;
        // The start may lie on a bound but not outside, since Ceres refuses to solve from a point
        // that breaks its bounds.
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
            // For a negative value the ends swap. Bounds -4:-1 give |x| from 1 to 4, so lo = ln 1
            // = 0 and hi = ln 4 = 1.386.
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
    // The text is parsed again as a plain TOML table because the free values are found and
    // replaced by key path. The reader above has accepted the text by now.
    s.base = toml::parse(s.text, o.case_path);

    std::vector<std::string> problems;
    const DataRead obs = read_two_columns(o.observed, "time", "height");
    check_observations(obs, s.c0, o.observed, problems);
    find_free_values(o, s.base, s, problems);
    // Compared only when both lists could be read, so a bad file or key does not bring a second
    // message that merely follows from it.
    if (obs.ok() && !s.free.empty() && obs.points.size() < s.free.size())
        problems.push_back(o.observed + ": " + counted(static_cast<long long>(obs.points.size()), "observation") +
                           " for " + counted(static_cast<long long>(s.free.size()), "free value") +
                           ": give at least as many observations");
    // Must come after find_free_values, which sets the start, log and sign that the bounds are
    // checked and converted with.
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
    // Read once more because the new output times must also pass the rules of the case. s.c0 stays
    // the case as the user wrote it; only s.base carries the observed times.
    CaseRead r = read_case_text(text_of(s.base), o.case_path);
    if (!r.ok()) {
        for (const auto& e : r.errors) error("with the observed times as its outputs: " + e);
        return kExitBadInput;
    }
    return kExitOk;
}

// Standard errors and correlations of the calibrated values, each a
// function of its own working variable.
void standard_errors(ceres::Problem& problem, const Evaluator& ev, std::size_t n, Outcome& out) {
    const std::vector<Free>& free = ev.free();
    const std::size_t p = free.size();
    // Filled with NaN first, so the ways out that give only a note leave no number that could pass
    // for a result.
    out.se.assign(p, NAN);
    out.corr.assign(p, std::vector<double>(p, NAN));
    if (!out.best.ok) {
        out.se_note = "the run at the final values fails: no standard errors";
        return;
    }
    std::vector<double> dx_dw(p);
    // Ceres knows the errors in the working variables; these slopes carry them over to the case
    // values. An error of 0.1 in ln|x| at x = 2e-7 is about 2e-8 in x.
    for (std::size_t a = 0; a < p; ++a) dx_dw[a] = free[a].dvalue(out.w[a]);
    double ss = 0.0;
    for (double x : out.r_best) ss += x * x;
    const ConstantErrors ce = one_to_one_errors(problem, out.w.data(), static_cast<int>(n), ss, dx_dw);
    if (ce.outcome == ConstantErrors::Outcome::too_few)
        out.se_note = "as many observations as free values: no standard errors";
    else if (ce.outcome == ConstantErrors::Outcome::not_determined)
        out.se_note = "the observations do not determine the free values independently: no standard errors";
    else
        out.se = ce.se, out.corr = ce.correlation;
}

// The search from the case's own values, whose run `out.start` holds.
void search(Evaluator& ev, const CalibrateOptions& o, const std::string& length, Clock::time_point t0,
            Outcome& out) {
    // Changes out.w in place and fills the rest of out from it. out.start must be set before the
    // call, and after a failed write the results are left unfilled, so the caller has to test
    // write_failure.
    const std::vector<Free>& free = ev.free();
    const std::size_t p = free.size();
    std::vector<double>& w = out.w;
    ceres::Problem::Options po;
    // The cost is a local object; by default Ceres would delete it along with the problem.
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
    // The parallel work is in the Evaluator, which starts the runs of one evaluation together.
    so.num_threads = 1;
    so.logging_type = ceres::SILENT;
    // Without this Ceres writes the values back to w only at the end, and Progress would print the
    // starting values at each iteration.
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

    // Asks for the run at the final values, since the last point Ceres tried may have been a
    // rejected one.
    out.best = ev.evaluate({w})[0];
    out.r_start = ev.residuals(out.start);
    out.r_best = ev.residuals(out.best);
    out.values.resize(p);
    for (std::size_t j = 0; j < p; ++j) out.values[j] = free[j].to_value(w[j]);
    standard_errors(problem, ev, ev.observations(), out);
    // Ceres lists the evaluation of the start as iteration 0, which is not counted. The test keeps
    // an empty list from wrapping below zero.
    out.iterations = summary.iterations.size() > 0 ? summary.iterations.size() - 1 : 0;
    out.termination = summary.message;
    // Stopping at the iteration limit is not convergence, though the values reached are still
    // passed on.
    out.converged = summary.termination_type == ceres::CONVERGENCE;
    out.wall = std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int run_calibration(const CalibrateOptions& o) {
    const auto t0 = Clock::now();
    Setup s;
    // Bad input ends here, before an output folder is taken or an old report removed.
    if (const int rc = read_setup(o, s); rc != kExitOk) return rc;

    const fs::path dir = o.out_dir.empty() ? fs::path(s.c0.name + ".calibration") : fs::path(o.out_dir);
    // Two calibrations in one folder would run in the same run folders.
    FolderLock lock;
    // The lock is a local of this function, so it is held through the search and the writing of
    // the reports. It has to be taken before the removals below, which could otherwise hit the
    // files of a calibration still at work.
    if (const std::string why = take_output_folder(dir.string(), lock, "runs"); !why.empty())
        return error(kExitNotWritten, why);
    // An earlier calibration's answer must not stay beside this one's runs,
    // whether this one ends, fails or is stopped.
    std::error_code ec;
    // The error code overload does not throw, and a file that does not exist is no error.
    for (const char* name : kCalibrationFiles) {
        fs::remove(dir / name, ec);
        fs::remove(dir / partial_file_name(name), ec);
    }
    // The reports are written here: a write past the file-size limit must
    // fail as a write, not end the program.
    ignore_file_size_signal();
    // hardware_concurrency may return 0 when the number is not known; at least one job is then
    // used.
    const int jobs = o.jobs > 0 ? o.jobs : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    // Starts from H0, so the penalty also covers a column that stood higher than its observations:
    // H0 = 2 with heights up to 1.8 gives 20.
    double highest = s.c0.H0;
    for (const DataPoint& p : s.observed) highest = std::max(highest, p.y);
    // A failed run counts as heights off by ten times the highest observed:
    // far worse than any run that ends, yet finite for the search.
    Evaluator ev(o.case_path, s.base, s.free, s.observed, jobs, dir / "runs", 10.0 * highest);
    const std::string L = Units::after(s.c0.units.length);

    Outcome out;
    out.w.resize(s.free.size());
    for (std::size_t j = 0; j < s.free.size(); ++j) out.w[j] = s.free[j].to_working(s.free[j].start);
    // Run before the search because the report compares against it, and a start that fails would
    // leave the search with nothing but penalty values to compare.
    out.start = ev.evaluate({out.w})[0];
    // Tested before start.ok, so that a full disk, say, is reported as a failed write and not as a
    // fatal stop of the case.
    if (!ev.write_failure().empty()) return calibration_not_written(ev.write_failure() + "; nothing was calibrated");
    if (!out.start.ok) {
        error("the run with the case's own values fails: " + out.start.why + "; nothing was calibrated");
        return kExitFatalStop;
    }
    search(ev, o, L, t0, out);
    // search returns early on a failed write with out incomplete, so this test must stand before
    // write_calibration.
    if (!ev.write_failure().empty()) return calibration_not_written(ev.write_failure() + "; nothing was calibrated");

    return write_calibration(o, s, ev, out, L, dir);
}

}  // namespace slurrysim::app
