// Fitting the soil laws to laboratory data: constants recovered from data
// sampled from known laws, standard errors that cover the scatter, E0 held
// to the last bit, bad data refused with its file, line and reason; and the
// drawings of the laws of every example case.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <toml++/toml.h>

#include "case/case_file.h"
#include "fitting/curves.h"
#include "fitting/lab_data.h"
#include "support/close.h"
#include "support/scratch.h"
#ifdef SLURRYSIM_HAVE_CERES
#include "fitting/fit.h"
#endif

namespace fs = std::filesystem;
using namespace slurrysim::app;
using slurrysim::support::close;

namespace {

// The tests that drive the command line look for this path first and skip themselves when it does
// not exist, so the fitting code can be tested in a build without the program.
const std::string kBinary = SLURRYSIM_BINARY_DIR "/app/slurrysim";

// Noise-free data sampled from the law: the optimum is the law itself, to
// the rounding of the data and the tolerances of the solver.
constexpr double kRecovered = 1e-6;

// The command goes through the system shell, which is what makes cd, &&, ulimit and the
// redirections in the callers work. The result is the exit status. A command ended by a signal, or
// a failure of std::system itself (raw is -1), gives -1, which equals none of the statuses the
// tests expect.
int shell(const std::string& cmd) {
    const int raw = std::system(cmd.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Normal deviates that do not depend on the standard library's
// distributions: a 64-bit linear congruential generator and Box-Muller.
class Noise {
public:
    // The seed goes through one step of the generator, so neighbouring seeds such as 1 and 2 start
    // from states far apart instead of adjacent. Unsigned arithmetic wraps modulo 2^64, which is
    // the modulus of the generator.
    explicit Noise(std::uint64_t seed) : x_(seed * 6364136223846793005ULL + 1442695040888963407ULL) {}
    // Takes two uniform draws for one deviate and drops the sine partner, so the object keeps no
    // state besides x_. The draws are separate statements, which fixes their order: the same seed
    // gives the same sequence of draws with any compiler.
    double normal() {
        // The shift keeps the upper 53 bits, as many as a double holds, and drops the low bits,
        // which are the weakest of such a generator. The divisor is 2^53. Adding 0.5 keeps u1
        // above zero: the smallest value is 2^-54, so the logarithm below stays finite.
        const double u1 = (static_cast<double>(next() >> 11) + 0.5) / 9007199254740992.0;
        const double u2 = (static_cast<double>(next() >> 11) + 0.5) / 9007199254740992.0;
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }

private:
    std::uint64_t next() { return x_ = x_ * 6364136223846793005ULL + 1442695040888963407ULL; }
    std::uint64_t x_;
};

// Constants of e = A1 (s + Z1)^B1 with B1 negative. At s = 0 this gives E0 = A1 Z1^B1: for 7.72,
// -0.22 and 0.022 about 17.88, the value the test of a given E0 starts from.
struct Law {
    double A1, B1, Z1;
};

// Stresses a consolidometer and a seepage-induced test would cover: from
// well below Z1 to a few hundred stress units, doubling.
std::vector<DataPoint> sample(const Law& l, Noise* noise = nullptr, double sigma = 0.0) {
    std::vector<DataPoint> d;
    int line = 2;
    // Doubling from 0.005 gives 17 points, the last at 327.68.
    for (double s = 0.005; s < 500.0; s *= 2.0) {
        double e = l.A1 * std::pow(s + l.Z1, l.B1);
        // The scatter is absolute, in units of void ratio, and so suits a fit on e. Drawing from
        // the caller's generator moves it on: two calls with the same Noise give different
        // scatter.
        if (noise) e += sigma * noise->normal();
        d.push_back({s, e, line++});
    }
    return d;
}

}  // namespace

#ifdef SLURRYSIM_HAVE_CERES

// Fits four laws on both e and ln e; without scatter the two weightings must lead to the same
// constants. Z1 runs from 0.003, below the lowest stress sampled, to 2.0, well inside the range,
// since Z1 is the constant that the low stresses determine.
TEST(Fit, NoiseFreeDataGivesBackTheConstants) {
    const Law laws[] = {{7.72, -0.22, 0.022}, {3.1, -0.12, 0.5}, {12.0, -0.35, 0.003}, {1.9, -0.08, 2.0}};
    for (const Law& l : laws)
        for (bool on_log : {false, true}) {
            std::vector<std::string> errors;
            // No E0 is given here, so A1, B1 and Z1 are all free.
            auto f = fit_compression(sample(l), "lab.csv", std::nullopt, on_log, errors);
            // Must stay an ASSERT: it leaves the test before f is dereferenced. The message is
            // built only on failure, and then copes with an empty list of errors.
            ASSERT_TRUE(f) << (errors.empty() ? "" : errors[0]);
            const std::string what = "A1 " + std::to_string(l.A1) + (on_log ? " on ln e" : " on e");
            EXPECT_TRUE(close(f->A1, l.A1, kRecovered)) << what + ": A1";
            EXPECT_TRUE(close(f->B1, l.B1, kRecovered)) << what + ": B1";
            EXPECT_TRUE(close(f->Z1, l.Z1, kRecovered)) << what + ": Z1";
            // The residuals show that the curve passes through the points, a check apart from the
            // constants being right.
            EXPECT_LT(f->rms, 1e-9) << what;
        }
    std::vector<DataPoint> k;
    // Eight void ratios from 1.5 to about 9.4. The points do not come from a file, so their line
    // number is just 0.
    for (double e = 1.5; e < 12.0; e *= 1.3) k.push_back({e, 2.5e-8 * std::pow(e, 4.2), 0});
    std::vector<std::string> errors;
    auto p = fit_permeability(k, "k.csv", errors);
    ASSERT_TRUE(p);
    EXPECT_TRUE(close(p->C, 2.5e-8, kRecovered)) << "C";
    EXPECT_TRUE(close(p->D, 4.2, kRecovered)) << "D";
}

// Repeats the fit for 40 seeds and counts how often the true value lies within one and within
// three reported standard errors. The seeds are fixed, so the counts repeat from run to run and
// the test does not fail now and then by chance.
TEST(Fit, StandardErrorsCoverTheScatterOfNoisyData) {
    // Over many seeds about two thirds of the estimates lie within one
    // standard error of the true value and nearly all within three.
    const Law l{7.72, -0.22, 0.022};
    const int seeds = 40;
    int within1[3] = {}, within3[3] = {}, k_within1[2] = {}, k_within3[2] = {};
    for (int seed = 1; seed <= seeds; ++seed) {
        Noise noise(static_cast<std::uint64_t>(seed));
        std::vector<std::string> errors;
        auto f = fit_compression(sample(l, &noise, 0.03), "lab.csv", std::nullopt, false, errors);
        ASSERT_TRUE(f) << "seed " << seed << ": " << (errors.empty() ? "" : errors[0]);
        // est, want, se and the counters share one index, and names below follows the same order.
        // A constant added or moved has to change in each of them.
        const double est[3] = {f->A1, f->B1, f->Z1}, want[3] = {l.A1, l.B1, l.Z1};
        const double se[3] = {f->se_A1, f->se_B1, f->se_Z1};
        for (int i = 0; i < 3; ++i) {
            // Checked before counting, because an infinite standard error would count as covering
            // whatever the estimate is.
            ASSERT_TRUE(std::isfinite(se[i]) && se[i] > 0.0) << "seed " << seed;
            // The comparison adds 1 when it holds and 0 otherwise.
            within1[i] += std::fabs(est[i] - want[i]) <= se[i];
            within3[i] += std::fabs(est[i] - want[i]) <= 3.0 * se[i];
        }
        std::vector<DataPoint> kd;
        // The scatter multiplies k by exp(0.2 n), about 20 percent, so k stays positive however
        // large the deviate. There are 12 points, and their deviates continue the stream that the
        // compression sample has already drawn from.
        for (double e = 1.5; e < 12.0; e *= 1.2) kd.push_back({e, 1e-7 * std::pow(e, 4.65) * std::exp(0.2 * noise.normal()), 0});
        auto p = fit_permeability(kd, "k.csv", errors);
        ASSERT_TRUE(p);
        k_within1[0] += std::fabs(p->C - 1e-7) <= p->se_C, k_within3[0] += std::fabs(p->C - 1e-7) <= 3 * p->se_C;
        k_within1[1] += std::fabs(p->D - 4.65) <= p->se_D, k_within3[1] += std::fabs(p->D - 4.65) <= 3 * p->se_D;
    }
    const char* names[] = {"A1", "B1", "Z1", "C", "D"};
    for (int i = 0; i < 5; ++i) {
        // Indices 0 to 2 are the compression constants; 3 and 4 map to 0 and 1 in the permeability
        // counters.
        const int w1 = i < 3 ? within1[i] : k_within1[i - 3], w3 = i < 3 ? within3[i] : k_within3[i - 3];
        // For normal scatter about 27 of 40 estimates are expected within one standard error.
        // Asking for 20, and for 38 within three, leaves room for chance but fails when the
        // standard errors are much too small.
        EXPECT_GE(w1, seeds / 2) << names[i] << " within one standard error";
        EXPECT_GE(w3, seeds - 2) << names[i] << " within three standard errors";
    }
}

// With E0 given, one constant follows from the other two, and rounding could leave the recomputed
// E0 a bit or two off. The comparisons are therefore exact, for the fitted constants and again for
// those read back from the text of the table.
TEST(Fit, GivenE0IsHeldToTheLastBit) {
    const Law l{7.72, -0.22, 0.022};
    // One generator serves the six fits, so each has its own scatter.
    Noise noise(7);
    // A given E0 must lie above the measured void ratios. The highest one sampled is about 17.09,
    // at stress 0.005, so even 17.5 is accepted with a scatter of 0.02.
    for (double e0 : {17.88, 17.5, 18.25})
        for (bool on_log : {false, true}) {
            std::vector<std::string> errors;
            auto f = fit_compression(sample(l, &noise, 0.02), "lab.csv", e0, on_log, errors);
            ASSERT_TRUE(f);
            EXPECT_EQ(zero_stress_void_ratio(f->A1, f->B1, f->Z1), e0);
            // B1 and Z1 are free; A1 follows from them and E0.
            EXPECT_EQ(f->free_constants, 2);
            // The [soil] table reads back as the same constants.
            Fits fits;
            // Only the compression law is set; the other fits stay as default construction leaves
            // them.
            fits.compression = *f;
            const toml::table t = toml::parse(soil_table(fits, ""));
            // A missing key reads as 0.0 and shows up as a failed comparison below.
            const double A1 = t["soil"]["A1"].value_or(0.0), B1 = t["soil"]["B1"].value_or(0.0),
                         Z1 = t["soil"]["Z1"].value_or(0.0);
            EXPECT_EQ(zero_stress_void_ratio(A1, B1, Z1), e0) << "as written in soil.toml";
        }
}

// Sends CSV text through the reader and then the fit, as two stages. Each row has a single fault
// and must give exactly one message, whichever stage finds it.
TEST(Fit, BadDataIsRefusedWithFileLineAndReason) {
    // The permeability text may be null, and then that law is not tried. message need only be the
    // beginning of the text expected.
    struct Bad {
        const char* compression;  // CSV text
        const char* permeability;
        const char* e0;           // "" for none
        const char* message;
    };
    const Bad table[] = {
        {"s,e\n1,5\n10,4\n", nullptr, "", "c.csv: 2 points for 3 constants (A1, B1, Z1): give at least 3"},
        {"s,e\n1,5\n", nullptr, "17", "c.csv: 1 point for 2 free constants (B1, Z1; E0 given): give at least 2"},
        {"s,e\n1,5\n1,4.9\n10,4\n", nullptr, "", "c.csv: only 2 different stresses for 3 constants"},
        {"s,e\n1,5\n1,4.9\n", nullptr, "17", "c.csv: only 1 different stress for 2 free constants"},
        {"s,e\n1,5\n0,9\n10,4\n", nullptr, "", "c.csv:3: effective stress 0: must be greater than 0 (the void ratio "
                                               "at zero stress is E0: give it with --e0)"},
        {"s,e\n1,5\n-2,9\n10,4\n", nullptr, "", "c.csv:3: effective stress -2: must be greater than 0"},
        {"s,e\n1,5\n10,-4\n100,3\n", nullptr, "", "c.csv:3: void ratio -4: must be greater than 0"},
        {"s,e\n1,5\n10,4\n100,3\n20,4.5\n", nullptr, "",
         "c.csv:5: void ratio 4.5 at stress 20 is above 4 at the lower stress 10 (line 3): the void ratio must "
         "fall as the stress rises (leave out unloading and reloading)"},
        {"s,e\n1,5\n10,4\n100,3\n", nullptr, "4.5", "c.csv:2: void ratio 5 at stress 1: must be below E0 = 4.5 given with --e0"},
        {"s,e\n1,5\n10,four\n100,3\n", nullptr, "", "c.csv:3: void ratio \"four\": not a finite number"},
        {"s,e\n1,5\n10\n100,3\n", nullptr, "", "c.csv:3: \"10\": needs two comma-separated numbers"},
        {"stress,void ratio\n", nullptr, "", "c.csv: no data"},
        {"s,e\n1,5\n10,4\n100,3\n", "e,k\n5,1e-4\n", "", "k.csv: 1 point for 2 constants (C, D): give at least 2"},
        {"s,e\n1,5\n10,4\n100,3\n", "e,k\n5,1e-4\n4,0\n", "", "k.csv:3: hydraulic conductivity 0: must be greater than 0"},
        {"s,e\n1,5\n10,4\n100,3\n", "e,k\n5,1e-4\n-4,1e-5\n", "", "k.csv:3: void ratio -4: must be greater than 0"},
        {"s,e\n1,5\n10,4\n100,3\n", "e,k\n5,1e-4\n5,2e-4\n", "", "k.csv: every point has the same void ratio"},
        {"s,e\n1,5\n10,4\n100,3\n", nullptr, "-3", "--e0 -3: must be a void ratio greater than 0"},
        // Numbers with a decimal comma are told as such, in quotes or not,
        // on a first row too: it is data, not a header.
        {"s,e\n\"12,3\",\"1,2e-3\"\n", nullptr, "",
         "c.csv:2: effective stress \"12,3\": a decimal comma: write numbers with a decimal point (12.3)"},
        {"\"1,5\",\"5,2\"\n", nullptr, "",
         "c.csv:1: effective stress \"1,5\": a decimal comma: write numbers with a decimal point (1.5)"},
        {"s;e\n1;5\n", nullptr, "", "c.csv:2: \"1;5\": cells separated by semicolons: separate them with commas"},
        {"s,e\n1,5\n\"10,4\n100,3\n", nullptr, "", "c.csv:3: a quoted cell is not closed"},
    };
    for (const Bad& b : table) {
        std::vector<std::string> errors;
        DataRead c = read_two_columns_text(b.compression, "c.csv", "effective stress", "void ratio");
        // The reader's errors come first and the fit adds to the same list. Fitting only after a
        // clean read keeps one fault from being reported twice.
        errors = c.errors;
        std::optional<double> e0;
        // An empty string leaves the optional unset, which is different from an E0 of zero. The
        // "-3" row passes its value on, so it is the fit that refuses it.
        if (*b.e0) e0 = std::atof(b.e0);
        // The result is not needed: a refusal shows in errors. In the rows that test the
        // permeability data the compression data is valid and adds nothing.
        if (c.ok()) fit_compression(c.points, "c.csv", e0, false, errors);
        if (b.permeability) {
            DataRead k = read_two_columns_text(b.permeability, "k.csv", "void ratio", "hydraulic conductivity");
            errors.insert(errors.end(), k.errors.begin(), k.errors.end());
            if (k.ok()) fit_permeability(k.points, "k.csv", errors);
        }
        // An exact count also catches follow-on messages, and makes errors[0] below valid.
        ASSERT_EQ(errors.size(), 1u) << b.message;
        // Cuts the message to the length of the expected text, so a row may leave out the end of a
        // long message.
        EXPECT_EQ(errors[0].substr(0, std::string(b.message).size()), b.message);
    }
}

TEST(LabData, QuotedCellsAndAByteOrderMarkLoseNoPoint) {
    // A file without a header row, as a spreadsheet saves it: a mark,
    // CRLF, numbers in quotes.
    slurrysim::support::ScratchDir dir("slurrysim-lab-data-");
    // The literal is split after the mark because a hex escape takes as many hex digits as follow:
    // written together, the 1 of "1,5" would become part of \xBF. Binary mode keeps the line ends
    // exactly as written here.
    std::ofstream(dir / "c.csv", std::ios::binary) << "\xEF\xBB\xBF" "1,5\r\n\"10\",\"4\"\r\n100, 3 ,note\r\n";
    // With the mark left on it, the first cell would not be a number and its row could pass for a
    // header, losing a point. The last row adds spaces around a number and a third cell, neither
    // of which may hinder reading.
    const DataRead r = read_two_columns((dir / "c.csv").string(), "effective stress", "void ratio");
    // front() is evaluated only when the check fails, so an empty list is not touched on success.
    ASSERT_TRUE(r.ok()) << r.errors.front();
    ASSERT_EQ(r.points.size(), 3u);
    const double x[] = {1, 10, 100}, y[] = {5, 4, 3};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r.points[i].x, x[i]);
        EXPECT_EQ(r.points[i].y, y[i]);
        EXPECT_EQ(r.points[i].line, static_cast<int>(i) + 1);
    }
}

