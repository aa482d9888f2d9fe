// Back-analysis of observed heights: heights made by a run of a known case
// are fitted back from a poor start, with and without noise; a run that
// fails during the search is a residual with a note; bad input is refused
// before anything runs.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "case/case_file.h"
#include "support/close.h"
#include "support/scratch.h"

namespace fs = std::filesystem;
using namespace slurrysim::app;
using slurrysim::support::close;
using slurrysim::support::read_file;

namespace {

const std::string kBinary = SLURRYSIM_BINARY_DIR "/app/slurrysim";

// The values the search must find again, and how near: the optimum of
// heights rounded to a micrometre lies well within this of the true ones.
constexpr double kTrueC = 1e-7, kTrueD = 4.65;
constexpr double kOnePercent = 0.01;

// A settling column, short and coarse so a calibration takes a second or
// two; its outputs are the observed times.
const char* kColumn =
    "# A settling column read for 100 days.\n"
    "units = \"kPa, m, day\"\n"
    "[soil]\n"
    "A1 = 7.72\nB1 = -0.22\nZ1 = 0.022\n"
    "C = %s   # permeability constant\n"
    "D = %s\n"
    "GS = 2.82\nGW = 9.81\nME = %s\n"
    "[layer]\nH0 = 1.0\n"
    "[top]\ntype = \"surcharge\"\n"
    "[bottom]\ntype = \"impervious\"\n"
    "[time]\noutputs = [1, 2, 4, 7, 10, 15, 20, 30, 45, 60, 80, 100]\nmax_step = 1.0\n";

std::string column(const std::string& C, const std::string& D, const std::string& ME = "1.5") {
    char buf[2048];
    std::snprintf(buf, sizeof buf, kColumn, C.c_str(), D.c_str(), ME.c_str());
    return buf;
}

int shell(const std::string& cmd) {
    const int raw = std::system(cmd.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

nlohmann::json read_json(const fs::path& p) {
    std::ifstream in(p);
    return nlohmann::json::parse(in);
}

double normal(std::uint64_t& x) {
    auto next = [&] { return x = x * 6364136223846793005ULL + 1442695040888963407ULL; };
    const double u1 = (static_cast<double>(next() >> 11) + 0.5) / 9007199254740992.0;
    const double u2 = (static_cast<double>(next() >> 11) + 0.5) / 9007199254740992.0;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

class Calibrate : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kBinary)) GTEST_SKIP() << kBinary << " is not built";
        scratch_.emplace("slurrysim-calibrate-");
        dir_ = scratch_->path();
        std::ofstream(dir_ / "known.toml") << column("1e-7", "4.65");
        ASSERT_EQ(sh("run known.toml -o known"), 0) << read_file(dir_ / "err.txt");
        const auto j = read_json(dir_ / "known/results.json");
        const auto& t = j["args"]["RTIME"];
        const auto& h = j["args"]["RHGT"];
        for (std::size_t i = 1; i < t.size(); ++i)
            if (times_.empty() || t[i].get<double>() > times_.back() + 1e-9)
                times_.push_back(std::round(t[i].get<double>() * 1e6) / 1e6), heights_.push_back(h[i].get<double>());
        ASSERT_EQ(times_.size(), 12u);
        const auto& voids = j["args"]["VOID"];
        const double e0 = 7.72 * std::pow(0.022, -0.22);
        lowest_ = INFINITY;
        for (const auto& v : voids) lowest_ = std::min(lowest_, v.get<double>() * e0);
    }

    int sh(const std::string& args) {
        return shell("cd '" + dir_.string() + "' && '" + kBinary + "' " + args + " >out.txt 2>err.txt");
    }

