// The parameter echo: prompts and "input" records against the reference
// runs, the values written back into the caller's arguments, and the refusal
// of input the model cannot work with.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "support/close.h"
#include "support/echo_run.h"

namespace {

using echo_support::CaseArgs;
using echo_support::Entry;
using echo_support::Outcome;
using echo_support::SharedArgs;
using echo_support::split_lines;

// Numbers in free-format console lines are the caller's own values, which
// both sides print with enough digits to read back: they agree to the last
// bit or nearly so.
constexpr double kFreeFormatRel = 1e-15;

// Every ordered comparison with NaN is false, so a check written as x <= 0 lets it through. The
// refusal table therefore has NaN rows of its own beside the zero, negative and infinite ones.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Looked for anywhere in a line of the reference console. Such a line marks where a refusal is
// printed without fixing its wording, so it is never compared as text.
const char kRefusalMark[] = "<one line of your own: the refusal";
// Serves two tests: EchoPasses takes it as one of the two labels that end the echo's records, and
// the refusal table expects it as the last label for a spoiled given column.
const char kNd[] = "NUMBER OF NODAL VOID RATIO-ELEVATION";

std::string case_dir(const std::string& name) { return echo_support::reference_dir() + "/" + name; }

std::string reference_file(const std::string& name, const char* file) {
    return echo_support::read_file(case_dir(name) + "/" + file);
}

// Splits a line into blank-separated words.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> w;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        // With trailing blanks the first inner loop runs to the end of the line and j stays equal
        // to i; the test keeps that empty word out. " 1  2 " thus gives two words, not three.
        if (j > i) w.push_back(line.substr(i, j - i));
        i = j;
    }
    return w;
}

// True only when strtod consumes the whole word, so "12" and "1e-3" pass while "12m" does not. An
// empty word would count as 0, but words() never yields one.
bool parse_number(const std::string& w, double* x) {
    char* end = nullptr;
    *x = std::strtod(w.c_str(), &end);
    return end == w.c_str() + w.size();
}

// A console line matches the reference when it is the same text, or when both
// are free-format lines of numbers only (their width is each side's own) with
// the same values.
bool console_line_matches(const std::string& mine, const std::string& ref) {
    if (mine == ref) return true;
    // Past this point only lines that start with a blank are compared by value; a line that starts
    // with anything else has to be the same text.
    if (mine.empty() || ref.empty() || mine[0] != ' ' || ref[0] != ' ') return false;
    const auto a = words(mine), b = words(ref);
    // Two blank lines of different width have no words and do not match. Equal word counts are
    // also what lets the loop index b with a's range.
    if (a.empty() || a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k) {
        double x, y;
        // One word that is not a number makes the whole line count as text, and the texts were
        // already found to differ.
        if (!parse_number(a[k], &x) || !parse_number(b[k], &y)) return false;
        if (!slurrysim::support::within(x, y, kFreeFormatRel)) return false;
    }
    return true;
}

// The argument name as a word of the line ("OPT" in "OPT(3) = ...", not the
// "a" inside another word).
bool names_argument(const std::string& line, const std::string& name) {
    // The search goes on one character past a rejected hit. For "a" in " value a", the hit at
    // index 2 fails because "v" stands before it, and the one at index 7 is accepted.
    for (size_t p = line.find(name); p != std::string::npos; p = line.find(name, p + 1)) {
        const bool start = p == 0 || line[p - 1] == ' ';
        const size_t e = p + name.size();
        // Only a blank, an opening bracket or the end of the line closes a name, so "A1," or "A1:"
        // does not count. Case matters too, which keeps a and A, or c and C, apart in the refusal
        // table.
        const bool end = e == line.size() || line[e] == ' ' || line[e] == '(';
        if (start && end) return true;
    }
    return false;
}

void load(const std::string& name, CaseArgs& args) { echo_support::load_case(case_dir(name), args); }

// ---------------------------------------------------------------------------
// Runs that end in the echo: every file and the console as in the reference.

struct StopCase {
    // Folder of the reference run. Its first three characters become the test's name, so they must
    // differ from row to row.
    const char* name;
    const char* refused;  // argument the refusal names; "" for a stop with a fixed text
};

class EchoStop : public testing::TestWithParam<StopCase> {};

