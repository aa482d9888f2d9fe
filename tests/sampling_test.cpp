// Drawing the uncertain values of a sampled sweep: the normal quantile, the
// distributions, the generator, Latin hypercube strata and correlations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "studies/bands.h"
#include "studies/sampling.h"
#include "support/scratch.h"

namespace app = slurrysim::app;

namespace {

// Wichura's approximation is good to about 1e-16; the values below were
// computed by Python's statistics.NormalDist, another implementation of it.
constexpr double kQuantileTol = 4e-16;

// In Wichura's scheme a central form serves p within 0.425 of 0.5, and each tail changes form
// where sqrt(-ln p) reaches 5, near p = 1.4e-11. So 0.925 sits on the first border, and 1e-10 and
// 1e-20 fall on either side of the second.
TEST(NormalQuantile, AgreesWithAnotherImplementationOverEveryBranch) {
    const struct {
        double p, z;
    } table[] = {
        {1e-300, -37.0470962993612},      {1e-20, -9.262340089798405},  {1e-10, -6.361340902404056},
        {0.001, -3.090232306167813},      {0.02425, -1.9729610513118845}, {0.1, -1.2815515655446008},
        {0.3, -0.5244005127080407},       {0.5, 0.0},                   {0.6, 0.2533471031357998},
        {0.925, 1.439531470938456},       {0.975, 1.9599639845400536},  {0.999999, 4.753424308817089},
        {1 - 1e-12, 7.0344869100478356},
    };
    for (const auto& row : table) {
        const double z = app::normal_quantile(row.p);
        // The tolerance is relative for |z| above 1 and absolute below, so z = 0 at p = 0.5 still
        // has room. At p = 1e-300 it is 37 * 4e-16, about 1.5e-14, or two spacings of a double of
        // that size.
        EXPECT_NEAR(z, row.z, kQuantileTol * std::max(1.0, std::fabs(row.z))) << "p = " << row.p;
        // The way back through the cdf leaves out 1e-300 and 1e-20. Its tolerance follows p down
        // to 1e-3 and then stays at 1e-17, so the check is looser in relative terms for 1e-10.
        if (row.p > 1e-15 && row.p < 1 - 1e-15) {
            EXPECT_NEAR(app::normal_cdf(z), row.p, 1e-14 * std::max(row.p, 1e-3));
        }
    }
}

// A text that fails to parse is reported with the parser's reason, but the test goes on with d as
// the parser left it: ASSERT_TRUE can't be used in a function that returns a value.
app::Distribution dist(const std::string& text) {
    app::Distribution d;
    std::string why;
    EXPECT_TRUE(app::parse_distribution(text, d, why)) << why;
    return d;
}

TEST(Distribution, QuantilesAtTheirDefiningPoints) {
    const auto ln = dist("lognormal(1e-7, 2)");
    EXPECT_DOUBLE_EQ(ln.quantile(0.5), 1e-7);
    // ln x has the standard deviation ln 2: one sd above the median is twice it.
    EXPECT_NEAR(ln.quantile(app::normal_cdf(1.0)), 2e-7, 1e-20);
    // from_score takes a normal score instead of a probability: one sd below the median divides it
    // by the factor, 1e-7 / 2.
    EXPECT_NEAR(ln.from_score(-1.0), 0.5e-7, 1e-21);
    const auto u = dist("uniform(2,6)");
    EXPECT_DOUBLE_EQ(u.quantile(0.25), 3.0);
    const auto n = dist("normal(4.65,0.2)");
    EXPECT_NEAR(n.quantile(0.975), 4.65 + 0.2 * 1.9599639845400536, 1e-14);
    EXPECT_DOUBLE_EQ(n.from_score(-2.0), 4.25);
    const auto t = dist("triangular(0,1,4)");
    EXPECT_DOUBLE_EQ(t.quantile(0.25), 1.0);  // the mode holds a quarter of the area below it
    // Below the mode the probability is x^2 / (4 * 1), so 0.5 gives 0.0625. Above it, the
    // probability left is (4 - x)^2 / (4 * 3), so 2.5 leaves 2.25 / 12 = 9 / 48. The two lines
    // check one branch each.
    EXPECT_DOUBLE_EQ(t.quantile(0.0625), 0.5);
    EXPECT_DOUBLE_EQ(t.quantile(1.0 - 9.0 / 48.0), 2.5);
}

TEST(Distribution, BadTextsSayWhatIsAllowed) {
    const struct {
        const char* text;
        const char* says;
    } table[] = {
        {"lognormal(1e-7)", "takes 2 numbers"},
        {"lognormal(0,2)", "median must be greater than 0"},
        {"lognormal(1,0.5)", "factor must be 1 or greater"},
        {"uniform(3,1)", "hi must be greater than lo"},
        {"normal(1,-1)", "sd must be 0 or greater"},
        {"triangular(0,5,4)", "mode must lie from lo to hi"},
        {"normal(1,x)", "\"x\" is not a finite number"},
        {"normal(1,inf)", "is not a finite number"},
        {"gamma(1,2)", "lognormal(median,factor), uniform(lo,hi)"},
        {"1e-7", "is not a distribution"},
    };
    for (const auto& row : table) {
        // A fresh reason for each row, so that a message left from the row before can't satisfy
        // the search below.
        app::Distribution d;
        std::string why;
        EXPECT_FALSE(app::parse_distribution(row.text, d, why)) << row.text;
        // Looks for a part of the message, so the wording around it may change but the rule it
        // names may not.
        EXPECT_NE(why.find(row.says), std::string::npos) << row.text << ": " << why;
    }
    app::Correlation c;
    std::string why;
    // The blank after the comma must not become part of the second key.
    EXPECT_TRUE(app::parse_correlation("soil.C, soil.D=-0.6", c, why)) << why;
    EXPECT_EQ(c.first, "soil.C");
    EXPECT_EQ(c.second, "soil.D");
    EXPECT_EQ(c.rho, -0.6);
    // In turn: a correlation of exactly 1, a single key, a key paired with itself, and a value
    // that is no number.
    for (const char* bad : {"soil.C,soil.D=1", "soil.C=0.5", "soil.C,soil.C=0.5", "soil.C,soil.D=x"})
        EXPECT_FALSE(app::parse_correlation(bad, c, why)) << bad;
}

TEST(Random, FixedSequenceOfTheSeed) {
    // splitmix64's published first outputs for the seed 0 tie the generator
    // down: the same seed draws the same samples with any library.
    app::Random r(0);
    EXPECT_EQ(r.next(), 0xE220A8397B1DCDAFULL);
    EXPECT_EQ(r.next(), 0x6E789E6AA1B965F4ULL);
    EXPECT_EQ(r.next(), 0x06C45D188009454FULL);
    app::Random s(7);
    for (int i = 0; i < 1000; ++i) {
        const double u = s.uniform();
        // Both ends must stay out, since the normal quantile is infinite at 0 and at 1.
        ASSERT_GT(u, 0.0);
        ASSERT_LT(u, 1.0);
        ASSERT_LT(s.below(3), 3u);
    }
}

app::SamplingPlan plan(std::size_t n, uint64_t seed, bool latin, double rho) {
    app::SamplingPlan p;
    p.samples = n;
    p.seed = seed;
    p.latin = latin;
    // The order of the keys is the order of the values in a sampler's row: the tests below read
    // soil.C at 0, soil.D at 1 and layer.H0 at 2.
    app::SampledKey a{"soil.C", dist("lognormal(1e-7,2)")}, b{"soil.D", dist("uniform(4,5)")},
        c{"layer.H0", dist("triangular(1,2,4)")};
    p.keys = {a, b, c};
    // A rho of 0 adds no entry at all, so such a plan has an empty list of correlations, not one
    // with a zero in it.
    if (rho != 0.0) p.correlations.push_back({"soil.C", "soil.D", rho});
    return p;
}

TEST(Sampler, LatinHypercubeTakesEveryStratumOnceAndRepeatsForItsSeed) {
    const std::size_t n = 50;
    app::Sampler s, again, other;
    std::string why;
    ASSERT_TRUE(s.start(plan(n, 11, true, 0.0), why)) << why;
    ASSERT_TRUE(again.start(plan(n, 11, true, 0.0), why));
    ASSERT_TRUE(other.start(plan(n, 12, true, 0.0), why));
    // Must repeat the distributions of plan() in the same order: the strata are found by inverting
    // the sampled values through them.
    const app::Distribution d[] = {dist("lognormal(1e-7,2)"), dist("uniform(4,5)"), dist("triangular(1,2,4)")};
    for (std::size_t k = 0; k < 3; ++k) {
        std::vector<int> hits(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            const double x = s.row(i)[k];
            // The stratum of a value: where its probability falls.
            std::size_t lo = 0, hi = n;
            // Bisection on the stratum borders, with x kept at or above border lo and below border
            // hi. The quantile is not asked for at 0 or 1, as mid stays from 1 to n - 1. With
            // uniform(4,5) and 50 strata, x = 4.53 ends at lo = 26, between 4.52 and 4.54.
            while (hi - lo > 1) {
                const std::size_t mid = (lo + hi) / 2;
                (d[k].quantile(static_cast<double>(mid) / n) <= x ? lo : hi) = mid;
            }
            ++hits[lo];
        }
        // n values in n strata: if one stratum were hit twice another would be empty, and the
        // count of ones would fall short of n.
        EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), static_cast<long>(n)) << "key " << k;
    }
    // One differing row is enough, because another seed may still give some equal rows.
    bool differs = false;
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(s.row(i), again.row(i));
        differs = differs || s.row(i) != other.row(i);
    }
    EXPECT_TRUE(differs);

    // A redraw changes its own value and nothing else.
    const auto before = s.row(3);
    const auto next = s.row(4);
    // Sample 3, key 1. The strata were counted before this, and nothing here says in which stratum
    // the new value must fall.
    s.redraw(3, 1);
    EXPECT_NE(s.row(3)[1], before[1]);
    EXPECT_EQ(s.row(3)[0], before[0]);
    EXPECT_EQ(s.row(3)[2], before[2]);
    EXPECT_EQ(s.row(4), next);
}