    // The observed heights: the known run's, plus noise, to `decimals`.
    void observe(const std::string& name, double noise, int decimals, std::uint64_t seed = 17) {
        std::ofstream o(dir_ / name);
        o << "time [day],height [m]\n";
        for (std::size_t i = 0; i < times_.size(); ++i) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%g,%.*f\n", times_[i], decimals, heights_[i] + noise * normal(seed));
            o << buf;
        }
    }

    std::optional<slurrysim::support::ScratchDir> scratch_;
    fs::path dir_;
    std::vector<double> times_, heights_;
    double lowest_ = 0.0;  // the lowest void ratio of the known run's final column
};

}  // namespace

TEST_F(Calibrate, HeightsOfAKnownRunGiveBackItsConstants) {
    observe("observed.csv", 0.0, 6);
    std::ofstream(dir_ / "start.toml") << column("5e-7", "5.65");
    ASSERT_EQ(sh("calibrate start.toml --observed observed.csv --free soil.C,soil.D -j 3 -o cal"), 0)
        << read_file(dir_ / "err.txt");
    const auto j = read_json(dir_ / "cal/calibration.json");
    const double C = j["values"]["soil.C"], D = j["values"]["soil.D"];
    EXPECT_TRUE(close(C, kTrueC, kOnePercent));
    EXPECT_TRUE(close(D, kTrueD, kOnePercent));
    // Down to the rounding of the observed heights (half a micrometre).
    EXPECT_LT(j["rms_residual"].get<double>(), 5e-7);
    EXPECT_LT(std::abs(j["largest_residual"].get<double>()), 1e-6);
    EXPECT_GT(j["rms_residual_start"].get<double>(), 0.1);
    EXPECT_TRUE(j["standard_errors"]["soil.C"].is_number());
    EXPECT_TRUE(j["correlation"]["soil.C"]["soil.D"].is_number());
    // The read-out says what "±" is, and that two values correlated beyond
    // 0.95 cannot be told apart by these heights.
    EXPECT_NE(read_file(dir_ / "out.txt").find("  (± is one standard error)\n"), std::string::npos);
    EXPECT_NE(read_file(dir_ / "cal/calibrated.toml").find("; ± is one standard error):"), std::string::npos);
    const double rho = j["correlation"]["soil.C"]["soil.D"];
    const bool warned = read_file(dir_ / "err.txt").find("slurrysim: warning: start: soil.C and soil.D correlate at ") !=
                        std::string::npos;
    EXPECT_EQ(warned, std::fabs(rho) > 0.95) << rho;
    EXPECT_EQ(j["correlation_warnings"].size(), warned ? 1u : 0u);
    EXPECT_EQ(j["searched_as"]["soil.C"], "ln|x|");
    EXPECT_EQ(j["searched_as"]["soil.D"], "x");
    EXPECT_NE(read_file(dir_ / "err.txt").find("slurrysim: calibrate: iteration 1: "), std::string::npos);

    // The calibrated case keeps the file's comments, holds the values to the
    // last digit, and its run gives the calibrated heights.
    const std::string text = read_file(dir_ / "cal/calibrated.toml");
    EXPECT_NE(text.find("# A settling column read for 100 days."), std::string::npos);
    EXPECT_NE(text.find("   # permeability constant"), std::string::npos);
    const CaseRead r = read_case_file((dir_ / "cal/calibrated.toml").string());
    ASSERT_TRUE(r.ok()) << r.errors.front();
    EXPECT_EQ(r.value.C, C);
    EXPECT_EQ(r.value.D, D);
    ASSERT_EQ(sh("run cal/calibrated.toml -o again"), 0);
    const auto again = read_json(dir_ / "again/results.json")["args"]["RHGT"];
    for (std::size_t i = 0; i < times_.size(); ++i)
        EXPECT_EQ(again[i + 1].get<double>(), j["residuals"][i]["calibrated"].get<double>()) << "t = " << times_[i];
    for (const char* f : {"heights.svg", "residuals.svg"}) EXPECT_GT(fs::file_size(dir_ / "cal" / f), 1000u) << f;
}

