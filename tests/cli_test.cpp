// The command-line host: case files, their problems, runs into folders and
// what is written there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "call/arguments.h"
#include "case/case_file.h"
#include "case/continuation.h"
#include "output/results_output.h"
#include "case/templates.h"
#include "call/velmor_call.h"
#include "support/close.h"
#include "support/scratch.h"

namespace fs = std::filesystem;
using namespace slurrysim::app;
using slurrysim::support::close;

namespace {

// Adjacent string literals are joined at compile time, so the build folder is fixed when the tests
// are built. The tests of the Cli fixture start this program through a shell; the others call the
// case reader or the output code inside the test process and do not need it.
const std::string kBinary = SLURRYSIM_BINARY_DIR "/app/slurrysim";

// Values that went through the same arithmetic must agree to the last bit;
// values written as text and read back agree to their shortest form.
constexpr double kSameArithmetic = 0.0;
constexpr double kReadBack = 1e-15;

// A file that cannot be opened gives an empty string, not an error. Cli::run relies on this: when
// `redirect` sends standard output elsewhere there is no .stdout to read, and `out` is simply
// empty.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces whatever the file held. The stream is a temporary destroyed at the end of the
// statement, which flushes and closes the file, so a program started next sees the whole text.
void spit(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

// parse throws on a missing, empty or malformed file, so a test that reads results which were not
// written fails here with the exception instead of going on with an empty document.
nlohmann::json read_json(const fs::path& p) {
    std::ifstream in(p);
    return nlohmann::json::parse(in);
}

// What one run of the program left behind: its exit status, or -1 when the shell did not exit
// normally, and the whole of both output streams.
struct Ran {
    int status;
    std::string out, err;
};

class Cli : public ::testing::Test {
protected:
    // GTEST_SKIP returns from SetUp and the test body is then not run, so no test sees dir_ while
    // it is still empty.
    void SetUp() override {
        if (!fs::exists(kBinary)) GTEST_SKIP() << kBinary << " is not built";
        scratch_.emplace("slurrysim-cli-");
        dir_ = scratch_->path();
    }

    // Runs the program in the test folder; `redirect` may send its output
    // elsewhere than the captured files.
    Ran run(const std::string& args, const std::string& redirect = ">.stdout") {
        // The cd makes every file name in `args` relative to the scratch folder, so messages quote
        // short names such as case.toml. `args` is pasted in unquoted and split by the shell.
        // Standard input is /dev/null, so a program that tries to read it gets an end of file at
        // once and cannot hang the test.
        const std::string cmd = "cd '" + dir_.string() + "' && '" + kBinary + "' " + args + " " + redirect +
                                " 2>.stderr </dev/null";
        // system returns a wait status, not an exit code: it must go through WIFEXITED and
        // WEXITSTATUS before it is compared with 2, 3 or 4.
        const int raw = std::system(cmd.c_str());
        Ran r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir_ / ".stdout"), slurp(dir_ / ".stderr")};
        // Both files go after they are read, so a later run that redirects its output elsewhere
        // cannot pick up this run's .stdout. Removing a file that is not there is no error.
        fs::remove(dir_ / ".stdout"), fs::remove(dir_ / ".stderr");
        return r;
    }

    std::optional<slurrysim::support::ScratchDir> scratch_;  // made once the test is not skipped
    fs::path dir_;
};

// The valid case the other texts are edited from. The count beside each row is what the expected
// messages quote, such as case.toml:3 for A1, and text appended to it starts at 20. Inserting or
// moving a row here shifts those expectations.
const std::string kBase =
    "units = \"kPa, m, day\"\n"  // 1
    "[soil]\n"                   // 2
    "A1 = 7.72\n"                // 3
    "B1 = -0.22\n"               // 4
    "Z1 = 0.022\n"               // 5
    "C = 1e-7\n"                 // 6
    "D = 4.65\n"                 // 7
    "GS = 2.82\n"                // 8
    "GW = 9.81\n"                // 9
    "ME = 1.5\n"                 // 10
    "[layer]\n"                  // 11
    "H0 = 2.0\n"                 // 12
    "[top]\n"                    // 13
    "type = \"surcharge\"\n"     // 14
    "[bottom]\n"                 // 15
    "type = \"impervious\"\n"    // 16
    "[time]\n"                   // 17
    "outputs = [10, 100]\n"      // 18
    "max_step = 5.0\n";          // 19