TEST(LabData, OnlyAFileOfDataIsRead) {
    // A device that never ends, a folder, and a file far larger than any
    // laboratory's are refused at once, as case files are.
    slurrysim::support::ScratchDir dir("slurrysim-lab-data-");
    std::ofstream(dir / "huge.csv") << "s,e\n";
    // 65 MiB is 68157440 bytes, just above the limit of 67108864 (64 MiB) named in the message.
    // Resizing extends the file without writing the data, which many file systems store as a hole,
    // so the test is quick.
    fs::resize_file(dir / "huge.csv", 65u << 20);
    struct Row {
        std::string path, message;
    };
    const Row table[] = {
        {"/dev/zero", "/dev/zero: is not a regular file"},
        {dir.path().string(), dir.path().string() + ": is a folder, not a file"},
        {(dir / "huge.csv").string(), (dir / "huge.csv").string() + ": is larger than 67108864 bytes"},
    };
    for (const Row& row : table) {
        const DataRead r = read_two_columns(row.path, "effective stress", "void ratio");
        ASSERT_EQ(r.errors.size(), 1u) << row.path;
        // Compares the beginning only, so the message may go on with advice.
        EXPECT_EQ(r.errors[0].substr(0, row.message.size()), row.message);
    }
}

// Runs the built program on the example data and follows the results to their use: the terminal
// output, fit.json, soil.toml read back as a case, and the drawing. Two runs that must fail then
// check the exit statuses, 2 for bad data and 4 for an output folder that cannot be used.
TEST(Fit, CommandWritesSoilTableJsonAndPlot) {
    if (!fs::exists(kBinary)) GTEST_SKIP() << kBinary << " is not built";
    slurrysim::support::ScratchDir dir("slurrysim-fit-");
    const std::string ex = SLURRYSIM_SOURCE_DIR "/examples/lab/";
    // The command changes to the scratch folder first, so the relative output folder and the
    // redirected files land there. The quotes keep paths with spaces whole.
    const std::string cmd = "cd '" + dir.path().string() + "' && '" + kBinary + "' fit --compression '" + ex +
                            "compression.csv' --permeability '" + ex +
                            "permeability.csv' --units 'kPa, m, day' -o out >stdout.txt 2>stderr.txt";
    // Stops here on failure and shows what the program said, since the rest reads files this run
    // must have written.
    ASSERT_EQ(shell(cmd), 0) << slurrysim::support::read_file(dir / "stderr.txt");
    const std::string out = slurrysim::support::read_file(dir / "stdout.txt");
    EXPECT_NE(out.find("  A1 = "), std::string::npos) << out;
    EXPECT_NE(out.find("  C = "), std::string::npos) << out;
    std::ifstream in(dir / "out/fit.json");
    const auto j = nlohmann::json::parse(in);
    for (const char* k : {"A1", "B1", "Z1", "C", "D"}) {
        EXPECT_TRUE(j["constants"][k].is_number()) << k;
        EXPECT_TRUE(j["standard_errors"][k].is_number()) << k;
    }
    // More points than the three constants, so that residuals are left from which standard errors
    // can be estimated.
    EXPECT_EQ(j["statistics"]["compression"]["points"].get<int>() > 3, true);
    // The [soil] table, with the constants the fit does not give, is a
    // valid case: paste it and run.
    std::string soil = slurrysim::support::read_file(dir / "out/soil.toml");
    // GS, GW and ME carry no header of their own. They join [soil] because in TOML a key belongs
    // to the last table opened, so the text must end inside [soil], as it does when no drying law
    // is fitted.
    soil += "GS = 2.6\nGW = 9.81\nME = 0.5\n[layer]\nH0 = 1\n[top]\ntype = \"surcharge\"\n"
            "[bottom]\ntype = \"impervious\"\n[time]\noutputs = [10]\nmax_step = 1\n";
    const CaseRead r = read_case_text(soil, "pasted.toml");
    EXPECT_TRUE(r.ok()) << (r.errors.empty() ? "" : r.errors[0]);
    // Ten digits in the table, all of them in fit.json.
    EXPECT_TRUE(close(r.value.A1, j["constants"]["A1"].get<double>(), 1e-9)) << "A1 of soil.toml";
    // Rounding to ten significant digits changes a value by at most 5e-10 of itself, half of the
    // 1e-9 allowed.
    EXPECT_TRUE(close(r.value.C, j["constants"]["C"].get<double>(), 1e-9)) << "C of soil.toml";
    const std::string svg = slurrysim::support::read_file(dir / "out/fit.svg");
    EXPECT_NE(svg.find("compression: e = A1"), std::string::npos);
    EXPECT_NE(svg.find("permeability: k = C e^D"), std::string::npos);

    // Bad data: the message names the file and line; nothing is written.
    std::ofstream(dir / "bad.csv") << "stress,void ratio\n1,5\n10,4\n100,4.2\n";
    const int rc = shell("cd '" + dir.path().string() + "' && '" + kBinary +
                         "' fit --compression bad.csv -o bad >/dev/null 2>stderr.txt");
    EXPECT_EQ(rc, 2);
    EXPECT_NE(slurrysim::support::read_file(dir / "stderr.txt")
                  .find("slurrysim: error: bad.csv:4: void ratio 4.2 at stress 100 is above 4"),
              std::string::npos);
    // The folder itself must not appear, so the data has to be checked before the output folder is
    // made.
    EXPECT_FALSE(fs::exists(dir / "bad"));

    // An output folder that is a plain file is told, with the reason,
    // before anything is fitted or printed.
    std::ofstream(dir / "plain") << "not a folder\n";
    EXPECT_EQ(shell("cd '" + dir.path().string() + "' && '" + kBinary + "' fit --compression '" + ex +
                    "compression.csv' -o plain >stdout.txt 2>stderr.txt"),
              4);
    // Compared whole, so an additional warning or a second message would fail the test too.
    EXPECT_EQ(slurrysim::support::read_file(dir / "stderr.txt"),
              "slurrysim: error: plain exists and is not a folder: choose another with -o DIR\n");
    // Empty output shows that the folder is checked before the constants are printed.
    EXPECT_EQ(slurrysim::support::read_file(dir / "stdout.txt"), "");
}

