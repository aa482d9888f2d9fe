// `slurrysim sweep --sample`: the same samples and bands for a seed, with
// any number of jobs; bands that follow the spread of the inputs; draws
// outside a key's range redrawn; case folders prepared and collected.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "support/cases.h"
#include "support/program.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

using slurrysim::support::read_csv;
using slurrysim::support::read_file;

// A 2 m layer consolidating under its own weight over an impervious bottom:
// a few hundredths of a second a run.
const std::string kCase =
    slurrysim::support::settling_case("2.0", "type = \"impervious\"", "[10, 100, 1000, 5000]", "5.0");

using Table = std::vector<std::vector<std::string>>;

// Bands by column name: the value at the row whose time is `t` (to a rounding).
struct Bands {
    Table rows;
    double at(double t, const std::string& column) const {
        std::size_t c = 0;
        while (c < rows[0].size() && rows[0][c] != column) ++c;
        EXPECT_LT(c, rows[0].size()) << column;
        for (std::size_t r = 1; r < rows.size(); ++r)
            if (std::fabs(std::stod(rows[r][0]) - t) <= 1e-12 * std::fabs(t)) return std::stod(rows[r][c]);
        ADD_FAILURE() << "no row at time " << t;
        return NAN;
    }
};

std::map<std::string, std::vector<std::string>> quantiles(const fs::path& p) {
    std::map<std::string, std::vector<std::string>> q;
    for (const auto& r : read_csv(p)) q[r[0]] = r;
    return q;
}

class SampledSweep : public slurrysim::support::ProgramTest {
protected:
    SampledSweep() : ProgramTest("slurrysim-sampled-") {}
    void SetUp() override {
        ProgramTest::SetUp();
        if (IsSkipped()) return;
        std::ofstream(dir_ / "pond.toml") << kCase;
    }
    // summary.csv without its run-time column, which no two runs share.
    Table summary(const std::string& out) {
        Table t = read_csv(dir_ / out / "summary.csv");
        const auto at = run_time_column(t);
        for (auto& r : t)
            if (at < r.size()) r.erase(r.begin() + static_cast<std::ptrdiff_t>(at));
        return t;
    }
    static std::size_t run_time_column(const Table& t) {
        std::size_t at = 0;
        while (!t.empty() && at < t[0].size() && t[0][at] != "run time [s]") ++at;
        EXPECT_TRUE(!t.empty() && at < t[0].size()) << "no run time column";
        return at;
    }
};

const std::string kTwoKeys = "sweep pond.toml --sample 'soil.C=lognormal(1e-7,2)' --sample 'soil.D=normal(4.65,0.3)' "
                             "--correlate soil.C,soil.D=-0.5 --samples 24";

