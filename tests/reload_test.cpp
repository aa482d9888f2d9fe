// The unload-reload branch through velmor_set_recompression: with Br = B1
// every result is that of the single law to the bit (the reference runs and
// 500 random cases, fresh and continued, filled, drained and drying, with
// random preconsolidation stresses given); what the call refuses; and what
// it hands back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "slurrysim/velmor.h"
#include "support/argument_storage.h"
#include "support/case_json_arguments.h"
#include "support/case_runner.h"
#include "support/scratch.h"

namespace fs = std::filesystem;
using slurrysim::support::ArgumentStorage;
using slurrysim::support::make_arguments;
using slurrysim::support::read_file;
using slurrysim::support::ScratchDir;

namespace {

const char* const kFiles[] = {"input", "vd.out", "ts.out", "tc.out", "heights.out", "voids.out"};

struct Outcome {
    int rc = -1;
    velmor_summary summary{};
    std::unique_ptr<ArgumentStorage> args;
    std::string files[6];
    std::string console;
};

// Runs `given` in its own folder under `dir`, with the branch when given
// one. The console goes to a file of the folder.
Outcome run_in(const fs::path& dir, const ArgumentStorage& given, velmor_recompression* branch) {
    fs::create_directories(dir);
    Outcome o;
    o.args = make_arguments();
    std::memcpy(o.args.get(), &given, sizeof given);
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    o.console = slurrysim::support::capture_console(dir / "console.txt", [&] {
        velmor_set_recompression(branch);
        o.rc = velmor_run(VELMOR_ARGUMENTS_OF(o.args.get()));
        velmor_set_recompression(nullptr);
    });
    velmor_last_summary(&o.summary);
    for (int k = 0; k < 6; ++k) o.files[k] = read_file(dir / kFiles[k]);
    fs::current_path(before);
    return o;
}

// The branch with Br = B1 and, for a continuation, a preconsolidation
// stress at each given point (any value: the single law ignores it).
std::unique_ptr<velmor_recompression> single_law_branch(const ArgumentStorage& a, std::mt19937& rng) {
    auto b = std::make_unique<velmor_recompression>();
    std::memset(b.get(), 0, sizeof *b);
    b->Br = a.B1;
    b->given = a.KINIT == 1 ? 1 : 0;
    std::uniform_real_distribution<double> sp(0.0, 50.0);
    for (int i = 0; i < a.ND && i < VELMOR_NODE_CAPACITY; ++i) b->SIGP[i] = sp(rng);
    return b;
}

// Everything the two calls leave must be the same bits: the return, the
// summary, every argument and every file.
::testing::AssertionResult identical(const Outcome& a, const Outcome& b) {
    if (a.rc != b.rc) return ::testing::AssertionFailure() << "returns " << a.rc << " and " << b.rc;
    if (std::memcmp(&a.summary, &b.summary, sizeof a.summary) != 0)
        return ::testing::AssertionFailure() << "summaries differ";
    if (std::memcmp(a.args.get(), b.args.get(), sizeof *a.args) != 0)
        return ::testing::AssertionFailure() << "written-back arguments differ";
    for (int k = 0; k < 6; ++k)
        if (a.files[k] != b.files[k]) return ::testing::AssertionFailure() << "\"" << kFiles[k] << "\" differs";
    if (a.console != b.console) return ::testing::AssertionFailure() << "console transcripts differ";
    return ::testing::AssertionSuccess();
}

// A random case that runs in a fraction of a second: the reference soil,
// any boundary, a surcharge, filling stages, drying, a continuation of a
// random column; at most three output times.
void random_case(std::mt19937& rng, ArgumentStorage& a) {
    slurrysim::support::use_reference_soil(a);
    auto U = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    a.A1 = U(5.0, 10.0);
    a.B1 = -U(0.1, 0.35);
    a.Z1 = U(0.01, 1.0);
    a.C = std::pow(10.0, U(-7.0, -4.0));
    a.D = U(3.0, 5.0);
    const double E0 = a.A1 * std::pow(a.Z1, a.B1);
    a.ME = 0.2 * E0;
    a.H0 = U(0.2, 3.0);
    a.KDES = pick(5) == 0 ? 1 : 2;
    a.A2 = U(5.0, 15.0);
    a.B2 = -U(0.2, 0.4);
    a.a = U(0.05, 0.3);
    a.b = U(0.01, 0.1);
    a.c = 1.0;
    a.d = 1.0 / U(0.1, 0.5);
    a.ETA = U(0.0, 1.0);
    a.CV = U(0.0, E0);
    a.KTOP = a.KDES == 1 ? 4 : (pick(3) == 0 ? 4 : 3);
    a.LT = a.KTOP == 3 ? U(0.0, 20.0) : 0.0;
    a.VT = a.KTOP == 4 ? U(0.0, 0.005) : 0.0;
    a.KBOT = a.KDES == 1 ? 1 : 1 + pick(3);
    a.HB = a.KBOT == 2 ? U(0.0, 0.5) : 0.0;
    a.NO = 1 + pick(3);
    const double span = U(5.0, 200.0);
    for (int i = 0; i < VELMOR_STAGE_CAPACITY; ++i) a.OPT[i] = i < a.NO ? span * (i + 1) / a.NO : -1.0;
    a.MAXDT = span / U(5.0, 40.0);
    a.KFILL = 2;
    a.NS = 0;
    if (a.KDES == 2 && pick(3) == 0) {
        a.KFILL = 1;
        a.NS = 1 + pick(2);
        for (int s = 0; s < a.NS; ++s) {
            a.TBF[s] = span * s / (a.NS + 1);
            a.TEF[s] = a.TBF[s] + span / (2.0 * (a.NS + 1));
            a.FRH[s] = U(0.002, 0.02);
        }
    }
    a.KINIT = 2;
    if (pick(3) == 0) {
        // A column that has consolidated under its own weight, or a dried one.
        a.KINIT = 1;
        a.ND = 3 + pick(20);
        double z = 0.0;
        for (int i = 0; i < a.ND; ++i) {
            const double depth = 1.0 - static_cast<double>(i) / (a.ND - 1);
            a.VOID[i] = E0 * U(0.6, 0.8 + 0.2 * (1 - depth));
            a.ELEV[i] = z;
            z += a.H0 / (a.ND - 1);
        }
    }
}

TEST(ReloadSingleLaw, ReferenceRunsAreTheSameBits) {
    int compared = 0;
    for (const std::string& name : slurrysim::golden::reference_case_names()) {
        ASSERT_TRUE(slurrysim::golden::reference_present(name));
        // velmor_run returns from a fatal stop too: those runs are compared as well.
        const fs::path ref = slurrysim::golden::reference_case(name);
        SCOPED_TRACE(name);
        const nlohmann::json j = nlohmann::json::parse(read_file(ref / "case.json"));
        auto args = make_arguments();
        slurrysim::support::fill_arguments(j.contains("args") ? j["args"] : j, *args);
        std::mt19937 rng(7);
        ScratchDir dir("reload-ref-");
        const Outcome without = run_in(dir.path() / "single", *args, nullptr);
        auto branch = single_law_branch(*args, rng);
        const Outcome with = run_in(dir.path() / "branch", *args, branch.get());
        EXPECT_TRUE(identical(without, with));
        ++compared;
    }
    EXPECT_EQ(compared, static_cast<int>(slurrysim::golden::reference_case_names().size()));
    EXPECT_GE(compared, 25);
}

TEST(ReloadSingleLaw, FiveHundredRandomCasesAreTheSameBits) {
    std::mt19937 rng(31);
    ScratchDir dir("reload-random-");
    auto args = make_arguments();
    int differing = 0;
    for (int k = 0; k < 500; ++k) {
        slurrysim::support::clear_arguments(*args);
        random_case(rng, *args);
        const Outcome without = run_in(dir.path() / "single", *args, nullptr);
        auto branch = single_law_branch(*args, rng);
        const Outcome with = run_in(dir.path() / "branch", *args, branch.get());
        const auto same = identical(without, with);
        if (!same) {
            ++differing;
            ADD_FAILURE() << "case " << k << ": " << same.message();
        }
    }
    EXPECT_EQ(differing, 0);
}

// A fresh column under a surcharge, with its branch.
std::unique_ptr<ArgumentStorage> loaded_column() {
    auto a = make_arguments();
    slurrysim::support::use_reference_soil(*a);
    a->H0 = 1.0;
    a->KDES = 2;
    a->KFILL = 2;
    a->KINIT = 2;
    a->KBOT = 1;
    a->KTOP = 3;
    a->LT = 5.0;
    a->NO = 1;
    a->OPT[0] = 50.0;
    a->MAXDT = 5.0;
    return a;
}

TEST(ReloadCall, RefusesABranchOutsideTheVirginLineAndZero) {
    auto a = loaded_column();
    ScratchDir dir("reload-refuse-");
    struct Case {
        const char* what;
        double Br;
    } cases[] = {{"softer than the virgin line", a->B1 * 2}, {"swelling under load", 0.01}, {"not a number", NAN}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = std::make_unique<velmor_recompression>();
        std::memset(b.get(), 0, sizeof *b);
        b->Br = c.Br;
        const Outcome o = run_in(dir.path() / c.what, *a, b.get());
        EXPECT_EQ(o.rc, VELMOR_FATAL);
        EXPECT_NE(std::string(o.summary.message).find("Br ="), std::string::npos) << o.summary.message;
    }
}

TEST(ReloadCall, HandsBackTheFinalColumnsPreconsolidationStress) {
    auto a = loaded_column();
    ScratchDir dir("reload-back-");
    auto b = std::make_unique<velmor_recompression>();
    std::memset(b.get(), 0, sizeof *b);
    b->Br = a->B1 / 10;
    const Outcome o = run_in(dir.path() / "run", *a, b.get());
    ASSERT_EQ(o.rc, VELMOR_OK);
    ASSERT_EQ(b->nnode, o.summary.final_nnode);
    // Every node has carried at least the stress its void ratio shows on the
    // virgin line, and the top of a loaded column the surcharge.
    const double E0 = a->A1 * std::pow(a->Z1, a->B1);
    for (int i = 0; i < b->nnode; ++i) {
        const double e = E0 * o.args->VOID[i];
        const double sv = std::pow(e / a->A1, 1 / a->B1) - a->Z1;
        EXPECT_GE(b->SIGP[i], sv * (1 - 1e-12)) << "node " << i + 1;
    }
    EXPECT_NEAR(b->SIGP[b->nnode - 1], a->LT, 1e-9 * a->LT);
    EXPECT_EQ(b->SIGP[b->nnode], 0.0);
}

}  // namespace