// Replaces the first occurrence only, so `from` must be long enough to be unique up to there. A
// text that is not found fails the test but is returned unchanged: replace at npos would throw,
// and an ASSERT cannot be used in a function that returns a value.
std::string edited(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Four rows of text for each stage. After the 19 of kBase the first stage takes 20 to 23 and the
// second has its header at 24 and its begin at 25, which is where the overlap message is expected.
std::string stage(double b, double e, double r) {
    std::ostringstream s;
    s << "[[filling.stage]]\nbegin = " << b << "\nend = " << e << "\nrate = " << r << "\n";
    return s.str();
}

// Times 10, 20, 30 and so on, ascending, so that the number of them is the only thing wrong: n =
// 51 ends at 510 and is one more than the 50 allowed.
std::string many_outputs(int n) {
    std::string s = "outputs = [";
    for (int i = 1; i <= n; ++i) s += (i > 1 ? ", " : "") + std::to_string(10 * i);
    return s + "]";
}

// Stage i runs from 10i + 5 to 10i + 10, so a gap of 5 comes before each one, the first included
// because the run starts at 0. Each gap needs a slot of its own: 26 stages make 26 + 26 = 52
// slots, over the limit although the stages alone are not.
std::string gapped_stages(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += stage(10.0 * i + 5, 10.0 * i + 10, 0.01);
    return s;
}

// A key of `parts` parts has one dot fewer: dotted(3) is "a.a.a".
std::string dotted(int parts) {
    std::string s = "a";
    for (int i = 1; i < parts; ++i) s += ".a";
    return s;
}

// A continuation from the folder `from` beside the case.
std::string from_case(const std::string& from) {
    // The [layer] table is taken out because a continued run gets its height from the earlier one.
    // The folder is looked for beside the case file, so the caller creates it in the same
    // directory.
    return edited(edited(kBase, "[layer]\nH0 = 2.0\n", ""), "[time]", "[initial]\nfrom = \"" + from + "\"\n[time]");
}

// The results.json of a run that ended normally with a final column of
// relative void ratios VOID at elevations ELEV, its soil having the
// constant A1.
void earlier_run(const fs::path& dir, double A1, const std::vector<double>& VOID, const std::vector<double>& ELEV) {
    // final_nnode follows the length of VOID, so every value given belongs to the final column. A1
    // is a parameter because E0 = A1 Z1^B1 is computed from this soil: A1 = 0 makes E0 zero, while
    // 7.72 gives about 17.88.
    fs::create_directories(dir);
    const nlohmann::json j = {
        {"case", {{"soil", {{"A1", A1}, {"B1", -0.22}, {"Z1", 0.022}}}, {"time", {{"outputs", {10.0}}}}}},
        {"summary", {{"end_reason", VELMOR_END_LAST_OUTPUT}, {"final_nnode", VOID.size()}, {"hmax", 2.0}, {"end_time", 10.0}}},
        {"args", {{"VOID", VOID}, {"ELEV", ELEV}}}};
    std::ofstream(dir / "results.json") << j.dump();
}

struct BadCase {
    const char* what;
    std::string text;
    std::vector<std::string> expected;  // each must appear in the messages
};

// Each text goes through the real program, and every expected fragment must be in its standard
// error, so one text may carry several problems. Some figures are worked out: ME = 20 is refused
// because E0 is about 17.88; the long units row has 2 * 1048576 characters plus 9 before them and
// a closing quote, 2097162; a quoted value is cut after 60 characters, its opening quote and 59
// more.
TEST_F(Cli, BadCaseFileIsRefusedWithEveryProblemAndNothingIsWritten) {
    const std::vector<BadCase> cases = {
        {"syntax error", edited(kBase, "A1 = 7.72", "A1 = 7.72 x"), {"case.toml:3: syntax error"}},
        {"unknown key", edited(kBase, "[soil]\n", "[soil]\ncolour = 3\n"),
         {"case.toml:3: [soil] colour = 3: unknown key; allowed: A1, e0, solids_content, dry_density, B1, Z1, C, D, GS, GW, ME"}},
        {"misspelt key", edited(kBase, "C = 1e-7", "Cc = 1e-7"),
         {"case.toml:6: [soil] Cc = 1e-7: unknown key (did you mean C?)", "[soil] C: missing"}},
        {"unknown table", kBase + "[soyl]\n", {"case.toml:20: [soyl]: unknown table (did you mean [soil]?)"}},
        {"misspelt type", edited(kBase, "\"surcharge\"", "\"surchage\""),
         {"case.toml:14: [top] type = \"surchage\": must be one of \"surcharge\", \"evaporation\" "
          "(did you mean \"surcharge\"?)"}},
        {"wrong type", edited(kBase, "GS = 2.82", "GS = \"2.82\""),
         {"case.toml:8: [soil] GS = \"2.82\": must be a number greater than 0"}},
        {"missing value", edited(kBase, "GW = 9.81\n", ""), {"case.toml:2: [soil] GW: missing: the unit weight of water"}},
        {"51 output times", edited(kBase, "outputs = [10, 100]", many_outputs(51)),
         {"case.toml:18: [time] outputs = [10, 20", "has 51 times; at most 50 are allowed"}},
        {"outputs not ascending", edited(kBase, "[10, 100]", "[100, 10]"),
         {"case.toml:18: [time] outputs = [100, 10]: must be in ascending order"}},
        {"output not after the start", edited(kBase, "[time]\n", "[time]\nstart = 10\n"),
         {"[time] outputs = [10, 100]: the first time, 10, must be after the start, 10"}},
        {"negative height", edited(kBase, "H0 = 2.0", "H0 = -2.0"), {"case.toml:12: [layer] H0 = -2.0: must be 0 or greater"}},
        {"every problem at once", edited(edited(kBase, "H0 = 2.0", "H0 = -2.0"), "max_step = 5.0", "max_step = 0"),
         {"case.toml:12: [layer] H0 = -2.0", "case.toml:19: [time] max_step = 0: must be greater than 0"}},
        {"stage with neither rate nor height", kBase + "[[filling.stage]]\n",
         {"case.toml:20: [[filling.stage]] 1: gives neither a rate nor a height"}},
        {"stage without its rate", kBase + "[[filling.stage]]\nbegin = 0\nend = 60\n",
         {"case.toml:20: [[filling.stage]] 1 rate: missing"}},
        {"overlapping stages", kBase + stage(0, 60, 0.02) + stage(30, 90, 0.01),
         {"case.toml:25: [[filling.stage]] 2 begin = 30: overlaps the stage before it, which ends at 60"}},
        {"stage before the start", edited(kBase, "[time]\n", "[time]\nstart = 5\n") + stage(0, 60, 0.02),
         {"[[filling.stage]] 1 begin = 0: must not be before the start of the run"}},
        {"pause first under no height", edited(kBase, "H0 = 2.0", "H0 = 0") + stage(10, 60, 0.02),
         {"[[filling.stage]] 1 begin = 10: must be the start of the run, 0, when [layer] H0 = 0"}},
        {"more than 50 stage slots", kBase + gapped_stages(26), {"[filling]: needs 52 stage slots"}},
        {"evaporation while filling", edited(kBase, "type = \"surcharge\"", "type = \"evaporation\"\nVT = 0.01") +
                                          stage(0, 60, 0.02),
         {"case.toml:14: [top] type = \"evaporation\": must be \"surcharge\" with [[filling.stage]]"}},
        {"minimum void ratio above E0", edited(kBase, "ME = 1.5", "ME = 20"),
         {"case.toml:10: [soil] ME = 20: must be less than the void ratio at zero stress"}},
        // Texts that become paths, file names and table headers.
        {"a NUL in the name", "name = \"a\\u0000b\"\n" + kBase,
         {"case.toml:1: name = \"a\\u0000b\": must not hold control characters"}},
        {"a newline in the units", edited(kBase, "\"kPa, m, day\"", "\"kPa, m,\\nday\""),
         {"case.toml:1: units = \"kPa, m,\\nday\": must not hold control characters"}},
        {"a name of 201 characters", "name = \"" + std::string(201, 'n') + "\"\n" + kBase,
         {"case.toml:1: name = \"" + std::string(59, 'n') + "...: has 201 characters; at most 200"}},
        {"units of 201 characters", edited(kBase, "\"kPa, m, day\"", "\"kPa, m, " + std::string(193, 'd') + "\""),
         {"case.toml:1: units = \"kPa, m, ddd", "...: has 201 characters; at most 200"}},
        {"a control character in from", edited(kBase, "[time]", "[initial]\nfrom = \"a\\tb\"\n[time]"),
         {"[initial] from = \"a\\tb\": must be a folder name without control characters"}},
        // A quoted value is cut in its message.
        {"an unknown key of 100000 characters", edited(kBase, "[soil]\n", "[soil]\n" + std::string(100000, 'k') + " = 1\n"),
         {"case.toml:3: [soil] " + std::string(60, 'k') + "... = 1: unknown key"}},
        // What the TOML parser cannot take is refused before it parses.
        {"a table header of 50000 parts", kBase + "[" + dotted(50000) + "]\n",
         {"case.toml:20: a key of more than 16 dotted parts"}},
        {"a dotted key of 50000 parts", edited(kBase, "[soil]\n", "[soil]\n" + dotted(50000) + " = 1\n"),
         {"case.toml:3: a key of more than 16 dotted parts"}},
        {"a key of 50000 parts in an inline table", kBase + "x = { " + dotted(50000) + " = 1 }\n",
         {"case.toml:20: a key of more than 16 dotted parts"}},
        {"a line of 2 MB", edited(kBase, "\"kPa, m, day\"", "\"" + std::string(2u << 20, 'u') + "\""),
         {"case.toml:1: the line has 2097162 characters; at most 1048576"}},
        // An earlier run's folder that is no earlier run, or one whose column
        // a case file could not hold.
        {"from a results.json that is a folder", from_case("results-folder"),
         {"results.json is a folder, not a file"}},
        {"from a results.json that is a FIFO", from_case("results-fifo"), {"results.json is not a regular file"}},
        {"from a run whose soil gives E0 = 0", from_case("e0-zero"),
         {"its soil gives the void ratio at zero stress E0 = A1 Z1^B1 = 0"}},
        {"from a run with a void ratio of 0", from_case("void-zero"),
         {"node 2 of its final column has the void ratio 0: must be greater than 0"}},
        {"from a run with elevations that do not rise", from_case("elevations-fall"),
         {"[initial] from = \"elevations-fall\": elevations must rise from the bottom up"}},
    };
    // create_directories makes the last part a folder as well, so results.json itself is a
    // directory here.
    fs::create_directories(dir_ / "results-folder" / "results.json");
    fs::create_directories(dir_ / "results-fifo");
    // Opening a FIFO for reading blocks until something opens it for writing, and nothing here
    // does. The program has to look at the kind of file before it opens it, or this test would
    // hang.
    ASSERT_EQ(mkfifo((dir_ / "results-fifo" / "results.json").c_str(), 0644), 0);
    // Each of these three columns breaks one rule and keeps the others: a soil whose E0 is 0, a
    // second node with void ratio 0, and elevations that go from 1 down to 0.5.
    earlier_run(dir_ / "e0-zero", 0.0, {1.0, 1.0}, {0.0, 1.0});
    earlier_run(dir_ / "void-zero", 7.72, {1.0, 0.0}, {0.0, 1.0});
    earlier_run(dir_ / "elevations-fall", 7.72, {1.0, 1.0}, {1.0, 0.5});
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The same name is written over for each row, so all the expected messages can start with
        // case.toml.
        spit(dir_ / "case.toml", c.text);
        const Ran r = run("run case.toml -o out");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        for (const std::string& e : c.expected) EXPECT_NE(r.err.find(e), std::string::npos) << e << "\n" << r.err;
        EXPECT_NE(r.err.find("slurrysim: error: case.toml:"), std::string::npos);
        // Neither the folder named with -o nor the default one, the case's name with .out, may
        // appear: a refused case must not leave a folder that would make the next run complain of
        // a used one.
        EXPECT_FALSE(fs::exists(dir_ / "out"));
        EXPECT_FALSE(fs::exists(dir_ / "case.out"));
    }
}

