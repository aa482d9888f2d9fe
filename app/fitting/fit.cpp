/*
 * Fits two laws to laboratory points by least squares: void ratio against stress, which needs an
 * iterative solver, and conductivity against void ratio, a straight line in logarithms. Each fit
 * first checks its points, adds its complaints to the caller's `errors` and returns nothing if it
 * added any. The compression path takes a start from a scan over Z1, lets Ceres refine ln A1, B1
 * and ln Z1, and converts them back. With E0 given, ln A1 drops out of the solve and A1 is rebuilt
 * from E0 afterwards. Deviations and standard errors come last, from the final constants.
 */
#include "fitting/fit.h"

#include <ceres/ceres.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "case/case.h"
#include "base/number_text.h"
#include "call/worker.h"
#include "fitting/least_squares.h"

namespace slurrysim::app {
namespace {

// Stands for a standard error or correlation that cannot be estimated; the report leaves it out of
// its text and writes null in fit.json.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string g(double x, int digits = 6) { return significant(x, digits); }

std::string at_line(const std::string& file, int line) { return file + ":" + std::to_string(line) + ": "; }

// e = A1 (s + Z1)^B1 with the parameters ln A1, B1, ln Z1: A1 and Z1 stay
// positive and Z1, which may lie decades below the test stresses, moves in
// proportion to itself.
struct FreeLaw {
    double s, e;
    bool on_log;
    template <typename T>
    bool operator()(const T* p, T* r) const {
        using std::exp, std::log;
        // T is double or the Ceres number type that carries derivatives. The measured values are
        // wrapped in T, and exp and log are called unqualified so that the overloads for that type
        // are found.
        const T ln_e = p[0] + p[1] * log(T(s) + exp(p[2]));
        // Observed minus fitted, on ln e or on e. On ln e, equal relative errors weigh the same:
        // 1.05 against 1.00 and 2.10 against 2.00 both give 0.049.
        r[0] = on_log ? T(std::log(e)) - ln_e : T(e) - exp(ln_e);
        return true;
    }
};

// The same law through the void ratio at zero stress:
// e = E0 (1 + s / Z1)^B1, parameters B1 and ln Z1.
struct FixedE0Law {
    double s, e, ln_e0;
    bool on_log;
    template <typename T>
    bool operator()(const T* p, T* r) const {
        using std::exp, std::log;
        // At s = 0 the logarithm is zero, so the curve passes through E0 whatever B1 and Z1 are.
        // This holds E0 without a constraint in the solver.
        const T ln_e = T(ln_e0) + p[0] * log(T(1.0) + T(s) / exp(p[1]));
        r[0] = on_log ? T(std::log(e)) - ln_e : T(e) - exp(ln_e);
        return true;
    }
};

// A1 for which A1 Z1^B1 is E0 to the last bit, as the run computes it.
double a1_holding_e0(double e0, double B1, double Z1) {
    // The quotient can miss E0 by rounding, so A1 moves one representable double at a time. The
    // product rises with A1, which gives the direction. If 64 steps bring no exact match, the last
    // value reached is returned.
    double A1 = e0 / std::pow(Z1, B1);
    for (int k = 0; k < 64; ++k) {
        const double x = zero_stress_void_ratio(A1, B1, Z1);
        if (x == e0) break;
        A1 = std::nextafter(A1, x < e0 ? INFINITY : -INFINITY);
    }
    return A1;
}

// Sum of squared residuals in the same form as the two functors above. Ceres counts half of this
// sum as its cost.
double objective(const std::vector<DataPoint>& d, double A1, double B1, double Z1, bool on_log) {
    double sum = 0.0;
    for (const DataPoint& p : d) {
        const double fitted = A1 * std::pow(p.x + Z1, B1);
        const double r = on_log ? std::log(p.y) - std::log(fitted) : p.y - fitted;
        sum += r * r;
    }
    return sum;
}

void check_compression(const std::vector<DataPoint>& d, const std::string& file, std::optional<double> e0,
                       int constants, std::vector<std::string>& errors) {
    // The vector may already hold the errors of another file, so the function compares with the
    // count it started from.
    const std::size_t before = errors.size();
    for (const DataPoint& p : d) {
        // The comparison is negated so that NaN fails as well as zero and negative values.
        if (!(p.x > 0.0))
            errors.push_back(at_line(file, p.line) + "effective stress " + g(p.x) +
                             ": must be greater than 0 (the void ratio at zero stress is E0: give it with --e0)");
        if (!(p.y > 0.0)) errors.push_back(at_line(file, p.line) + "void ratio " + g(p.y) + ": must be greater than 0");
        // With B1 below zero the law lies under E0 at positive stress, so a point at or above E0
        // cannot be on it. A point already refused for its stress is passed over here.
        if (e0 && p.x > 0.0 && !(p.y < *e0))
            errors.push_back(at_line(file, p.line) + "void ratio " + g(p.y) + " at stress " + g(p.x) +
                             ": must be below E0 = " + g(*e0) + " given with --e0");
    }
    std::vector<double> stresses;
    for (const DataPoint& p : d) stresses.push_back(p.x);
    std::sort(stresses.begin(), stresses.end());
    // std::unique drops neighbouring equals, hence the sort. Repeats at one stress do not count as
    // new ones: 10, 10, 20, 20, 20 are five points but two stresses, enough with E0 given and too
    // few for three constants.
    const auto distinct = std::unique(stresses.begin(), stresses.end()) - stresses.begin();
    const std::string which = constants == 3 ? "3 constants (A1, B1, Z1)" : "2 free constants (B1, Z1; E0 given)";
    if (static_cast<int>(d.size()) < constants)
        errors.push_back(file + ": " + counted(static_cast<long long>(d.size()), "point") + " for " + which + ": give at least " +
                         std::to_string(constants));
    else if (distinct < constants)
        errors.push_back(file + ": only " + std::to_string(distinct) + " different " +
                         (distinct == 1 ? "stress" : "stresses") + " for " + which +
                         ": give at least " + std::to_string(constants));
    // The law is a virgin compression curve: a void ratio above one at a
    // lower stress is an unloading or reloading branch.
    if (errors.size() > before) return;
    // A copy is sorted, so the fit keeps the points in the order they were given.
    std::vector<DataPoint> sorted = d;
    std::stable_sort(sorted.begin(), sorted.end(), [](const DataPoint& a, const DataPoint& b) { return a.x < b.x; });
    // `lowest`: the point of lowest void ratio among those at stresses
    // below the group of equal stresses at hand.
    bool have = false;
    std::size_t lowest = 0;
    // Each pass takes one group of equal stresses. With 1.5 at stress 10, then 1.2 and 1.3 at 20,
    // both pass against 1.5 and 1.2 becomes the lowest; 1.25 at 40 is then refused.
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i;
        while (j < sorted.size() && sorted[j].x == sorted[i].x) ++j;
        for (std::size_t k = i; have && k < j; ++k)
            if (sorted[k].y > sorted[lowest].y) {
                errors.push_back(at_line(file, sorted[k].line) + "void ratio " + g(sorted[k].y) + " at stress " +
                                 g(sorted[k].x) + " is above " + g(sorted[lowest].y) + " at the lower stress " +
                                 g(sorted[lowest].x) + " (line " + std::to_string(sorted[lowest].line) +
                                 "): the void ratio must fall as the stress rises (leave out unloading and "
                                 "reloading)");
                return;
            }
        // The lowest point is updated after the group was compared, so repeats at one stress may
        // scatter without being taken for unloading.
        for (std::size_t k = i; k < j; ++k)
            if (!have || sorted[k].y < sorted[lowest].y) lowest = k, have = true;
        i = j;
    }
}

// A start from a scan over Z1: for a given Z1 the law is a straight line of
// ln e against ln(s + Z1). A1 and B1 stay as given when no Z1 gives a line
// that falls.
void scan_z1(const std::vector<DataPoint>& data, std::optional<double> e0, bool on_log_e, double& A1, double& B1,
             double& Z1) {
    double s_min = INFINITY, s_max = 0.0;
    for (const DataPoint& q : data) s_min = std::min(s_min, q.x), s_max = std::max(s_max, q.x);
    double best = INFINITY;
    // Leaves a positive Z1, whose logarithm the caller takes, even when no candidate is accepted.
    Z1 = s_min;
    // The trial values are evenly spaced in ln Z1. Stresses from 1 to 1000 give Z1 from 1e-6 to
    // 1e4, ten decades in 120 steps, each a factor of about 1.21.
    const double z_lo = std::log(s_min * 1e-6), z_hi = std::log(s_max * 10.0);
    for (int k = 0; k <= 120; ++k) {
        const double z = std::exp(z_lo + (z_hi - z_lo) * k / 120.0);
        double a = 0.0, b = 0.0;
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        const double n = static_cast<double>(data.size());
        for (const DataPoint& q : data) {
            // With E0 given, ln(e / E0) against ln(1 + s / z) is a line through the origin, with a
            // slope and no intercept. log1p keeps the digits when s is small beside z.
            const double x = e0 ? std::log1p(q.x / z) : std::log(q.x + z), y = std::log(q.y) - (e0 ? std::log(*e0) : 0.0);
            sx += x, sy += y, sxx += x * x, sxy += x * y;
        }
        if (e0) {
            b = sxy / sxx;
            a = std::log(*e0) + b * std::log(z);
        } else {
            // Proportional to the spread of x. It vanishes in rounding when the stresses cannot be
            // told apart after z is added, and then there is no slope to compute.
            const double den = n * sxx - sx * sx;
            if (!(den > 0.0)) continue;
            b = (n * sxy - sx * sy) / den;
            a = (sy - b * sx) / n;
        }
        // A flat or rising line is no start, because the solver keeps B1 below zero. NaN is
        // skipped too.
        if (!(b < 0.0)) continue;
        const double cost = objective(data, std::exp(a), b, z, on_log_e);
        if (cost < best) best = cost, A1 = std::exp(a), B1 = b, Z1 = z;
    }
}

}  // namespace