TEST_F(Calibrate, NoiseOfAMillimetreStaysWithinTwoStandardErrors) {
    observe("noisy.csv", 0.001, 4);
    std::ofstream(dir_ / "start.toml") << column("5e-7", "5.65");
    ASSERT_EQ(sh("calibrate start.toml --observed noisy.csv --free soil.C,soil.D -j 3 -o cal"), 0)
        << read_file(dir_ / "err.txt");
    const auto j = read_json(dir_ / "cal/calibration.json");
    const double C = j["values"]["soil.C"], D = j["values"]["soil.D"];
    const double sC = j["standard_errors"]["soil.C"], sD = j["standard_errors"]["soil.D"];
    EXPECT_LE(std::abs(C - kTrueC), 2.0 * sC) << C << " ± " << sC;
    EXPECT_LE(std::abs(D - kTrueD), 2.0 * sD) << D << " ± " << sD;
    // The residuals are the noise: about a millimetre.
    EXPECT_GT(j["rms_residual"].get<double>(), 3e-4);
    EXPECT_LT(j["rms_residual"].get<double>(), 2e-3);
}

TEST_F(Calibrate, AFailedRunIsALargeResidualWithANoteNotTheEnd) {
    // ME 2 % below the lowest void ratio the column reaches: a trial
    // that consolidates much faster than the truth stops at ME before the
    // observed times. From a slow start the first trials overshoot so; the
    // search goes on without them.
    observe("observed.csv", 0.0, 6);
    char me[40];
    std::snprintf(me, sizeof me, "%.17g", lowest_ * (1.0 - 2e-2));
    std::ofstream(dir_ / "start.toml") << column("2e-8", "3.65", me);
    ASSERT_EQ(sh("calibrate start.toml --observed observed.csv --free soil.C,soil.D -j 3 -o cal"), 0)
        << read_file(dir_ / "err.txt");
    const auto j = read_json(dir_ / "cal/calibration.json");
    ASSERT_FALSE(j["failed_runs"].empty());
    const std::string why = j["failed_runs"][0]["why"];
    EXPECT_NE(why.find("the run ended (a node reached the minimum void ratio) at time "), std::string::npos) << why;
    EXPECT_TRUE(close(j["values"]["soil.C"], kTrueC, kOnePercent));
    EXPECT_TRUE(close(j["values"]["soil.D"], kTrueD, kOnePercent));
    EXPECT_LT(j["rms_residual"].get<double>(), 5e-7);
    EXPECT_NE(read_file(dir_ / "out.txt").find("runs failed during the search"), std::string::npos);
    // Those trials ended before their last output time, and are listed so.
    const auto& early = j["ended_early_runs"];
    ASSERT_FALSE(early.empty());
    std::size_t failed = 0;
    for (const auto& e : early) {
        EXPECT_EQ(e["ended_early_because"], "a node reached the minimum void ratio");
        EXPECT_LT(e["time_reached"].get<double>(), e["time_asked"].get<double>());
        EXPECT_EQ(e["time_asked"].get<double>(), times_.back());
        EXPECT_TRUE(e["values"]["soil.C"].is_number());
        failed += e["counted"].get<std::string>().rfind("as a failed run", 0) == 0 ? 1 : 0;
    }
    const std::string line = "  " + std::to_string(early.size()) + " run" + (early.size() == 1 ? "" : "s") +
                             " ended before " + (early.size() == 1 ? "its" : "their") + " last output time (" +
                             std::to_string(failed) + " of them counted as failed; see calibration.json)\n";
    EXPECT_NE(read_file(dir_ / "out.txt").find(line), std::string::npos) << read_file(dir_ / "out.txt");
}