TEST(CaseFile, KeysTooDeepForTheParserAreFoundAfterAnyValidToml) {
    // Each text is valid TOML that a scanner could take for keys or lose its
    // place in; the key after it is still found, on its line.
    const std::vector<std::pair<const char*, std::string>> before = {
        {"a multi-line string holding a header", "s = \"\"\"\n[a.b]\nc.d = 1\n\"\"\"\n"},
        {"a literal string ending in quotes", "s = '''x.y'''''\nt = 'a.b.c'\n"},
        {"escaped quotes", "s = \"\\\"a.b\\\"\"\nu = \"\"\"\\\"\"\"\"\n"},
        {"arrays over lines with comments", "x = [ # one\n  [1.5, 2.5], # two\n  [3.5, 4.5],\n]\n"},
        {"inline tables with dotted keys", "x = { a.b = 1, c = { d.e = [1, 2] }, f = {} }\n"},
        {"dates and times", "d = 1979-05-27 07:32:00Z\ne = 1979-05-27T07:32:00.999-08:00\nf = 07:32:00\n"},
        {"an array of tables and quoted keys", "[[x.y]]\n\"a.b\" = 1\n'c.d' . e = 2 # c\n[ x . z ]\n"},
        {"a byte-order mark and CRLF", "\xEF\xBB\xBF" "k = 1\r\nb = \"x\"\r\n"},
    };
    for (const auto& [what, text] : before) {
        SCOPED_TRACE(what);
        // One part more than the 16 allowed, placed after the valid text, so the scanner has to
        // get through that text without losing its place before it can find this header.
        const std::string deep = "[" + dotted(17) + "]\n";
        // Every text ends with a newline, so the deep header stands one row after as many rows as
        // there are newlines. The multi-line string has 4 newlines and its header is expected at
        // 5.
        const auto lines = std::count(text.begin(), text.end(), '\n');
        const CaseRead read = read_case_text(text + deep, "case.toml");
        // Exactly one error: a key that is too deep ends the reading before the missing tables of
        // so short a text are reported. The message guards front() because this assertion can also
        // fail with no errors at all.
        ASSERT_EQ(read.errors.size(), 1u) << (read.errors.empty() ? "" : read.errors.front());
        EXPECT_EQ(read.errors.front(), "case.toml:" + std::to_string(lines + 1) +
                                           ": a key of more than 16 dotted parts: no case file needs one");
        // The same text with a key of 16 parts is left to the reader.
        const CaseRead fine = read_case_text(text + "[" + dotted(16) + "]\n", "case.toml");
        // These texts are no complete cases, so other problems are expected and allowed. Only two
        // are ruled out: the depth message, since 16 parts are within the limit, and a syntax
        // error, which would show that a text above is not valid TOML after all.
        for (const auto& e : fine.errors) {
            EXPECT_EQ(e.find("dotted parts"), std::string::npos) << e;
            EXPECT_EQ(e.find("syntax error"), std::string::npos) << e;
        }
    }
}

TEST(CaseFile, WholeNumbersOfAnySizeAreNumbers) {
    // toml++ will not widen a whole number beyond 2^53 to a double by
    // itself; such a value is still a number and is judged as one.
    const CaseRead big = read_case_text(edited(kBase, "C = 1e-7", "C = 79400574672024832"), "case.toml");
    // The streamed message is evaluated only when the assertion fails, so front() is not called on
    // the empty vector of a good case.
    ASSERT_TRUE(big.ok()) << big.errors.front();
    // An exact comparison is right here: between 2^56 and 2^57 doubles are 16 apart, and
    // 79400574672024832 is a multiple of 16, so it has an exact double.
    EXPECT_EQ(big.value.C, 79400574672024832.0);
    const CaseRead negative = read_case_text(edited(kBase, "C = 1e-7", "C = -79400574672024832"), "case.toml");
    ASSERT_FALSE(negative.ok());
    EXPECT_NE(negative.errors.front().find("[soil] C = -79400574672024832: must be greater than 0"), std::string::npos)
        << negative.errors.front();
}