// Covers both commands that draw, fit and curves.
TEST(Fit, AFullDiskIsResultsNotWrittenAsInARun) {
    // Past a file-size limit of 1 KiB (two blocks of 512 bytes) the
    // drawings cannot be written: the status and words of a run whose
    // results cannot be written, and no file of an earlier result, nor of
    // this one, left in the folder.
    if (!fs::exists(kBinary)) GTEST_SKIP() << kBinary << " is not built";
    slurrysim::support::ScratchDir dir("slurrysim-fit-full-");
    const std::string ex = SLURRYSIM_SOURCE_DIR "/examples/";
    // folder is the output folder, earlier a result planted in it beforehand, and named the file
    // the message must mention, as a path relative to the scratch folder.
    struct Row {
        std::string command, folder, earlier, named;
    };
    const Row table[] = {
        {"fit --compression '" + ex + "lab/compression.csv' -o out", "out", "soil.toml", "out/fit.svg"},
        {"curves '" + ex + "settling_column.toml' -o out", "out", "curves.csv", "out/compression.svg"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.command);
        // Both rows use the same folder, so it is emptied for the second one.
        fs::remove_all(dir / row.folder);
        fs::create_directories(dir / row.folder);
        std::ofstream(dir / row.folder / row.earlier) << "an earlier result\n";
        // The limit is set in the child shell and ends with it, so the test process can still
        // write its own files. A write past the limit raises SIGXFSZ, whose default action ends a
        // process: getting status 4 also shows that the program survives the signal and reports
        // the failure itself.
        const int rc = shell("cd '" + dir.path().string() + "' && ulimit -f 2 && '" + kBinary + "' " + row.command +
                             " >stdout.txt 2>stderr.txt");
        EXPECT_EQ(rc, 4);
        EXPECT_EQ(slurrysim::support::read_file(dir / "stderr.txt"),
                  "slurrysim: error: results could not be written: " + row.named + " could not be written\n");
        // Collects whatever is left, so a failure names a file. The planted result must be gone as
        // well, or it could be taken for the output of this run.
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dir / row.folder)) left.push_back(e.path().filename().string());
        EXPECT_TRUE(left.empty()) << left.front();
    }
}