TEST_F(SampledSweep, SameSeedGivesTheSameSamplesAndBandsWithAnyJobs) {
    ASSERT_EQ(run(kTwoKeys + " --seed 5 -j 1 -o a"), 0) << err_;
    ASSERT_EQ(run(kTwoKeys + " --seed 5 -j 4 -o b"), 0) << err_;
    ASSERT_EQ(run(kTwoKeys + " --seed 6 -j 4 -o c"), 0) << err_;
    const Table a = summary("a");
    ASSERT_EQ(a.size(), 25u);
    EXPECT_EQ(a[0], (std::vector<std::string>{"soil.C", "soil.D", "folder", "exit status", "end reason",
                                              "final height [m]", "settlement [m]", "ended early at [day]"}));
    EXPECT_EQ(a[1][2], "sample-001");
    EXPECT_EQ(a, summary("b"));
    EXPECT_NE(a, summary("c"));
    for (const char* f : {"bands.csv", "quantiles.csv", "bands.svg", "histogram_t90.svg"})
        EXPECT_EQ(read_file(dir_ / "a" / f), read_file(dir_ / "b" / f)) << f;
    EXPECT_NE(read_file(dir_ / "a" / "bands.csv"), read_file(dir_ / "c" / "bands.csv"));

    const Table bands = read_csv(dir_ / "a" / "bands.csv");
    EXPECT_EQ(bands[0], (std::vector<std::string>{"time", "p10", "p50", "p90", "settlement p10", "settlement p50",
                                                  "settlement p90", "U p10", "U p50", "U p90"}));
    for (std::size_t r = 1; r < bands.size(); ++r) {
        ASSERT_EQ(bands[r].size(), bands[0].size());
        for (std::size_t c : {1u, 4u, 7u})
            EXPECT_LE(std::stod(bands[r][c]), std::stod(bands[r][c + 2])) << "row " << r;
    }
    for (const char* f : {"bands_logtime.svg", "bands_settlement.svg", "bands_consolidation.svg",
                          "histogram_height.svg", "sample-024/case.toml", "sample-024/results.json"})
        EXPECT_TRUE(fs::exists(dir_ / "a" / f)) << f;
    // Every axis says its quantity, and its unit where it has one.
    const std::vector<std::pair<const char*, std::vector<std::string>>> axes = {
        {"bands.svg", {"time [day]", "height [m]"}},
        {"bands_logtime.svg", {"time [day]", "height [m]"}},
        {"bands_settlement.svg", {"time [day]", "settlement [m]"}},
        {"bands_consolidation.svg", {"time [day]", "degree of consolidation U"}},
        {"histogram_height.svg", {"final height [m]", "number of samples"}},
        {"histogram_t90.svg", {"t90 [day]", "number of samples"}}};
    for (const auto& [f, labels] : axes) {
        const std::string svg = read_file(dir_ / "a" / f);
        for (const std::string& l : labels) EXPECT_NE(svg.find(">" + l + "</text>"), std::string::npos) << f << ": " << l;
    }
    // The values in summary.csv are the values the runs were given.
    const nlohmann::json j = nlohmann::json::parse(read_file(dir_ / "a" / "sample-007" / "results.json"));
    EXPECT_EQ(j["case"]["soil"]["C"].get<double>(), std::stod(a[7][0]));
    EXPECT_EQ(j["case"]["soil"]["D"].get<double>(), std::stod(a[7][1]));
}

TEST_F(SampledSweep, TightDistributionP50IsTheSingleRun) {
    ASSERT_EQ(run("run pond.toml -o single"), 0) << err_;
    ASSERT_EQ(run("sweep pond.toml --sample 'soil.C=lognormal(1e-7,1.0001)' --samples 9 --seed 2 -o tight"), 0)
        << err_;
    const nlohmann::json j = nlohmann::json::parse(read_file(dir_ / "single" / "results.json"));
    // The heights at the start, the output times and the end (the column
    // reaches its steady state before the last output time).
    const auto times = j["args"]["RTIME"].get<std::vector<double>>();
    const auto heights = j["args"]["RHGT"].get<std::vector<double>>();
    ASSERT_GE(times.size(), 4u);
    const Bands b{read_csv(dir_ / "tight" / "bands.csv")};
    for (std::size_t i = 0; i + 1 < times.size(); ++i) {
        SCOPED_TRACE(times[i]);
        const double p10 = b.at(times[i], "p10"), p50 = b.at(times[i], "p50"), p90 = b.at(times[i], "p90");
        const double h = heights[i];
        EXPECT_LE(std::fabs(p50 - h), std::max(p90 - p10, 1e-12 * h)) << p10 << " " << p50 << " " << p90;
        // and the spread is as tight as the permeability's
        EXPECT_LT(p90 - p10, 1e-4 * h);
    }
}

TEST_F(SampledSweep, BandsWidenWithTheFactorOfC) {
    double last_width = 0.0, last_t90 = 0.0;
    for (const char* factor : {"1.2", "2", "4"}) {
        SCOPED_TRACE(factor);
        const std::string out = std::string("f") + factor;
        ASSERT_EQ(run("sweep pond.toml --sample 'soil.C=lognormal(1e-7," + std::string(factor) +
                      ")' --samples 20 --seed 3 -o " + out),
                  0)
            << err_;
        const Bands b{read_csv(dir_ / out / "bands.csv")};
        const double width = b.at(100, "p90") - b.at(100, "p10");
        EXPECT_GT(width, last_width * 1.3);
        last_width = width;
        auto q = quantiles(dir_ / out / "quantiles.csv");
        ASSERT_EQ(q["t90 [day]"].size(), 9u);
        const double t90 = std::stod(q["t90 [day]"][6]) / std::stod(q["t90 [day]"][4]);
        EXPECT_GT(t90, last_t90);
        last_t90 = t90;
    }
}

