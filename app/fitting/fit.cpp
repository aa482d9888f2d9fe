/*
 * Turns laboratory points into the constants of the compression law and, when a second file is
 * given, of the permeability law, then prints them and writes three result files. run_fit leads
 * the way: it reads the points, fits them, and goes on to printing and writing only while the
 * shared error list is empty. The compression fit checks its points, scans Z1 for a start and
 * refines it with Ceres in logarithmic parameters, while the permeability fit is a straight line
 * solved in closed form. The fitters append to the caller's list and compare its length before and
 * after their own checks to see whether the data passed. The JSON, table and plot writers work
 * from the finished fit structures alone.
 */
#include "fitting/fit.h"

#include <ceres/ceres.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "case/case.h"
#include "base/number_text.h"
#include "base/messages.h"
#include "output/svg.h"
#include "base/text_file.h"
#include "call/worker.h"

namespace slurrysim::app {
namespace {

// Marks a standard error or correlation that could not be estimated. The writers test for it with
// isfinite: JSON gets null, and the printed text and the table leave the ± part out.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string g(double x, int digits = 6) { return significant(x, digits); }

std::string at_line(const std::string& file, int line) { return file + ":" + std::to_string(line) + ": "; }

// e = A1 (s + Z1)^B1 with the parameters ln A1, B1, ln Z1: A1 and Z1 stay
// positive and Z1, which may lie decades below the test stresses, moves in
// proportion to itself.
struct FreeLaw {
    // One measured point: stress s and void ratio e. on_log picks the residual, ln e for relative
    // deviations or e for absolute ones. T is double for plain evaluation and a Ceres dual number
    // when derivatives are wanted, hence the using line that lets the right exp and log be found.
    double s, e;
    bool on_log;
    template <typename T>
    bool operator()(const T* p, T* r) const {
        using std::exp, std::log;
        // exp(p[2]) is Z1 and s is positive, so the argument of the logarithm stays positive
        // whatever step the solver tries. The law is built as ln e first, and exp is applied only
        // if the residual is in e.
        const T ln_e = p[0] + p[1] * log(T(s) + exp(p[2]));
        r[0] = on_log ? T(std::log(e)) - ln_e : T(e) - exp(ln_e);
        return true;
    }
};

// The same law through the void ratio at zero stress:
// e = E0 (1 + s / Z1)^B1, parameters B1 and ln Z1.
struct FixedE0Law {
    // ln_e0 is worked out once by the caller, as it does not depend on the parameters.
    double s, e, ln_e0;
    bool on_log;
    template <typename T>
    bool operator()(const T* p, T* r) const {
        using std::exp, std::log;
        // At s = 0 the logarithm is 0 and ln e equals ln_e0 for every B1 and Z1, which is how E0
        // is held without a constraint in the solver.
        const T ln_e = T(ln_e0) + p[0] * log(T(1.0) + T(s) / exp(p[1]));
        r[0] = on_log ? T(std::log(e)) - ln_e : T(e) - exp(ln_e);
        return true;
    }
};

// Goes through text and back so that the number in memory is the one a reader of the ten printed
// digits gets. Doing it twice changes nothing, which soil_table relies on when it rounds B1 and Z1
// again.
double ten_digits(double x) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.10g", x);
    return std::strtod(buf, nullptr);
}

// A1 for which A1 Z1^B1 is E0 to the last bit, as the run computes it.
double a1_holding_e0(double e0, double B1, double Z1) {
    // The quotient is right up to rounding: for E0 = 5, B1 = -0.2 and Z1 = 32, Z1^B1 is 0.5 and A1
    // is 10. Multiplying back may still miss E0 in the last bits, so the loop moves A1 by one
    // representable number at a time, up when the product is too low and down when it is too high.
    // The limit of 64 steps ends the search where rounding lets no neighbour match.
    double A1 = e0 / std::pow(Z1, B1);
    for (int k = 0; k < 64; ++k) {
        const double x = zero_stress_void_ratio(A1, B1, Z1);
        if (x == e0) break;
        A1 = std::nextafter(A1, x < e0 ? INFINITY : -INFINITY);
    }
    return A1;
}

// Sum of squared residuals, formed as in FreeLaw and FixedE0Law. Ceres minimises half of this sum,
// so the scan has to use the same on_log choice as the solve that follows; otherwise it would rank
// the starts by another measure.
double objective(const std::vector<DataPoint>& d, double A1, double B1, double Z1, bool on_log) {
    double sum = 0.0;
    for (const DataPoint& p : d) {
        const double fitted = A1 * std::pow(p.x + Z1, B1);
        const double r = on_log ? std::log(p.y) - std::log(fitted) : p.y - fitted;
        sum += r * r;
    }
    return sum;
}

// Reports through `errors` alone, so the caller must compare the list's length before and after.
// Faults of single points are all listed, then the number of points is judged, and the order of
// void ratios is examined only when nothing was found so far.
void check_compression(const std::vector<DataPoint>& d, const std::string& file, std::optional<double> e0,
                       int constants, std::vector<std::string>& errors) {
    const std::size_t before = errors.size();
    for (const DataPoint& p : d) {
        // Written as a negated comparison so that NaN is refused as well as zero and negative
        // values. Logarithms of stress and void ratio are taken later without further checks.
        if (!(p.x > 0.0))
            errors.push_back(at_line(file, p.line) + "effective stress " + g(p.x) +
                             ": must be greater than 0 (the void ratio at zero stress is E0: give it with --e0)");
        if (!(p.y > 0.0)) errors.push_back(at_line(file, p.line) + "void ratio " + g(p.y) + ": must be greater than 0");
        // Skipped for a stress that was already refused, so that such a row does not get a second
        // message about E0. Equality is refused too, since a law falling from E0 lies below it at
        // every positive stress.
        if (e0 && p.x > 0.0 && !(p.y < *e0))
            errors.push_back(at_line(file, p.line) + "void ratio " + g(p.y) + " at stress " + g(p.x) +
                             ": must be below E0 = " + g(*e0) + " given with --e0");
    }
    std::vector<double> stresses;
    for (const DataPoint& p : d) stresses.push_back(p.x);
    std::sort(stresses.begin(), stresses.end());
    // unique only joins neighbours, hence the sort before it. Repeated stresses add no information
    // on the shape of the curve: the stresses 10, 10 and 20 are three points but two different
    // stresses, too few for three constants and enough for two.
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
    // A sorted copy, so the rows may come in any order in the file; the stable sort keeps file
    // order among equal stresses, and the line numbers travel with the points.
    std::vector<DataPoint> sorted = d;
    std::stable_sort(sorted.begin(), sorted.end(), [](const DataPoint& a, const DataPoint& b) { return a.x < b.x; });
    // `lowest`: the point of lowest void ratio among those at stresses
    // below the group of equal stresses at hand.
    bool have = false;
    std::size_t lowest = 0;
    // Walks through groups of equal stress, i to j - 1. Points of one group are not compared with
    // each other, so repeated tests may scatter. With (10, 2.0), (20, 1.5), (20, 1.7) and (40,
    // 1.6), both points at 20 pass against 2.0, and then 1.6 at 40 is reported because it lies
    // above 1.5.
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
                // One message is enough: an unloading branch would otherwise bring a line for each
                // of its points.
                return;
            }
        // `lowest` moves on only after the whole group has been compared; updating it inside the
        // loop above would set points of equal stress against each other.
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
    // A fallback for the case that no scanned Z1 is accepted. The caller starts with Z1 = 0, whose
    // logarithm would be minus infinity as a solver parameter.
    Z1 = s_min;
    // 121 values of Z1, evenly spaced in its logarithm, from a millionth of the lowest stress to
    // ten times the highest. For stresses from 1 to 100 that is 1e-6 to 1000, nine decades, each
    // value about 1.19 times the one before.
    const double z_lo = std::log(s_min * 1e-6), z_hi = std::log(s_max * 10.0);
    for (int k = 0; k <= 120; ++k) {
        const double z = std::exp(z_lo + (z_hi - z_lo) * k / 120.0);
        double a = 0.0, b = 0.0;
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        const double n = static_cast<double>(data.size());
        for (const DataPoint& q : data) {
            // With E0 given, the line is ln(e / E0) against ln(1 + s / z), which passes through
            // the origin. log1p keeps the digits that 1 + s / z would lose when s is small beside
            // z.
            const double x = e0 ? std::log1p(q.x / z) : std::log(q.x + z), y = std::log(q.y) - (e0 ? std::log(*e0) : 0.0);
            sx += x, sy += y, sxx += x * x, sxy += x * y;
        }
        if (e0) {
            // Slope of a line through the origin. The sum of squares is above zero because the
            // checked stresses are positive.
            b = sxy / sxx;
            a = std::log(*e0) + b * std::log(z);
        } else {
            // The usual determinant of a straight-line fit, which is n squared times the variance
            // of x. When the shifted stresses agree to within rounding it is no longer positive,
            // and the slope would be a division by zero or noise.
            const double den = n * sxx - sx * sx;
            if (!(den > 0.0)) continue;
            b = (n * sxy - sx * sy) / den;
            a = (sy - b * sx) / n;
        }
        // Rising and flat lines are passed over, and so is a slope that is NaN.
        if (!(b < 0.0)) continue;
        const double cost = objective(data, std::exp(a), b, z, on_log_e);
        // The three values are replaced together, so the start comes from a single Z1 and not from
        // a mixture of two.
        if (cost < best) best = cost, A1 = std::exp(a), B1 = b, Z1 = z;
    }
}

}  // namespace