TEST_P(EchoStop, FilesAndConsoleMatchTheReference) {
    const StopCase& sc = GetParam();
    SharedArgs args;
    load(sc.name, *args);
    // Run in a child because these cases end with exit status 1; the test process has to outlive
    // them to compare what they wrote.
    const Outcome out = echo_support::run_in_child(*args, Entry::Run);
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.input, reference_file(sc.name, "input"));

    const auto mine = split_lines(out.console);
    const auto ref = split_lines(reference_file(sc.name, "console.txt"));
    // Fatal rather than EXPECT, since the loop below indexes both lists with the length of the
    // reference.
    ASSERT_EQ(mine.size(), ref.size()) << out.console;
    for (size_t k = 0; k < ref.size(); ++k) {
        if (ref[k].find(kRefusalMark) != std::string::npos) {
            // A case with "" expects no refusal line. Without this stop the name check would say
            // nothing, because names_argument finds an empty name in any line that begins with a
            // blank.
            ASSERT_NE(*sc.refused, '\0') << "unexpected refusal in the reference";
            EXPECT_EQ(mine[k].substr(0, 1), " ") << mine[k];
            EXPECT_TRUE(names_argument(mine[k], sc.refused)) << mine[k];
        } else {
            EXPECT_TRUE(console_line_matches(mine[k], ref[k]))
                << "console line " << k + 1 << ":\n mine: [" << mine[k] << "]\n ref:  [" << ref[k] << "]";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Reference, EchoStop,
                         testing::Values(StopCase{"c25_refused_maxdt0", "MAXDT"},
                                         StopCase{"c20_kdes3_echo_no0", "KDES"},
                                         StopCase{"c14_fatal_evap_filling", ""},
                                         StopCase{"c15_fatal_surcharge_filling", ""}),
                         [](const auto& info) { return std::string(info.param.name).substr(0, 3); });

// ---------------------------------------------------------------------------
// Runs that pass the echo: the echo alone writes exactly the first records of
// the reference "input" (up to the node-count record) and the console up to
// the continuation question (and, for a given column, its two prompts).

std::vector<std::string> cases_passing_the_echo() {
    std::vector<std::string> names;
    for (const auto& n : echo_support::case_names(echo_support::reference_dir())) {
        const std::string meta = reference_file(n, "meta.json");
        // The file is not parsed: the word "true" anywhere in it counts as a run that returned.
        // Another field that can hold true would change which cases are picked here.
        const bool returned = meta.find("true") != std::string::npos;
        // rfind(prefix, 0) == 0 asks whether the name starts with the prefix. These three groups
        // are taken even when their meta.json holds no "true".
        const bool stops_in_set_up = n.rfind("c16", 0) == 0 || n.rfind("c17", 0) == 0 || n.rfind("c18", 0) == 0;
        if (returned || stops_in_set_up) names.push_back(n);
    }
    // Without the reference runs the suite still has a case, which fails.
    if (names.empty()) names.push_back(slurrysim::golden::reference_case_names().front());
    return names;
}

class EchoPasses : public testing::TestWithParam<std::string> {};

TEST_P(EchoPasses, RecordsAndPromptsMatchTheReference) {
    const std::string& name = GetParam();
    ASSERT_TRUE(slurrysim::golden::reference_present(name));
    SharedArgs args;
    load(name, *args);
    const Outcome out = echo_support::run_in_child(*args, Entry::EchoOnly);
    ASSERT_EQ(out.status, 0) << out.console;

    const auto ref_input = split_lines(reference_file(name, "input"));
    size_t n_records = 0;
    // The node count is recorded under either of two labels. The first record with one of them is
    // the last the echo writes on its own, so the search must accept both.
    auto node_count_record = [](const std::string& l) {
        return l.find("NUMBER OF NODE") != std::string::npos || l.find(kNd) != std::string::npos;
    };
    while (n_records < ref_input.size() && !node_count_record(ref_input[n_records])) ++n_records;
    ASSERT_LT(n_records, ref_input.size()) << "no node-count record in the reference";
    // Turns the index of the node-count record into a count that includes it: found at index 20,
    // it makes 21 records to compare.
    ++n_records;
    const auto input = split_lines(out.input);
    ASSERT_EQ(input.size(), n_records) << out.input;
    for (size_t k = 0; k < n_records; ++k) EXPECT_EQ(input[k], ref_input[k]) << "input line " << k + 1;
    // The comparison above works on split lines; this looks at the raw text, where the last record
    // must be closed by a line end. The count check before it has already ruled out an empty file.
    EXPECT_EQ(out.input.back(), '\n');

    const auto ref_console = split_lines(reference_file(name, "console.txt"));
    // Looks for the question and its list of answers as two neighbouring lines. The bound n_lines
    // + 1 keeps the second one in range, and a search that finds nothing stops with n_lines + 1 at
    // or past the size, which the next assertion catches.
    size_t n_lines = 0;
    while (n_lines + 1 < ref_console.size() &&
           !(ref_console[n_lines] == " CONTINUE THE PROCESS OF LAST RUN?" && ref_console[n_lines + 1] == " 1=YES,2=NO"))
        ++n_lines;
    ASSERT_LT(n_lines + 1, ref_console.size()) << "no continuation question in the reference";
    // From the index of the question to a number of lines: 2 for the question and its answers, 2
    // more for the prompts of a given column. A question at index 30 means 32 lines, or 34 when
    // KINIT is 1.
    n_lines += 2 + (args->KINIT == 1 ? 2 : 0);
    const auto console = split_lines(out.console);
    ASSERT_EQ(console.size(), n_lines) << out.console;
    for (size_t k = 0; k < n_lines; ++k)
        EXPECT_TRUE(console_line_matches(console[k], ref_console[k]))
            << "console line " << k + 1 << ":\n mine: [" << console[k] << "]\n ref:  [" << ref_console[k] << "]";
}

INSTANTIATE_TEST_SUITE_P(Reference, EchoPasses, testing::ValuesIn(cases_passing_the_echo()),
                         [](const auto& info) { return info.param; });

// ---------------------------------------------------------------------------
// Values written back: boundary codes and the values the chosen types do not use.

struct Boundary {
    int32_t ktop, kbot;          // as the caller gives them
    int32_t ktop_out, kbot_out;  // as the echo leaves them
    bool top_velocity;           // VT kept (else LT kept)
    bool bottom_velocity;        // VB kept
    bool bottom_head;            // HB kept
};

// Lets GoogleTest print the codes of a failing row in place of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const Boundary& b) {
    return os << "KTOP " << b.ktop << ", KBOT " << b.kbot;
}

