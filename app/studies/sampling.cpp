/*
 * Turns the sampling options' text into distributions and correlations, and a seed into a table of
 * sampled values, one row per sample and one column per key. Sampler::start checks the plan,
 * factors the correlation matrix and fills a table of probabilities, either plain or stratified.
 * work_out then turns a row of probabilities into values through each distribution's inverse,
 * mixing normal scores first where keys are correlated. redraw replaces one probability and works
 * the same row out again, so it needs a start that succeeded. The same plan, seed and order of
 * redraws give the same values.
 */
#include "studies/sampling.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>


namespace slurrysim::app {

// SplitMix64: the state moves by a fixed odd step, wrapping modulo 2^64, and the mixing works on a
// copy. The stream therefore depends on nothing but the starting state.
uint64_t Random::next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// The added half keeps the result above 0: k = 0 gives 2^-54, so the logarithm in normal_quantile
// stays finite in the lower tail.
double Random::uniform() {
    // The 53 high bits, centred in their interval: (k + 1/2) / 2^53.
    return (static_cast<double>(next() >> 11) + 0.5) * 0x1.0p-53;
}

// n must be 1 or more. For n = 10, UINT64_MAX % 10 is 5, so the six highest draws are refused and
// the rest fall evenly on 0 to 9. At most n of the 2^64 possible draws are refused, so a small n
// hardly ever loops.
uint64_t Random::below(uint64_t n) {
    // Draws in the last incomplete run of n are refused, so every value
    // keeps the same chance.
    const uint64_t limit = UINT64_MAX - UINT64_MAX % n;
    for (;;) {
        const uint64_t x = next();
        if (x < limit) return x % n;
    }
}

// Inverse of the standard normal distribution by rational approximations, one for the middle (p
// from 0.075 to 0.925) and two for the tails. p must lie strictly between 0 and 1. At p = 0.5 the
// factor q makes the result exactly 0, which central() relies on to return exact medians.
double normal_quantile(double p) {
    const double q = p - 0.5;
    if (std::fabs(q) <= 0.425) {
        const double r = 0.180625 - q * q;
        const double num = (((((((2.5090809287301226727e+3 * r + 3.3430575583588128105e+4) * r +
                                 6.7265770927008700853e+4) * r + 4.5921953931549871457e+4) * r +
                               1.3731693765509461125e+4) * r + 1.9715909503065514427e+3) * r +
                             1.3314166789178437745e+2) * r + 3.3871328727963666080e+0) * q;
        const double den = (((((((5.2264952788528545610e+3 * r + 2.8729085735721942674e+4) * r +
                                 3.9307895800092710610e+4) * r + 2.1213794301586595867e+4) * r +
                               5.3941960214247511077e+3) * r + 6.8718700749205790830e+2) * r +
                             4.2313330701600911252e+1) * r + 1.0);
        return num / den;
    }
    // The tails are worked from the smaller tail probability, by symmetry. For p = 0.975, r
    // becomes 0.025, then sqrt(-ln 0.025) = 1.92, which takes the nearer tail formula and gives
    // about 1.96.
    double r = q <= 0.0 ? p : 1.0 - p;
    r = std::sqrt(-std::log(r));
    double num, den;
    if (r <= 5.0) {
        r = r - 1.6;
        num = (((((((7.74545014278341407640e-4 * r + 2.27238449892691845833e-2) * r +
                    2.41780725177450611770e-1) * r + 1.27045825245236838258e+0) * r +
                  3.64784832476320460504e+0) * r + 5.76949722146069140550e+0) * r +
                4.63033784615654529590e+0) * r + 1.42343711074968357734e+0);
        den = (((((((1.05075007164441684324e-9 * r + 5.47593808499534494600e-4) * r +
                    1.51986665636164571966e-2) * r + 1.48103976427480074590e-1) * r +
                  6.89767334985100004550e-1) * r + 1.67638483018380384940e+0) * r +
                2.05319162663775882187e+0) * r + 1.0);
    } else {
        r = r - 5.0;
        num = (((((((2.01033439929228813265e-7 * r + 2.71155556874348757815e-5) * r +
                    1.24266094738807843860e-3) * r + 2.65321895265761230930e-2) * r +
                  2.96560571828504891230e-1) * r + 1.78482653991729133580e+0) * r +
                5.46378491116411436990e+0) * r + 6.65790464350110377720e+0);
        den = (((((((2.04426310338993978564e-15 * r + 1.42151175831644588870e-7) * r +
                    1.84631831751005468180e-5) * r + 7.86869131145613259100e-4) * r +
                  1.48753612908506148525e-2) * r + 1.36929880922735805310e-1) * r +
                5.99832206555887937690e-1) * r + 1.0);
    }
    const double x = num / den;
    // The tail formulas give a magnitude, so the side of the median has to be put back here.
    return q < 0.0 ? -x : x;
}

// erfc rather than 1 + erf, which would cancel to nothing far in the lower tail.
double normal_cdf(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

// The value below which a share u of the distribution lies. For lognormal(1e-7,2), u = 0.8413 is
// one standard deviation up and gives about 2e-7, the median times the factor.
double Distribution::quantile(double u) const {
    switch (kind) {
        case Kind::lognormal: return p[0] * std::exp(std::log(p[1]) * normal_quantile(u));
        case Kind::uniform: return p[0] + (p[1] - p[0]) * u;
        case Kind::normal: return p[0] + p[1] * normal_quantile(u);
        case Kind::triangular: {
            const double lo = p[0], mode = p[1], hi = p[2];
            // The branches meet at the mode, and comparing products avoids a division. For
            // triangular(0,2,10) they part at u = 0.2: u = 0.05 gives sqrt(0.05*10*2) = 1, and u =
            // 0.8 gives 10 - sqrt(0.2*10*8) = 6.
            if (u * (hi - lo) < mode - lo) return lo + std::sqrt(u * (hi - lo) * (mode - lo));
            return hi - std::sqrt((1.0 - u) * (hi - lo) * (hi - mode));
        }
    }
    return NAN;
}

// Value for a standard normal score. The two normal kinds use z directly, which spares the
// rounding of a trip through normal_cdf and back; the others go through the probability, so
// uniform(0,10) at z = 1 gives about 8.41.
double Distribution::from_score(double z) const {
    switch (kind) {
        case Kind::lognormal: return p[0] * std::exp(std::log(p[1]) * z);
        case Kind::normal: return p[0] + p[1] * z;
        default: break;
    }
    return quantile(normal_cdf(z));
}

namespace {

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The whole text must be one number: "2x", "nan" and the overflowing "1e999" are refused. x may
// have been written even when the result is false.
bool finite_number(const std::string& text, double& x) {
    const std::string t = trim(text);
    if (t.empty()) return false;
    char* end = nullptr;
    x = std::strtod(t.c_str(), &end);
    return *end == '\0' && std::isfinite(x);
}

struct KindInfo {
    const char* name;
    Distribution::Kind kind;
    int count;
    const char* values;
};
// Names are looked up here and the messages are built from here. A new kind also needs its case in
// quantile and in the range checks of parse_distribution.
constexpr KindInfo kKinds[] = {
    {"lognormal", Distribution::Kind::lognormal, 2, "median,factor"},
    {"uniform", Distribution::Kind::uniform, 2, "lo,hi"},
    {"normal", Distribution::Kind::normal, 2, "mean,sd"},
    {"triangular", Distribution::Kind::triangular, 3, "lo,mode,hi"},
};

std::string kinds_list() {
    std::string s;
    for (const auto& k : kKinds) s += (s.empty() ? "" : ", ") + std::string(k.name) + "(" + k.values + ")";
    return s;
}

}  // namespace

// `why` must come in empty, because success is judged at the end by its still being so.
bool parse_distribution(const std::string& text, Distribution& d, std::string& why) {
    d = Distribution{};
    d.text = trim(text);
    const auto open = d.text.find('(');
    if (open == std::string::npos || d.text.back() != ')') {
        why = "\"" + d.text + "\" is not a distribution: give one of " + kinds_list();
        return false;
    }
    const std::string name = trim(d.text.substr(0, open));
    const KindInfo* info = nullptr;
    for (const auto& k : kKinds)
        if (name == k.name) info = &k;
    if (!info) {
        why = "\"" + name + "\" is not a distribution: give one of " + kinds_list();
        return false;
    }
    d.kind = info->kind;
    std::vector<std::string> parts;
    std::string inner = d.text.substr(open + 1, d.text.size() - open - 2), cur;
    for (char ch : inner) {
        if (ch == ',') parts.push_back(cur), cur.clear();
        else cur += ch;
    }
    // The last part has no comma after it. "uniform()" thus yields one empty part and fails the
    // count, while "uniform(1,)" yields two and fails as a number.
    parts.push_back(cur);
    const std::string form = std::string(info->name) + "(" + info->values + ")";
    if (static_cast<int>(parts.size()) != info->count) {
        why = d.text + ": " + form + " takes " + std::to_string(info->count) + " numbers";
        return false;
    }
    for (int i = 0; i < info->count; ++i)
        if (!finite_number(parts[i], d.p[i])) {
            why = d.text + ": \"" + trim(parts[i]) + "\" is not a finite number";
            return false;
        }
    // A spread of zero is accepted for the normal kinds (sd 0, factor 1) and makes the key a
    // constant. A factor below 1 would have a negative logarithm and turn the quantile upside
    // down.
    switch (d.kind) {
        case Distribution::Kind::lognormal:
            if (!(d.p[0] > 0.0)) why = d.text + ": the median must be greater than 0";
            else if (!(d.p[1] >= 1.0))
                why = d.text + ": the factor must be 1 or greater (ln x has the standard deviation ln factor)";
            break;
        case Distribution::Kind::uniform:
            if (!(d.p[1] > d.p[0])) why = d.text + ": hi must be greater than lo";
            break;
        case Distribution::Kind::normal:
            if (!(d.p[1] >= 0.0)) why = d.text + ": sd must be 0 or greater";
            break;
        case Distribution::Kind::triangular:
            if (!(d.p[2] > d.p[0])) why = d.text + ": hi must be greater than lo";
            else if (!(d.p[1] >= d.p[0] && d.p[1] <= d.p[2])) why = d.text + ": the mode must lie from lo to hi";
            break;
    }
    return why.empty();
}

bool parse_sampled_key(const std::string& text, SampledKey& k, std::string& why) {
    const auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0) {
        why = "--sample " + text + ": give KEY=DISTRIBUTION, for example soil.C=lognormal(1e-7,2)";
        return false;
    }
    k.key = trim(text.substr(0, eq));
    if (!parse_distribution(text.substr(eq + 1), k.dist, why)) {
        why = "--sample " + k.key + ": " + why;
        return false;
    }
    return true;
}

// For "soil.C,soil.D=-0.6" the first comma ends the first key and the last '=' starts the number.
// Exactly -1 and 1 are refused, since they leave a zero pivot, 1 - rho^2, in the Cholesky factor.
bool parse_correlation(const std::string& text, Correlation& c, std::string& why) {
    const auto eq = text.rfind('=');
    const auto comma = text.find(',');
    if (eq == std::string::npos || comma == std::string::npos || comma > eq) {
        why = "--correlate " + text + ": give KEY1,KEY2=RHO, for example soil.C,soil.D=-0.6";
        return false;
    }
    c.first = trim(text.substr(0, comma));
    c.second = trim(text.substr(comma + 1, eq - comma - 1));
    if (!finite_number(text.substr(eq + 1), c.rho) || !(c.rho > -1.0 && c.rho < 1.0)) {
        why = "--correlate " + text + ": the correlation must be a number greater than -1 and less than 1";
        return false;
    }
    if (c.first.empty() || c.second.empty() || c.first == c.second) {
        why = "--correlate " + text + ": give two different keys";
        return false;
    }
    return true;
}

bool Sampler::start(const SamplingPlan& plan, std::string& why) {
    keys_ = plan.keys;
    rows_ = plan.samples;
    latin_ = plan.latin;
    const std::size_t n = keys_.size();
    // Position of the first key of that name, or n when there is none. A repeated key is thus
    // found at an earlier position than its own.
    auto index = [&](const std::string& key) {
        for (std::size_t k = 0; k < n; ++k)
            if (keys_[k].key == key) return k;
        return n;
    };
    for (std::size_t k = 0; k < n; ++k)
        if (index(keys_[k].key) != k) {
            why = "--sample " + keys_[k].key + " is given twice";
            return false;
        }

    std::vector<std::vector<double>> r(n, std::vector<double>(n, 0.0));
    std::vector<std::vector<bool>> given(n, std::vector<bool>(n, false));
    for (std::size_t k = 0; k < n; ++k) r[k][k] = 1.0;
    correlated_.assign(n, false);
    for (const Correlation& c : plan.correlations) {
        const std::size_t a = index(c.first), b = index(c.second);
        const std::string pair = "--correlate " + c.first + "," + c.second;
        if (a == n || b == n) {
            why = pair + ": " + (a == n ? c.first : c.second) + " is not sampled: give it a --sample";
            return false;
        }
        if (given[a][b]) {
            why = pair + ": the pair is given twice";
            return false;
        }
        // Marked both ways round, so "A,B" and "B,A" count as the same pair.
        given[a][b] = given[b][a] = true;
        r[a][b] = r[b][a] = c.rho;
        correlated_[a] = correlated_[b] = true;
    }
    // Cholesky factor: a correlation matrix that is not positive definite
    // (say three keys each strongly tied to the others with mixed signs)
    // describes no joint distribution.
    chol_.assign(n, std::vector<double>(n, 0.0));
    // Each row uses the finished rows above it, so the order matters. One pair with rho = -0.6
    // gives the second row (-0.6, 0.8). Correlations 0.9, 0.9 and -0.9 among three keys drive the
    // last pivot to about -15.2, which is refused.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i; ++j) {
            double s = r[i][j];
            for (std::size_t m = 0; m < j; ++m) s -= chol_[i][m] * chol_[j][m];
            if (i == j) {
                if (!(s > 1e-12)) {
                    why = "--correlate: the correlations given cannot hold together (the matrix of them is "
                          "not positive definite): weaken some of them";
                    return false;
                }
                chol_[i][i] = std::sqrt(s);
            } else {
                chol_[i][j] = s / chol_[j][j];
            }
        }

