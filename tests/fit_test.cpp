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

const std::string kBinary = SLURRYSIM_BINARY_DIR "/app/slurrysim";

// Noise-free data sampled from the law: the optimum is the law itself, to
// the rounding of the data and the tolerances of the solver.
constexpr double kRecovered = 1e-6;

int shell(const std::string& cmd) {
    const int raw = std::system(cmd.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Normal deviates that do not depend on the standard library's
// distributions: a 64-bit linear congruential generator and Box-Muller.
class Noise {
public:
    explicit Noise(std::uint64_t seed) : x_(seed * 6364136223846793005ULL + 1442695040888963407ULL) {}
    double normal() {
        const double u1 = (static_cast<double>(next() >> 11) + 0.5) / 9007199254740992.0;
        const double u2 = (static_cast<double>(next() >> 11) + 0.5) / 9007199254740992.0;
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }

private:
    std::uint64_t next() { return x_ = x_ * 6364136223846793005ULL + 1442695040888963407ULL; }
    std::uint64_t x_;
};

struct Law {
    double A1, B1, Z1;
};

// Stresses a consolidometer and a seepage-induced test would cover: from
// well below Z1 to a few hundred stress units, doubling.
std::vector<DataPoint> sample(const Law& l, Noise* noise = nullptr, double sigma = 0.0) {
    std::vector<DataPoint> d;
    int line = 2;
    for (double s = 0.005; s < 500.0; s *= 2.0) {
        double e = l.A1 * std::pow(s + l.Z1, l.B1);
        if (noise) e += sigma * noise->normal();
        d.push_back({s, e, line++});
    }
    return d;
}

}  // namespace

#ifdef SLURRYSIM_HAVE_CERES

TEST(Fit, NoiseFreeDataGivesBackTheConstants) {
    const Law laws[] = {{7.72, -0.22, 0.022}, {3.1, -0.12, 0.5}, {12.0, -0.35, 0.003}, {1.9, -0.08, 2.0}};
    for (const Law& l : laws)
        for (bool on_log : {false, true}) {
            std::vector<std::string> errors;
            auto f = fit_compression(sample(l), "lab.csv", std::nullopt, on_log, errors);
            ASSERT_TRUE(f) << (errors.empty() ? "" : errors[0]);
            const std::string what = "A1 " + std::to_string(l.A1) + (on_log ? " on ln e" : " on e");
            EXPECT_TRUE(close(f->A1, l.A1, kRecovered)) << what + ": A1";
            EXPECT_TRUE(close(f->B1, l.B1, kRecovered)) << what + ": B1";
            EXPECT_TRUE(close(f->Z1, l.Z1, kRecovered)) << what + ": Z1";
            EXPECT_LT(f->rms, 1e-9) << what;
        }
    std::vector<DataPoint> k;
    for (double e = 1.5; e < 12.0; e *= 1.3) k.push_back({e, 2.5e-8 * std::pow(e, 4.2), 0});
    std::vector<std::string> errors;
    auto p = fit_permeability(k, "k.csv", errors);
    ASSERT_TRUE(p);
    EXPECT_TRUE(close(p->C, 2.5e-8, kRecovered)) << "C";
    EXPECT_TRUE(close(p->D, 4.2, kRecovered)) << "D";
}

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
        const double est[3] = {f->A1, f->B1, f->Z1}, want[3] = {l.A1, l.B1, l.Z1};
        const double se[3] = {f->se_A1, f->se_B1, f->se_Z1};
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(std::isfinite(se[i]) && se[i] > 0.0) << "seed " << seed;
            within1[i] += std::fabs(est[i] - want[i]) <= se[i];
            within3[i] += std::fabs(est[i] - want[i]) <= 3.0 * se[i];
        }
        std::vector<DataPoint> kd;
        for (double e = 1.5; e < 12.0; e *= 1.2) kd.push_back({e, 1e-7 * std::pow(e, 4.65) * std::exp(0.2 * noise.normal()), 0});
        auto p = fit_permeability(kd, "k.csv", errors);
        ASSERT_TRUE(p);
        k_within1[0] += std::fabs(p->C - 1e-7) <= p->se_C, k_within3[0] += std::fabs(p->C - 1e-7) <= 3 * p->se_C;
        k_within1[1] += std::fabs(p->D - 4.65) <= p->se_D, k_within3[1] += std::fabs(p->D - 4.65) <= 3 * p->se_D;
    }
    const char* names[] = {"A1", "B1", "Z1", "C", "D"};
    for (int i = 0; i < 5; ++i) {
        const int w1 = i < 3 ? within1[i] : k_within1[i - 3], w3 = i < 3 ? within3[i] : k_within3[i - 3];
        EXPECT_GE(w1, seeds / 2) << names[i] << " within one standard error";
        EXPECT_GE(w3, seeds - 2) << names[i] << " within three standard errors";
    }
}

