// The drying constants from laboratory data: the 3-D shrinkage law
// e = A2 s^B2 from a shrinkage test with the suction measured, and the
// cracking function 1 / (b s + a)^c + 1 / d from the void ratios at which a
// drying column or tray started to crack under known total stresses.
#include <ceres/ceres.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/number_text.h"
#include "fitting/fit.h"
#include "fitting/least_squares.h"

namespace slurrysim::app {
namespace {

std::string g(double x, int digits = 6) { return significant(x, digits); }

std::string at_line(const std::string& file, int line) { return file + ":" + std::to_string(line) + ": "; }

// Enough points, at enough different stresses, for `constants` constants.
void check_count(const std::vector<DataPoint>& d, const std::string& file, int constants, const std::string& which,
                 std::vector<std::string>& errors) {
    std::vector<double> stresses;
    for (const DataPoint& p : d) stresses.push_back(p.x);
    std::sort(stresses.begin(), stresses.end());
    const auto distinct = std::unique(stresses.begin(), stresses.end()) - stresses.begin();
    const std::string at_least = ": give at least " + std::to_string(constants);
    if (static_cast<int>(d.size()) < constants)
        errors.push_back(file + ": " + counted(static_cast<long long>(d.size()), "point") + " for " + which + at_least);
    else if (distinct < constants)
        errors.push_back(file + ": only " + std::to_string(distinct) + " different " +
                         (distinct == 1 ? "stress" : "stresses") + " for " + which + at_least);
}

// A void ratio of a drying test lies above 0 and, when the slurry's void
// ratio as placed is known, not above it.
void check_void_ratio(const DataPoint& p, const std::string& file, const std::string& stress,
                      std::optional<double> e0, std::vector<std::string>& errors) {
    if (!(p.y > 0.0))
        errors.push_back(at_line(file, p.line) + "void ratio " + g(p.y) + ": must be greater than 0");
    else if (e0 && p.y > *e0)
        errors.push_back(at_line(file, p.line) + "void ratio " + g(p.y) + " at " + stress + " " + g(p.x) +
                         ": must be at most E0 = " + g(*e0) + " given with --e0, the slurry as placed");
}

// Why a solve is not an answer, or empty when it is.
std::string not_converged(const ceres::Solver::Summary& s, const std::string& file, const std::string& law,
                          const std::string& hint) {
    if (s.termination_type == ceres::CONVERGENCE) return {};
    // The first entry of the solver's list is the start.
    const auto steps = static_cast<long long>(s.iterations.empty() ? 0 : s.iterations.size() - 1);
    return file + ": the fit of " + law + " did not converge after " + counted(steps, "iteration") + " (" +
           s.message + "): " + hint;
}

// RMS and largest of the void-ratio deviations, observed minus fitted.
template <typename Law>
void deviations(const std::vector<DataPoint>& data, Law law, double& rms, double& largest, int& largest_line) {
    double sum = 0.0;
    for (const DataPoint& d : data) {
        const double dev = d.y - law(d.x);
        sum += dev * dev;
        if (std::abs(dev) >= std::abs(largest) || largest_line == 0) largest = dev, largest_line = d.line;
    }
    rms = std::sqrt(sum / static_cast<double>(data.size()));
}

std::string errors_note(ConstantErrors::Outcome o) {
    if (o == ConstantErrors::Outcome::too_few) return "as many points as constants: no standard errors";
    if (o == ConstantErrors::Outcome::not_determined)
        return "the data do not determine the constants independently: no standard errors";
    return {};
}

// e = A2 s^B2 with the parameters ln A2, B2.
struct ShrinkageLaw {
    double s, e;
    bool on_log;
    template <typename T>
    bool operator()(const T* p, T* r) const {
        using std::exp;
        const T ln_e = p[0] + p[1] * T(std::log(s));
        r[0] = on_log ? T(std::log(e)) - ln_e : T(e) - exp(ln_e);
        return true;
    }
};

// 1 / (s b + a)^c + 1 / d with the parameters ln a, ln b, ln c, ln d: all
// four stay positive.
struct CrackingLaw {
    double s, e;
    bool on_log;
    template <typename T>
    bool operator()(const T* p, T* r) const {
        using std::exp, std::log, std::pow;
        const T crack = T(1.0) / pow(T(s) * exp(p[1]) + exp(p[0]), exp(p[2])) + T(1.0) / exp(p[3]);
        r[0] = on_log ? T(std::log(e)) - log(crack) : T(e) - crack;
        return true;
    }
};

// Least squares of `Law` (one residual per point, N parameters in q) from
// the start in q; q ends at the optimum.
template <typename Law, int N>
ceres::Solver::Summary solve(ceres::Problem& problem, const std::vector<DataPoint>& data, bool on_log_e, double* q) {
    for (const DataPoint& d : data)
        problem.AddResidualBlock(new ceres::AutoDiffCostFunction<Law, 1, N>(new Law{d.x, d.y, on_log_e}), nullptr, q);
    ceres::Solver::Summary summary;
    ceres::Solve(least_squares_options(), &problem, &summary);
    return summary;
}

// A start for the cracking function: for a given exponent c and stress
// scale a / b it is e = alpha (1 + s b / a)^-c + beta, a straight line in
// alpha = a^-c and beta = 1 / d. The best line with both positive over a
// grid of the two; false when no line has both positive.
bool crack_start(const std::vector<DataPoint>& data, double q[4]) {
    double s_lo = INFINITY, s_hi = 0.0;
    for (const DataPoint& p : data) {
        if (p.x > 0.0) s_lo = std::min(s_lo, p.x);
        s_hi = std::max(s_hi, p.x);
    }
    double best = INFINITY;
    const int nc = 48, ns = 60;
    for (int i = 0; i <= nc; ++i) {
        const double c = 0.02 * std::pow(100.0 / 0.02, static_cast<double>(i) / nc);
        for (int j = 0; j <= ns; ++j) {
            const double scale = s_lo * 1e-2 * std::pow(s_hi * 1e2 / (s_lo * 1e-2), static_cast<double>(j) / ns);
            double sx = 0, sy = 0, sxx = 0, sxy = 0;
            const double n = static_cast<double>(data.size());
            for (const DataPoint& p : data) {
                const double x = std::pow(1.0 + p.x / scale, -c);
                sx += x, sy += p.y, sxx += x * x, sxy += x * p.y;
            }
            const double den = n * sxx - sx * sx;
            if (!(den > 0.0)) continue;
            const double alpha = (n * sxy - sx * sy) / den, beta = (sy - alpha * sx) / n;
            if (!(alpha > 0.0 && beta > 0.0)) continue;
            double cost = 0.0;
            for (const DataPoint& p : data) {
                const double r = p.y - (alpha * std::pow(1.0 + p.x / scale, -c) + beta);
                cost += r * r;
            }
            if (cost < best) {
                best = cost;
                const double a = std::pow(alpha, -1.0 / c);
                q[0] = std::log(a), q[1] = std::log(a / scale), q[2] = std::log(c), q[3] = -std::log(beta);
            }
        }
    }
    return std::isfinite(best);
}

}  // namespace

double shrinkage_void_ratio(double A2, double B2, double s) { return A2 * std::pow(s, B2); }

double cracking_void_ratio(double a, double b, double c, double d, double total_stress) {
    return 1.0 / std::pow(total_stress * b + a, c) + 1.0 / d;
}

std::optional<ShrinkageFit> fit_shrinkage(const std::vector<DataPoint>& data, const std::string& file,
                                          std::optional<double> e0, bool on_log_e,
                                          std::vector<std::string>& errors) {
    const std::size_t before = errors.size();
    for (const DataPoint& p : data) {
        if (!(p.x > 0.0))
            errors.push_back(at_line(file, p.line) + "suction " + g(p.x) +
                             ": must be greater than 0 (the shrinkage law e = A2 s^B2 has no void ratio at zero "
                             "suction)");
        check_void_ratio(p, file, "suction", e0, errors);
    }
    check_count(data, file, 2, "2 constants (A2, B2)", errors);
    if (errors.size() > before) return std::nullopt;

    // The start: the straight line of ln e against ln s.
    const LogLogLine line = log_log_line(data);
    const double slope = line.slope;
    if (!(slope < 0.0)) {
        errors.push_back(file + ": the void ratio does not fall as the suction rises (ln e against ln s has the "
                              "slope " + g(slope, 3) + "): B2 must be negative; give the drying branch only");
        return std::nullopt;
    }
    double q[2] = {line.intercept, slope};
    ceres::Problem problem;
    const ceres::Solver::Summary summary = solve<ShrinkageLaw, 2>(problem, data, on_log_e, q);
    const std::string why = not_converged(summary, file, "e = A2 s^B2", "look for a point far off the rest");
    if (!why.empty() || !(q[1] < 0.0)) {
        errors.push_back(!why.empty() ? why
                                      : file + ": the fitted B2 = " + g(q[1], 3) +
                                            " is not negative: the void ratio must fall as the suction rises");
        return std::nullopt;
    }

    ShrinkageFit f;
    f.file = file, f.data = data, f.on_log_e = on_log_e;
    f.iterations = static_cast<int>(summary.iterations.size());
    f.A2 = std::exp(q[0]), f.B2 = q[1];
    deviations(data, [&](double s) { return shrinkage_void_ratio(f.A2, f.B2, s); }, f.rms, f.largest,
               f.largest_line);
    const ConstantErrors ce =
        constant_errors(problem, q, 2, static_cast<int>(data.size()), 2.0 * summary.final_cost, {{f.A2, 0.0}, {0.0, 1.0}});
    for (int i = 0; i < 2; ++i) {
        f.se[i] = ce.se[i];
        for (int j = 0; j < 2; ++j) f.correlation[i][j] = ce.correlation[i][j];
    }
    f.note = errors_note(ce.outcome);
    return f;
}

std::optional<CrackingFit> fit_cracking(const std::vector<DataPoint>& data, const std::string& file,
                                        std::optional<double> e0, bool on_log_e,
                                        std::vector<std::string>& errors) {
    const std::size_t before = errors.size();
    for (const DataPoint& p : data) {
        if (!(p.x >= 0.0))
            errors.push_back(at_line(file, p.line) + "total vertical stress " + g(p.x) +
                             ": must be 0 or more (0 at a free surface)");
        check_void_ratio(p, file, "total vertical stress", e0, errors);
    }
    check_count(data, file, 4, "4 constants (a, b, c, d)", errors);
    if (errors.size() > before) return std::nullopt;

    double q[4] = {};
    if (!crack_start(data, q)) {
        errors.push_back(file + ": the void ratios at cracking do not fall towards a positive value as the total "
                                "stress rises: the cracking function 1 / (b s + a)^c + 1 / d with a, b, c, d "
                                "greater than 0 cannot follow them");
        return std::nullopt;
    }
    ceres::Problem problem;
    const ceres::Solver::Summary summary = solve<CrackingLaw, 4>(problem, data, on_log_e, q);
    const std::string law = "the cracking function 1 / (b s + a)^c + 1 / d";
    std::string why = not_converged(summary, file, law,
                                    "the data do not show its shape, a fall that levels off towards 1/d at great "
                                    "stress: add points at higher stress, or look for a point far off the rest");
    // A constant beyond 1e-20 or 1e20 has run off along a direction the
    // data leave open: no laboratory's units make one so.
    constexpr double kRunOff = 46.0;
    CrackingFit f;
    for (int i = 0; i < 4; ++i) f.value[i] = std::exp(q[i]);
    for (int i = 0; i < 4 && why.empty(); ++i)
        if (!(f.value[i] > 0.0 && std::isfinite(f.value[i]) && std::abs(q[i]) < kRunOff))
            why = file + ": the fit of " + law + " did not converge: " + CrackingFit::names[i] + " ran off to " +
                  g(f.value[i], 3) + " (the data do not bound it: add points over a wider range of stress)";
    if (!why.empty()) {
        errors.push_back(why);
        return std::nullopt;
    }
    f.file = file, f.data = data, f.on_log_e = on_log_e;
    f.iterations = static_cast<int>(summary.iterations.size());
    deviations(data, [&](double s) { return cracking_void_ratio(f.a(), f.b(), f.c(), f.d(), s); }, f.rms, f.largest,
               f.largest_line);
    std::vector<std::vector<double>> G(4, std::vector<double>(4, 0.0));
    for (int i = 0; i < 4; ++i) G[i][i] = f.value[i];
    const ConstantErrors ce = constant_errors(problem, q, 4, static_cast<int>(data.size()), 2.0 * summary.final_cost, G);
    for (int i = 0; i < 4; ++i) {
        f.se[i] = ce.se[i];
        for (int j = 0; j < 4; ++j) f.correlation[i][j] = ce.correlation[i][j];
    }
    // Its derivatives by a, b, c, d carry the covariance to it.
    f.at_zero = cracking_void_ratio(f.a(), f.b(), f.c(), f.d(), 0.0);
    const double head = std::pow(f.a(), -f.c());
    const double grad[4] = {-f.c() * head / f.a(), 0.0, -std::log(f.a()) * head, -1.0 / (f.d() * f.d())};
    double var = 0.0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) var += grad[i] * ce.covariance[i][j] * grad[j];
    f.se_at_zero = std::sqrt(var);
    f.note = errors_note(ce.outcome);
    return f;
}

}  // namespace slurrysim::app