    Random draws(plan.seed);
    // Kept as a member because redraw draws from it after start has returned, while `draws` ends
    // here.
    redraws_ = Random(plan.seed ^ 0x5EED5EED5EED5EEDULL);
    stratum_.assign(rows_, std::vector<std::size_t>(n, 0));
    u_.assign(rows_, std::vector<double>(n, 0.0));
    value_.assign(rows_, std::vector<double>(n, 0.0));
    if (latin_) {
        // Each key's range of probability cut into as many strata as there
        // are samples; every stratum taken once, in an order of its own.
        std::vector<std::size_t> perm(rows_);
        for (std::size_t k = 0; k < n; ++k) {
            std::iota(perm.begin(), perm.end(), std::size_t{0});
            // Fisher-Yates shuffle. It takes its numbers before the uniforms below, and swapping
            // the two would change what a seed gives.
            for (std::size_t i = rows_; i > 1; --i) std::swap(perm[i - 1], perm[draws.below(i)]);
            for (std::size_t i = 0; i < rows_; ++i) stratum_[i][k] = perm[i];
        }
    }
    for (std::size_t i = 0; i < rows_; ++i)
        for (std::size_t k = 0; k < n; ++k) {
            const double x = draws.uniform();
            // With 4 samples, stratum 2 and x = 0.5 give 0.625. The sum can round up to rows_ in
            // the last stratum, and the cap keeps the probability below 1, where the normal
            // quantile is not finite.
            u_[i][k] = latin_ ? std::min((static_cast<double>(stratum_[i][k]) + x) / static_cast<double>(rows_),
                                         std::nextafter(1.0, 0.0))
                              : x;
        }
    for (std::size_t i = 0; i < rows_; ++i) work_out(i);
    return true;
}