namespace {

// The drying laws: e = A2 s^B2 and 1 / (b s + a)^c + 1 / d.
struct Drying {
    // With B2 negative the first law grows without bound as s goes to 0, so it has no value at
    // zero suction. The second starts at 1 / a^c + 1 / d and falls towards 1 / d: the first set
    // below starts at 1 / 0.1 + 6 = 16 and falls towards 6.
    double A2, B2, a, b, c, d;
};

// A shrinkage test from a wet sample to a suction of a thousand stress
// units, doubling; the scatter in proportion to the void ratio, as a
// balance and a calliper give it.
std::vector<DataPoint> shrinkage_sample(const Drying& l, Noise* noise = nullptr, double relative = 0.0) {
    std::vector<DataPoint> d;
    int line = 2;
    // Twelve points, the last at 1024. The start must be above zero, where the power law has no
    // finite value.
    for (double s = 0.5; s < 2000.0; s *= 2.0) {
        double e = l.A2 * std::pow(s, l.B2);
        // A relative scatter is nearly constant in ln e, which is why the noisy test fits this
        // sample on ln e.
        if (noise) e *= 1.0 + relative * noise->normal();
        d.push_back({s, e, line++});
    }
    return d;
}

// Cracks seen from a free surface down to the stresses of a drying column
// under a surcharge.
std::vector<DataPoint> cracking_sample(const Drying& l, Noise* noise = nullptr, double sigma = 0.0) {
    std::vector<DataPoint> d;
    int line = 2;
    // Zero is a valid stress here because a is positive. The stresses lie closest at the low end,
    // where the curve falls fastest, and reach 80, where it nears 1 / d.
    for (double s : {0.0, 0.25, 0.5, 1.0, 1.5, 2.0, 3.0, 5.0, 8.0, 12.0, 20.0, 30.0, 50.0, 80.0}) {
        // The same expression as the fit's cracking function. For the first set, s = 2 gives 1 /
        // (0.1 + 0.1) + 6 = 11.
        double e = 1.0 / std::pow(s * l.b + l.a, l.c) + 1.0 / l.d;
        // Absolute scatter, unlike the shrinkage sample, and so fitted on e in the noisy test.
        if (noise) e += sigma * noise->normal();
        d.push_back({s, e, line++});
    }
    return d;
}

// Values follow the order of the fields. The noisy test uses the first set, so changing it changes
// the data behind those counts too.
const Drying kDrying[] = {{10.0, -0.3, 0.1, 0.05, 1.0, 1.0 / 6.0},
                          {4.0, -0.15, 0.5, 0.2, 2.0, 0.25},
                          {25.0, -0.45, 0.05, 0.01, 0.7, 0.1}};

}  // namespace