// Working on ranks removes the shape of the distributions: a rising map from score to value keeps
// the order, so the result can be compared with the rho given for the normal scores.
double rank_correlation(const app::Sampler& s, std::size_t a, std::size_t b) {
    // Pearson's correlation of the normal scores of the ranks.
    const std::size_t n = s.samples();
    auto scores = [&](std::size_t k) {
        std::vector<std::size_t> order(n);
        for (std::size_t i = 0; i < n; ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](auto x, auto y) { return s.row(x)[k] < s.row(y)[k]; });
        std::vector<double> z(n);
        // The half keeps the probability inside (0, 1): for 4000 samples it runs from 0.000125 to
        // 0.999875. Writing to order[r] puts the score back at its sample's index, so that x[i]
        // and y[i] below belong to the same sample.
        for (std::size_t r = 0; r < n; ++r) z[order[r]] = app::normal_quantile((r + 0.5) / n);
        return z;
    };
    const auto x = scores(a), y = scores(b);
    double sxy = 0, sxx = 0, syy = 0;
    // No mean is subtracted: the scores of ranks r and n - 1 - r are equal and opposite, so they
    // sum to zero.
    for (std::size_t i = 0; i < n; ++i) sxy += x[i] * y[i], sxx += x[i] * x[i], syy += y[i] * y[i];
    return sxy / std::sqrt(sxx * syy);
}