// A gap becomes a slot with rate 0, and a height placed at once becomes a slot that ends when it
// begins, with FRH holding the height. In the third row the stage ends at 60 and the height comes
// at 120, which gives {60, 120, 0} and then {120, 120, 0.5}.
TEST(CaseFile, StagesBecomeSlotsWithPausesForTheGaps) {
    struct Row {
        const char* what;
        std::string stages;
        std::vector<StageSlot> slots;
    };
    const std::vector<Row> rows = {
        {"a first stage after the start", stage(10, 20, 0.1), {{0, 10, 0}, {10, 20, 0.1}}},
        {"adjacent stages", stage(0, 60, 0.02) + stage(60, 120, 0.01), {{0, 60, 0.02}, {60, 120, 0.01}}},
        {"a gap, then a height at once", stage(0, 60, 0.02) + "[[filling.stage]]\nat = 120\nheight = 0.5\n",
         {{0, 60, 0.02}, {60, 120, 0}, {120, 120, 0.5}}},
        {"a written pause", stage(0, 60, 0.02) + stage(60, 100, 0) + stage(100, 200, 0.01),
         {{0, 60, 0.02}, {60, 100, 0}, {100, 200, 0.01}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const CaseRead read = read_case_text(kBase + row.stages, "case.toml");
        ASSERT_TRUE(read.ok()) << read.errors.front();
        const auto& s = read.value.slots;
        ASSERT_EQ(s.size(), row.slots.size());
        for (std::size_t i = 0; i < s.size(); ++i) {
            EXPECT_EQ(s[i].TBF, row.slots[i].TBF) << i;
            EXPECT_EQ(s[i].TEF, row.slots[i].TEF) << i;
            EXPECT_EQ(s[i].FRH, row.slots[i].FRH) << i;
        }
        auto args = std::make_unique<Arguments>();
        to_arguments(read.value, *args);
        EXPECT_EQ(args->KFILL, 1);
        EXPECT_EQ(args->NS, static_cast<int32_t>(s.size()));
        // NS counts the slots in use, and the slot after the last one carries -1 in TBF. The rows
        // here have at most three slots, so this index lies well inside the array.
        EXPECT_EQ(args->TBF[s.size()], -1.0);
    }
}

// The codes are not in the order of the names: evaporation is 1 and surcharge 2 at the top;
// impervious is 1, pressure-head 2, pervious 3 and velocity 4 at the bottom. A quantity the chosen
// type does not use must reach the library as 0, so every row checks all four.
TEST(CaseFile, BoundaryTypesBecomeTheLibraryCodes) {
    struct Row {
        std::string top, bottom;
        int32_t KTOP, KBOT;
        double LT, VT, HB, VB;
    };
    const std::vector<Row> rows = {
        {"type = \"surcharge\"\nLT = 5", "type = \"impervious\"", 2, 1, 5, 0, 0, 0},
        {"type = \"evaporation\"\nVT = 0.01", "type = \"pervious\"", 1, 3, 0, 0.01, 0, 0},
        {"type = \"surcharge\"", "type = \"pressure-head\"\nHB = 1.5", 2, 2, 0, 0, 1.5, 0},
        {"type = \"surcharge\"", "type = \"velocity\"\nVB = -0.001", 2, 4, 0, 0, 0, -0.001},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.top + " / " + row.bottom);
        std::string text = edited(kBase, "type = \"surcharge\"", row.top);
        // Works on the already edited text. None of the top entries contains the impervious row,
        // so this replaces the one under [bottom].
        text = edited(text, "type = \"impervious\"", row.bottom);
        const CaseRead read = read_case_text(text, "case.toml");
        ASSERT_TRUE(read.ok()) << read.errors.front();
        auto a = std::make_unique<Arguments>();
        to_arguments(read.value, *a);
        EXPECT_EQ(a->KTOP, row.KTOP);
        EXPECT_EQ(a->KBOT, row.KBOT);
        EXPECT_EQ(a->LT, row.LT);
        EXPECT_EQ(a->VT, row.VT);
        EXPECT_EQ(a->HB, row.HB);
        EXPECT_EQ(a->VB, row.VB);
        // The same for every row, because each has a height in [layer], no starting profile and no
        // [desiccation] table: with a profile KINIT is 1 and ND the number of its nodes.
        EXPECT_EQ(a->KDES, 2);
        EXPECT_EQ(a->KINIT, 2);
        EXPECT_EQ(a->ND, 0);
    }
}

TEST(CaseFile, TemplatesAndExamplesAreValidCases) {
    for (const Template& t : templates()) {
        const CaseRead read = read_case_text(t.text, std::string(t.name) + ".toml");
        EXPECT_TRUE(read.ok()) << t.name << ": " << (read.ok() ? "" : read.errors.front());
    }
    // Reads the examples where they lie in the source tree, so a new one is checked without being
    // listed here. A missing folder makes the iterator throw, which fails the test.
    for (const auto& e : fs::directory_iterator(SLURRYSIM_SOURCE_DIR "/examples")) {
        if (e.path().extension() != ".toml") continue;
        const CaseRead read = read_case_file(e.path().string());
        EXPECT_TRUE(read.ok()) << e.path() << ": " << (read.ok() ? "" : read.errors.front());
    }
}

// The soil of an earlier run's results.json: its E0 = A1 Z1^B1 is what its
// VOID is relative to.
constexpr double kEarlierA1 = 7.72, kEarlierB1 = -0.22, kEarlierZ1 = 0.022;

// A scratch folder holding `folder`/results.json with `results`, and the
// case `text` read as DIR/case.toml beside it (the folder is gone after).
CaseRead read_beside_earlier_run(const std::string& folder, const nlohmann::json& results, const std::string& text) {
    // mkdtemp writes the name it chose over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/slurrysim-from-XXXXXX";
    if (!mkdtemp(tmpl)) {
        // An ASSERT cannot leave a function that returns a value, so the failure is handed back as
        // a problem of the case, and the caller's own check prints it.
        CaseRead none;
        none.errors.push_back("no scratch folder could be made");
        return none;
    }
    const fs::path dir = tmpl;
    fs::create_directories(dir / folder);
    spit(dir / folder / "results.json", results.dump());
    // The case itself is not written to disk: the path given with the text tells the reader in
    // which directory to look for `folder`. The reading has to be done before remove_all takes the
    // earlier results away.
    CaseRead read = read_case_text(text, (dir / "case.toml").string());
    fs::remove_all(dir);
    return read;
}

// VOID in results.json is relative to E0, so 0.4 stands for 0.4 * 17.88, about 7.15. The test
// follows the column from that file through the case and into the library's arguments.
TEST(CaseFile, ContinuationFromAnEarlierFolderTakesItsFinalColumnAndHighestHeight) {
    const double A1 = kEarlierA1, B1 = kEarlierB1, Z1 = kEarlierZ1;
    const double E0 = A1 * std::pow(Z1, B1);
    nlohmann::json earlier = {
        {"case", {{"soil", {{"A1", A1}, {"B1", B1}, {"Z1", Z1}}}, {"time", {{"outputs", {10.0, 400.0}}}}}},
        {"summary", {{"end_reason", VELMOR_END_LAST_OUTPUT}, {"final_nnode", 3}, {"hmax", 3.5}, {"end_time", 399.99999999}}},
        // A slot beyond the final node count is not part of the column.
        {"args", {{"VOID", {0.4, 0.6, 1.0, 0.9}}, {"ELEV", {0.0, 1.0, 2.5, 9.0}}}}};
    // The output times change along with the layer: the continued run starts at 400, and times of
    // 10 and 100 would be refused as not after the start.
    const std::string text = edited(edited(kBase, "[layer]\nH0 = 2.0\n", ""), "[time]\noutputs = [10, 100]",
                                    "[initial]\nfrom = \"first.out\"\n[time]\noutputs = [500, 1000]");
    const CaseRead read = read_beside_earlier_run("first.out", earlier, text);
    ASSERT_TRUE(read.ok()) << read.errors.front();
    const Case& c = read.value;
    // The highest height of the earlier run, not the 2.5 its final column measures.
    EXPECT_EQ(c.H0, 3.5);
    EXPECT_EQ(c.start, 400.0);  // where the earlier run stopped, its last output time
    ASSERT_EQ(c.profile.size(), 3u);
    const double VOID[] = {0.4, 0.6, 1.0}, ELEV[] = {0.0, 1.0, 2.5};
    auto a = std::make_unique<Arguments>();
    to_arguments(c, *a);
    EXPECT_EQ(a->KINIT, 1);
    EXPECT_EQ(a->ND, 3);
    EXPECT_EQ(a->H0, 3.5);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(close(a->VOID[i], VOID[i] * E0, kSameArithmetic)) << "void ratio " << i;
        EXPECT_EQ(a->ELEV[i], ELEV[i]) << i;
    }
    // The fourth value, 0.9, lies beyond final_nnode = 3 and must not have been carried over: the
    // slot after the column stays 0.
    EXPECT_EQ(a->VOID[3], 0.0);
}