TEST_F(Calibrate, BadInputIsRefusedBeforeAnythingRuns) {
    std::ofstream(dir_ / "case.toml") << column("1e-7", "4.65");
    std::ofstream(dir_ / "ok.csv") << "time,height\n10,0.9\n20,0.85\n";
    std::ofstream(dir_ / "early.csv") << "time,height\n0,1\n20,0.85\n";
    std::ofstream(dir_ / "order.csv") << "time,height\n20,0.85\n10,0.9\n";
    std::ofstream(dir_ / "one.csv") << "time,height\n10,0.9\n";
    std::ofstream(dir_ / "negative.csv") << "time,height\n10,0.9\n20,-1\n";
    struct Bad {
        std::string args, message;
    };
    const Bad table[] = {
        {"--observed ok.csv --free soil.X", "--free soil.X: the case has no such value"},
        {"--observed ok.csv --free top.type", "--free top.type: not a number in the case"},
        {"--observed ok.csv --free time.max_step,time.start", "--free time.start: the case has no such value"},
        {"--observed early.csv --free soil.C", "early.csv:2: time 0: must be after the start of the case, 0"},
        {"--observed order.csv --free soil.C", "order.csv:3: time 10: must be later than the time before it, 20"},
        {"--observed negative.csv --free soil.C", "negative.csv:3: height -1: must be greater than 0"},
        {"--observed one.csv --free soil.C,soil.D", "one.csv: 1 observation for 2 free values"},
        {"--observed ok.csv --free soil.C --bound soil.D=1:5", "--bound soil.D=1:5: soil.D is not one of the --free values"},
        {"--observed ok.csv --free soil.C --bound soil.C=1e-6:1e-5", "--bound soil.C=1e-6:1e-5: needs LO < HI"},
        {"--observed missing.csv --free soil.C", "missing.csv: cannot be read"},
    };
    for (const Bad& b : table) {
        EXPECT_EQ(sh("calibrate case.toml " + b.args + " -o cal"), 2) << b.args;
        EXPECT_NE(read_file(dir_ / "err.txt").find("slurrysim: error: " + b.message), std::string::npos)
            << b.args << "\n" << read_file(dir_ / "err.txt");
        EXPECT_FALSE(fs::exists(dir_ / "cal")) << b.args;
    }
    // An output folder that is a plain file is told, with the reason.
    std::ofstream(dir_ / "plain") << "not a folder\n";
    EXPECT_EQ(sh("calibrate case.toml --observed ok.csv --free soil.C -o plain"), 4);
    EXPECT_EQ(read_file(dir_ / "err.txt"),
              "slurrysim: error: plain exists and is not a folder: choose another with -o DIR\n");
}

TEST_F(Calibrate, ACalibratedContinuationStillFindsItsEarlierRun) {
    // The earlier run's folder is named from the case file's folder; the
    // calibrated case lies elsewhere and names it from there. A name of
    // characters of several bytes is rewritten whole, the comment after it
    // kept.
    fs::create_directories(dir_ / "later");
    fs::copy(dir_ / "known", dir_ / "déjà-vu");
    std::ofstream(dir_ / "later.csv") << "time,height\n150,0.6\n200,0.59\n";
    for (const std::string earlier : {"known", "déjà-vu"}) {
        SCOPED_TRACE(earlier);
        std::ofstream(dir_ / "later/continuation.toml")
            << "units = \"kPa, m, day\"\n[soil]\nA1 = 7.72\nB1 = -0.22\nZ1 = 0.022\nC = 1e-7\nD = 4.65\n"
               "GS = 2.82\nGW = 9.81\nME = 1.5\n[top]\ntype = \"surcharge\"\n[bottom]\ntype = \"impervious\"\n"
               "[initial]\nfrom = \"../" + earlier + "\"  # l'étape d'avant\n[time]\noutputs = [150, 200]\nmax_step = 5.0\n";
        const fs::path out = dir_ / "results" / ("from-" + earlier);
        ASSERT_EQ(sh("calibrate later/continuation.toml --observed later.csv --free soil.C -o '" + out.string() + "'"), 0)
            << read_file(dir_ / "err.txt");
        const CaseRead r = read_case_file((out / "calibrated.toml").string());
        EXPECT_TRUE(r.ok()) << r.errors.front();
        EXPECT_NE(read_file(out / "calibrated.toml").find("from = \"../../" + earlier + "\"  # l'étape d'avant\n"),
                  std::string::npos)
            << read_file(out / "calibrated.toml");
    }
}