TEST(Sampler, GaussianCopulaGivesTheCorrelationAsked) {
    for (bool latin : {true, false}) {
        app::Sampler s;
        std::string why;
        ASSERT_TRUE(s.start(plan(4000, 5, latin, -0.6), why)) << why;
        // 4000 samples: the estimate's standard error is about 0.01.
        EXPECT_NEAR(rank_correlation(s, 0, 1), -0.6, 0.04) << (latin ? "latin" : "random");
        // soil.C and layer.H0 have no correlation in the plan, so the one between soil.C and
        // soil.D must not leak into this pair.
        EXPECT_NEAR(rank_correlation(s, 0, 2), 0.0, 0.05);
        // The marginals stay what they were: the median of C is its median.
        std::vector<double> c;
        for (std::size_t i = 0; i < s.samples(); ++i) c.push_back(s.row(i)[0]);
        std::sort(c.begin(), c.end());
        // Dividing by the expected value makes the tolerance relative; 0.06 taken against 1e-7
        // itself would accept almost anything.
        EXPECT_NEAR(app::sorted_quantile(c, 0.5) / 1e-7, 1.0, 0.06);
        // The probability is the normal cdf at 1, one sd above the median, where the factor 2
        // gives 2e-7.
        EXPECT_NEAR(app::sorted_quantile(c, 0.8413447460685429) / 2e-7, 1.0, 0.08);
    }
}