// Closing the cracks keeps every void ratio and lowers the nodes above the bottom one. The
// expected elevations are worked out here independently of the reader, once from the kept shares
// of the solids and once from even ones.
TEST(CaseFile, ContinuationFromADriedRunClosesItsCracksAndKeepsItsSolids) {
    const double A1 = kEarlierA1, B1 = kEarlierB1, Z1 = kEarlierZ1;
    const double E0 = A1 * std::pow(Z1, B1);
    // A dried column whose cracked top elements are higher than their solids
    // would be as uncracked soil: 0.3 of solids in three elements, shared
    // out as the run's elements held them (its top element split in two at
    // set-up: the shares of a column that held 0.3000003) or, from results
    // that do not keep them, evenly.
    const double HSOLID = 0.3;
    const struct {
        const char* what;
        nlohmann::json shares;
        std::vector<double> ds;
    } rows[] = {{"the run's shares", {0.15, 0.0750001, 0.0750002},
                 {HSOLID * (0.15 / 0.3000003), HSOLID * (0.0750001 / 0.3000003), HSOLID * (0.0750002 / 0.3000003)}},
                {"no shares kept", nullptr, {HSOLID / 3.0, HSOLID / 3.0, HSOLID / 3.0}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        nlohmann::json earlier = {
            {"case", {{"soil", {{"A1", A1}, {"B1", B1}, {"Z1", Z1}}}, {"time", {{"outputs", {60.0}}}},
                      {"desiccation", {{"A2", 10.0}}}}},
            {"summary", {{"end_reason", VELMOR_END_LAST_OUTPUT}, {"final_nnode", 4}, {"hmax", 3.5}, {"end_time", 60.0}}},
            {"args", {{"VOID", {0.5, 0.4, 0.3, 0.2}}, {"ELEV", {0.25, 1.5, 2.5, 3.2}}, {"HSOLID", HSOLID}}}};
        // A null row leaves "final" out altogether, as in results that do not keep the shares; the
        // reader must then give each of the three elements 0.1.
        if (!row.shares.is_null()) earlier["final"] = {{"element_solids", row.shares}};
        const std::string text = edited(edited(kBase, "[layer]\nH0 = 2.0\n", ""), "[time]\noutputs = [10, 100]",
                                        "[initial]\nfrom = \"dry.out\"\n[time]\noutputs = [500, 1000]");
        const CaseRead read = read_beside_earlier_run("dry.out", earlier, text);
        ASSERT_TRUE(read.ok()) << read.errors.front();
        const Case& c = read.value;
        ASSERT_EQ(c.profile.size(), 4u);
        EXPECT_TRUE(c.cracks_closed);
        // Each node keeps its void ratio; the elevations are rebuilt from the
        // bottom, each element holding its share of the solids.
        const double VOID[] = {0.5, 0.4, 0.3, 0.2};
        // The bottom node keeps its elevation, which is deliberately not 0: heights must be
        // differences from it and not the top elevation itself.
        double z = 0.25;
        for (int i = 0; i < 4; ++i) {
            // An element is as high as its solids times one plus the mean void ratio of its two
            // nodes. With even shares the first has (8.94 + 7.15) / 2 + 1 = 9.04 times 0.1, about
            // 0.904, so node 1 moves from 1.5 down to about 1.154.
            if (i > 0) z += ((VOID[i - 1] * E0 + VOID[i] * E0) * 0.5 + 1.0) * row.ds[i - 1];
            EXPECT_TRUE(close(c.profile[i].e, VOID[i] * E0, kSameArithmetic)) << "void ratio " << i;
            EXPECT_TRUE(close(c.profile[i].z, z, kReadBack)) << "elevation " << i;
        }
        EXPECT_TRUE(close(column_solids(c.profile), HSOLID, kReadBack));  // the run's solids, to rounding
        // Exact equality holds because both sides are the same subtraction on the same doubles;
        // the new height is compared with the reader's own top node for that reason.
        EXPECT_EQ(c.height_before_closing, 3.2 - 0.25);
        EXPECT_EQ(c.height_after_closing, c.profile.back().z - 0.25);
        EXPECT_LT(c.height_after_closing, c.height_before_closing);
        EXPECT_EQ(c.H0, 3.5);  // the highest the column has been
    }
}

// Calls the checks directly with made-up figures, as a run whose balances hold would not show the
// warnings. The texts are compared whole, so the rounding and the units in them are part of what
// is tested.
TEST(Balances, AChangeOfSolidsOrAWaterResidualBeyondItsToleranceIsAWarningNamingTheFigures) {
    Case c;
    c.units = slurrysim::app::Units("kPa, m, day");
    BalanceCheck b;
    b.known = 1;
    b.solids_start = 0.5, b.solids_placed = 0.25, b.solids_end = 0.75;
    b.water_known = 1;
    b.water_held_and_received = 2.0, b.water_residual = 0.019;
    // Just inside both limits: 0.5 + 0.25 equals the 0.75 at the end, and a residual of 0.019 is
    // 0.95 % of the 2.0 held and received.
    EXPECT_TRUE(balance_warnings(c, b).empty());
    EXPECT_TRUE(balance_check_json(c, b)["ok"].get<bool>());
    // Beyond 1e-9 of the solids, and beyond 1 % of the water.
    b.solids_end = 0.75 * (1 + 2e-9);
    // A negative residual counts by its size: -0.03 of 2.0 is -1.5 %. The solids set above are off
    // by 0.75 * 2e-9 = 1.5e-9, twice their limit.
    b.water_residual = -0.03;
    const std::vector<std::string> w = balance_warnings(c, b);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], "the column's solids changed by 1.5e-09 m over the run (2e-09 of the 0.75 m it started with and "
                    "received; more than 1e-09): it started with 0.5 m, received 0.25 m and ended with 0.75 m");
    EXPECT_EQ(w[1], "the column's water balance leaves a residual of -0.03 m, -1.5 % of the 2 m of water it held and "
                    "received (more than 1 %): water that neither its store nor its outflows account for");
    const nlohmann::json j = balance_check_json(c, b);
    EXPECT_FALSE(j["ok"].get<bool>());
    EXPECT_FALSE(j["solids"]["ok"].get<bool>());
    EXPECT_FALSE(j["water"]["ok"].get<bool>());
    EXPECT_EQ(j["warnings"].size(), 2u);
    // A drying run follows no outflows: its water is not checked.
    b.water_known = 0;
    // Only the solids warning is left, although the residual of -0.03 is still in the struct: it
    // is not judged unless water_known is set.
    EXPECT_EQ(balance_warnings(c, b).size(), 1u);
    EXPECT_FALSE(balance_check_json(c, b)["water"]["checked"].get<bool>());
}