TEST_F(Calibrate, AValueTheHeightsDoNotDependOnGetsNoStandardError) {
    // ME is never reached: the heights say nothing of it, so no standard
    // error of any value can be given (rather than a zero one).
    observe("observed.csv", 0.0, 6);
    std::ofstream(dir_ / "start.toml") << column("3e-7", "4.65", "0.5");
    ASSERT_EQ(sh("calibrate start.toml --observed observed.csv --free soil.C,soil.ME -j 3 -o cal"), 0)
        << read_file(dir_ / "err.txt");
    const auto j = read_json(dir_ / "cal/calibration.json");
    EXPECT_TRUE(close(j["values"]["soil.C"], kTrueC, kOnePercent));
    EXPECT_TRUE(j["standard_errors"]["soil.C"].is_null());
    EXPECT_TRUE(j["standard_errors"]["soil.ME"].is_null());
    EXPECT_NE(j["note"].get<std::string>().find("do not determine the free values independently"), std::string::npos);
}

TEST_F(Calibrate, AByteOrderMarkIsNoPartOfTheCaseNorOfTheObservations) {
    // As some editors save them: the case with a mark and a free value on
    // its first line, the observations with a mark and no header row.
    std::string observed = "\xEF\xBB\xBF";
    for (std::size_t i = 0; i < times_.size(); ++i) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%g,%.6f\r\n", times_[i], heights_[i]);
        observed += buf;
    }
    std::ofstream(dir_ / "observed.csv", std::ios::binary) << observed;
    std::ofstream(dir_ / "marked.toml", std::ios::binary)
        << "\xEF\xBB\xBF" "soil.C = 5e-7\nunits = \"kPa, m, day\"\n"
           "soil.A1 = 7.72\nsoil.B1 = -0.22\nsoil.Z1 = 0.022\nsoil.D = 4.65\nsoil.GS = 2.82\nsoil.GW = 9.81\n"
           "soil.ME = 1.5\nlayer.H0 = 1.0\ntop.type = \"surcharge\"\nbottom.type = \"impervious\"\n"
           "time.outputs = [1, 100]\ntime.max_step = 1.0\n";
    ASSERT_EQ(sh("calibrate marked.toml --observed observed.csv --free soil.C -j 2 -o cal"), 0)
        << read_file(dir_ / "err.txt");
    const auto j = read_json(dir_ / "cal/calibration.json");
    ASSERT_EQ(j["residuals"].size(), times_.size());
    EXPECT_EQ(j["residuals"][0]["line"], 1);
    EXPECT_TRUE(close(j["values"]["soil.C"], kTrueC, kOnePercent));
    // The calibrated case reads back, in every command, with the value
    // calibrated to the last bit.
    EXPECT_EQ(sh("check cal/calibrated.toml"), 0) << read_file(dir_ / "err.txt");
    const CaseRead r = read_case_file((dir_ / "cal/calibrated.toml").string());
    ASSERT_TRUE(r.ok()) << r.errors.front();
    EXPECT_EQ(r.value.C, j["values"]["soil.C"].get<double>());
}