std::optional<CompressionFit> fit_compression(const std::vector<DataPoint>& data, const std::string& file,
                                              std::optional<double> e0, bool on_log_e,
                                              std::vector<std::string>& errors) {
    // Tested before the points, as these are compared with E0 and its logarithm is taken in both
    // the scan and the solve.
    if (e0 && !(*e0 > 0.0 && std::isfinite(*e0))) {
        errors.push_back("--e0 " + g(*e0) + ": must be a void ratio greater than 0");
        return std::nullopt;
    }
    const int p = e0 ? 2 : 3;
    // The list may already hold messages from elsewhere, so its growth counts here and not whether
    // it is empty.
    const std::size_t before = errors.size();
    check_compression(data, file, e0, p, errors);
    if (errors.size() > before) return std::nullopt;

    CompressionFit f;
    f.file = file;
    f.data = data;
    f.on_log_e = on_log_e;
    f.e0_fixed = e0.has_value();
    f.free_constants = p;

    double A1 = 1.0, B1 = -0.1, Z1 = 0.0;
    scan_z1(data, e0, on_log_e, A1, B1, Z1);

    ceres::Problem problem;
    // The parameters are ln A1, B1 and ln Z1. With E0 held, the solver is given the last two by
    // starting the block at q + 1, so B1 is index 0 of the block in that case and index 1
    // otherwise; the bound below depends on it.
    double q[3] = {std::log(A1), B1, std::log(Z1)};
    double* block = e0 ? q + 1 : q;
    // One residual per point. The template numbers are the residual count and the block size, and
    // must match the length of `block`. The problem takes ownership of the cost functions, and
    // these of their functors, so nothing is deleted here.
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
    ceres::Solver::Options options;
    options.linear_solver_type = ceres::DENSE_QR;
    options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
    options.max_num_iterations = 1000;
    // Far tighter than the Ceres defaults, so that the solve goes on until the steps are near
    // rounding and the constants hardly depend on where it started.
    options.function_tolerance = 1e-16;
    options.gradient_tolerance = 1e-20;
    options.parameter_tolerance = 1e-15;
    options.logging_type = ceres::SILENT;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    // The Ceres list includes the evaluation at the starting point, so the count is one more than
    // the steps taken.
    f.iterations = static_cast<int>(summary.iterations.size());

    // q[0] takes part in the solve only when E0 is free. With E0 held it still has its starting
    // value, so A1 is rebuilt from E0 below and not read from q.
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
        // Deviations are in e even when ln e was fitted, so that the figures of both kinds of fit
        // can be compared. They use the final constants, after the rounding to ten digits where
        // that applies.
        const double dev = d.y - f.A1 * std::pow(d.x + f.Z1, f.B1);
        sum += dev * dev;
        // The sign is kept and the size compared, and among equal sizes the later point wins. A
        // line of 0 means that no point has been taken yet.
        if (std::abs(dev) >= std::abs(f.largest) || f.largest_line == 0) f.largest = dev, f.largest_line = d.line;
    }
    // Divides by the number of points, as a description of the scatter; the variance for the
    // standard errors divides by n - p instead.
    f.rms = std::sqrt(sum / static_cast<double>(data.size()));

    // Standard errors: the covariance (J'J)^-1 of the parameters scaled by
    // the residual variance, carried to A1, B1, Z1 through the derivatives
    // of the transformation.
    f.se_A1 = f.se_B1 = f.se_Z1 = kNaN;
    for (auto& row : f.correlation)
        for (double& x : row) x = kNaN;
    const int n = static_cast<int>(data.size());
    // Must come before the division by n - p. Fewer points than constants were refused earlier, so
    // this is the case of equal numbers, where no scatter is left to estimate from.
    if (n <= p) {
        f.note = "as many points as free constants: no standard errors";
        return f;
    }
    ceres::Covariance::Options co;
    // With a null space rank of 0, a rank-deficient Jacobian makes Compute fail and does not yield
    // a pseudo-inverse. That failure leads to the note below, with the constants kept and the
    // errors left NaN.
    co.algorithm_type = ceres::DENSE_SVD;
    co.null_space_rank = 0;
    ceres::Covariance covariance(co);
    std::vector<std::pair<const double*, const double*>> blocks = {{block, block}};
    double cov[9] = {};
    if (!covariance.Compute(blocks, &problem) || !covariance.GetCovarianceBlock(block, block, cov)) {
        f.note = "the data do not determine the constants independently: no standard errors";
        return f;
    }
    // Ceres reports half the sum of squares, hence the factor 2. With 8 points, 3 constants and a
    // final cost of 0.01 the variance is 0.02 / 5 = 0.004.
    const double s2 = 2.0 * summary.final_cost / static_cast<double>(n - p);
    // Rows: d(A1, B1, Z1) / d(parameters).
    double G[3][3] = {};
    if (e0) {
        const double lnz = std::log(f.Z1);
        // From A1 = E0 Z1^-B1: the derivative by B1 is -A1 ln Z1, and by ln Z1 it is -A1 B1. A1
        // thus gets a standard error although it is not a free parameter here.
        G[0][0] = f.A1 * -lnz, G[0][1] = f.A1 * -f.B1;
        G[1][0] = 1.0;
        G[2][1] = f.Z1;
    } else {
        // The derivative of exp(x) is itself, so ln A1 and ln Z1 give A1 and Z1, and B1 passes
        // unchanged.
        G[0][0] = f.A1, G[1][1] = 1.0, G[2][2] = f.Z1;
    }
    // V = G cov G' s2. cov is packed p by p, so its index is a * p + b and not a * 3 + b: with E0
    // held only the first four entries are filled.
    double V[3][3] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int a = 0; a < p; ++a)
                for (int b = 0; b < p; ++b) V[i][j] += G[i][a] * cov[a * p + b] * G[j][b] * s2;
    f.se_A1 = std::sqrt(V[0][0]), f.se_B1 = std::sqrt(V[1][1]), f.se_Z1 = std::sqrt(V[2][2]);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const double den = std::sqrt(V[i][i] * V[j][j]);
            // A perfect fit has zero variance and no defined correlation, so the diagonal is set
            // to 1 and the rest to NaN.
            f.correlation[i][j] = den > 0.0 ? V[i][j] / den : (i == j ? 1.0 : kNaN);
        }
    return f;
}