TEST_F(Cli, AColumnBelowItsSteadyHeightSwellsTowardsItAndHasNoDegreeOfConsolidation) {
    // A consolidated column with a dried top, continued: its steady height
    // is above it, so it takes in water and rises.
    const double E0 = 7.72 * std::pow(0.022, -0.22);
    // Seventeen significant digits bring a double back exactly when the case is read, so the void
    // ratios are the computed ones: about 5.36, 6.26 and 3.58, against an E0 of about 17.88.
    char profile[160];
    std::snprintf(profile, sizeof profile, "[initial]\nprofile = [[%.17g, 0.0], [%.17g, 0.8], [%.17g, 1.1]]\n",
                  0.3 * E0, 0.35 * E0, 0.2 * E0);
    spit(dir_ / "dense.toml", edited(edited(kBase, "[layer]\nH0 = 2.0\n", profile), "outputs = [10, 100]",
                                     "outputs = [100, 1000]"));
    const Ran r = run("run dense.toml -q");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(", steady-state height 1.45438 m; swells towards it: half way at "), std::string::npos)
        << r.out;
    // The summary line must not speak of t50 for a swelling column. The results file still holds
    // t50 and t90, here as times on the way up to the steady height, and they are checked below.
    EXPECT_EQ(r.out.find("t50"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;  // its balances hold
    const auto j = read_json(dir_ / "dense.out" / "results.json");
    const auto& u = j["consolidation"];
    EXPECT_FALSE(u["defined"].get<bool>());
    EXPECT_TRUE(u["swells"].get<bool>());
    EXPECT_GT(u["approach"].get<double>(), 0.9);
    EXPECT_LE(u["approach"].get<double>(), 1.0);
    EXPECT_LT(u["t50"].get<double>(), u["t90"].get<double>());
    // With no degree of consolidation defined, the series keeps its entries but each is null, so
    // it is not mistaken for a degree of 0.
    for (const auto& x : j["timeseries"]["degree_of_consolidation"]) EXPECT_TRUE(x.is_null()) << x;
    EXPECT_TRUE(j["balance_check"]["ok"].get<bool>()) << j["balance_check"];
    // A far tighter bound than the 1 % that raises a warning, so a loss that the program itself
    // would let pass still fails here.
    EXPECT_LT(std::fabs(j["balance_check"]["water"]["residual"].get<double>()), 1e-10);
}

TEST_F(Cli, NewCheckAndRunAFreshCase) {
    // The template goes from standard output into a.toml, so `out` is empty for this call and only
    // the status and the errors can be checked.
    Ran r = run("new fresh", "> a.toml");
    ASSERT_EQ(r.status, 0) << r.err;
    r = run("check --arguments a.toml");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  1 A1     = 7.72\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 34 OPT    = 10, 100, 365, 1000"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 55 TSWE   = written back"), std::string::npos) << r.out;

    r = run("run a.toml");
    ASSERT_EQ(r.status, 0) << r.err;
    // stdout carries the one summary line and nothing else.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_NE(r.out.find("results in a.out/"), std::string::npos) << r.out;
    for (const char* f : {"input", "vd.out", "ts.out", "console.txt", "results.json", "profiles.csv", "timeseries.csv"})
        EXPECT_TRUE(fs::exists(dir_ / "a.out" / f)) << f;
    EXPECT_FALSE(fs::exists(dir_ / "a.out" / "cracks.csv"));
    EXPECT_NE(slurp(dir_ / "a.out" / "console.txt").find("TIME ="), std::string::npos);
    const std::string ts = slurp(dir_ / "a.out" / "timeseries.csv");
    // The header is compared whole, so a changed, added or moved column fails here. Its last cell
    // is in quotes because its text contains a comma.
    EXPECT_EQ(ts.substr(0, ts.find('\n')),
              "time [day],height [m],settlement from the start [m],average dry unit weight [kN/m³],"
              "cumulative outflow top [m],cumulative outflow bottom [m],crust thickness [m],"
              "degree of consolidation,solids placed [m],water placed [m],water stored [m],"
              "\"water made by regridding, node insertion and rounding [m]\"");
    // The initial state: time 0, height H0 as the grid holds it (at full precision).
    EXPECT_NE(ts.find("\n0,2.0000000949949026,0,"), std::string::npos) << ts;

    // A second run into the used folder is refused and changes nothing.
    spit(dir_ / "a.out" / "notes.txt", "mine");
    // Name and contents of every file, in a map because a directory lists its entries in no fixed
    // order. Comparing two of them shows a changed, an added and a removed file alike.
    std::map<std::string, std::string> before;
    for (const auto& e : fs::directory_iterator(dir_ / "a.out")) before[e.path().filename()] = slurp(e.path());
    r = run("run a.toml");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("a.out is not empty"), std::string::npos) << r.err;
    std::map<std::string, std::string> after;
    for (const auto& e : fs::directory_iterator(dir_ / "a.out")) after[e.path().filename()] = slurp(e.path());
    EXPECT_EQ(before, after);

    // With --force the run goes into the used folder, but a file that is not its own, the note
    // written above, has to stay as it was.
    r = run("run a.toml --force");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(dir_ / "a.out" / "notes.txt"), "mine");
}

// The direct call, in a child so that its process-wide run state and files
// stay out of the test process; the arrays are dumped whole.
nlohmann::json direct_call(const Case& c, const fs::path& dir) {
    fs::create_directories(dir);
    const pid_t pid = fork();
    if (pid == 0) {
        // Done in the child only, as the working directory belongs to the whole process: the
        // library's files then land in `dir`, and the test's own relative paths are not disturbed.
        if (chdir(dir.c_str()) != 0) _exit(1);
        freopen("console.txt", "w", stdout);
        auto a = std::make_unique<Arguments>();
        to_arguments(c, *a);
        // The library writes its results back into the same Arguments, and the summary is that of
        // the last call in this process, so both must be taken after this and before any other
        // call.
        const int rc = call_velmor(*a);
        velmor_summary s;
        velmor_last_summary(&s);
        // Copies the full capacity of an array, unused slots included, so that the caller can also
        // check what lies beyond the written part.
        auto all = [](const double* v, std::size_t n) { return std::vector<double>(v, v + n); };
        nlohmann::json j = {{"rc", rc},
                            {"final_nnode", s.final_nnode},
                            {"KTOP", a->KTOP},
                            {"KBOT", a->KBOT},
                            {"H0", a->H0},
                            {"HSOLID", a->HSOLID},
                            {"TBF", all(a->TBF, VELMOR_STAGE_CAPACITY)},
                            {"FRH", all(a->FRH, VELMOR_STAGE_CAPACITY)},
                            {"OPT", all(a->OPT, VELMOR_STAGE_CAPACITY)},
                            {"VOID", all(a->VOID, VELMOR_NODE_CAPACITY)},
                            {"ELEV", all(a->ELEV, VELMOR_NODE_CAPACITY)},
                            {"RNODE", all(a->RNODE, VELMOR_PROFILE_CAPACITY)},
                            {"RELEV", all(a->RELEV, VELMOR_PROFILE_CAPACITY)},
                            {"RVOID", all(a->RVOID, VELMOR_PROFILE_CAPACITY)},
                            {"RTIME", all(a->RTIME, VELMOR_CALL_CAPACITY)},
                            {"RHGT", all(a->RHGT, VELMOR_CALL_CAPACITY)}};
        // The temporary stream is closed at the end of the statement. That matters because _exit
        // below runs no destructors; it is used so that the child does not go through the test
        // program's own shutdown.
        std::ofstream("direct.json") << j.dump();
        _exit(0);
    }
    // Waiting comes first: direct.json is complete only once the child has ended. If the child
    // failed, the check below records it, and reading a file that is not there then throws.
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return read_json(dir / "direct.json");
}