class EchoWritesBack : public testing::TestWithParam<Boundary> {};

TEST_P(EchoWritesBack, BoundaryCodesAndUnusedValues) {
    const Boundary& b = GetParam();
    SharedArgs args;
    load("c01_fresh_imperv_lt0", *args);
    // A reference into args, not a copy: the expectations below read through it what the echo in
    // the child wrote back.
    CaseArgs& c = *args;
    c.KTOP = b.ktop;
    c.KBOT = b.kbot;
    // Every value is set to something other than zero, whether or not the codes use it. A zero
    // found after the run can then only come from the echo.
    c.LT = 5.0;
    c.HT = 0.3;
    c.VT = 0.7;
    c.VB = 0.2;
    c.HB = 1.5;
    c.LX = 2.5;
    c.ME = 1.25;
    const Outcome out = echo_support::run_in_child(c, Entry::EchoOnly);
    ASSERT_EQ(out.status, 0) << out.console;
    EXPECT_EQ(c.KTOP, b.ktop_out);
    EXPECT_EQ(c.KBOT, b.kbot_out);
    // Exactly one of LT and VT survives, chosen by the top code; the other is cleared.
    EXPECT_EQ(c.LT, b.top_velocity ? 0.0 : 5.0);
    EXPECT_EQ(c.VT, b.top_velocity ? 0.7 : 0.0);
    // HT, like LX below, is cleared in every row, whichever codes are given.
    EXPECT_EQ(c.HT, 0.0);
    EXPECT_EQ(c.VB, b.bottom_velocity ? 0.2 : 0.0);
    // VB and HB are not a pair like LT and VT: with bottom codes 1 and 3 both are cleared.
    EXPECT_EQ(c.HB, b.bottom_head ? 1.5 : 0.0);
    EXPECT_EQ(c.LX, 0.0);
    // The minimum void ratio is also copied into the state argument, unchanged, so an exact
    // comparison is right.
    EXPECT_EQ(c.state_ME, 1.25);
    // The records keep the codes as the caller gave them.
    const auto input = split_lines(out.input);
    // Returns the first record that contains the label, or "" when there is none. "BOTTOM BOUNDARY
    // CONDITION" is also the beginning of the label with VALUES, so the lookup of the code relies
    // on the code's record being written first.
    auto record_of = [&](const char* label) {
        for (const auto& l : input)
            if (l.find(label) != std::string::npos) return l;
        return std::string();
    };
    // The number stands at the front of the record; atoi reads it and stops at the label text.
    EXPECT_EQ(std::atoi(record_of("TOP BOUNDARY CONDITION").c_str()), b.ktop);
    EXPECT_EQ(std::atoi(record_of("BOTTOM BOUNDARY CONDITION").c_str()), b.kbot);
    // The record of bottom values must be missing exactly when neither VB nor HB is kept, as in
    // the first two rows of the table.
    EXPECT_EQ(record_of("BOTTOM BOUNDARY CONDITION VALUES").empty(), !b.bottom_velocity && !b.bottom_head);
}