// Needs no solver: ln k = ln C + D ln e is linear in ln C and D. As in the compression fit, the
// point faults are gathered before returning and `errors` may hold earlier messages.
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
    // Equal void ratios would make sxx zero, and D would be a division by it.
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
    double mx = 0.0, my = 0.0;
    for (const DataPoint& p : data) mx += std::log(p.x), my += std::log(p.y);
    // Centring on the mean logarithms keeps the sums small and gives the slope directly as sxy /
    // sxx.
    mx /= n, my /= n;
    double sxx = 0.0, sxy = 0.0;
    for (const DataPoint& p : data) {
        const double dx = std::log(p.x) - mx;
        sxx += dx * dx, sxy += dx * (std::log(p.y) - my);
    }
    f.D = sxy / sxx;
    const double lnC = my - f.D * mx;
    f.C = std::exp(lnC);
    double ssr = 0.0;
    for (const DataPoint& p : data) {
        const double dev = std::log(p.y) - (lnC + f.D * std::log(p.x));
        ssr += dev * dev;
        if (std::abs(dev) >= std::abs(f.largest) || f.largest_line == 0) f.largest = dev, f.largest_line = p.line;
    }
    f.rms = std::sqrt(ssr / n);
    // Exactly two points remain possible here. The line then runs through both, and n - 2 would be
    // zero in the variance below.
    if (data.size() <= 2) {
        f.se_C = f.se_D = f.se_lnC = f.correlation_CD = kNaN;
        f.note = "two points for two constants: no standard errors";
        return f;
    }
    const double s2 = ssr / (n - 2.0);
    f.se_D = std::sqrt(s2 / sxx);
    // ln C is the line's value at ln e = 0, so its error grows with the distance of the mean ln e
    // from zero: data around e = 1 fix C best.
    f.se_lnC = std::sqrt(s2 * (1.0 / n + mx * mx / sxx));
    // First-order step from ln C to C, as dC = C d(ln C); it is a fair figure while se_lnC is
    // small.
    f.se_C = f.C * f.se_lnC;
    // Covariance of ln C and D. When the mean ln e is positive, a steeper line must start lower,
    // so the correlation is negative.
    const double cov = -mx * s2 / sxx;
    f.correlation_CD = f.se_lnC > 0.0 && f.se_D > 0.0 ? cov / (f.se_lnC * f.se_D) : kNaN;
    return f;
}