TEST(Sampler, RefusesCorrelationsThatCannotHold) {
    app::SamplingPlan p = plan(10, 1, true, 0.9);
    // Each value is allowed alone, but C and D, and D and H0, rise together while C and H0 run
    // opposite. The determinant is 1 - 2 * 0.729 - 3 * 0.81 = -2.888, so no joint normal has these
    // correlations.
    p.correlations.push_back({"soil.D", "layer.H0", 0.9});
    p.correlations.push_back({"soil.C", "layer.H0", -0.9});
    app::Sampler s;
    std::string why;
    EXPECT_FALSE(s.start(p, why));
    EXPECT_NE(why.find("not positive definite"), std::string::npos) << why;
    // The plan is built anew for each case, so that the refusal can come from one cause only.
    p = plan(10, 1, true, 0.5);
    p.correlations.push_back({"soil.C", "soil.GS", 0.5});
    EXPECT_FALSE(s.start(p, why));
    EXPECT_NE(why.find("soil.GS is not sampled"), std::string::npos) << why;
    p = plan(10, 1, true, 0.5);
    // The pair is the one plan() already holds, with its keys swapped: the order of the keys
    // doesn't make it a new pair.
    p.correlations.push_back({"soil.D", "soil.C", 0.2});
    EXPECT_FALSE(s.start(p, why));
    EXPECT_NE(why.find("given twice"), std::string::npos) << why;
}

TEST(Bands, QuantileAndDegreeOfConsolidation) {
    const std::vector<double> x = {1, 2, 3, 4};
    // The quantile interpolates at position p * (n - 1) of the sorted values: 0.5 gives position
    // 1.5 and so 2.5, and 0.1 gives position 0.3 and so 1.3.
    EXPECT_DOUBLE_EQ(app::sorted_quantile(x, 0.5), 2.5);
    EXPECT_DOUBLE_EQ(app::sorted_quantile(x, 0.1), 1.3);
    EXPECT_DOUBLE_EQ(app::sorted_quantile(x, 1.0), 4.0);
    EXPECT_DOUBLE_EQ(app::sorted_quantile({7.0}, 0.9), 7.0);

    app::RunCurve c;
    c.start = 10.0;
    c.points = {{10, 2.0}, {20, 1.6}, {40, 1.2}, {80, 1.05}};
    c.steady = true;
    c.start_height = 2.0;
    c.steady_height = 1.0;
    const auto u = app::consolidation_degree(c);
    ASSERT_EQ(u.size(), 4u);
    // U is the settlement so far over the whole settlement to the steady height: (2.0 - 1.6) /
    // (2.0 - 1.0).
    EXPECT_DOUBLE_EQ(u[1], 0.4);
    EXPECT_DOUBLE_EQ(u[3], 0.95);
    // U = 0.5 between 20 (0.4) and 40 (0.8): a quarter of the way.
    EXPECT_DOUBLE_EQ(app::time_to_degree(c, 0.5), 25.0);
    // Between 40 (0.8) and 80 (0.95), about 66.7. The result is a time on the curve's own axis,
    // not one counted from start = 10. A degree beyond the last point gives NaN, not an
    // extrapolation.
    EXPECT_DOUBLE_EQ(app::time_to_degree(c, 0.9), 40.0 + 40.0 * (0.1 / 0.15));
    EXPECT_TRUE(std::isnan(app::time_to_degree(c, 0.99)));
    // A filled column's U is counted from the end of its filling only.
    c.from_time = 20.0;
    EXPECT_TRUE(std::isnan(app::consolidation_degree(c)[0]));
    EXPECT_DOUBLE_EQ(app::consolidation_degree(c)[1], 0.4);
    // Without the limit U = 0.3 would be crossed at 17.5. It is already passed at the first point
    // that counts, so the answer is that point's time.
    EXPECT_DOUBLE_EQ(app::time_to_degree(c, 0.3), 20.0);
    // Lifts the limit again, so that the missing steady state alone empties the result.
    c.from_time = -INFINITY;
    c.steady = false;
    EXPECT_TRUE(app::consolidation_degree(c).empty());
    EXPECT_TRUE(std::isnan(app::time_to_degree(c, 0.5)));
}