// Recomputes the whole row from its stored probabilities and draws nothing, so repeating it
// changes nothing.
void Sampler::work_out(std::size_t i) {
    const std::size_t n = keys_.size();
    std::vector<double> z(n, 0.0);
    for (std::size_t k = 0; k < n; ++k)
        if (correlated_[k]) z[k] = normal_quantile(u_[i][k]);
    for (std::size_t k = 0; k < n; ++k) {
        if (!correlated_[k]) {
            value_[i][k] = keys_[k].dist.quantile(u_[i][k]);
            continue;
        }
        double w = 0.0;
        // Each row of the factor has unit length, so w is again a standard normal score. With row
        // (-0.6, 0.8) and scores 1 and 0.5, w = -0.2. Mixing means a later correlated key need not
        // keep one value per stratum.
        for (std::size_t m = 0; m <= k; ++m) w += chol_[k][m] * z[m];
        value_[i][k] = keys_[k].dist.from_score(w);
    }
}

void Sampler::redraw(std::size_t i, std::size_t k) {
    // Over the whole distribution, not within the stratum: a stratum can
    // lie wholly outside what the key allows.
    u_[i][k] = redraws_.uniform();
    // The whole row, because a new score for k also moves the later keys whose rows of the factor
    // draw on it.
    work_out(i);
}

// Medians, not means or modes: triangular(0,2,10) gives about 3.68. Correlations play no part, as
// scores of 0 mix to 0.
std::vector<double> Sampler::central() const {
    std::vector<double> c;
    for (const SampledKey& k : keys_) c.push_back(k.dist.quantile(0.5));
    return c;
}

}  // namespace slurrysim::app
