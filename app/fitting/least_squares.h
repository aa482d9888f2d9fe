// What the fits of laboratory data and the calibration against observed
// heights share: the solver's settings for a small dense least-squares
// problem, and approximate standard errors and correlations of the fitted
// constants from the Jacobian at the optimum: the covariance (J'J)^-1 of the
// parameters searched, scaled by the residual variance, carried to the
// constants reported through the derivatives of the one by the other.
#pragma once

#include <ceres/ceres.h>

#include <vector>

#include "fitting/lab_data.h"

namespace slurrysim::app {

// The straight line ln y = intercept + slope ln x through the points (x
// and y positive), with the mean of ln x and the sum of the squares of its
// deviations from it, which its standard errors need.
struct LogLogLine {
    double slope = 0.0, intercept = 0.0, mean_ln_x = 0.0, sxx = 0.0;
};
LogLogLine log_log_line(const std::vector<DataPoint>& data);

// Levenberg-Marquardt on a dense QR, silent, run to the rounding of the
// data: a laboratory fit has a handful of constants and tens of points.
ceres::Solver::Options least_squares_options();

struct ConstantErrors {
    enum class Outcome {
        ok,
        too_few,         // no more residuals than parameters: nothing to scale by
        not_determined,  // J'J is singular: the data cannot separate the parameters
    };
    Outcome outcome = Outcome::ok;
    // One per constant reported, NaN unless ok; correlations 1 on the
    // diagonal, NaN where a constant has no variance.
    std::vector<double> se;
    std::vector<std::vector<double>> correlation;
    std::vector<std::vector<double>> covariance;
};

// `block` holds the p parameters of `problem` at its optimum, `n` the
// number of residuals and `ssr` their sum of squares there. Row i of `G`
// is the derivative of constant i by the p parameters (one row per
// constant reported, identity when the parameters are the constants).
ConstantErrors constant_errors(ceres::Problem& problem, const double* block, int p, int n, double ssr,
                               const std::vector<std::vector<double>>& G);

// The same where each constant is a function of its own parameter alone,
// x_i = f_i(w_i), and `dx_dw` holds the derivatives f_i'(w_i) (p of them):
// the standard error |f_i'| sqrt(V_ii s^2), the correlations those of the
// parameters with the signs of the derivatives. It differs from
// constant_errors with a diagonal G only in the rounding of the last digit
// (the root of a product is not the product of the roots); calibrate has
// always written its standard errors and correlations so.
ConstantErrors one_to_one_errors(ceres::Problem& problem, const double* block, int n, double ssr,
                                 const std::vector<double>& dx_dw);

}  // namespace slurrysim::app