TEST_F(Calibrate, AFailedCalibrationLeavesNoEarlierAnswerBehind) {
    observe("observed.csv", 0.0, 6);
    std::ofstream(dir_ / "good.toml") << column("1e-7", "4.65");
    // A minimum void ratio the true column reaches before the last
    // observed time: the run with the case's own values fails.
    char me[40];
    std::snprintf(me, sizeof me, "%.17g", lowest_ * 1.05);
    std::ofstream(dir_ / "failing.toml") << column("1e-7", "4.65", me);
    struct Row {
        std::string prefix, case_file;
        int status;
        std::string message;
    };
    const Row table[] = {
        {"", "failing.toml", 3, "slurrysim: error: the run with the case's own values fails: "},
        // Past a file-size limit of 4 KiB the runs' own files cannot be
        // written: as in a run, results not written, not a fatal stop.
        {"ulimit -f 8 && ", "good.toml", 4,
         "slurrysim: error: results could not be written: RESULTS COULD NOT BE WRITTEN TO \"vd.out\" in "
         "cal/runs/run-1/; nothing was calibrated\n"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.case_file);
        ASSERT_EQ(sh("calibrate good.toml --observed observed.csv --free soil.C -j 2 -o cal"), 0)
            << read_file(dir_ / "err.txt");
        ASSERT_TRUE(fs::exists(dir_ / "cal/calibration.json"));
        EXPECT_EQ(shell("cd '" + dir_.string() + "' && " + row.prefix + "'" + kBinary + "' calibrate " +
                        row.case_file + " --observed observed.csv --free soil.C -j 2 -o cal >out.txt 2>err.txt"),
                  row.status);
        const std::string err = read_file(dir_ / "err.txt");
        EXPECT_NE(err.find(row.message), std::string::npos) << err;
        for (const char* name : {"calibration.json", "calibrated.toml", "heights.svg", "residuals.svg"})
            EXPECT_FALSE(fs::exists(dir_ / "cal" / name)) << name;
    }
}

// A plan of a consolidation, a lift and a consolidation under a load: its
// heights over its whole life are matched, through the plan's own runs.
const char* kPlan =
    "units = \"kPa, m, day\"\n"
    "[soil]\nA1 = 7.72\nB1 = -0.22\nZ1 = 0.022\nC = %s\nD = 4.65\nGS = 2.82\nGW = 9.81\nME = 1.5\n"
    "[layer]\nH0 = 1.0\n[bottom]\ntype = \"impervious\"\n"
    "[time]\noutputs = [5, 10, 20, 30, 40, 60, 80, 100]\nmax_step = 1.0\n"
    "[[phase]]\nkind = \"consolidate\"\nuntil = 30\n"
    "[[phase]]\nkind = \"fill\"\nuntil = 60\nrate = 0.005\n"
    "[[phase]]\nkind = \"consolidate\"\nuntil = 100\nsurcharge = 2.0\n";

std::string plan(const std::string& C) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, kPlan, C.c_str());
    return buf;
}

TEST_F(Calibrate, APlansHeightsOverItsLifeGiveBackItsConstant) {
    std::ofstream(dir_ / "pond.toml") << plan("1e-7");
    ASSERT_EQ(sh("run pond.toml -o pond -q"), 0) << read_file(dir_ / "err.txt");
    // The plan's heights at its output times, once each (a phase's end is
    // the next one's start).
    const auto j = read_json(dir_ / "pond/results.json");
    const auto& t = j["args"]["RTIME"];
    const auto& h = j["args"]["RHGT"];
    std::ofstream obs(dir_ / "survey.csv");
    obs << "time [day],height [m]\n";
    double last = 0.0;
    int rows = 0;
    for (std::size_t i = 1; i < t.size(); ++i)
        if (t[i].get<double>() > last + 1e-9) {
            last = t[i].get<double>();
            char buf[64];
            std::snprintf(buf, sizeof buf, "%g,%.6f\n", std::round(last * 1e6) / 1e6, h[i].get<double>());
            obs << buf;
            ++rows;
        }
    obs.close();
    ASSERT_EQ(rows, 8);

    std::ofstream(dir_ / "start.toml") << plan("5e-7");
    ASSERT_EQ(sh("calibrate start.toml --observed survey.csv --free soil.C -j 3 -o cal"), 0)
        << read_file(dir_ / "err.txt");
    const auto c = read_json(dir_ / "cal/calibration.json");
    EXPECT_TRUE(close(c["values"]["soil.C"].get<double>(), kTrueC, kOnePercent)) << c["values"];
    EXPECT_LT(c["rms_residual"].get<double>(), 1e-6);
    EXPECT_GT(c["rms_residual_start"].get<double>(), 0.1);
    EXPECT_TRUE(c["failed_runs"].empty()) << c["failed_runs"];
    // Each evaluation ran the plan: its phases' folders beside its tables.
    EXPECT_TRUE(fs::exists(dir_ / "cal/runs/run-1/phase-03-consolidate/case.toml"));
    // The calibrated case is the plan with its fitted value.
    const CaseRead r = read_case_file((dir_ / "cal/calibrated.toml").string());
    ASSERT_TRUE(r.ok()) << r.errors.front();
    EXPECT_EQ(r.value.phases.size(), 3u);
    EXPECT_EQ(r.value.C, c["values"]["soil.C"].get<double>());

    // Observations beyond the plan's life are refused before anything runs.
    std::ofstream(dir_ / "late.csv") << "time,height\n50,0.8\n120,0.6\n";
    EXPECT_EQ(sh("calibrate start.toml --observed late.csv --free soil.C -o late"), 2);
    EXPECT_NE(read_file(dir_ / "err.txt").find("late.csv:3: time 120: after the plan's last phase ends, at its until 100"),
              std::string::npos)
        << read_file(dir_ / "err.txt");
    EXPECT_FALSE(fs::exists(dir_ / "late/runs"));
}