namespace {

nlohmann::json number_or_null(double x) { return std::isfinite(x) ? nlohmann::json(x) : nlohmann::json(nullptr); }

std::string plus_minus(double se) { return std::isfinite(se) ? " ± " + g(se, 2) : ""; }

}  // namespace

// `k` is null when no permeability data was given, and the keys for C and D are then absent, not
// null. `corr` and `stats` are put into the result last because the permeability part still adds
// to them.
nlohmann::json fit_to_json(const CompressionFit& c, const PermeabilityFit* k, const std::string& units) {
    using nlohmann::json;
    json j;
    j["units"] = units;
    j["constants"] = {{"A1", c.A1}, {"B1", c.B1}, {"Z1", c.Z1}};
    j["standard_errors"] = {{"A1", number_or_null(c.se_A1)}, {"B1", number_or_null(c.se_B1)},
                            {"Z1", number_or_null(c.se_Z1)}};
    const char* names[] = {"A1", "B1", "Z1"};
    json corr;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) corr[names[a]][names[b]] = number_or_null(c.correlation[a][b]);
    j["E0"] = c.E0;
    j["E0_fixed"] = c.e0_fixed;
    json stats;
    stats["compression"] = {{"file", c.file},
                            {"points", c.data.size()},
                            {"fitted_on", c.on_log_e ? "ln e" : "e"},
                            {"free_constants", c.free_constants},
                            {"rms_void_ratio", c.rms},
                            {"largest_void_ratio_deviation", c.largest},
                            {"largest_at_line", c.largest_line},
                            {"iterations", c.iterations}};
    if (!c.note.empty()) stats["compression"]["note"] = c.note;
    if (k) {
        j["constants"]["C"] = k->C;
        j["constants"]["D"] = k->D;
        j["standard_errors"]["C"] = number_or_null(k->se_C);
        j["standard_errors"]["D"] = number_or_null(k->se_D);
        j["standard_errors"]["ln C"] = number_or_null(k->se_lnC);
        // No pairs such as A1 with C are written, as the two laws are fitted separately to
        // different data.
        corr["C"]["D"] = corr["D"]["C"] = number_or_null(k->correlation_CD);
        corr["C"]["C"] = corr["D"]["D"] = 1.0;
        stats["permeability"] = {{"file", k->file},
                                 {"points", k->data.size()},
                                 {"fitted_on", "ln k"},
                                 {"rms_ln_k", k->rms},
                                 {"largest_ln_k_deviation", k->largest},
                                 {"largest_at_line", k->largest_line}};
        if (!k->note.empty()) stats["permeability"]["note"] = k->note;
    }
    j["correlation"] = corr;
    j["statistics"] = stats;
    return j;
}