// Two codes are rewritten: top 2 becomes 3 and bottom 4 becomes 1, the latter with VB kept at 0.2.
// Codes outside the known ones stay as given but still select a value: top 0 and -4 keep VT, top 5
// keeps LT, bottom 0 and 7 keep HB.
INSTANTIATE_TEST_SUITE_P(Codes, EchoWritesBack,
                         testing::Values(Boundary{2, 1, 3, 1, false, false, false},
                                         Boundary{1, 3, 1, 3, true, false, false},
                                         Boundary{0, 4, 0, 1, true, true, false},
                                         Boundary{5, 2, 5, 2, false, false, true},
                                         Boundary{3, 7, 3, 7, false, false, true},
                                         Boundary{-4, 0, -4, 0, true, false, true}));

// Slots beyond NS (under staged filling) and beyond NO are marked with -1.0.
struct Slots {
    int32_t KFILL, NS, NO;
};

std::ostream& operator<<(std::ostream& os, const Slots& sl) {
    return os << "KFILL " << sl.KFILL << ", NS " << sl.NS << ", NO " << sl.NO;
}

class EchoMarksSlots : public testing::TestWithParam<Slots> {};

TEST_P(EchoMarksSlots, BeyondTheCountsOnly) {
    const Slots& sl = GetParam();
    SharedArgs args;
    load("c07_staged_filling", *args);
    CaseArgs& c = *args;
    c.KFILL = sl.KFILL;
    c.NS = sl.NS;
    c.NO = sl.NO;
    // All 50 slots get distinct values, so a slot that is shifted or overwritten shows. The output
    // times rise from 7.0 because the echo refuses times that do not increase.
    for (int i = 0; i < 50; ++i) {
        c.TBF[i] = 10.0 * i;
        c.TEF[i] = 10.0 * i + 5.0;
        c.FRH[i] = 0.001 * (i + 1);
        c.OPT[i] = 7.0 * (i + 1);
    }
    const Outcome out = echo_support::run_in_child(c, Entry::EchoOnly);
    ASSERT_EQ(out.status, 0) << out.console;
    for (int i = 1; i <= 50; ++i) {
        // With KFILL 2 the stage arrays stay whole and NS does not matter, which is why rows with
        // NS 0 and -9 are expected to pass. OPT is cut at NO in either case.
        const bool stage_kept = sl.KFILL == 2 || i <= sl.NS;
        // i counts from 1 here, while the filling loop counted from 0. With NS = 6, TBF(6) keeps
        // 50.0 and TBF(7) becomes -1.0.
        EXPECT_EQ(c.TBF[i - 1], stage_kept ? 10.0 * (i - 1) : -1.0) << "TBF(" << i << ")";
        EXPECT_EQ(c.TEF[i - 1], stage_kept ? 10.0 * (i - 1) + 5.0 : -1.0) << "TEF(" << i << ")";
        EXPECT_EQ(c.FRH[i - 1], stage_kept ? 0.001 * i : -1.0) << "FRH(" << i << ")";
        EXPECT_EQ(c.OPT[i - 1], i <= sl.NO ? 7.0 * i : -1.0) << "OPT(" << i << ")";
    }
}