TEST(Bands, RunCurveFromTheStepsAndTheRunsOwnConsolidation) {
    slurrysim::support::ScratchDir dir("slurrysim-curve-");
    // Output calls at 0 and 100; the steps between them in steps.csv; the
    // run's own t50 and a t90 it never reached.
    const std::string results = R"({"case": {"time": {"start": 0, "outputs": [100]}, "layer": {"H0": 2}},
        "summary": {"final_nnode": 2, "has_steady": 1, "steady_height": 1.0, "end_time": 100},
        "args": {"ELEV": [0, 1.3], "RTIME": [0, 99.99999999999999], "RHGT": [2.0, 1.3]},
        "consolidation": {"defined": true, "start_height": 2.0, "steady_height": 1.0, "t50": 31.5, "t90": null}})";
    // The unnamed stream closes at the end of the statement, so the file is complete before it is
    // read.
    std::ofstream(dir / "results.json") << results;
    std::ofstream(dir / "steps.csv") << "time [day],height [m],settlement from the start [m]\n"
                                        "5,1.9,0.1\n30,1.52,0.48\n60,1.4,0.6\n99.99999999999999,1.3,0.7\n";
    app::RunCurve c;
    ASSERT_TRUE(app::read_run_curve(dir.path().string(), c));
    // The last time stands both in RTIME and in steps.csv but must appear once. The start comes
    // from the output calls, as the steps begin at 5.
    const std::vector<std::pair<double, double>> want = {
        {0, 2.0}, {5, 1.9}, {30, 1.52}, {60, 1.4}, {99.99999999999999, 1.3}};
    EXPECT_EQ(c.points, want);
    EXPECT_TRUE(c.steady);
    EXPECT_TRUE(c.reported);
    // The run's own value wins: interpolating the steps would give 35, as the case without this
    // account shows below.
    EXPECT_EQ(c.t50, 31.5);
    EXPECT_TRUE(std::isnan(c.t90));
    EXPECT_EQ(c.final_height, 1.3);
    // The output time as asked for in the case, whereas the last point keeps the time the run
    // reached.
    EXPECT_EQ(c.outputs, std::vector<double>{100});

    // Without the run's own account, U is worked out from the summary.
    std::ofstream(dir / "results.json") << results.substr(0, results.find(",\n        \"consolidation\"")) << "}";
    // Reads into the same curve, so what the first read set, such as reported and t50, must be
    // replaced.
    ASSERT_TRUE(app::read_run_curve(dir.path().string(), c));
    EXPECT_FALSE(c.reported);
    EXPECT_TRUE(c.steady);
    EXPECT_EQ(c.start_height, 2.0);
    EXPECT_NEAR(c.t50, 30.0 + 30.0 * (0.02 / 0.12), 1e-12);
    EXPECT_TRUE(std::isnan(c.t90));

    // A run of many steps keeps a few thousand of them, the output calls among them.
    std::ofstream steps(dir / "steps.csv");
    steps << "time,height\n";
    for (int k = 1; k < 100000; ++k) steps << k * 1e-3 << "," << 2.0 - 0.7 * k * 1e-5 << "\n";
    // A named stream stays open until the end of the test; without this the last lines could still
    // be in its buffer when the curve is read.
    steps.close();
    std::ofstream(dir / "results.json")
        << R"({"case": {"time": {"start": 0, "outputs": [100]}, "layer": {"H0": 2}},
              "summary": {"final_nnode": 2, "has_steady": 1, "steady_height": 1.0, "end_time": 100},
              "args": {"ELEV": [0, 1.3], "RTIME": [0, 50.0005, 100], "RHGT": [2.0, 1.6499965, 1.3]}})";
    ASSERT_TRUE(app::read_run_curve(dir.path().string(), c));
    EXPECT_LE(c.points.size(), 2200u);
    EXPECT_GE(c.points.size(), 1500u);
    // The steps end at 99.999, so this point can come only from the output calls.
    EXPECT_EQ(c.points.back(), (std::pair<double, double>{100, 1.3}));
    // This time lies between the steps at 50.000 and 50.001, so thinning the steps must not drop
    // or move it.
    EXPECT_NE(std::find(c.points.begin(), c.points.end(), std::pair<double, double>{50.0005, 1.6499965}),
              c.points.end());
    // U = 0.7 k 1e-5 reaches 0.5 at step k = 71428.6, t = 71.43.
    EXPECT_NEAR(c.t50, 71.42857, 1e-3);
}