TEST(Fit, NoiseFreeDryingDataGivesBackTheConstants) {
    for (const Drying& l : kDrying)
        for (bool on_log : {false, true}) {
            const std::string what = "A2 " + std::to_string(l.A2) + (on_log ? " on ln e" : " on e");
            std::vector<std::string> errors;
            auto s = fit_shrinkage(shrinkage_sample(l), "s.csv", std::nullopt, on_log, errors);
            // Both fits add to the same list, so the message below can show a refusal by either.
            auto x = fit_cracking(cracking_sample(l), "x.csv", std::nullopt, on_log, errors);
            ASSERT_TRUE(s && x) << what << ": " << (errors.empty() ? "" : errors[0]);
            EXPECT_TRUE(close(s->A2, l.A2, kRecovered)) << what + ": A2";
            EXPECT_TRUE(close(s->B2, l.B2, kRecovered)) << what + ": B2";
            // The order has to match x->value and CrackingFit::names.
            const double want[] = {l.a, l.b, l.c, l.d};
            for (int i = 0; i < 4; ++i)
                EXPECT_TRUE(close(x->value[i], want[i], kRecovered)) << what + ": " + CrackingFit::names[i];
            EXPECT_LT(s->rms, 1e-9) << what;
            EXPECT_LT(x->rms, 1e-9) << what;
        }
}

