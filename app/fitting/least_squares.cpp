/*
 * Fits a straight line in log-log space, supplies the settings for a small Ceres fit and turns a
 * finished fit into errors of the reported constants. The two error routines share one path: a
 * common helper sizes the result, inverts J'J and gives the residual variance, then each routine
 * carries that covariance through its derivatives. When the helper fails they return at once, with
 * the outcome set and the numbers still NaN.
 */
#include "fitting/least_squares.h"

#include <glog/logging.h>

#include <cmath>
#include <limits>

namespace slurrysim::app {

// Sums are taken about the means, so two passes are needed. The data must hold at least two
// different x, or sxx is 0 and the slope has no value. For (1, 3) and (10, 30), sxx and sxy are
// both about 2.65, so the slope is 1 and the intercept ln 3.
LogLogLine log_log_line(const std::vector<DataPoint>& data) {
    const double n = static_cast<double>(data.size());
    double mx = 0.0, my = 0.0;
    for (const DataPoint& p : data) mx += std::log(p.x), my += std::log(p.y);
    mx /= n, my /= n;
    double sxx = 0.0, sxy = 0.0;
    for (const DataPoint& p : data) {
        const double dx = std::log(p.x) - mx;
        sxx += dx * dx, sxy += dx * (std::log(p.y) - my);
    }
    LogLogLine l;
    l.slope = sxy / sxx;
    l.intercept = my - l.slope * mx;
    l.mean_ln_x = mx, l.sxx = sxx;
    return l;
}

ceres::Solver::Options least_squares_options() {
    ceres::Solver::Options options;
    options.linear_solver_type = ceres::DENSE_QR;
    options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
    options.max_num_iterations = 1000;
    // Relative changes this small are near the rounding of a double, so the iteration cap is what
    // bounds a fit that keeps creeping.
    options.function_tolerance = 1e-16;
    options.gradient_tolerance = 1e-20;
    options.parameter_tolerance = 1e-15;
    options.logging_type = ceres::SILENT;
    return options;
}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// (J'J)^-1 of the parameters at `block`, p by p, row by row, with the
// residual variance s^2 = ssr / (n - p) that scales it; `out` is made ready
// for q constants and tells why there is none.
bool parameter_covariance(ceres::Problem& problem, const double* block, int p, int n, double ssr, std::size_t q,
                          std::vector<double>& cov, double& s2, ConstantErrors& out) {
    // Filled before the first return, so a caller can index q constants whatever the outcome.
    out.se.assign(q, kNaN);
    out.correlation.assign(q, std::vector<double>(q, kNaN));
    out.covariance.assign(q, std::vector<double>(q, kNaN));
    if (n <= p) {
        out.outcome = ConstantErrors::Outcome::too_few;
        return false;
    }
    ceres::Covariance::Options co;
    co.algorithm_type = ceres::DENSE_SVD;
    // With rank 0 no direction is dropped: a rank-deficient Jacobian makes Compute fail instead of
    // yielding a pseudo-inverse.
    co.null_space_rank = 0;
    ceres::Covariance covariance(co);
    const std::vector<std::pair<const double*, const double*>> blocks = {{block, block}};
    cov.assign(static_cast<std::size_t>(p * p), 0.0);
    // A singular J'J is an answer here, told in the fit's own words: the
    // solver's log line about it is kept off the console.
    const int log_level = FLAGS_minloglevel;
    // The flag is global to the process, so it is put back before the result is looked at and both
    // returns leave it as found.
    FLAGS_minloglevel = google::GLOG_FATAL;
    const bool computed = covariance.Compute(blocks, &problem);
    FLAGS_minloglevel = log_level;
    if (!computed || !covariance.GetCovarianceBlock(block, block, cov.data())) {
        out.outcome = ConstantErrors::Outcome::not_determined;
        return false;
    }
    s2 = ssr / static_cast<double>(n - p);
    return true;
}

}  // namespace

ConstantErrors constant_errors(ceres::Problem& problem, const double* block, int p, int n, double ssr,
                               const std::vector<std::vector<double>>& G) {
    const std::size_t q = G.size();
    ConstantErrors out;
    std::vector<double> cov;
    double s2 = 0.0;
    if (!parameter_covariance(problem, block, p, n, ssr, q, cov, s2, out)) return out;
    std::vector<std::vector<double>>& V = out.covariance;
    for (std::size_t i = 0; i < q; ++i)
        for (std::size_t j = 0; j < q; ++j) {
            // Element (i, j) of G cov G' s^2. With one parameter, G = 2, cov = 0.25 and s^2 = 4
            // give a variance of 4 and a standard error of 2.
            double v = 0.0;
            for (int a = 0; a < p; ++a)
                for (int b = 0; b < p; ++b) v += G[i][a] * cov[a * p + b] * G[j][b] * s2;
            V[i][j] = v;
        }
    for (std::size_t i = 0; i < q; ++i) out.se[i] = std::sqrt(V[i][i]);
    for (std::size_t i = 0; i < q; ++i)
        for (std::size_t j = 0; j < q; ++j) {
            const double den = std::sqrt(V[i][i] * V[j][j]);
            // A constant with zero variance would divide by zero.
            out.correlation[i][j] = den > 0.0 ? V[i][j] / den : (i == j ? 1.0 : kNaN);
        }
    return out;
}

ConstantErrors one_to_one_errors(ceres::Problem& problem, const double* block, int n, double ssr,
                                 const std::vector<double>& dx_dw) {
    const std::size_t p = dx_dw.size();
    const int np = static_cast<int>(p);
    ConstantErrors out;
    std::vector<double> V;
    double s2 = 0.0;
    if (!parameter_covariance(problem, block, np, n, ssr, p, V, s2, out)) return out;
    for (std::size_t a = 0; a < p; ++a)
        for (std::size_t b = 0; b < p; ++b) out.covariance[a][b] = dx_dw[a] * V[a * p + b] * dx_dw[b] * s2;
    for (std::size_t a = 0; a < p; ++a) out.se[a] = std::abs(dx_dw[a]) * std::sqrt(V[a * p + a] * s2);
    for (std::size_t a = 0; a < p; ++a)
        for (std::size_t b = 0; b < p; ++b) {
            // V is still unscaled here: s^2 would cancel in the ratio.
            const double den = std::sqrt(V[a * p + a] * V[b * p + b]);
            // Derivatives of -2 and 3 turn a parameter correlation of 0.5 into -0.5; on the
            // diagonal the signs agree, so it stays 1.
            const double sign = (dx_dw[a] < 0) != (dx_dw[b] < 0) ? -1.0 : 1.0;
            out.correlation[a][b] = den > 0.0 ? sign * V[a * p + b] / den : (a == b ? 1.0 : kNaN);
        }
    return out;
}

}  // namespace slurrysim::app