// A quantile computed here, apart from the program's: linear between the
// order statistics at rank p (n - 1).
double quantile_of(std::vector<double> x, double p) {
    std::sort(x.begin(), x.end());
    const double rank = p * static_cast<double>(x.size() - 1);
    const std::size_t below = static_cast<std::size_t>(rank);
    if (below + 1 >= x.size()) return x.back();
    return x[below] + (rank - static_cast<double>(below)) * (x[below + 1] - x[below]);
}

// A column of steps.csv at time t, linear between its rows and held past its ends.
double step_value_at(const Table& steps, std::size_t column, double t) {
    auto at = [&](std::size_t r, std::size_t c) { return std::stod(steps[r][c]); };
    if (t <= at(1, 0)) return at(1, column);
    for (std::size_t r = 2; r < steps.size(); ++r)
        if (t <= at(r, 0)) {
            const double t0 = at(r - 1, 0), t1 = at(r, 0);
            if (t1 == t0) return at(r, column);
            return at(r - 1, column) + (at(r, column) - at(r - 1, column)) * ((t - t0) / (t1 - t0));
        }
    return at(steps.size() - 1, column);
}

TEST_F(SampledSweep, EveryBandCellIsTheQuantileOfTheSamplesOwnSteps) {
    // Eight samples: their P10, P50 and P90 fall between order statistics,
    // so a quantile of another rule than the bands' shows.
    ASSERT_EQ(run("sweep pond.toml --sample 'soil.C=lognormal(1e-7,2)' --samples 8 --seed 3 -o q"), 0) << err_;
    std::vector<Table> steps;
    for (int i = 1; i <= 8; ++i) {
        steps.push_back(read_csv(dir_ / "q" / ("sample-00" + std::to_string(i)) / "steps.csv"));
        ASSERT_GT(steps.back().size(), 10u) << i;
    }
    const Table bands = read_csv(dir_ / "q" / "bands.csv");
    ASSERT_GT(bands.size(), 100u);
    // The band's first column in bands.csv, and the column of steps.csv it is of.
    const struct {
        std::size_t band;
        const char* steps_header;
    } quantities[] = {{1, "height [m]"}, {4, "settlement from the highest [m]"}, {7, "degree of consolidation"}};
    for (const auto& q : quantities) {
        SCOPED_TRACE(q.steps_header);
        const auto& header = steps[0][0];
        const std::size_t column = std::find(header.begin(), header.end(), q.steps_header) - header.begin();
        ASSERT_LT(column, header.size());
        for (std::size_t r = 1; r < bands.size(); ++r) {
            const double t = std::stod(bands[r][0]);
            std::vector<double> at;
            for (const Table& s : steps) at.push_back(step_value_at(s, column, t));
            for (int k = 0; k < 3; ++k) {
                const double expected = quantile_of(at, std::array{0.1, 0.5, 0.9}[k]);
                EXPECT_NEAR(std::stod(bands[r][q.band + k]), expected, 1e-12 * std::max(1.0, std::fabs(expected)))
                    << "time " << t << ", " << bands[0][q.band + k];
            }
        }
    }
    // and the spread of the final heights is that of the steps' last rows
    std::vector<double> final_heights;
    for (const Table& s : steps) final_heights.push_back(std::stod(s.back()[1]));
    const auto row = quantiles(dir_ / "q" / "quantiles.csv")["final height [m]"];
    ASSERT_EQ(row.size(), 9u);
    for (int k = 0; k < 3; ++k) {
        const double expected = quantile_of(final_heights, std::array{0.1, 0.5, 0.9}[k]);
        EXPECT_NEAR(std::stod(row[4 + k]), expected, 1e-12 * expected) << "p" << std::array{10, 50, 90}[k];
    }
}