TEST(Fit, DryingStandardErrorsCoverTheScatterOfNoisyData) {
    // As for the compression law: about two thirds of the estimates within
    // one standard error of the true value, nearly all within three.
    const Drying& l = kDrying[0];
    const int seeds = 40;
    const char* names[] = {"A2", "B2", "a", "b", "c", "d", "1/a^c + 1/d"};
    // The seventh quantity is the void ratio at zero stress, 16 here. The estimates of a, c and d
    // are correlated, so its standard error cannot be had from their separate ones and is tested
    // on its own.
    const double want[] = {l.A2, l.B2, l.a, l.b, l.c, l.d, 1.0 / std::pow(l.a, l.c) + 1.0 / l.d};
    int within1[7] = {}, within3[7] = {};
    for (int seed = 1; seed <= seeds; ++seed) {
        // Seeds 101 to 140 keep these draws apart from seeds 1 to 40 of the compression test.
        Noise noise(static_cast<std::uint64_t>(seed) + 100);
        std::vector<std::string> errors;
        // A scatter in proportion to the void ratio is fitted on ln e.
        auto s = fit_shrinkage(shrinkage_sample(l, &noise, 0.03), "s.csv", std::nullopt, true, errors);
        auto x = fit_cracking(cracking_sample(l, &noise, 0.12), "x.csv", std::nullopt, false, errors);
        ASSERT_TRUE(s && x) << "seed " << seed << ": " << (errors.empty() ? "" : errors[0]);
        const double est[] = {s->A2, s->B2, x->a(), x->b(), x->c(), x->d(), x->at_zero};
        // In the order of est, want and names; the shrinkage fit gives the first two.
        const double se[] = {s->se[0], s->se[1], x->se[0], x->se[1], x->se[2], x->se[3], x->se_at_zero};
        for (int i = 0; i < 7; ++i) {
            ASSERT_TRUE(std::isfinite(se[i]) && se[i] > 0.0) << "seed " << seed << ": " << names[i];
            within1[i] += std::fabs(est[i] - want[i]) <= se[i];
            within3[i] += std::fabs(est[i] - want[i]) <= 3.0 * se[i];
        }
    }
    for (int i = 0; i < 7; ++i) {
        // The same thresholds as for the compression law: at least 20 and 38 of 40.
        EXPECT_GE(within1[i], seeds / 2) << names[i] << " within one standard error";
        EXPECT_GE(within3[i], seeds - 2) << names[i] << " within three standard errors";
    }
}

TEST(Fit, BadDryingDataIsRefusedWithFileLineAndReason) {
    struct Bad {
        bool cracking;
        const char* csv;
        double e0;  // 0: none
        const char* message;
    };
    // Zero is refused as a suction but accepted as a total stress, and a void ratio equal to E0 is
    // allowed for both laws. In the rising row the slope is (ln 7 - ln 3) / ln 100 = 0.184: the
    // middle point, halfway in ln s, does not affect it. The row falling in a straight line, 10 to
    // 6, can be approached by the curved law but not reached with finite constants, so the solver
    // goes on to its limit of iterations.
    const Bad table[] = {
        {false, "s,e\n10,5\n", 0, "s.csv: 1 point for 2 constants (A2, B2): give at least 2"},
        {false, "s,e\n10,5\n10,4.8\n", 0, "s.csv: only 1 different stress for 2 constants (A2, B2): give at least 2"},
        {false, "s,e\n0,9\n10,5\n100,3\n", 0,
         "s.csv:2: suction 0: must be greater than 0 (the shrinkage law e = A2 s^B2 has no void ratio at zero "
         "suction)"},
        {false, "s,e\n1,9\n-10,5\n100,3\n", 0, "s.csv:3: suction -10: must be greater than 0"},
        {false, "s,e\n1,9\n10,0\n100,3\n", 0, "s.csv:3: void ratio 0: must be greater than 0"},
        {false, "s,e\n1,9\n10,5\n100,3\n", 8.0,
         "s.csv:2: void ratio 9 at suction 1: must be at most E0 = 8 given with --e0, the slurry as placed"},
        {false, "s,e\n1,3\n10,5\n100,7\n", 0,
         "s.csv: the void ratio does not fall as the suction rises (ln e against ln s has the slope 0.184): B2 "
         "must be negative; give the drying branch only"},
        {false, "s,e\n1,9\n10,wet\n", 0, "s.csv:3: void ratio \"wet\": not a finite number"},
        {true, "s,e\n0,16\n1,12\n2,11\n", 0, "x.csv: 3 points for 4 constants (a, b, c, d): give at least 4"},
        {true, "s,e\n0,16\n1,12\n1,11.9\n2,11\n", 0,
         "x.csv: only 3 different stresses for 4 constants (a, b, c, d): give at least 4"},
        {true, "s,e\n0,16\n-1,12\n2,11\n5,9\n", 0,
         "x.csv:3: total vertical stress -1: must be 0 or more (0 at a free surface)"},
        {true, "s,e\n0,16\n1,-12\n2,11\n5,9\n", 0, "x.csv:3: void ratio -12: must be greater than 0"},
        {true, "s,e\n0,16\n1,12\n2,11\n5,9\n", 15.0,
         "x.csv:2: void ratio 16 at total vertical stress 0: must be at most E0 = 15 given with --e0"},
        {true, "s,e\n0,6\n1,8\n2,10\n5,12\n", 0,
         "x.csv: the void ratios at cracking do not fall towards a positive value as the total stress rises"},
        {true, "s,e\n0,10\n1,9\n2,8\n3,7\n4,6\n", 0,
         "x.csv: the fit of the cracking function 1 / (b s + a)^c + 1 / d did not converge after 1000 "
         "iterations"},
        {true, "s,e\nnone,16\n", 0, "x.csv:2: total vertical stress \"none\": not a finite number"},
    };
    for (const Bad& b : table) {
        const std::string file = b.cracking ? "x.csv" : "s.csv";
        // The column names passed here reappear in the messages of the reader, such as the one for
        // "wet".
        const DataRead r = b.cracking ? read_two_columns_text(b.csv, file, "total vertical stress", "void ratio at cracking")
                                      : read_two_columns_text(b.csv, file, "suction", "void ratio");
        std::vector<std::string> errors = r.errors;
        std::optional<double> e0;
        // Zero stands for no E0 in this table, so a negative E0 cannot be tested here; the
        // command-line test below does that.
        if (b.e0 > 0.0) e0 = b.e0;
        if (r.ok()) {
            const bool fitted = b.cracking ? fit_cracking(r.points, file, e0, false, errors).has_value()
                                           : fit_shrinkage(r.points, file, e0, false, errors).has_value();
            // A refusal must return nothing besides giving a message, or a caller testing just the
            // result would go on with constants that were not fitted.
            EXPECT_FALSE(fitted) << b.message;
        }
        ASSERT_EQ(errors.size(), 1u) << b.message;
        EXPECT_EQ(errors[0].substr(0, std::string(b.message).size()), b.message);
    }
}