std::string soil_table(const CompressionFit& c, const PermeabilityFit* k, const std::string& units) {
    const Units u(units);
    std::string o;
    o += "# Fitted by slurrysim fit";
    if (!units.empty()) o += " (units \"" + units + "\")";
    o += "\n# " + c.file + ": " + counted(static_cast<long long>(c.data.size()), "point") + ", fitted on " +
         (c.on_log_e ? "ln e" : "e") + "; void ratio RMS deviation " + g(c.rms, 3) + ", largest " +
         g(c.largest, 3) + " (line " + std::to_string(c.largest_line) + ")\n";
    if (c.e0_fixed) o += "# E0 = A1 * Z1^B1 = " + shortest(c.E0) + " held as given\n";
    else o += "# E0 = A1 * Z1^B1 = " + g(c.E0) + "\n";
    if (k)
        o += "# " + k->file + ": " + counted(static_cast<long long>(k->data.size()), "point") +
             ", fitted on ln k; RMS deviation of ln k " +
             g(k->rms, 3) + ", largest " + g(k->largest, 3) + " (line " + std::to_string(k->largest_line) + ")\n";
    if (!c.note.empty()) o += "# " + c.note + "\n";
    if (k && !k->note.empty()) o += "# " + k->note + "\n";
    o += "# GS, GW and ME are not fitted: add those of the case.\n";
    o += "[soil]\n";
    // Ten digits lie far inside any standard error; A1 with E0 held is
    // written whole, so that A1 Z1^B1 gives E0 to the last bit.
    auto line = [&](const char* key, double v, double se, const std::string& unit) {
        // Only the held A1 needs its full digits. B1 and Z1 were cut to ten digits before A1 was
        // matched to them, so rounding them here leaves the match intact.
        const bool whole = c.e0_fixed && std::string(key) == "A1";
        std::string l = std::string(key) + " = " + shortest(whole ? v : ten_digits(v));
        // Pads so that the comment signs line up at column 28, or one space after a longer value.
        // With neither a standard error nor a unit to show, the sign and the padding are taken off
        // again.
        l.resize(std::max<std::size_t>(l.size() + 1, 28), ' ');
        l += "#";
        if (std::isfinite(se)) l += " ± " + g(se, 2);
        if (!unit.empty()) l += " " + unit;
        if (l.back() == '#') l.pop_back();
        while (!l.empty() && l.back() == ' ') l.pop_back();
        o += l + "\n";
    };
    line("A1", c.A1, c.se_A1, "");
    line("B1", c.B1, c.se_B1, "");
    line("Z1", c.Z1, c.se_Z1, u.stress);
    if (k) {
        line("C", k->C, k->se_C, u.velocity());
        line("D", k->D, k->se_D, "");
    } else {
        o += "# C and D: no permeability data was given\n";
    }
    return o;
}