// A pond filled from nothing in twelve 5-day stages: every stage end is a
// time the steps sum up to in rounding, and a step left a hair short of one
// once closed it with a sliver of a step, so the heights jumped with the last
// digits of C and a calibration landed off the true constant.
std::string twelve_stages(const std::string& C) {
    std::string text = "units = \"kPa, m, day\"\n"
                       "[soil]\nA1 = 7.72\nB1 = -0.22\nZ1 = 0.022\nC = " + C +
                       "\nD = 4.65\nGS = 2.82\nGW = 9.81\nME = 1.5\n"
                       "[layer]\nH0 = 0.0\n[top]\ntype = \"surcharge\"\n[bottom]\ntype = \"impervious\"\n"
                       "[time]\noutputs = [10, 20, 30, 40, 50, 60, 80, 100]\nmax_step = 0.7\n";
    for (int s = 0; s < 12; ++s)
        text += "[[filling.stage]]\nbegin = " + std::to_string(5 * s) + "\nend = " + std::to_string(5 * (s + 1)) +
                "\nrate = " + std::to_string(0.01 * (1 + s % 3)) + "\n";
    return text;
}

TEST_F(Calibrate, AFillFromNothingInTwelveStagesGivesBackItsConstantFromBothSides) {
    std::ofstream(dir_ / "pond.toml") << twelve_stages("1e-7");
    ASSERT_EQ(sh("run pond.toml -o pond -q"), 0) << read_file(dir_ / "err.txt");
    const auto j = read_json(dir_ / "pond/results.json");
    std::ofstream obs(dir_ / "survey.csv");
    obs << "time [day],height [m]\n";
    const auto& t = j["args"]["RTIME"];
    const auto& h = j["args"]["RHGT"];
    for (std::size_t i = 1; i < t.size(); ++i) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%g,%.9f\n", std::round(t[i].get<double>() * 1e6) / 1e6, h[i].get<double>());
        obs << buf;
    }
    obs.close();
    for (const char* start : {"5e-8", "2e-7"}) {
        SCOPED_TRACE(start);
        std::ofstream(dir_ / "start.toml") << twelve_stages(start);
        const std::string out = std::string("cal-") + start;
        ASSERT_EQ(sh("calibrate start.toml --observed survey.csv --free soil.C -j 3 -o " + out), 0)
            << read_file(dir_ / "err.txt");
        const auto c = read_json(dir_ / out / "calibration.json");
        EXPECT_TRUE(close(c["values"]["soil.C"].get<double>(), kTrueC, 1e-4)) << c["values"];
        EXPECT_LT(c["rms_residual"].get<double>(), 1e-7);
    }
}