// Fits the drying laws alone and together with the soil laws, then completes each soil.toml to a
// full case and reads it back. What belongs to the compression law must appear exactly when that
// law was fitted.
TEST(Fit, DryingConstantsGoToTheDesiccationTableAndFitJson) {
    if (!fs::exists(kBinary)) GTEST_SKIP() << kBinary << " is not built";
    slurrysim::support::ScratchDir dir("slurrysim-fit-drying-");
    const std::string ex = SLURRYSIM_SOURCE_DIR "/examples/lab/";
    // Begins with a space because it is joined directly to "fit" or to the options before it.
    const std::string drying = " --shrinkage '" + ex + "shrinkage.csv' --cracking '" + ex + "cracking.csv'";
    // Keys of [soil] that a fit does not give. They have no header, so where they are inserted
    // decides which table they belong to.
    const std::string rest = "GS = 2.6\nGW = 9.81\nME = 0.5\n";
    const std::string tables = "[layer]\nH0 = 1\n[top]\ntype = \"evaporation\"\nVT = 0.01\n[bottom]\n"
                               "type = \"impervious\"\n[crust]\nCV = 8\n[time]\noutputs = [10]\nmax_step = 1\n";
    struct Row {
        std::string options, folder;
        bool soil;  // the compression and permeability laws fitted too
    };
    const Row rows[] = {
        {drying, "dry", false},
        {" --compression '" + ex + "compression.csv' --permeability '" + ex + "permeability.csv'" + drying, "all",
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder);
        ASSERT_EQ(shell("cd '" + dir.path().string() + "' && '" + kBinary + "' fit" + row.options +
                        " --units 'kPa, m, day' -o " + row.folder + " >stdout.txt 2>stderr.txt"),
                  0)
            << slurrysim::support::read_file(dir / "stderr.txt");
        const std::string out = slurrysim::support::read_file(dir / "stdout.txt");
        EXPECT_NE(out.find("  A2 = "), std::string::npos) << out;
        EXPECT_NE(out.find("  b = "), std::string::npos) << out;
        EXPECT_EQ(out.find("  A1 = ") != std::string::npos, row.soil) << out;
        // A successful fit of these examples gives no warnings either.
        EXPECT_EQ(slurrysim::support::read_file(dir / "stderr.txt"), "");
        std::ifstream in(dir / row.folder / "fit.json");
        const auto j = nlohmann::json::parse(in);
        for (const char* k : {"A2", "B2", "a", "b", "c", "d"}) {
            EXPECT_TRUE(j["constants"][k].is_number()) << k;
            EXPECT_TRUE(j["standard_errors"][k].is_number()) << k;
        }
        // Six drying constants (A2, B2, a, b, c, d), and five more (A1, B1, Z1, C, D) when the
        // soil laws are fitted.
        EXPECT_EQ(j["constants"].size(), row.soil ? 11u : 6u);
        // E0 comes from the compression law, so it is absent when that was not fitted.
        EXPECT_EQ(j.contains("E0"), row.soil);
        EXPECT_TRUE(j["correlation"]["a"]["c"].is_number());
        EXPECT_TRUE(j["correlation"]["A2"]["B2"].is_number());
        // The numbers of data rows in the example files; they must follow a change of those files.
        EXPECT_EQ(j["statistics"]["shrinkage"]["points"].get<int>(), 12);
        EXPECT_EQ(j["statistics"]["cracking"]["points"].get<int>(), 13);
        // soil.toml with what the fit does not give is a case whose
        // constants are those of fit.json.
        std::string text = slurrysim::support::read_file(dir / row.folder / "soil.toml");
        // The place before [desiccation] is still inside [soil] when that table was written, so
        // the remaining soil keys go in there.
        const auto at = text.find("[desiccation]\n");
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_EQ(text.find("[soil]\n") != std::string::npos, row.soil) << text;
        // When only the drying laws were fitted, a whole [soil] table with fixed constants is
        // inserted instead, as a case needs one.
        text.insert(at, row.soil ? rest : "[soil]\nA1 = 7.72\nB1 = -0.22\nZ1 = 0.022\nC = 1e-7\nD = 4.65\n" + rest);
        // ETA comes first because [desiccation] is still the open table at the end of the text;
        // after [layer] it would belong to the layer.
        text += "ETA = 0.5\n" + tables;
        const CaseRead r = read_case_text(text, "pasted.toml");
        ASSERT_TRUE(r.ok()) << (r.errors.empty() ? "" : r.errors[0]) << "\n" << text;
        const double got[] = {r.value.A2, r.value.B2, r.value.a, r.value.b, r.value.c, r.value.d};
        const char* names[] = {"A2", "B2", "a", "b", "c", "d"};
        for (int i = 0; i < 6; ++i)
            EXPECT_TRUE(close(got[i], j["constants"][names[i]].get<double>(), 1e-9)) << names[i] << " of soil.toml";
        if (row.soil) {
            EXPECT_TRUE(close(r.value.A1, j["constants"]["A1"].get<double>(), 1e-9)) << "A1 of soil.toml";
        }
        const std::string svg = slurrysim::support::read_file(dir / row.folder / "fit.svg");
        EXPECT_NE(svg.find("3-D shrinkage: e = A2 s^B2"), std::string::npos);
        EXPECT_NE(svg.find("cracking: e = 1 / (b s + a)^c + 1 / d"), std::string::npos);
        EXPECT_EQ(svg.find("compression law (fitted)") != std::string::npos, row.soil);
    }

    // Nothing to fit, and bad drying data: said, and nothing written.
    struct Refused {
        std::string options, message;
    };
    std::ofstream(dir / "bad.csv") << "stress,void ratio at cracking\n0,16\n-2,12\n5,9\n20,7\n";
    // The last row has good data and a bad --e0, so the option is refused even though the laws
    // could be fitted.
    const Refused refused[] = {
        {"", "slurrysim: error: nothing to fit: give at least one of --compression, --permeability, --shrinkage "
             "and --cracking\n"},
        {" --cracking bad.csv",
         "slurrysim: error: bad.csv:3: total vertical stress -2: must be 0 or more (0 at a free surface)\n"},
        {" --shrinkage '" + ex + "shrinkage.csv' --e0 -1", "slurrysim: error: --e0 -1: must be a void ratio greater than 0\n"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.options);
        EXPECT_EQ(shell("cd '" + dir.path().string() + "' && '" + kBinary + "' fit" + r.options +
                        " -o refused >stdout.txt 2>stderr.txt"),
                  2);
        // The whole text is compared: the reason, then the closing line saying that nothing was
        // done.
        EXPECT_EQ(slurrysim::support::read_file(dir / "stderr.txt"), r.message + "slurrysim: nothing was fitted or written\n");
        EXPECT_FALSE(fs::exists(dir / "refused"));
    }
}