TEST(Fit, GivenE0IsHeldToTheLastBit) {
    const Law l{7.72, -0.22, 0.022};
    Noise noise(7);
    for (double e0 : {17.88, 17.5, 18.25})
        for (bool on_log : {false, true}) {
            std::vector<std::string> errors;
            auto f = fit_compression(sample(l, &noise, 0.02), "lab.csv", e0, on_log, errors);
            ASSERT_TRUE(f);
            EXPECT_EQ(zero_stress_void_ratio(f->A1, f->B1, f->Z1), e0);
            EXPECT_EQ(f->free_constants, 2);
            // The [soil] table reads back as the same constants.
            Fits fits;
            fits.compression = *f;
            const toml::table t = toml::parse(soil_table(fits, ""));
            const double A1 = t["soil"]["A1"].value_or(0.0), B1 = t["soil"]["B1"].value_or(0.0),
                         Z1 = t["soil"]["Z1"].value_or(0.0);
            EXPECT_EQ(zero_stress_void_ratio(A1, B1, Z1), e0) << "as written in soil.toml";
        }
}

TEST(Fit, BadDataIsRefusedWithFileLineAndReason) {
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
        errors = c.errors;
        std::optional<double> e0;
        if (*b.e0) e0 = std::atof(b.e0);
        if (c.ok()) fit_compression(c.points, "c.csv", e0, false, errors);
        if (b.permeability) {
            DataRead k = read_two_columns_text(b.permeability, "k.csv", "void ratio", "hydraulic conductivity");
            errors.insert(errors.end(), k.errors.begin(), k.errors.end());
            if (k.ok()) fit_permeability(k.points, "k.csv", errors);
        }
        ASSERT_EQ(errors.size(), 1u) << b.message;
        EXPECT_EQ(errors[0].substr(0, std::string(b.message).size()), b.message);
    }
}

TEST(LabData, QuotedCellsAndAByteOrderMarkLoseNoPoint) {
    // A file without a header row, as a spreadsheet saves it: a mark,
    // CRLF, numbers in quotes.
    slurrysim::support::ScratchDir dir("slurrysim-lab-data-");
    std::ofstream(dir / "c.csv", std::ios::binary) << "\xEF\xBB\xBF" "1,5\r\n\"10\",\"4\"\r\n100, 3 ,note\r\n";
    const DataRead r = read_two_columns((dir / "c.csv").string(), "effective stress", "void ratio");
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
        EXPECT_EQ(r.errors[0].substr(0, row.message.size()), row.message);
    }
}

TEST(Fit, CommandWritesSoilTableJsonAndPlot) {
    if (!fs::exists(kBinary)) GTEST_SKIP() << kBinary << " is not built";
    slurrysim::support::ScratchDir dir("slurrysim-fit-");
    const std::string ex = SLURRYSIM_SOURCE_DIR "/examples/lab/";
    const std::string cmd = "cd '" + dir.path().string() + "' && '" + kBinary + "' fit --compression '" + ex +
                            "compression.csv' --permeability '" + ex +
                            "permeability.csv' --units 'kPa, m, day' -o out >stdout.txt 2>stderr.txt";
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
    EXPECT_EQ(j["statistics"]["compression"]["points"].get<int>() > 3, true);
    // The [soil] table, with the constants the fit does not give, is a
    // valid case: paste it and run.
    std::string soil = slurrysim::support::read_file(dir / "out/soil.toml");
    soil += "GS = 2.6\nGW = 9.81\nME = 0.5\n[layer]\nH0 = 1\n[top]\ntype = \"surcharge\"\n"
            "[bottom]\ntype = \"impervious\"\n[time]\noutputs = [10]\nmax_step = 1\n";
    const CaseRead r = read_case_text(soil, "pasted.toml");
    EXPECT_TRUE(r.ok()) << (r.errors.empty() ? "" : r.errors[0]);
    // Ten digits in the table, all of them in fit.json.
    EXPECT_TRUE(close(r.value.A1, j["constants"]["A1"].get<double>(), 1e-9)) << "A1 of soil.toml";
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
    EXPECT_FALSE(fs::exists(dir / "bad"));

    // An output folder that is a plain file is told, with the reason,
    // before anything is fitted or printed.
    std::ofstream(dir / "plain") << "not a folder\n";
    EXPECT_EQ(shell("cd '" + dir.path().string() + "' && '" + kBinary + "' fit --compression '" + ex +
                    "compression.csv' -o plain >stdout.txt 2>stderr.txt"),
              4);
    EXPECT_EQ(slurrysim::support::read_file(dir / "stderr.txt"),
              "slurrysim: error: plain exists and is not a folder: choose another with -o DIR\n");
    EXPECT_EQ(slurrysim::support::read_file(dir / "stdout.txt"), "");
}