// Holds the ends of the accepted ranges, 1 and 50 stages and 0 and 50 output times. The values
// just outside, 0 and 51 for NS and -1 and 51 for NO, are in the refusal table.
INSTANTIATE_TEST_SUITE_P(Counts, EchoMarksSlots,
                         testing::Values(Slots{1, 6, 5}, Slots{1, 1, 0}, Slots{1, 50, 50}, Slots{2, 6, 0},
                                         Slots{2, 0, 3}, Slots{2, -9, 50}));

// The largest given column is accepted and read to its last pair.
TEST(EchoAccepts, LargestGivenColumn) {
    SharedArgs args;
    load("c09_continuation", *args);
    CaseArgs& c = *args;
    // The upper limit itself; 20001 is refused in the table below.
    c.ND = 20000;
    for (int i = 0; i < 20000; ++i) {
        // Void ratios fall from 10 to 8.0001 and so stay positive, while the elevations rise at
        // every node, as the echo demands.
        c.VOID[i] = 10.0 - 1e-4 * i;
        c.ELEV[i] = 1e-4 * i;
    }
    Outcome out = echo_support::run_in_child(c, Entry::EchoOnly);
    EXPECT_EQ(out.status, 0) << out.console;
    // A flaw in the very last pair is still seen.
    c.ELEV[19999] = c.ELEV[19998];
    // The same arguments go in again with only the last elevation changed to equal the one before
    // it, so the new refusal can only be due to that pair.
    out = echo_support::run_in_child(c, Entry::EchoOnly);
    EXPECT_EQ(out.status, 1);
    EXPECT_TRUE(names_argument(split_lines(out.console).back(), "ELEV")) << out.console;
}

// ---------------------------------------------------------------------------
// Refused input: one console line naming the argument, right after the record
// of the refused value.

struct Refusal {
    const char* base;                     // the reference case spoiled
    const char* argument;                 // the name the refusal line carries
    // Applied after the base case is loaded. It should leave everything else acceptable up to the
    // refused value, or the echo stops earlier and names another argument.
    std::function<void(CaseArgs&)> spoil;
    // Compared with the end of the last record, so it must be the closing part of that line, not
    // just some text within it.
    const char* last_label;               // label of the last record of "input"
    int label_count;                      // records with that label (0: not checked)
};

std::ostream& operator<<(std::ostream& os, const Refusal& r) {
    return os << r.base << " / " << r.argument << " / " << r.last_label;
}

const char kFresh[] = "c01_fresh_imperv_lt0";
const char kDes[] = "c10_desiccation_crack";
const char kFill[] = "c07_staged_filling";
const char kGiven[] = "c09_continuation";
// The five soil values share one record, so a refusal of any of them comes after this same line.
const char kSoil[] = "A1,B1,C,D,Z1";
const char kCrust[] = "CRUST VOID RATIO";
// Written once per stage. The number of these records therefore tells which stage was refused:
// TEF[3] is the fourth stage and expects 4. The output times work alike, so OPT[1] expects 2.
const char kStage[] = "BEGINNING TIME,ENDING TIME,HEIGHTS OR RATES";
const char kOutput[] = "SPECIFIED TIME FOR OUTPUT";

