// Sampling the uncertain values of a case: distributions written as
// "lognormal(1e-7,2)", a generator of our own so that a seed gives the same
// samples with any compiler and standard library, Latin hypercube or plain
// random draws, and correlated pairs through a Gaussian copula.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace slurrysim::app {

// splitmix64: a 64-bit state advanced by a fixed odd constant and mixed;
// every output is a fixed function of the seed and the count of draws.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next();
    // Uniform on the open interval (0, 1): never 0 or 1, so that every
    // quantile of an unbounded distribution stays finite.
    double uniform();
    // Uniform on 0..n-1 without the bias of a plain remainder.
    uint64_t below(uint64_t n);

private:
    uint64_t state_;
};

// The standard normal quantile (Wichura's rational approximations, about
// 1e-16 relative) and distribution function.
double normal_quantile(double p);
double normal_cdf(double z);

struct Distribution {
    enum class Kind { lognormal, uniform, normal, triangular };
    Kind kind = Kind::uniform;
    // lognormal: median, factor (the geometric standard deviation: ln x
    // has the standard deviation ln factor); uniform: lo, hi; normal:
    // mean, sd; triangular: lo, mode, hi.
    double p[3] = {0.0, 0.0, 0.0};
    std::string text;  // as written

    double quantile(double u) const;
    // The value at the standard normal score z, i.e. quantile(normal_cdf(z)),
    // without the round trip through a probability for the normal kinds.
    double from_score(double z) const;
};

// "lognormal(1e-7, 2)" and the like; false with `why` saying what is allowed.
bool parse_distribution(const std::string& text, Distribution& d, std::string& why);

struct SampledKey {
    std::string key;  // a TOML path of the case: "soil.C"
    Distribution dist;
};
// "soil.C=lognormal(1e-7,2)".
bool parse_sampled_key(const std::string& text, SampledKey& k, std::string& why);

struct Correlation {
    std::string first, second;
    double rho = 0.0;
};
// "soil.C,soil.D=-0.6".
bool parse_correlation(const std::string& text, Correlation& c, std::string& why);

struct SamplingPlan {
    std::vector<SampledKey> keys;
    std::vector<Correlation> correlations;
    std::size_t samples = 0;
    uint64_t seed = 1;
    bool latin = true;  // false: plain random draws
};

// The samples of a plan: row i holds the value of every key, in the order
// of the keys. A value found outside the allowed range of its key is
// redrawn from the whole distribution (so the values kept follow the
// distribution cut to the allowed range) from a stream of its own: the
// first draws of a seed never depend on the redraws.
class Sampler {
public:
    // Checks the plan (distinct keys; correlations between sampled keys,
    // each pair once, |rho| < 1, a positive definite matrix) and draws.
    bool start(const SamplingPlan& plan, std::string& why);

    std::size_t samples() const { return rows_; }
    std::size_t keys() const { return keys_.size(); }
    const std::vector<double>& row(std::size_t i) const { return value_[i]; }
    // The value every key takes at the median of its distribution.
    std::vector<double> central() const;
    // A new draw of key k of sample i; the row is worked out again, as the
    // correlated keys depend on it.
    void redraw(std::size_t i, std::size_t k);

private:
    void work_out(std::size_t i);

    std::vector<SampledKey> keys_;
    std::size_t rows_ = 0;
    bool latin_ = true;
    std::vector<std::vector<double>> chol_;        // lower triangle of the correlation matrix's factor
    std::vector<bool> correlated_;                 // the key takes part in a correlation
    std::vector<std::vector<std::size_t>> stratum_;  // [i][k]
    std::vector<std::vector<double>> u_;           // [i][k] independent uniforms
    std::vector<std::vector<double>> value_;       // [i][k]
    Random redraws_{0};
};

}  // namespace slurrysim::app