std::string fit_plot(const CompressionFit& c, const PermeabilityFit* k, const std::string& units) {
    const Units u(units);
    std::vector<std::string> docs;
    {
        svg::Chart ch;
        ch.title = "compression: e = A1 (s' + Z1)^B1";
        ch.x_label = Units::titled("effective stress s'", u.stress);
        ch.y_label = "void ratio e";
        ch.x_log = true;
        svg::Series data{c.file, {}};
        double lo = INFINITY, hi = 0.0;
        for (const DataPoint& p : c.data) data.points.emplace_back(p.x, p.y), lo = std::min(lo, p.x), hi = std::max(hi, p.x);
        data.line = false;
        svg::Series law{"fitted: A1 = " + g(c.A1, 4) + ", B1 = " + g(c.B1, 4) + ", Z1 = " + g(c.Z1, 4), {}};
        law.markers = false;
        // The curve runs from a third of the lowest stress to three times the highest, in even
        // steps of ln s to suit the logarithmic axis: data from 10 to 1000 give 3.33 to 3000.
        const double a = std::log(lo / 3.0), b = std::log(hi * 3.0);
        for (int i = 0; i <= 200; ++i) {
            const double s = std::exp(a + (b - a) * i / 200.0);
            law.points.emplace_back(s, c.A1 * std::pow(s + c.Z1, c.B1));
        }
        ch.series = {law, data};
        ch.note = std::string("fitted on ") + (c.on_log_e ? "ln e" : "e") + "; E0 = A1 Z1^B1 = " + g(c.E0, 5) +
                  (c.e0_fixed ? " (given)" : "") + "; RMS deviation " + g(c.rms, 3);
        docs.push_back(svg::render(ch));
    }
    if (k) {
        svg::Chart ch;
        ch.title = "permeability: k = C e^D";
        ch.x_label = "void ratio e";
        ch.y_label = Units::titled("hydraulic conductivity k", u.velocity());
        ch.y_log = true;
        svg::Series data{k->file, {}};
        double lo = INFINITY, hi = 0.0;
        for (const DataPoint& p : k->data) data.points.emplace_back(p.x, p.y), lo = std::min(lo, p.x), hi = std::max(hi, p.x);
        data.line = false;
        svg::Series law{"fitted: C = " + g(k->C, 4) + ", D = " + g(k->D, 4), {}};
        law.markers = false;
        // The void-ratio axis is linear, so the margin is ten percent at either end and the steps
        // are even in e. The lower end stays positive, as the checked void ratios are.
        const double a = lo * 0.9, b = hi * 1.1;
        for (int i = 0; i <= 100; ++i) {
            const double e = a + (b - a) * i / 100.0;
            law.points.emplace_back(e, k->C * std::pow(e, k->D));
        }
        ch.series = {law, data};
        ch.note = "fitted on ln k; RMS deviation of ln k " + g(k->rms, 3);
        docs.push_back(svg::render(ch));
    }
    return svg::side_by_side(docs);
}