// Some rows are refused later than the spoiled value suggests. H0 = -1 stops at its own record,
// but H0 = 0 only after the initial status. TSTART = 20 is refused as OPT, at the first output
// time. Rows for VT, HB and VB also set the boundary code that brings the value into use.
const Refusal kRefusals[] = {
    {kFresh, "A1", [](CaseArgs& c) { c.A1 = 0.0; }, kSoil, 1},
    {kFresh, "A1", [](CaseArgs& c) { c.A1 = -7.72; }, kSoil, 1},
    {kFresh, "A1", [](CaseArgs& c) { c.A1 = kNaN; }, kSoil, 1},
    {kFresh, "B1", [](CaseArgs& c) { c.B1 = 0.0; }, kSoil, 1},
    {kFresh, "B1", [](CaseArgs& c) { c.B1 = 0.22; }, kSoil, 1},
    {kFresh, "B1", [](CaseArgs& c) { c.B1 = -kInf; }, kSoil, 1},
    {kFresh, "C", [](CaseArgs& c) { c.C = 0.0; }, kSoil, 1},
    {kFresh, "C", [](CaseArgs& c) { c.C = kInf; }, kSoil, 1},
    {kFresh, "D", [](CaseArgs& c) { c.D = kNaN; }, kSoil, 1},
    {kFresh, "Z1", [](CaseArgs& c) { c.Z1 = 0.0; }, kSoil, 1},
    {kFresh, "Z1", [](CaseArgs& c) { c.Z1 = -0.022; }, kSoil, 1},
    {kFresh, "KDES", [](CaseArgs& c) { c.KDES = 0; }, kCrust, 1},
    {kFresh, "KDES", [](CaseArgs& c) { c.KDES = 3; }, kCrust, 1},
    {kFresh, "KDES", [](CaseArgs& c) { c.KDES = -1; }, kCrust, 1},
    {kDes, "A2", [](CaseArgs& c) { c.A2 = kNaN; }, kCrust, 1},
    {kDes, "B2", [](CaseArgs& c) { c.B2 = kInf; }, kCrust, 1},
    {kDes, "a", [](CaseArgs& c) { c.a = kNaN; }, kCrust, 1},
    {kDes, "b", [](CaseArgs& c) { c.b = -kInf; }, kCrust, 1},
    {kDes, "c", [](CaseArgs& c) { c.c = kNaN; }, kCrust, 1},
    {kDes, "d", [](CaseArgs& c) { c.d = kInf; }, kCrust, 1},
    {kDes, "ETA", [](CaseArgs& c) { c.ETA = kNaN; }, kCrust, 1},
    {kDes, "CV", [](CaseArgs& c) { c.CV = kInf; }, kCrust, 1},
    {kFresh, "GS", [](CaseArgs& c) { c.GS = 0.0; }, "SPECIFIC GRAVITY OF SOLIDS", 1},
    {kFresh, "GS", [](CaseArgs& c) { c.GS = kNaN; }, "SPECIFIC GRAVITY OF SOLIDS", 1},
    {kFresh, "GW", [](CaseArgs& c) { c.GW = -9.81; }, "UNIT WEIGHT OF WATER", 1},
    {kFresh, "GW", [](CaseArgs& c) { c.GW = kInf; }, "UNIT WEIGHT OF WATER", 1},
    {kFresh, "H0", [](CaseArgs& c) { c.H0 = -1.0; }, "INITIAL HEIGHT OF SOIL", 1},
    {kFresh, "H0", [](CaseArgs& c) { c.H0 = kInf; }, "INITIAL HEIGHT OF SOIL", 1},
    {kFresh, "KFILL", [](CaseArgs& c) { c.KFILL = 0; }, "STAGE FILLING STATUS", 1},
    {kFresh, "KFILL", [](CaseArgs& c) { c.KFILL = 3; }, "STAGE FILLING STATUS", 1},
    {kFill, "NS", [](CaseArgs& c) { c.NS = 0; }, "NUMBER OF FILLING STAGES", 1},
    {kFill, "NS", [](CaseArgs& c) { c.NS = 51; }, "NUMBER OF FILLING STAGES", 1},
    {kFill, "NS", [](CaseArgs& c) { c.NS = -3; }, "NUMBER OF FILLING STAGES", 1},
    {kFill, "NS", [](CaseArgs& c) { c.NS = INT32_MAX; }, "NUMBER OF FILLING STAGES", 1},
    {kFill, "TBF", [](CaseArgs& c) { c.TBF[0] = kNaN; }, kStage, 1},
    {kFill, "TEF", [](CaseArgs& c) { c.TEF[3] = kInf; }, kStage, 4},
    {kFill, "FRH", [](CaseArgs& c) { c.FRH[5] = kNaN; }, kStage, 6},
    {kFresh, "VT", [](CaseArgs& c) { c.KTOP = 1; c.VT = kNaN; }, "TOP BOUNDARY CONDITION VALUES", 1},
    {kFresh, "LT", [](CaseArgs& c) { c.LT = kInf; }, "TOP BOUNDARY CONDITION VALUES", 1},
    {kFresh, "HB", [](CaseArgs& c) { c.KBOT = 2; c.HB = kNaN; }, "BOTTOM BOUNDARY CONDITION VALUES", 1},
    {kFresh, "VB", [](CaseArgs& c) { c.KBOT = 4; c.VB = -kInf; }, "BOTTOM BOUNDARY CONDITION VALUES", 1},
    {kFresh, "ME", [](CaseArgs& c) { c.ME = 0.0; }, "MINIMUM VOID RATIO", 1},
    {kFresh, "ME", [](CaseArgs& c) { c.ME = kNaN; }, "MINIMUM VOID RATIO", 1},
    {kFresh, "TSTART", [](CaseArgs& c) { c.TSTART = kNaN; }, "STARTING TIME", 1},
    {kFresh, "NO", [](CaseArgs& c) { c.NO = -1; }, "NUMBER OF OUTPUT FILES", 1},
    {kFresh, "NO", [](CaseArgs& c) { c.NO = 51; }, "NUMBER OF OUTPUT FILES", 1},
    {kFresh, "NO", [](CaseArgs& c) { c.NO = INT32_MIN; }, "NUMBER OF OUTPUT FILES", 1},
    {kFresh, "OPT", [](CaseArgs& c) { c.OPT[1] = kNaN; }, kOutput, 2},
    {kFresh, "OPT", [](CaseArgs& c) { c.OPT[0] = 0.0; }, kOutput, 1},
    {kFresh, "OPT", [](CaseArgs& c) { c.TSTART = 20.0; }, kOutput, 1},
    {kFresh, "OPT", [](CaseArgs& c) { c.OPT[2] = c.OPT[1]; }, kOutput, 3},
    {kFresh, "OPT", [](CaseArgs& c) { c.OPT[3] = 50.0; }, kOutput, 4},
    {kFresh, "MAXDT", [](CaseArgs& c) { c.MAXDT = -5.0; }, "MAXIMUM TIME INTERVAL", 1},
    {kFresh, "MAXDT", [](CaseArgs& c) { c.MAXDT = kNaN; }, "MAXIMUM TIME INTERVAL", 1},
    {kFresh, "MAXDT", [](CaseArgs& c) { c.MAXDT = kInf; }, "MAXIMUM TIME INTERVAL", 1},
    // A step lost in the rounding of the starting time.
    {kFresh, "MAXDT", [](CaseArgs& c) {
        // Doubles near 1e17 lie 16 apart, so 1e17 + 1.0 rounds back to 1e17 and time would never
        // advance. The output times are moved along, about 1000 apart, so that they still increase
        // and only MAXDT is at fault.
        c.TSTART = 1e17;
        for (int i = 0; i < 4; ++i) c.OPT[i] = 1e17 + 1e3 * (i + 1);
        c.MAXDT = 1.0; }, "MAXIMUM TIME INTERVAL", 1},
    {kFresh, "KINIT", [](CaseArgs& c) { c.KINIT = 0; }, "INITIAL STATUS", 1},
    {kFresh, "KINIT", [](CaseArgs& c) { c.KINIT = 3; }, "INITIAL STATUS", 1},
    {kFresh, "H0", [](CaseArgs& c) { c.H0 = 0.0; }, "INITIAL STATUS", 1},
    {kGiven, "ND", [](CaseArgs& c) { c.ND = 1; }, kNd, 1},
    {kGiven, "ND", [](CaseArgs& c) { c.ND = 20001; }, kNd, 1},
    {kGiven, "ND", [](CaseArgs& c) { c.ND = -1; }, kNd, 1},
    {kGiven, "VOID", [](CaseArgs& c) { c.VOID[0] = kNaN; }, kNd, 1},
    {kGiven, "ELEV", [](CaseArgs& c) { c.ELEV[12] = kInf; }, kNd, 1},
    {kGiven, "ELEV", [](CaseArgs& c) { c.ELEV[4] = c.ELEV[3]; }, kNd, 1},
    {kGiven, "ELEV", [](CaseArgs& c) { c.ELEV[1] = c.ELEV[0] - 0.1; }, kNd, 1},
};

class EchoRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(EchoRefuses, OneLineAfterTheRecordOfTheValue) {
    const Refusal& r = GetParam();
    SharedArgs args;
    load(r.base, *args);
    r.spoil(*args);
    const Outcome out = echo_support::run_in_child(*args, Entry::Run);
    EXPECT_EQ(out.status, 1);

    const auto console = split_lines(out.console);
    // Fatal, because back() on an empty list is undefined.
    ASSERT_FALSE(console.empty());
    EXPECT_EQ(console.back().substr(0, 1), " ");
    EXPECT_TRUE(names_argument(console.back(), r.argument)) << console.back();

    const auto input = split_lines(out.input);
    ASSERT_FALSE(input.empty());
    const std::string& last = input.back();
    // Together with the count below this pins the place of the refusal: the record of the refused
    // value is written, and nothing after it.
    EXPECT_EQ(last.substr(last.size() - std::string(r.last_label).size()), r.last_label) << last;
    if (r.label_count > 0) {
        int n = 0;
        // The comparison adds 1 for each record that holds the label and 0 for the others.
        for (const auto& l : input) n += l.find(r.last_label) != std::string::npos;
        EXPECT_EQ(n, r.label_count) << out.input;
    }
}

// Without a name generator the tests are numbered by their place in the table, so a row put in the
// middle renumbers those after it. The printed parameter tells which row failed.
INSTANTIATE_TEST_SUITE_P(Table, EchoRefuses, testing::ValuesIn(kRefusals));