// The same case runs twice, once through the program and once by a direct call, and the program's
// results must equal the direct ones bit for bit. Comparing with a second run leaves no stored
// figures to keep up to date.
TEST_F(Cli, ResultsJsonHoldsWhatTheLibraryWroteBack) {
    spit(dir_ / "pond.toml", find_template("filling")->text);
    const Ran r = run("run pond.toml -o pond");
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json results = read_json(dir_ / "pond" / "results.json");
    const CaseRead read = read_case_file((dir_ / "pond.toml").string());
    ASSERT_TRUE(read.ok());
    const nlohmann::json direct = direct_call(read.value, dir_ / "direct");
    ASSERT_EQ(direct["rc"], 0);

    const nlohmann::json& args = results["args"];
    for (const char* name : {"KTOP", "KBOT", "H0", "HSOLID"}) EXPECT_EQ(args[name], direct[name]) << name;
    EXPECT_EQ(results["summary"]["final_nnode"], direct["final_nnode"]);
    // Each array is the direct call's, trimmed: the column to its final node
    // count, the result arrays to their last written slot.
    for (const char* name : {"TBF", "FRH", "OPT", "VOID", "ELEV", "RNODE", "RELEV", "RVOID", "RTIME", "RHGT"}) {
        SCOPED_TRACE(name);
        const auto got = args[name].get<std::vector<double>>();
        const auto all = direct[name].get<std::vector<double>>();
        ASSERT_FALSE(got.empty());
        ASSERT_LE(got.size(), all.size());
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], all[i]) << i;
        // The names that begin with R are the result arrays, whose unused slots hold kUnwritten;
        // the unused end of VOID and ELEV is 0. For TBF, FRH and OPT only the part in results.json
        // is compared.
        const double rest = std::string(name).rfind("R", 0) == 0 ? kUnwritten : 0.0;
        if (std::string(name) == "VOID" || std::string(name) == "ELEV" || rest == kUnwritten) {
            for (std::size_t i = got.size(); i < all.size(); ++i) ASSERT_EQ(all[i], rest) << i;
        }
    }
    EXPECT_EQ(args["VOID"].size(), direct["final_nnode"].get<std::size_t>());
    // The gaps 60..120 and 120..200 are pauses of their own.
    EXPECT_EQ(results["case"]["filling"]["slots"].size(), 5u);

    // profiles.csv: the 51 rows of each results-writer call, as returned.
    std::ifstream csv(dir_ / "pond" / "profiles.csv");
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line,
              "time [day],node,elevation [m],height of solids below [m],void ratio,solids content,"
              "effective stress [kPa],total stress [kPa],pore water pressure [kPa],hydrostatic pressure [kPa],"
              "excess pore pressure [kPa],permeability [m/day],dry unit weight [kN/m³],soil area fraction");
    const auto RTIME = args["RTIME"].get<std::vector<double>>();
    const auto RVOID = args["RVOID"].get<std::vector<double>>();
    std::size_t rows = 0;
    // rows counts data rows from 0, the header having been read already, and is the index into
    // RVOID as well. After the loop it must equal the number of calls times the rows of each.
    for (; std::getline(csv, line); ++rows) {
        double t, node, z, h, e;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf,%lf,%lf", &t, &node, &z, &h, &e), 5) << line;
        // Integer division gives the call a row belongs to: with 51 rows a call, rows 0 to 50 take
        // RTIME[0] and row 51 is the first to take RTIME[1].
        EXPECT_TRUE(close(t, RTIME[rows / VELMOR_PROFILE_ROWS], kReadBack)) << "time of row " << rows;
        EXPECT_EQ(RVOID[rows], e) << "void ratio of row " << rows;
    }
    EXPECT_EQ(rows, RTIME.size() * VELMOR_PROFILE_ROWS);
    EXPECT_EQ(RVOID.size(), RTIME.size() * VELMOR_PROFILE_ROWS);
}

// The statuses a script can rely on: 0 for a run that ended normally, 2 for a bad command line or
// case, 3 for a fatal stop of the calculation and 4 for results that could not be written.
TEST_F(Cli, ExitStatusSaysHowTheRunEnded) {
    // A pressure head the layer cannot carry stops the run at its set-up.
    spit(dir_ / "head.toml", edited(kBase, "type = \"impervious\"", "type = \"pressure-head\"\nHB = 8.0"));
    Ran r = run("run head.toml");
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("slurrysim: error: the run ended in a fatal stop: MATERIAL INSTABILITY"), std::string::npos)
        << r.err;
    // What to change, in one sentence.
    EXPECT_NE(r.err.find("The bottom carries no effective stress: lower the bottom velocity or pressure head, "
                         "or raise the surcharge."),
              std::string::npos)
        << r.err;

    spit(dir_ / "ok.toml", kBase);
    spit(dir_ / "plain-file", "");
    // The case is good; what fails is the folder, as no directory can be made below a regular
    // file. That has to be told apart from a bad case, which gives 2.
    r = run("run ok.toml -o plain-file/out");
    EXPECT_EQ(r.status, 4) << r.err;

    // The first entry is no command at all. In the last one the case file exists and is valid, so
    // the unknown option alone must cause the refusal.
    for (const char* usage : {"", "run", "frobnicate", "new nosuch", "run ok.toml --nosuch"}) {
        SCOPED_TRACE(usage);
        EXPECT_EQ(run(usage).status, 2);
    }
    EXPECT_EQ(run("check nosuch.toml").status, 2);
    // A count or limit that is not positive is told with what is allowed.
    for (const char* bad : {"run ok.toml --max-steps 0", "run ok.toml --time-limit -1", "sweep ok.toml -j 0",
                            "calibrate ok.toml --observed x.csv --free soil.C -j 0"}) {
        SCOPED_TRACE(bad);
        r = run(bad);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(": must be a number greater than 0, not "), std::string::npos) << r.err;
        // A bound on the length, so that a wrong number is answered with its one message and not
        // with the help text as well.
        EXPECT_LT(r.err.size(), 200u) << r.err;
    }
    r = run("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("slurrysim run pond.toml"), std::string::npos);
    r = run("--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("slurrysim ", 0), 0u);
}

// The events of a --events file, one object a line.
std::vector<nlohmann::json> events_of(const fs::path& p) {
    // Each row of the file is parsed by itself, so a blank or cut-off one throws and fails the
    // test.
    std::vector<nlohmann::json> out;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
}

TEST_F(Cli, ARawArgumentSetRunsAsItsCaseRunsAndIsRefusedValueByValue) {
    spit(dir_ / "ok.toml", kBase);
    Ran r = run("check --json ok.toml");
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json arguments = nlohmann::json::parse(r.out)["arguments"];
    // The arguments that check prints are fed back unchanged, so any difference between the two
    // runs below comes from the way they were started and not from the numbers.
    spit(dir_ / "a.json", arguments.dump());
    ASSERT_EQ(run("run ok.toml -o case.out -q").status, 0);
    r = run("run --arguments a.json -o raw.out --events raw.events");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("slurrysim: a: the last output time was reached at time 100; height ", 0), 0u) << r.out;
    // The same library files and the same written-back arguments as the case's run.
    for (const char* f : {"vd.out", "ts.out", "heights.out", "voids.out", "input"})
        EXPECT_EQ(slurp(dir_ / "raw.out" / f), slurp(dir_ / "case.out" / f)) << f;
    const nlohmann::json raw = read_json(dir_ / "raw.out" / "results.json");
    const nlohmann::json ran = read_json(dir_ / "case.out" / "results.json");
    // Covers what the library wrote back, not only what it was given, since args is taken after
    // the call.
    EXPECT_EQ(raw["args"], ran["args"]);
    for (const char* k : {"void_ratio", "elevation"}) EXPECT_EQ(raw["final"][k], ran["final"][k]) << k;
    EXPECT_EQ(raw["summary"]["end"], ran["summary"]["end"]);
    const auto events = events_of(dir_ / "raw.events");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events.back()["reason"], "last_output");
    EXPECT_TRUE(events.back()["refused"].is_null());

    // A used folder, as a case's run refuses it, its reason as data.
    r = run("run --arguments a.json -o raw.out --events again.events");
    EXPECT_EQ(r.status, 2);
    // A refused run still writes its events file, and the last event names the reason as a fixed
    // word, so a caller need not search the message for it.
    EXPECT_EQ(events_of(dir_ / "again.events").back()["refused"], "folder_not_empty");
    struct Bad {
        std::string json, says;
    };
    // One fault in each: a name that does not exist, a result array given as input, a fraction and
    // a number of 2^32 for a whole number, wrong types, and texts that are no object or no JSON.
    // Elements are counted from 1 in the messages, so the second value of OPT is OPT[2].
    const std::vector<Bad> bad = {{R"({"A1": 7.72, "HEIGHT": 2})", "not input arguments of velmor_run: HEIGHT"},
                                  {R"({"RTIME": [1]})", "not input arguments of velmor_run: RTIME"},
                                  {R"({"NO": 2.5})", "NO = 2.5: must be a whole number"},
                                  {R"({"NO": 4294967296})", "NO = 4294967296: must be an integer from"},
                                  {R"({"H0": "2"})", "H0 = \"2\": must be a number"},
                                  {R"({"OPT": [1, true]})", "OPT[2] = true: must be a number"},
                                  {"[1, 2]", "must be one JSON object"},
                                  {"{", "not a JSON document"}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.json);
        spit(dir_ / "bad.json", b.json);
        r = run("run --arguments bad.json -o bad.out");
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "bad.out"));
    }
    nlohmann::json too_long = arguments;
    // One value more than fits, 51 for 50. It must be refused before anything is copied into the
    // fixed array.
    too_long["OPT"] = std::vector<double>(VELMOR_STAGE_CAPACITY + 1, 1.0);
    spit(dir_ / "long.json", too_long.dump());
    r = run("run --arguments long.json -o bad.out");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("OPT has 51 values; room for 50"), std::string::npos) << r.err;
    // In turn: no folder named, a case file beside the argument set, and a step limit, which this
    // way of running does not take. a.json itself is good, so each refusal is for the usage.
    for (const char* usage : {"run --arguments a.json", "run --arguments a.json ok.toml -o x",
                              "run --arguments a.json -o x --max-steps 3"}) {
        SCOPED_TRACE(usage);
        EXPECT_EQ(run(usage).status, 2);
    }
}