TEST(Bands, AHistogramWithNoSampleIsALineSayingSo) {
    slurrysim::support::ScratchDir dir("slurrysim-nohist-");
    // Two samples that consolidate but reach U = 0.9 by neither's end.
    app::BandInput in{"pond", app::Units("kPa, m, day"), {"soil.C"}, {0}, {}};
    for (int k = 0; k < 2; ++k) {
        const std::filesystem::path run = dir / ("sample-" + std::to_string(k));
        std::filesystem::create_directories(run);
        // The k = 1 run gets an extra digit, so the final heights are 1.5 and 1.51. No steps.csv
        // is written: the curves have just their output calls.
        std::ofstream(run / "results.json")
            << R"({"case": {"time": {"start": 0, "outputs": [100]}, "layer": {"H0": 2}},
                  "summary": {"final_nnode": 2, "has_steady": 1, "steady_height": 1.0, "end_time": 100},
                  "args": {"ELEV": [0, 1.5], "RTIME": [0, 100], "RHGT": [2.0, 1.5)"
            << (k ? "1" : "") << R"(]},
                  "consolidation": {"defined": true, "start_height": 2.0, "steady_height": 1.0, "t50": 90, "t90": null}})";
        in.samples.push_back({run.string(), {1e-7 * (k + 1)}, 0, nullptr});
    }
    std::string note, why;
    // A quantity that no sample reached is not a failure of the whole: the call must still succeed
    // and write the file.
    ASSERT_TRUE(app::write_bands(dir.path().string(), in, note, why)) << why;
    const std::string t90 = slurrysim::support::read_file(dir / "histogram_t90.svg");
    // The tag ends on both sides pin the whole text of the element, including the count of
    // samples.
    EXPECT_NE(t90.find(">no histogram: 0 of 2 samples reached U = 0.9</text>"), std::string::npos) << t90;
    EXPECT_EQ(t90.find("<line"), std::string::npos) << "no axes: " << t90;
    // The one with samples is a plot.
    EXPECT_NE(slurrysim::support::read_file(dir / "histogram_height.svg").find("P50 = "), std::string::npos);
}

}  // namespace