// Going through text gives the same double that a reader gets from the ten printed digits:
// 0.12345678912 becomes 0.1234567891.
double ten_digits(double x) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.10g", x);
    return std::strtod(buf, nullptr);
}

std::optional<CompressionFit> fit_compression(const std::vector<DataPoint>& data, const std::string& file,
                                              std::optional<double> e0, bool on_log_e,
                                              std::vector<std::string>& errors) {
    if (e0 && !(*e0 > 0.0 && std::isfinite(*e0))) {
        errors.push_back("--e0 " + g(*e0) + ": must be a void ratio greater than 0");
        return std::nullopt;
    }
    const int p = e0 ? 2 : 3;
    const std::size_t before = errors.size();
    check_compression(data, file, e0, p, errors);
    if (errors.size() > before) return std::nullopt;

    CompressionFit f;
    f.file = file;
    f.data = data;
    f.on_log_e = on_log_e;
    f.e0_fixed = e0.has_value();
    f.free_constants = p;

    // A1 and B1 stand if the scan finds no falling line. Z1 is replaced by the scan in either
    // case, so its logarithm below is finite.
    double A1 = 1.0, B1 = -0.1, Z1 = 0.0;
    scan_z1(data, e0, on_log_e, A1, B1, Z1);

    ceres::Problem problem;
    double q[3] = {std::log(A1), B1, std::log(Z1)};
    // With E0 given the block starts at q[1], so p[0] and p[1] of FixedE0Law are B1 and ln Z1. The
    // problem keeps this pointer, so q must outlive its last use in constant_errors.
    double* block = e0 ? q + 1 : q;
    // One residual per point. The problem owns the cost functions and these own their functors, so
    // nothing is deleted here. The null loss leaves plain squares.
    for (const DataPoint& d : data) {
        if (e0)
            problem.AddResidualBlock(new ceres::AutoDiffCostFunction<FixedE0Law, 1, 2>(
                                         new FixedE0Law{d.x, d.y, std::log(*e0), on_log_e}),
                                     nullptr, block);
        else
            problem.AddResidualBlock(
                new ceres::AutoDiffCostFunction<FreeLaw, 1, 3>(new FreeLaw{d.x, d.y, on_log_e}), nullptr, block);
    }
    // B1 stays negative: a void ratio that does not fall with stress is no
    // compression law.
    problem.SetParameterUpperBound(block, e0 ? 0 : 1, -1e-12);
    ceres::Solver::Summary summary;
    ceres::Solve(least_squares_options(), &problem, &summary);
    f.iterations = static_cast<int>(summary.iterations.size());

    // B1 and ln Z1 are solved for in both cases. q[0] is read back for the free law alone, since
    // with E0 given it still holds the start value.
    f.B1 = q[1];
    f.Z1 = std::exp(q[2]);
    if (e0) {
        // B1 and Z1 as the [soil] table writes them, so that the A1 made
        // from them holds E0 in the case file too.
        f.B1 = ten_digits(f.B1), f.Z1 = ten_digits(f.Z1);
        f.E0 = *e0;
        f.A1 = a1_holding_e0(*e0, f.B1, f.Z1);
    } else {
        f.A1 = std::exp(q[0]);
        f.E0 = zero_stress_void_ratio(f.A1, f.B1, f.Z1);
    }

    double sum = 0.0;
    for (const DataPoint& d : data) {
        // The deviation is of e itself even after a fit on ln e, so the RMS values of both kinds
        // can be compared. It is positive where the point lies above the curve.
        const double dev = d.y - f.A1 * std::pow(d.x + f.Z1, f.B1);
        sum += dev * dev;
        if (std::abs(dev) >= std::abs(f.largest) || f.largest_line == 0) f.largest = dev, f.largest_line = d.line;
    }
    f.rms = std::sqrt(sum / static_cast<double>(data.size()));

    // Standard errors carried to A1, B1, Z1 through the derivatives of
    // the transformation, rows d(A1, B1, Z1) / d(parameters).
    std::vector<std::vector<double>> G(3, std::vector<double>(static_cast<std::size_t>(p), 0.0));
    if (e0) {
        const double lnz = std::log(f.Z1);
        // From A1 = E0 Z1^-B1: dA1/dB1 = -A1 ln Z1 and dA1/d(ln Z1) = -A1 B1. The columns are B1
        // and ln Z1.
        G[0][0] = f.A1 * -lnz, G[0][1] = f.A1 * -f.B1;
        G[1][0] = 1.0;
        G[2][1] = f.Z1;
    } else {
        G[0][0] = f.A1, G[1][1] = 1.0, G[2][2] = f.Z1;
    }
    // Doubling the Ceres cost gives the full sum of squares. It is a sum over ln e when on_log_e
    // is set.
    const ConstantErrors ce =
        constant_errors(problem, block, p, static_cast<int>(data.size()), 2.0 * summary.final_cost, G);
    f.se_A1 = ce.se[0], f.se_B1 = ce.se[1], f.se_Z1 = ce.se[2];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) f.correlation[i][j] = ce.correlation[i][j];
    if (ce.outcome == ConstantErrors::Outcome::too_few)
        f.note = "as many points as free constants: no standard errors";
    else if (ce.outcome == ConstantErrors::Outcome::not_determined)
        f.note = "the data do not determine the constants independently: no standard errors";
    return f;
}