// The columns are 11 characters wide and can touch, as in 0.7554E+00-0.2010E+01, so splitting at
// spaces would join two values. The two header rows and the closing sentence must not be taken for
// data.
TEST(ResultFiles, TimeSeriesRowsAreReadByTheirFixedColumns) {
    char tmpl[] = "/tmp/slurrysim-ts-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path p = fs::path(tmpl) / "ts.out";
    spit(p,
         "                         AVERAGE   CUMULATED  CUMULATED\n"
         "   -TIME-    -HEIGHT-   -DENSITY-    -TOP-     -BOTTOM-      -THINKNESS-\n"
         " 0.0000E+00 0.1000E+01 0.1466E+01 0.0000E+00 0.0000E+00 0.0000E+00\n"
         " 0.3000E+02 0.7554E+00-0.2010E+01*********** 0.0000E+00 0.8949E-02\n"
         " 0.3000E+02 0.7554E+00-0.2010E+01*********** 0.0000E+00 0.8949E-02\n"
         " THE TOTAL HEIGHT OF SOIL SOLID IS    5.2975712507937957E-002\n");
    const auto rows = read_time_series(p.string());
    // Removed before the assertions, so a failing one does not leave the folder behind; the rows
    // are already in memory.
    fs::remove_all(tmpl);
    ASSERT_EQ(rows.size(), 2u);  // the repeated final row once
    EXPECT_EQ(rows[0], (std::vector<double>{0, 1, 1.466, 0, 0, 0}));
    EXPECT_EQ(rows[1][2], -2.010);  // a minus sign fills its field to the one before
    // A field filled with asterisks is how Fortran writes a number that does not fit, and it is
    // read as NaN. NaN is unequal to itself, so this row is checked value by value and not as a
    // whole vector like the first.
    EXPECT_TRUE(std::isnan(rows[1][3]));
    EXPECT_EQ(rows[1][5], 0.008949);
}

}  // namespace

namespace {

TEST_F(Cli, EveryCommandKeepsTheConventions) {
    for (const char* sub : {"run", "check", "new", "sweep", "curves", "fit", "calibrate"}) {
        SCOPED_TRACE(sub);
        Ran r = run(std::string(sub) + " --version");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind("slurrysim ", 0), 0u) << r.out;
        r = run(std::string(sub) + " --help");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Example"), std::string::npos) << r.out;
    }
    const Ran unknown = run("frobnicate pond.toml");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("unknown command \"frobnicate\": choose one of run, check"), std::string::npos)
        << unknown.err;

    // A case from standard input: its folder must be named.
    spit(dir_ / "a.toml", kBase);
    // The dash has no file name from which to make a default folder, so the run is refused without
    // -o.
    EXPECT_EQ(run("run -").status, 2);
    // The command is built by hand because Cli::run ties standard input to /dev/null, and here it
    // has to be the case file.
    const std::string cmd = "cd '" + dir_.string() + "' && '" + kBinary + "' run - -o piped -q <a.toml >.out 2>.err";
    const int raw = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << slurp(dir_ / ".err");
    EXPECT_TRUE(fs::exists(dir_ / "piped" / "results.json"));
    // -q: nothing on stderr but what went wrong; the summary line on stdout.
    EXPECT_EQ(slurp(dir_ / ".err"), "");
    EXPECT_NE(slurp(dir_ / ".out").find("results in piped/"), std::string::npos);
}

TEST_F(Cli, HeadersOfAnyUnitsLabelAreOneRowOfCells) {
    // A unit named in quotes: the header cells are quoted as RFC 4180 says
    // (the case reader lets no comma into a unit and no line break at all).
    spit(dir_ / "a.toml", edited(kBase, "units = \"kPa, m, day\"", "units = 'kPa, m, \"d\"ay'"));
    // Five steps are enough, since only the headers and the first data row are looked at. A run
    // ended by its step limit still exits with 0 and writes its files.
    const Ran r = run("run a.toml -q --max-steps 5");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string ts = slurp(dir_ / "a.out" / "timeseries.csv");
    // The unit is \"d\"ay with its own quotes, so in the cell each of them is doubled and the
    // whole cell is quoted. This cell holds no comma, so cutting at the first one gives all of it.
    EXPECT_EQ(ts.substr(0, ts.find(',')), "\"time [\"\"d\"\"ay]\"") << ts;
    for (const char* f : {"timeseries.csv", "profiles.csv", "steps.csv"}) {
        SCOPED_TRACE(f);
        std::ifstream in(dir_ / "a.out" / f);
        std::string header, row;
        std::getline(in, header);
        std::getline(in, row);
        // The cells of the header, quotes honoured, match those of a data row.
        std::size_t cells = 1;
        bool quoted = false;
        // Flipping the state at each quote also handles a doubled one: it flips twice and leaves
        // the state as it was. A comma inside quotes, as in the last heading of timeseries.csv,
        // therefore does not start a new cell.
        for (char ch : header) {
            if (ch == '"') quoted = !quoted;
            else if (ch == ',' && !quoted) ++cells;
        }
        EXPECT_FALSE(quoted);
        // The data row holds no quoted commas, so it has one cell more than it has commas.
        EXPECT_EQ(cells, static_cast<std::size_t>(std::count(row.begin(), row.end(), ',') + 1)) << header;
    }
}

}  // namespace