int run_fit(const FitOptions& o) {
    auto fail = [](const std::vector<std::string>& errors) {
        for (const auto& e : errors) error(e);
        std::fprintf(stderr, "slurrysim: nothing was fitted or written\n");
        return kExitBadInput;
    };
    // A folder that cannot be one is told before any work, not after the
    // constants are printed.
    namespace fs = std::filesystem;
    const fs::path dir(o.out_dir.empty() ? "fit" : o.out_dir);
    std::error_code ec;
    // The overloads with an error code do not throw, so a path that cannot be examined passes here
    // and shows up when the folder is created.
    if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) {
        return error(kExitNotWritten, dir.string() + " exists and is not a folder: choose another with -o DIR");
    }
    std::vector<std::string> errors;
    if (!o.units.empty()) {
        if (!Units::valid(o.units))
            errors.push_back("--units \"" + o.units +
                             "\": must name the stress, length and time units, separated by commas, such as "
                             "\"kPa, m, day\"");
    }
    DataRead comp = read_two_columns(o.compression, "effective stress", "void ratio");
    errors.insert(errors.end(), comp.errors.begin(), comp.errors.end());
    DataRead perm;
    if (!o.permeability.empty()) {
        perm = read_two_columns(o.permeability, "void ratio", "hydraulic conductivity");
        errors.insert(errors.end(), perm.errors.begin(), perm.errors.end());
    }
    // Faults of the options and of both files are told together, and fitting starts only on data
    // that was read whole.
    if (!errors.empty()) return fail(errors);
    auto c = fit_compression(comp.points, o.compression, o.e0, o.on_log_e, errors);
    std::optional<PermeabilityFit> k;
    // Runs even if the compression fit failed, so that one call reports the faults of both data
    // sets. Past the next check `c` has a value, because the fitter returns nothing only after
    // adding an error.
    if (!o.permeability.empty()) k = fit_permeability(perm.points, o.permeability, errors);
    if (!errors.empty()) return fail(errors);

    const Units u(o.units);
    const std::string S = Units::after(u.stress), V = Units::after(u.velocity());
    std::printf("%s: %s, fitted on %s%s\n", c->file.c_str(),
                counted(static_cast<long long>(c->data.size()), "point").c_str(), c->on_log_e ? "ln e" : "e",
                c->e0_fixed ? ", E0 held as given" : "");
    std::printf("  A1 = %s%s\n  B1 = %s%s\n  Z1 = %s%s%s\n", g(c->A1).c_str(), plus_minus(c->se_A1).c_str(),
                g(c->B1).c_str(), plus_minus(c->se_B1).c_str(), g(c->Z1).c_str(), plus_minus(c->se_Z1).c_str(),
                S.c_str());
    std::printf("  E0 = A1 Z1^B1 = %s\n  void ratio deviation: RMS %s, largest %s (line %d)\n", g(c->E0).c_str(),
                g(c->rms, 3).c_str(), g(c->largest, 3).c_str(), c->largest_line);
    if (!c->note.empty()) std::printf("  %s\n", c->note.c_str());
    if (k) {
        std::printf("%s: %s, fitted on ln k\n", k->file.c_str(),
                    counted(static_cast<long long>(k->data.size()), "point").c_str());
        std::printf("  C = %s%s%s\n  D = %s%s\n", g(k->C).c_str(), plus_minus(k->se_C).c_str(), V.c_str(),
                    g(k->D).c_str(), plus_minus(k->se_D).c_str());
        // A deviation in ln k is a ratio in k: 0.2 means a factor of 1.22, and the absolute value
        // lets it stand for either direction.
        std::printf("  ln k deviation: RMS %s, largest %s (line %d): k within a factor %s\n", g(k->rms, 3).c_str(),
                    g(k->largest, 3).c_str(), k->largest_line, g(std::exp(std::abs(k->largest)), 3).c_str());
        if (!k->note.empty()) std::printf("  %s\n", k->note.c_str());
    }

    // create_directories also returns false when the folder is already there, so the error code
    // decides whether that is a failure.
    if (!fs::create_directories(dir, ec) && ec) {
        return error(kExitNotWritten, dir.string() + " cannot be created: " + ec.message());
    }
    const PermeabilityFit* kp = k ? &*k : nullptr;
    // The three texts are complete in memory before the first is written.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"soil.toml", soil_table(*c, kp, o.units)},
        {"fit.json", fit_to_json(*c, kp, o.units).dump(2) + "\n"},
        {"fit.svg", fit_plot(*c, kp, o.units)}};
    // A write past the file-size limit must fail as a write, not end the
    // program.
    ignore_file_size_signal();
    if (std::string why; !write_result_files(dir, files, why)) {
        return error(kExitNotWritten, "results could not be written: " + why);
    }
    std::printf("slurrysim: fit: constants in %s, %s and %s\n", (dir / "soil.toml").string().c_str(),
                (dir / "fit.json").string().c_str(), (dir / "fit.svg").string().c_str());
    return kExitOk;
}

}  // namespace slurrysim::app
