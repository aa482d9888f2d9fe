// Every reference run, made by an independent implementation of the same
// system, run again by our library and compared file by file and argument by
// argument. One run checks hundreds of branches at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/case_runner.h"
#include "support/reference_compare.h"
#include "support/scratch.h"

namespace fs = std::filesystem;
using slurrysim::golden::compare_dirs;
using slurrysim::golden::reference_case_names;
using slurrysim::golden::reference_present;
using slurrysim::golden::reference_returned;
using slurrysim::golden::printable;
using slurrysim::golden::run_case;
using slurrysim::golden::run_case_repeatedly;
using slurrysim::golden::RunOutcome;

namespace {

// The longest case takes seconds; this only ends a run that hangs.
constexpr double kTimeoutSeconds = 600.0;

const fs::path kReference = slurrysim::golden::reference_root();

fs::path run_dir(const std::string& group, const std::string& name) {
    return fs::path(SLURRYSIM_BINARY_DIR) / "reference_runs" / group / name;
}

using slurrysim::support::lines_of;
std::string slurp(const fs::path& p) { return slurrysim::support::read_file(p); }

class ReferenceRun : public ::testing::TestWithParam<std::string> {};

TEST_P(ReferenceRun, MatchesTheReference) {
    const std::string name = GetParam();
    ASSERT_TRUE(reference_present(name));
    const fs::path ref = kReference / name;
    const fs::path ours = run_dir("single", name);

    const RunOutcome run = run_case((ref / "case.json").string(), ours.string(), kTimeoutSeconds);
    ASSERT_TRUE(run.started) << run.describe();

    // a fatal stop ends the reference process; velmor_run returns 1 for it instead
    const int expected_rc = reference_returned(ref) ? 0 : 1;
    EXPECT_TRUE(run.return_code == expected_rc && run.signal == 0 && !run.timed_out)
        << "expected velmor_run to return " << expected_rc << "; " << run.describe();

    const auto cmp = compare_dirs(ours.string(), ref.string());
    EXPECT_TRUE(cmp.ok()) << name << " (" << run.describe() << ") differs from the reference\n"
                          << "  ours: " << ours.string() << "\n  ref:  " << ref.string() << "\n"
                          << cmp.report(10);
}

INSTANTIATE_TEST_SUITE_P(Reference, ReferenceRun, ::testing::ValuesIn(reference_case_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// The run state, the console and the open files are process-wide: a second call
// in the same process must start from nothing the first one left behind.
class RepeatedCall : public ::testing::TestWithParam<std::string> {};

TEST_P(RepeatedCall, SecondCallInTheSameProcessWritesTheSame) {
    const std::string name = GetParam();
    const fs::path ref = kReference / name;
    ASSERT_TRUE(reference_present(name));
    const fs::path first = run_dir("repeated", name) / "first";
    const fs::path second = run_dir("repeated", name) / "second";

    const std::vector<RunOutcome> runs =
        run_case_repeatedly((ref / "case.json").string(), {first.string(), second.string()}, kTimeoutSeconds);
    ASSERT_TRUE(runs[0].started) << runs[0].describe();
    ASSERT_GE(runs[1].return_code, 0) << "the second call never returned: " << runs[1].describe();
    EXPECT_EQ(runs[0].return_code, runs[1].return_code);

    // byte for byte, args.json included: its reals are written in a form read back exactly
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(first)) names.push_back(e.path().filename().string());
    for (const auto& e : fs::directory_iterator(second))
        EXPECT_TRUE(fs::exists(first / e.path().filename()))
            << e.path().filename() << " written by the second call only";
    for (const std::string& f : names) {
        const std::string a = slurp(first / f), b = slurp(second / f);
        if (a == b) continue;
        const std::vector<std::string> la = lines_of(a), lb = lines_of(b);
        std::size_t k = 0;
        while (k < la.size() && k < lb.size() && la[k] == lb[k]) ++k;
        auto line_of = [k](const std::vector<std::string>& l) {
            return k < l.size() ? printable(l[k]) : std::string("(end of file)");
        };
        ADD_FAILURE() << f << " differs between the two calls, first at line " << k + 1 << "\n  first:  "
                      << line_of(la) << "\n  second: " << line_of(lb);
    }
}

INSTANTIATE_TEST_SUITE_P(Reference, RepeatedCall, ::testing::Values("c12_no0", "c13_no1"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// A case file the runner cannot pass on as a host would is refused before any call.
TEST(ReferenceRunner, RefusesCaseDataItCannotPassOn) {
    struct Bad {
        const char* json;
        const char* reason;
    };
    const Bad table[] = {
        {R"({"name": "x", "args": {"A1": 7.72, "Q9": 1}})", "unknown argument Q9"},
        {R"({"name": "x", "args": {"OPT": 10.0}})", "OPT is not an array"},
        {R"({"name": "x", "args": {"H0": [5.0]}})", "H0 is not a number"},
        {R"({"name": "x", "args": {"A1": 7.72,)", "at offset"},
    };
    std::string long_opt = R"({"args": {"OPT": [1)";
    for (int k = 0; k < 50; ++k) long_opt += ", 1";
    long_opt += "]}}";

    const fs::path dir = run_dir("runner", "refused");
    fs::create_directories(dir);
    auto refusal = [&](const std::string& json) {
        const fs::path p = dir / "case.json";
        std::ofstream(p, std::ios::binary) << json;
        return run_case(p.string(), (dir / "run").string());
    };
    for (const Bad& b : table) {
        const RunOutcome r = refusal(b.json);
        EXPECT_FALSE(r.started) << b.json;
        EXPECT_NE(r.error.find(b.reason), std::string::npos) << b.json << " gave: " << r.error;
    }
    const RunOutcome r = refusal(long_opt);
    EXPECT_FALSE(r.started);
    EXPECT_NE(r.error.find("more than its room 50"), std::string::npos) << r.error;
}

// A run that does not end in time is killed and counts as one that never returned.
TEST(ReferenceRunner, KillsARunThatDoesNotEndInTime) {
    const fs::path ref = kReference / "c11_desiccation_pervious";
    ASSERT_TRUE(reference_present("c11_desiccation_pervious"));
    const fs::path dir = run_dir("runner", "killed");
    const RunOutcome r = run_case((ref / "case.json").string(), dir.string(), 0.0);
    ASSERT_TRUE(r.started) << r.describe();
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(r.return_code, -1);
    EXPECT_FALSE(r.returned);
    EXPECT_FALSE(fs::exists(dir / "args.json"));
    EXPECT_NE(slurp(dir / "meta.json").find("\"returned\": false"), std::string::npos);
}

}  // namespace