std::optional<PermeabilityFit> fit_permeability(const std::vector<DataPoint>& data, const std::string& file,
                                                std::vector<std::string>& errors) {
    const std::size_t before = errors.size();
    for (const DataPoint& p : data) {
        if (!(p.x > 0.0)) errors.push_back(at_line(file, p.line) + "void ratio " + g(p.x) + ": must be greater than 0");
        if (!(p.y > 0.0))
            errors.push_back(at_line(file, p.line) + "hydraulic conductivity " + g(p.y) + ": must be greater than 0");
    }
    std::vector<double> voids;
    for (const DataPoint& p : data) voids.push_back(p.x);
    std::sort(voids.begin(), voids.end());
    const auto distinct = std::unique(voids.begin(), voids.end()) - voids.begin();
    if (data.size() < 2)
        errors.push_back(file + ": " + counted(static_cast<long long>(data.size()), "point") +
                         " for 2 constants (C, D): give at least 2");
    else if (distinct < 2)
        errors.push_back(file + ": every point has the same void ratio: C and D need at least 2 different ones");
    if (errors.size() > before) return std::nullopt;

    PermeabilityFit f;
    f.file = file;
    f.data = data;
    const double n = static_cast<double>(data.size());
    // ln k = ln C + D ln e, so the slope is D and the intercept ln C; no iteration is needed.
    const LogLogLine line = log_log_line(data);
    const double mx = line.mean_ln_x, sxx = line.sxx;
    f.D = line.slope;
    const double lnC = line.intercept;
    f.C = std::exp(lnC);
    double ssr = 0.0;
    for (const DataPoint& p : data) {
        const double dev = std::log(p.y) - (lnC + f.D * std::log(p.x));
        ssr += dev * dev;
        if (std::abs(dev) >= std::abs(f.largest) || f.largest_line == 0) f.largest = dev, f.largest_line = p.line;
    }
    f.rms = std::sqrt(ssr / n);
    // Two points leave zero degrees of freedom, and the division by n - 2 below would fail.
    if (data.size() <= 2) {
        f.se_C = f.se_D = f.se_lnC = f.correlation_CD = kNaN;
        f.note = "two points for two constants: no standard errors";
        return f;
    }
    const double s2 = ssr / (n - 2.0);
    f.se_D = std::sqrt(s2 / sxx);
    // ln C is the height of the line at ln e = 0, a distance mx from the centre of the data, so
    // the error of the slope adds to it.
    f.se_lnC = std::sqrt(s2 * (1.0 / n + mx * mx / sxx));
    f.se_C = f.C * f.se_lnC;
    const double cov = -mx * s2 / sxx;
    // For n = 4, mx = 1, sxx = 0.5 and s2 = 0.01 the errors are 0.141 for D and 0.15 for ln C, the
    // covariance is -0.02 and the correlation -0.94. Points exactly on the line give zero errors
    // and no correlation.
    f.correlation_CD = f.se_lnC > 0.0 && f.se_D > 0.0 ? cov / (f.se_lnC * f.se_D) : kNaN;
    return f;
}

}  // namespace slurrysim::app