TEST_F(SampledSweep, DrawsOutsideTheRangeOfTheKeyAreDrawnAgainAndCounted) {
    // The file's own value of a sampled key is only a placeholder.
    std::string text = kCase;
    text.replace(text.find("C = 1e-7"), 8, "C = -1");
    std::ofstream(dir_ / "pond.toml") << text;
    ASSERT_EQ(run("sweep pond.toml --sample 'soil.C=normal(1e-7,1e-7)' --sample 'layer.H0=uniform(1,2)' --samples 30 "
                  "--seed 4 --random -o r"),
              0)
        << err_;
    EXPECT_NE(err_.find("draws were outside the allowed range of their keys and drawn again (soil.C "),
              std::string::npos)
        << err_;
    const Table s = summary("r");
    for (std::size_t i = 1; i < s.size(); ++i) EXPECT_GT(std::stod(s[i][0]), 0.0) << s[i][0];
    auto q = quantiles(dir_ / "r" / "quantiles.csv");
    EXPECT_EQ(q["quantity"], (std::vector<std::string>{"quantity", "samples", "mean", "min", "p10", "p50", "p90",
                                                       "max", "redraws"}));
    EXPECT_GT(std::stoi(q["soil.C"][8]), 0);
    EXPECT_EQ(q["layer.H0"][8], "0");
    EXPECT_EQ(q["final height [m]"][1], "30");
}

TEST_F(SampledSweep, BandsAreOfTheSamplesThatEndedNormallyAndSayWhichDidNot) {
    // A bottom head near 8 m leaves the bottom no effective stress: a fatal stop.
    std::string text = kCase;
    const std::string bottom = "type = \"impervious\"";
    text.replace(text.find(bottom), bottom.size(), "type = \"pressure-head\"\nHB = 0.0");
    std::ofstream(dir_ / "head.toml") << text;
    EXPECT_EQ(run("sweep head.toml --sample 'bottom.HB=uniform(0,4)' --samples 8 --seed 1 -o h"), 3) << err_;
    const Table s = summary("h");
    // The plots name the first four that did not.
    std::string stopped;
    std::size_t normal = 0, other = 0;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i][2] == "0") ++normal;
        else if (++other <= 4) stopped += (stopped.empty() ? "" : ", ") + s[i][1];
        else if (other == 5) stopped += ", ...";
    }
    ASSERT_FALSE(stopped.empty());
    ASSERT_GT(normal, 0u);
    EXPECT_NE(read_file(dir_ / "h" / "bands.svg").find("did not end normally: " + stopped), std::string::npos);
    EXPECT_EQ(quantiles(dir_ / "h" / "quantiles.csv")["final height [m]"][1], std::to_string(normal));
    // The folder of the bands stays with them, before the list of the others.
    EXPECT_NE(read_file(dir_ / ".stdout").find("bands of " + std::to_string(normal) + " of 8 samples in h/bands.csv; " +
                                               std::to_string(8 - normal) + " did not end normally: " + stopped +
                                               " (see summary.csv)\n"),
              std::string::npos)
        << read_file(dir_ / ".stdout");
}

