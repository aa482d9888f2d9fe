// The comparison of run folders: it must pass a reference compared with itself,
// catch every change a fixed-format writer could make by mistake, and let a
// free-format number be written in any form of the same value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/case_runner.h"
#include "support/reference_compare.h"

namespace fs = std::filesystem;
using slurrysim::golden::compare_dirs;
using slurrysim::golden::compare_lines;
using slurrysim::golden::CompareResult;
using slurrysim::golden::reference_case_names;
using slurrysim::golden::reference_present;

namespace {

// Drives compare_lines on pairs of strings and compare_dirs on pairs of folders, mostly from
// tables whose rows state the verdict and part of the reason expected. The folder tests share one
// path: copy_of makes a scratch copy of a reference folder, slurp and spit rewrite one file in it,
// and compare_dirs takes the copy as "ours" and the reference second. The argument test edits
// copies on both sides instead. A null reason or file in a row means the two sides must still
// agree. The reference folders are only read, so every edit must go through a copy.
const fs::path kReference = slurrysim::golden::reference_root();

// Binary mode keeps tabs, trailing blanks and line ends as they are on disk, which matters because
// several tests turn on a single blank. A file that cannot be opened gives an empty string, the
// same as an empty file, so the callers check that the text they look for was found.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces the whole file or creates it. The temporary stream closes at the end of the statement,
// so the data has left the stream's buffer before compare_dirs reads the folder.
void spit(const fs::path& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }

// A writable copy of a reference folder (the reference itself is read-only).
fs::path copy_of(const std::string& name, const std::string& label) {
    // The label alone names the scratch folder, so two tests using the same label would overwrite
    // each other's copy. The argument and folder tests put a prefix before theirs for that reason.
    const fs::path to = fs::path(SLURRYSIM_BINARY_DIR) / "compare_test" / label;
    // A file left from an earlier run, such as the fort.7 that one change adds, would otherwise
    // count in the file set. Removing a folder that does not exist is no error.
    fs::remove_all(to);
    fs::create_directories(to);
    // Only regular files directly in the folder are taken; subfolders are skipped. Writing new
    // files instead of copying them avoids carrying over read-only permissions, which would stop
    // the later edits.
    for (const auto& e : fs::directory_iterator(kReference / name))
        if (e.is_regular_file()) spit(to / e.path().filename(), slurp(e.path()));
    return to;
}

// ---- A reference compared with itself ----------------------------------------

class SelfComparison : public ::testing::TestWithParam<std::string> {};

// An absent reference fails the test here instead of skipping it, so a lost folder cannot pass
// unnoticed.
TEST_P(SelfComparison, ReferenceAgreesWithItself) {
    ASSERT_TRUE(reference_present(GetParam()));
    const fs::path ref = kReference / GetParam();
    const CompareResult r = compare_dirs(ref.string(), ref.string());
    EXPECT_TRUE(r.ok()) << r.report();
}

// The folder's name becomes part of the test's name, so it may hold only letters, digits and
// underscores and must be unique in the list, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Folders, SelfComparison, ::testing::ValuesIn(reference_case_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// ---- Line against line -------------------------------------------------------

struct LinePair {
    const char* file;
    const char* ours;
    const char* ref;
    const char* reason;  // nullptr: the lines agree
};

// The file name alone does not settle the format: "input" and ts.out have rows of both kinds here.
// Free format is still strict about value: 17.876574904919493 against 17.876574804919493 is off by
// 1e-7, about 6e-9 of the value, and must be reported. An exponent may lack its letter, so
// 0.1000-100 equals 0.1000E-100.
const LinePair kLinePairs[] = {
    // free format: the width and form of a number are the writer's choice
    {"console.txt", " E0 = 17.876574804919493", " E0 =    17.876574804919493     ", nullptr},
    {"console.txt", " K0 = 6.654601354589966E-02", " K0 =    6.6546013545899660E-002", nullptr},
    {"console.txt", " E0 = .17876574804919493E+02", " E0 =    17.876574804919493     ", nullptr},
    {"console.txt", " E0 = 1.7876574804919493D+01", " E0 =    17.876574804919493     ", nullptr},
    {"console.txt", " E0 = 0.1000-100", " E0 = 0.1000E-100", nullptr},
    {"console.txt", " E0 = NaN", " E0 = nan", nullptr},
    {"console.txt", " E0 = -Infinity", " E0 = -inf", nullptr},
    {"input", " 17.876574804919493 2.4411639038315687", "   17.876574804919493        2.4411639038315687     ",
     nullptr},
    {"ts.out", " THE TOTAL HEIGHT OF SOIL SOLID IS 0.2648785625396898",
     " THE TOTAL HEIGHT OF SOIL SOLID IS   0.26487856253968978     ", nullptr},
    // the words of a refusal are the writer's own
    {"console.txt", " KDES = 3 IS REFUSED: ONLY 1 OR 2",
     " <one line of your own: the refusal, naming the argument, its value and what is allowed>", nullptr},
    {"console.txt", "", " <one line of your own: the refusal, naming the argument, its value and what is allowed>",
     nullptr},
    // free format still holds its values, words and leading blank
    {"console.txt", " E0 = 17.876574904919493", " E0 =    17.876574804919493     ", "number differs"},
    {"console.txt", " E0 = NaN", " E0 = 17.876574804919493", "number differs"},
    {"console.txt", " E0 = Infinity", " E0 = -Infinity", "number differs"},
    {"console.txt", "E0 =    17.876574804919493     ", " E0 =    17.876574804919493     ", "leading character"},
    {"console.txt", " E0 = 17.876574804919493 0", " E0 =    17.876574804919493     ", "token count"},
    // a digit glued to a letter belongs to its word
    {"console.txt", " A2=?, B1=?, C=?, D=?, Z1=?", " A1=?, B1=?, C=?, D=?, Z1=?", "text differs"},
    {"console.txt", " ADDITIONAL NODES ADDED AT TIP    =            0",
     " ADDITIONAL NODES ADDED AT TOP    =            0", "text differs"},
    // fixed format: every character in its column
    {"vd.out", "  51  0.5000E+01  0.1789E+02", "  51  0.5000E+01  0.1788E+02", "number differs"},
    {"vd.out", "  51  0.1001-100", "  51  0.1000-100", "number differs"},
    {"vd.out", " 51   0.5000E+01", "  51  0.5000E+01", "column layout"},
    {"ts.out", "0.0000E+00  0.5000E+01", " 0.0000E+00 0.5000E+01", "column layout"},
    {"vd.out", "TIME =       0.000   ", "TIME =       0.000    ", "line length"},
    {"input", " 2\t 3-D DESSICATION STATUS", " 2\t\t3-D DESSICATION STATUS", "whitespace differs"},
};

TEST(CompareLines, FreeFormatByValueFixedFormatByColumn) {
    for (const LinePair& p : kLinePairs) {
        // An empty result means agreement. Otherwise the result is searched for the row's reason,
        // so the wording around it may change without breaking the table.
        const std::string why = compare_lines(p.ours, p.ref, p.file);
        if (p.reason == nullptr) {
            EXPECT_EQ(why, "") << p.file << ": \"" << p.ours << "\" vs \"" << p.ref << "\"";
        } else {
            EXPECT_NE(why.find(p.reason), std::string::npos)
                << p.file << ": \"" << p.ours << "\" vs \"" << p.ref << "\" gave \"" << why << "\"";
        }
    }
}

// ---- A folder with one line changed -------------------------------------------

struct LineEdit {
    // Names both the test and its scratch folder, so it must be unique among the rows.
    const char* label;
    const char* reference;  // the folder copied
    const char* file;
    const char* find;       // the first line holding this text is edited
    // Being optional keeps deletion apart from replacement by an empty string, which would leave
    // the rest of the line in place.
    std::optional<const char*> with;  // replaces the text; none: the line is deleted
    const char* reason;     // nullptr: the folder still agrees; else the first difference is at the edited line
};

// A deleted line is expected to give "line missing in ours" where nothing takes its place, but
// only "differs" where the following lines move up. The missing_refusal row also shows that a
// refusal line must exist, although kLinePairs lets its text be empty.
const LineEdit kLineEdits[] = {
    {"changed_digit", "c01_fresh_imperv_lt0", "vd.out", "  50  0.4900E+01  0.1788E+02", "  50  0.4900E+01  0.1789E+02",
     "number differs"},
    {"shifted_column", "c01_fresh_imperv_lt0", "ts.out", " 0.1000E+02 0.4934E+01", "0.1000E+02  0.4934E+01",
     "column layout"},
    {"lost_trailing_blank", "c01_fresh_imperv_lt0", "vd.out", "TIME =       0.000    ", "TIME =       0.000   ",
     "line length"},
    {"changed_word", "c01_fresh_imperv_lt0", "console.txt", "ADDITIONAL NODES ADDED AT TOP", "ADDITIONAL NODES ADDED AT TIP",
     "text differs"},
    {"missing_line", "c01_fresh_imperv_lt0", "input", "STOPPING TIME", std::nullopt, "line missing in ours"},
    {"missing_refusal", "c20_kdes3_echo_no0", "console.txt", "<one line of your own", std::nullopt,
     "line missing in ours"},
    {"inner_missing_line", "c01_fresh_imperv_lt0", "input", "SPECIFIC GRAVITY OF SOLIDS", std::nullopt, "differs"},
    {"free_number_form", "c01_fresh_imperv_lt0", "console.txt", " E0 =    17.876574804919493     ",
     " E0 = 17.876574804919493", nullptr},
    {"free_exponent_form", "c01_fresh_imperv_lt0", "console.txt", " K0 =    6.6546013545899660E-002",
     " K0 = 6.654601354589966E-02", nullptr},
    {"free_summary_pair", "c01_fresh_imperv_lt0", "input", "   17.876574804919493        2.4411639038315687     ",
     " 17.876574804919493 2.4411639038315687", nullptr},
    {"own_refusal_words", "c20_kdes3_echo_no0", "console.txt",
     " <one line of your own: the refusal, naming the argument, its value and what is allowed>",
     " KDES = 3 IS NOT ACCEPTED: 1 OR 2", nullptr},
};

class FolderWithOneLineEdited : public ::testing::TestWithParam<LineEdit> {};

TEST_P(FolderWithOneLineEdited, IsJudgedLineByLine) {
    const LineEdit& e = GetParam();
    ASSERT_TRUE(reference_present(e.reference));
    const fs::path dir = copy_of(e.reference, e.label);

    // the fixture: find the line, edit it, remember where it was
    const std::string data = slurp(dir / e.file);
    const std::size_t at = data.find(e.find);
    ASSERT_NE(at, std::string::npos) << e.file << " holds no \"" << e.find << "\"";
    // Start of the line holding the match: just after the previous newline, or 0 when the match is
    // on the first line and there is none.
    const std::size_t bol = data.rfind('\n', at) == std::string::npos ? 0 : data.rfind('\n', at) + 1;
    const std::size_t eol = data.find('\n', at);
    // Counting the newlines before the line's start gives a number from 1: with no newline before
    // it, the line is 1; with two, it is 3.
    const int line = 1 + static_cast<int>(std::count(data.begin(), data.begin() + static_cast<long>(bol), '\n'));
    std::string edited = data;
    // A replacement touches only the matched text, while a deletion takes the whole line with its
    // newline. With bol 10 and eol 30, 21 characters go, so no empty line stays behind. A last
    // line without a newline is erased to the end of the data.
    if (e.with) edited.replace(at, std::string(e.find).size(), *e.with);
    else edited.erase(bol, eol == std::string::npos ? std::string::npos : eol - bol + 1);
    spit(dir / e.file, edited);

    const CompareResult r = compare_dirs(dir.string(), (kReference / e.reference).string());
    if (e.reason == nullptr) {
        EXPECT_TRUE(r.ok()) << r.report();
        return;
    }
    // Must stop the test on failure, since front() on an empty list of differences is undefined.
    ASSERT_FALSE(r.ok());
    const auto& d = r.differences.front();
    EXPECT_EQ(d.file, e.file);
    EXPECT_NE(d.reason.find(e.reason), std::string::npos) << d.reason;
    // The number found before the edit still holds after a deletion, because the next line moves
    // up into the same place.
    EXPECT_EQ(d.line, line);
    // the report names the file and line and shows both lines
    const std::string report = r.report();
    EXPECT_NE(report.find(std::string(e.file) + ":" + std::to_string(d.line) + ": " + d.reason), std::string::npos)
        << report;
    EXPECT_NE(report.find("ours: " + d.ours), std::string::npos) << report;
    EXPECT_NE(report.find("ref:  " + d.ref), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(Edits, FolderWithOneLineEdited, ::testing::ValuesIn(kLineEdits),
                         [](const ::testing::TestParamInfo<LineEdit>& info) { return info.param.label; });

// ---- Written-back arguments ------------------------------------------------------

constexpr const char* kHsolid = "\"HSOLID\": 0.2648785625396898";
// Must stay the same number as the text in kHsolid: the text finds the entry in args.json, and
// this value is what the near misses are computed from.
constexpr double kHsolidValue = 0.2648785625396898;

// The value goes in as a bare token without quotes, which lets NaN and Infinity be written as
// numbers. Text without the entry comes back unchanged, so the caller checks for it first.
std::string with_hsolid(const std::string& args, const std::string& value) {
    std::string s = args;
    const std::size_t at = s.find(kHsolid);
    if (at != std::string::npos) s.replace(at, std::string(kHsolid).size(), "\"HSOLID\": " + value);
    return s;
}

// Seventeen significant digits are enough to read back the same double. The longest result has a
// sign, 17 digits, a point and an exponent such as e-308, 24 characters in all, so 40 bytes are
// ample.
std::string real(double x) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", x);
    return buf;
}

struct ArgsPair {
    const char* label;
    std::string ours;  // the value of HSOLID in our args.json
    std::string ref;   // and in the reference's
    bool agree;
};

// The two near misses bracket the tolerance: a relative change of 1e-6 must be reported and one of
// 1e-12 accepted. NaN agrees with NaN here, although the two are unequal in C++ arithmetic, and
// the sign counts for infinity but not for zero.
TEST(CompareArgs, ValueByValueWithinRelativeTolerance) {
    ASSERT_TRUE(reference_present("c01_fresh_imperv_lt0"));
    const ArgsPair table[] = {
        {"off_1e-6", real(kHsolidValue * (1 + 1e-6)), real(kHsolidValue), false},
        {"off_1e-12", real(kHsolidValue * (1 + 1e-12)), real(kHsolidValue), true},
        {"nan_both", "NaN", "NaN", true},
        {"nan_ours", "NaN", real(kHsolidValue), false},
        {"inf_both", "Infinity", "Infinity", true},
        {"inf_sign", "-Infinity", "Infinity", false},
        {"zero_both", "0.0", "-0.0", true},
    };
    for (const ArgsPair& p : table) {
        // Both sides are copied because the row sets the reference's value too.
        const fs::path ours = copy_of("c01_fresh_imperv_lt0", std::string("args_ours_") + p.label);
        const fs::path ref = copy_of("c01_fresh_imperv_lt0", std::string("args_ref_") + p.label);
        const std::string args = slurp(ours / "args.json");
        ASSERT_NE(args.find(kHsolid), std::string::npos);
        spit(ours / "args.json", with_hsolid(args, p.ours));
        spit(ref / "args.json", with_hsolid(args, p.ref));
        const CompareResult r = compare_dirs(ours.string(), ref.string());
        EXPECT_EQ(r.ok(), p.agree) << p.label << "\n" << r.report();
        // EXPECT_EQ does not end the test, so a row that wrongly agreed is also left here; going
        // on would fail the next assertion and cut off the remaining rows.
        if (p.agree || r.ok()) continue;
        // Exactly one difference, because HSOLID is the only entry that was changed.
        ASSERT_EQ(r.differences.size(), 1u) << r.report();
        const auto& d = r.differences.front();
        EXPECT_EQ(d.file, "args.json");
        EXPECT_NE(d.reason.find("HSOLID"), std::string::npos) << d.reason;
        // both values at full precision, so that a difference in the last bits shows
        EXPECT_EQ(d.ours, real(std::strtod(p.ours.c_str(), nullptr)));
        EXPECT_EQ(d.ref, real(std::strtod(p.ref.c_str(), nullptr)));
    }
}

// ---- Whole-folder changes ---------------------------------------------------------

struct FolderChange {
    const char* label;
    std::function<void(const fs::path&)> change;  // applied to our copy
    // "(file set)" stands here when the folders hold different files and no single file is to
    // blame.
    const char* file;                             // the first difference is in this file; nullptr: agree
    const char* reason;
};

// Changes the first occurrence only. The assertion needs a function returning void, and on failure
// it leaves just this function: the calling test is marked as failed but goes on with the file
// unchanged.
void replace_in(const fs::path& p, const std::string& from, const std::string& to) {
    std::string s = slurp(p);
    const std::size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos) << p << " holds no " << from;
    s.replace(at, from.size(), to);
    spit(p, s);
}

// An extra file counts even when empty, as fort.7 shows, whereas the contents of stderr.txt must
// not affect the verdict.
const FolderChange kFolderChanges[] = {
    {"extra_file", [](const fs::path& d) { spit(d / "fort.7", ""); }, "(file set)", "different files"},
    {"lost_result_file", [](const fs::path& d) { fs::remove(d / "voids.out"); }, "(file set)", "different files"},
    {"own_stderr", [](const fs::path& d) { spit(d / "stderr.txt", "noise\n"); }, nullptr, nullptr},
    {"fatal_stop", [](const fs::path& d) { replace_in(d / "meta.json", "true", "false"); }, "meta.json", "returned"},
    {"changed_code", [](const fs::path& d) { replace_in(d / "args.json", "\"KTOP\": 3", "\"KTOP\": 2"); }, "args.json",
     "KTOP differs"},
    {"short_array",
     [](const fs::path& d) {
         std::string s = slurp(d / "args.json");
         // Finds the bracket closing VOID, then cuts from the last ", " before it up to the
         // bracket. An array [1.0, 2.0, 3.0] would become [1.0, 2.0], so the 501 values become 500
         // and the text stays well formed.
         const std::size_t end = s.find(']', s.find("\"VOID\": ["));
         s.erase(s.rfind(", ", end), end - s.rfind(", ", end));
         spit(d / "args.json", s);
     },
     "args.json", "VOID: length 500 vs 501"},
    {"lost_argument", [](const fs::path& d) { replace_in(d / "args.json", "\"TSWE\"", "\"TSWX\""); }, "args.json",
     "missing in"},
};

class FolderChanged : public ::testing::TestWithParam<FolderChange> {};

TEST_P(FolderChanged, IsCaught) {
    const FolderChange& c = GetParam();
    ASSERT_TRUE(reference_present("c01_fresh_imperv_lt0"));
    const fs::path dir = copy_of("c01_fresh_imperv_lt0", std::string("folder_") + c.label);
    // The change runs on the scratch copy and before the comparison, so the reference on the other
    // side stays as it was.
    c.change(dir);
    const CompareResult r = compare_dirs(dir.string(), (kReference / "c01_fresh_imperv_lt0").string());
    if (c.file == nullptr) {
        EXPECT_TRUE(r.ok()) << r.report();
        return;
    }
    // Guards the two front() calls below, which need at least one difference.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.differences.front().file, c.file) << r.report();
    EXPECT_NE(r.differences.front().reason.find(c.reason), std::string::npos) << r.report();
}

INSTANTIATE_TEST_SUITE_P(Changes, FolderChanged, ::testing::ValuesIn(kFolderChanges),
                         [](const ::testing::TestParamInfo<FolderChange>& info) { return info.param.label; });

}  // namespace