// Through VELMOR itself a refusal ends the process.
TEST(EchoRefusesThroughVelmor, EndsTheProcessWithStatusOne) {
    SharedArgs args;
    load("c25_refused_maxdt0", *args);
    // Same case as the first row of EchoStop but entered through VELMOR, so both ways in have to
    // leave the same status and the same "input".
    const Outcome out = echo_support::run_in_child(*args, Entry::Velmor);
    EXPECT_EQ(out.status, 1);
    EXPECT_TRUE(names_argument(split_lines(out.console).back(), "MAXDT")) << out.console;
    EXPECT_EQ(out.input, reference_file("c25_refused_maxdt0", "input"));
}

}  // namespace

namespace {

// A host that builds the storages at run time reads the table from the
// library: every entry must say what the header's storage holds there.
TEST(ArgumentTable, LibraryDescribesEachArgumentAsTheStorageLaysItOut) {
    namespace sup = slurrysim::support;
    auto storage = sup::make_arguments();
    // One address per argument, in the order of the argument table, so that index k means the same
    // argument here, in kArguments and in the library's description.
    void* pointers[] = {VELMOR_ARGUMENTS_OF(storage.get())};
    // One past the whole storage object; it serves as the "next argument" for the last one.
    const char* const end = reinterpret_cast<const char*>(storage.get() + 1);
    for (int k = 0; k < VELMOR_ARGUMENT_COUNT; ++k) {
        velmor_argument_info info{};
        ASSERT_EQ(velmor_describe_argument(k, &info), 0) << k;
        const sup::ArgumentSpec& spec = sup::kArguments[static_cast<size_t>(k)];
        EXPECT_EQ(std::string(info.name), spec.name) << k;
        EXPECT_EQ(info.kind, spec.kind == sup::ArgumentKind::Int ? VELMOR_INT32 : VELMOR_DOUBLE) << k;
        EXPECT_EQ(static_cast<size_t>(info.room), sup::room(spec.kind)) << spec.name;
        // Only results against everything else is compared; the other kinds of use are not told
        // apart here.
        EXPECT_EQ(info.use == VELMOR_OUT, sup::is_result(spec.kind)) << spec.name;
        // The room fits before the next argument (or the end of the storage).
        const size_t bytes = (info.kind == VELMOR_INT32 ? 4u : 8u) * (info.room > 0 ? info.room : 1);
        const char* next = k + 1 < VELMOR_ARGUMENT_COUNT ? static_cast<const char*>(pointers[k + 1]) : end;
        // Less or equal, since alignment may leave a gap between arguments. A room of 0 still
        // counts as one value, so such an INT32 takes 4 bytes, while a DOUBLE with room for 50
        // takes 400.
        EXPECT_LE(static_cast<const char*>(pointers[k]) + bytes, next) << spec.name;
    }
    // Filled with marks that show any write. The indexes just below and just above the valid range
    // must give -1 and leave the record as it was.
    velmor_argument_info untouched{"x", 7, 7, 7};
    for (int32_t k : {-1, VELMOR_ARGUMENT_COUNT}) {
        EXPECT_EQ(velmor_describe_argument(k, &untouched), -1) << k;
        EXPECT_EQ(untouched.kind, 7);
    }
    // Index 0 is valid, so the -1 here is due to the null pointer alone.
    EXPECT_EQ(velmor_describe_argument(0, nullptr), -1);
}

}  // namespace