TEST_F(SampledSweep, BadSamplingRunsNothing) {
    const struct {
        std::string args, message;
    } cases[] = {
        {"--sample 'soil.C=lognormal(1e-7)'", "--sample soil.C: lognormal(1e-7): lognormal(median,factor) takes 2"},
        {"--sample soil.C", "give KEY=DISTRIBUTION"},
        {"--sample 'soil.C=gauss(1,2)'", "is not a distribution"},
        {"--sample 'soil.C=uniform(1e-7,2e-7)' --set layer.H0=1,2", "not both"},
        {"--sample 'soil.C=uniform(1e-7,2e-7)' --correlate soil.C,soil.D=0.5", "soil.D is not sampled"},
        {"--sample 'soil.C=uniform(1e-7,2e-7)' --sample 'soil.C=uniform(1,2)'", "given twice"},
        {"--sample 'soil.ME=uniform(20,30)'", "with every sampled key at its median: [soil] ME = 25: must be less than"},
        {"--sample 'soil.CC=uniform(1,2)'", "with every sampled key at its median: [soil] CC = 1.5: unknown key (did you mean C?)"},
        {"--sample 'soil.C=uniform(1e-7,2e-7)' --samples 0", "--samples"},
        {"--sample 'soil.C=uniform(1e-7,2e-7)' --prepare --collect", "not both"},
        {"", "give --set KEY=V1,V2,... or --sample"},
        {"--set soil.C=1e-7,2e-7 --samples 20", "need sampled keys"},
        // Seeds that would become another seed (all of these the same one).
        {"--sample 'soil.C=uniform(1e-7,2e-7)' --seed -1",
         "--seed: must be a whole number from 0 to 18446744073709551615, not -1"},
        {"--sample 'soil.C=uniform(1e-7,2e-7)' --seed 18446744073709551616", "not 18446744073709551616"},
        {"--sample 'soil.C=uniform(1e-7,2e-7)' --seed 1e23", "not 1e23"},
        {"--sample 'soil.C=uniform(1e-7,2e-7)' --seed 2.5", "not 2.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(run("sweep pond.toml " + c.args + " -o bad"), 2);
        EXPECT_NE(err_.find(c.message), std::string::npos) << err_;
        EXPECT_FALSE(fs::exists(dir_ / "bad"));
    }
}

TEST_F(SampledSweep, PreparedFoldersRunElsewhereAreCollectedIntoTheSameBands) {
    const std::string plan = "sweep pond.toml --sample 'soil.C=lognormal(1e-7,2)' --samples 6 --seed 9";
    ASSERT_EQ(run(plan + " -o direct"), 0) << err_;
    ASSERT_EQ(run(plan + " --prepare -o array"), 0) << err_;
    EXPECT_TRUE(fs::exists(dir_ / "array" / "sample-006" / "case.toml"));
    EXPECT_FALSE(fs::exists(dir_ / "array" / "sample-006" / "results.json"));
    EXPECT_FALSE(fs::exists(dir_ / "array" / "bands.csv"));
    // One task of a job array: a folder's case run into that folder.
    auto task = [&](int i) {
        const std::string f = "array/sample-00" + std::to_string(i);
        return run("run " + f + "/case.toml -o " + f + " --force");
    };
    for (int i = 1; i <= 5; ++i) ASSERT_EQ(task(i), 0) << err_;
    // A folder not run yet leaves the sweep incomplete.
    EXPECT_EQ(run(plan + " --collect -o array"), 4) << err_;
    EXPECT_EQ(read_csv(dir_ / "array" / "summary.csv")[6][1], "sample-006");
    EXPECT_EQ(read_csv(dir_ / "array" / "summary.csv")[6][3], "never started");
    ASSERT_EQ(task(6), 0) << err_;
    // Another seed draws other cases: they are not collected.
    EXPECT_EQ(run("sweep pond.toml --sample 'soil.C=lognormal(1e-7,2)' --samples 6 --seed 8 --collect -o array"), 2);
    EXPECT_NE(err_.find("sample-001/case.toml is not the case this sweep draws"), std::string::npos) << err_;
    ASSERT_EQ(run(plan + " --collect -o array"), 0) << err_;
    EXPECT_EQ(read_file(dir_ / "array" / "bands.csv"), read_file(dir_ / "direct" / "bands.csv"));
    EXPECT_EQ(read_file(dir_ / "array" / "quantiles.csv"), read_file(dir_ / "direct" / "quantiles.csv"));
    // The runs' times were not measured here: no value rather than 0.
    const auto collected = read_csv(dir_ / "array" / "summary.csv");
    const std::size_t seconds = run_time_column(collected);
    for (std::size_t i = 1; i < collected.size(); ++i) EXPECT_EQ(collected[i].at(seconds), "") << collected[i][1];
    // The largest seed is one.
    EXPECT_EQ(run("sweep pond.toml --sample 'soil.C=lognormal(1e-7,2)' --samples 2 --seed 18446744073709551615 "
                  "--prepare -o big"),
              0)
        << err_;
}

TEST_F(SampledSweep, CollectTakesOnlyFinishedRunsOfTheCaseBesideThem) {
    const std::string plan = "sweep pond.toml --sample 'soil.C=lognormal(1e-7,2)' --samples 4 --seed 9";
    ASSERT_EQ(run(plan + " --prepare -o array"), 0) << err_;
    auto folder = [&](int i) { return "array/sample-00" + std::to_string(i); };
    for (int i = 1; i <= 4; ++i) ASSERT_EQ(run("run " + folder(i) + "/case.toml -o " + folder(i) + " --force"), 0) << err_;
    ASSERT_EQ(run(plan + " --collect -o array"), 0) << err_;
    const std::string whole = read_file(dir_ / "array" / "bands.csv");

    struct Row {
        const char* what;
        std::function<void()> spoil;  // done to sample-002
        std::string told;             // on stderr, or "" for none
        std::string end;              // in summary.csv
    };
    const fs::path two = dir_ / folder(2);
    const std::string results = read_file(two / "results.json");
    const std::vector<Row> rows = {
        // Cut short by a step limit (or a batch system's SIGTERM): not finished.
        {"stopped", [&] { ASSERT_EQ(run("run " + folder(2) + "/case.toml -o " + folder(2) + " --force --max-steps 2"), 0); },
         "", "stopped by --max-steps 2"},
        // A job array off by one: the results of another sample.
        {"another case", [&] { fs::copy_file(dir_ / folder(3) / "results.json", two / "results.json",
                                             fs::copy_options::overwrite_existing); },
         "sample-002/results.json: the results of another case than the case.toml beside them", "results not taken"},
        // Values of another kind than a run writes.
        {"wrong kind", [&] {
             nlohmann::json j = nlohmann::json::parse(results);
             j["summary"]["end"] = 7;
             std::ofstream(two / "results.json") << j.dump();
         },
         "sample-002/results.json: \"summary.end\" is not text", "results not taken"},
        // Not a file to read: refused at once, never waited on.
        {"fifo", [&] {
             fs::remove(two / "results.json");
             ASSERT_EQ(::mkfifo((two / "results.json").c_str(), 0644), 0);
         },
         "sample-002/results.json: is not a regular file", "results not taken"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        r.spoil();
        EXPECT_EQ(run(plan + " --collect -o array"), 4) << err_;
        if (!r.told.empty()) {
            EXPECT_NE(err_.find("slurrysim: error: array/" + r.told), std::string::npos) << err_;
        }
        // Whole, and the bands of the others only.
        const Table t = read_csv(dir_ / "array" / "summary.csv");
        ASSERT_EQ(t.size(), 5u);
        EXPECT_EQ(t[4][1], "sample-004");
        EXPECT_EQ(t[2][3].rfind(r.end, 0), 0u) << t[2][3];
        EXPECT_EQ(quantiles(dir_ / "array" / "quantiles.csv")["final height [m]"][1], "3");
        EXPECT_NE(read_file(dir_ / "array" / "bands.csv"), whole);
        fs::remove(two / "results.json");
        ASSERT_EQ(run("run " + folder(2) + "/case.toml -o " + folder(2) + " --force"), 0) << err_;
    }
    ASSERT_EQ(run(plan + " --collect -o array"), 0) << err_;
    EXPECT_EQ(read_file(dir_ / "array" / "bands.csv"), whole);

    // A case.toml that is a FIFO is refused too.
    fs::remove(two / "case.toml");
    ASSERT_EQ(::mkfifo((two / "case.toml").c_str(), 0644), 0);
    EXPECT_EQ(run(plan + " --collect -o array"), 2) << err_;
    EXPECT_NE(err_.find("sample-002/case.toml: is not a regular file"), std::string::npos) << err_;
}

}  // namespace