#else

// Takes the place of the tests since the #ifdef, those of LabData included, so that a run without
// the solver reports a skip.
TEST(Fit, NeedsCeres) { GTEST_SKIP() << "built without Ceres Solver"; }

#endif

// Runs the curves command on the example cases and compares each table with the laws computed here
// from the same case file.
TEST(Curves, EveryExampleCaseHasItsLawsDrawn) {
    if (!fs::exists(kBinary)) GTEST_SKIP() << kBinary << " is not built";
    slurrysim::support::ScratchDir dir("slurrysim-curves-");
    // The continuation reads the folder of the fresh run, from beside examples/.
    fs::copy(SLURRYSIM_SOURCE_DIR "/examples", dir / "examples", fs::copy_options::recursive);
    // Must come before the loop: the continuation among the examples needs the results of this
    // run.
    ASSERT_EQ(shell("cd '" + dir.path().string() + "' && '" + kBinary +
                    "' run examples/fresh_self_weight.toml >/dev/null 2>&1"),
              0);
    int cases = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir / "examples")) {
        // The tree also holds laboratory data and the results of the run above, which are not
        // cases.
        if (e.path().extension() != ".toml") continue;
        ++cases;
        const std::string name = e.path().stem().string();
        // Beside examples/ and not in it, so the walk over that tree does not meet files made
        // while it goes on. The folder is named by the stem alone, so cases in different
        // subfolders need different names.
        const fs::path out = dir / ("curves-" + name);
        ASSERT_EQ(shell("'" + kBinary + "' curves '" + e.path().string() + "' -o '" + out.string() + "' >'" +
                        (dir / "out.txt").string() + "' 2>'" + (dir / "err.txt").string() + "'"),
                  0)
            << name << ": " << slurrysim::support::read_file(dir / "err.txt");
        const CaseRead c = read_case_file(e.path().string());
        ASSERT_TRUE(c.ok()) << name;
        // The range drawn is a stress in the case's own unit.
        const std::string said = slurrysim::support::read_file(dir / "out.txt");
        const auto up_to = said.find(": the laws drawn up to stress ");
        ASSERT_NE(up_to, std::string::npos) << said;
        // The phrase searched for is 30 characters long, so the second search finds the space
        // right after the number. The unit must begin exactly there, with nothing between it and
        // the number.
        EXPECT_EQ(said.find(" kPa in " + out.string() + "/ ("), said.find(' ', up_to + 30)) << said;
        for (const char* f : {"compression.svg", "permeability.svg", "consolidation.svg"})
            EXPECT_TRUE(fs::file_size(out / f) > 1000) << name << " " << f;
        // Drawn exactly when the case has drying laws.
        EXPECT_EQ(fs::exists(out / "desiccation.svg"), c.value.desiccation) << name;
        // The table starts at zero stress with E0 and follows the laws.
        const auto lines = slurrysim::support::lines_of(slurrysim::support::read_file(out / "curves.csv"));
        ASSERT_GT(lines.size(), 100u) << name;
        const double e0 = zero_stress_void_ratio(c.value.A1, c.value.B1, c.value.Z1);
        double s = 0, ev = 0, k = 0, cv = 0;
        // lines[0] is the header, so this is the first row of values.
        ASSERT_EQ(std::sscanf(lines[1].c_str(), "%lf,%lf,%lf,%lf", &s, &ev, &k, &cv), 4) << name;
        EXPECT_EQ(s, 0.0);
        // An exact comparison, so the table must print enough digits to give back the same double.
        EXPECT_EQ(ev, e0) << name;
        ASSERT_EQ(std::sscanf(lines.back().c_str(), "%lf,%lf,%lf,%lf", &s, &ev, &k, &cv), 4) << name;
        // Allows a difference of 4 units in the last place between the last stress and the limit
        // computed here.
        EXPECT_DOUBLE_EQ(s, curves_stress_limit(c.value)) << name;
        // k is recomputed from the void ratio as printed, so a column rounded to fewer digits
        // would fail at this tolerance.
        EXPECT_TRUE(close(k, c.value.C * std::pow(ev, c.value.D), 1e-15)) << name + ": k";
        EXPECT_GT(cv, 0.0) << name;
    }
    // Without this the test would pass if the folder held no case at all.
    EXPECT_GT(cases, 0);
}