TEST(Fit, AFullDiskIsResultsNotWrittenAsInARun) {
    // Past a file-size limit of 1 KiB (two blocks of 512 bytes) the
    // drawings cannot be written: the status and words of a run whose
    // results cannot be written, and no file of an earlier result, nor of
    // this one, left in the folder.
    if (!fs::exists(kBinary)) GTEST_SKIP() << kBinary << " is not built";
    slurrysim::support::ScratchDir dir("slurrysim-fit-full-");
    const std::string ex = SLURRYSIM_SOURCE_DIR "/examples/";
    struct Row {
        std::string command, folder, earlier, named;
    };
    const Row table[] = {
        {"fit --compression '" + ex + "lab/compression.csv' -o out", "out", "soil.toml", "out/fit.svg"},
        {"curves '" + ex + "settling_column.toml' -o out", "out", "curves.csv", "out/compression.svg"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.command);
        fs::remove_all(dir / row.folder);
        fs::create_directories(dir / row.folder);
        std::ofstream(dir / row.folder / row.earlier) << "an earlier result\n";
        const int rc = shell("cd '" + dir.path().string() + "' && ulimit -f 2 && '" + kBinary + "' " + row.command +
                             " >stdout.txt 2>stderr.txt");
        EXPECT_EQ(rc, 4);
        EXPECT_EQ(slurrysim::support::read_file(dir / "stderr.txt"),
                  "slurrysim: error: results could not be written: " + row.named + " could not be written\n");
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dir / row.folder)) left.push_back(e.path().filename().string());
        EXPECT_TRUE(left.empty()) << left.front();
    }
}

#else

TEST(Fit, NeedsCeres) { GTEST_SKIP() << "built without Ceres Solver"; }

#endif

TEST(Curves, EveryExampleCaseHasItsLawsDrawn) {
    if (!fs::exists(kBinary)) GTEST_SKIP() << kBinary << " is not built";
    slurrysim::support::ScratchDir dir("slurrysim-curves-");
    // The continuation reads the folder of the fresh run, from beside examples/.
    fs::copy(SLURRYSIM_SOURCE_DIR "/examples", dir / "examples", fs::copy_options::recursive);
    ASSERT_EQ(shell("cd '" + dir.path().string() + "' && '" + kBinary +
                    "' run examples/fresh_self_weight.toml >/dev/null 2>&1"),
              0);
    int cases = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir / "examples")) {
        if (e.path().extension() != ".toml") continue;
        ++cases;
        const std::string name = e.path().stem().string();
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
        EXPECT_EQ(said.find(" kPa in " + out.string() + "/ ("), said.find(' ', up_to + 30)) << said;
        for (const char* f : {"compression.svg", "permeability.svg", "consolidation.svg"})
            EXPECT_TRUE(fs::file_size(out / f) > 1000) << name << " " << f;
        EXPECT_EQ(fs::exists(out / "desiccation.svg"), c.value.desiccation) << name;
        // The table starts at zero stress with E0 and follows the laws.
        const auto lines = slurrysim::support::lines_of(slurrysim::support::read_file(out / "curves.csv"));
        ASSERT_GT(lines.size(), 100u) << name;
        const double e0 = zero_stress_void_ratio(c.value.A1, c.value.B1, c.value.Z1);
        double s = 0, ev = 0, k = 0, cv = 0;
        ASSERT_EQ(std::sscanf(lines[1].c_str(), "%lf,%lf,%lf,%lf", &s, &ev, &k, &cv), 4) << name;
        EXPECT_EQ(s, 0.0);
        EXPECT_EQ(ev, e0) << name;
        ASSERT_EQ(std::sscanf(lines.back().c_str(), "%lf,%lf,%lf,%lf", &s, &ev, &k, &cv), 4) << name;
        EXPECT_DOUBLE_EQ(s, curves_stress_limit(c.value)) << name;
        EXPECT_TRUE(close(k, c.value.C * std::pow(ev, c.value.D), 1e-15)) << name + ": k";
        EXPECT_GT(cv, 0.0) << name;
    }
    EXPECT_GT(cases, 0);
}
