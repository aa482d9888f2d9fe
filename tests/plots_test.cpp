// The SVG plots: tick values, the document itself, and the plots every
// bundled example leaves in its folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "output/plots.h"
#include "call/progress.h"
#include "output/svg.h"
#include "support/close.h"
#include "support/program.h"
#include "support/scratch.h"

namespace fs = std::filesystem;
using namespace slurrysim::app;
using slurrysim::support::close;

namespace {

const fs::path kExamples = fs::path(SLURRYSIM_SOURCE_DIR) / "examples";

// Tick values are sums of steps: equal up to a few round-offs of the step.
constexpr double kTickRoundOff = 1e-12;

void expect_values(const std::vector<double>& expected, const std::vector<double>& actual, const std::string& what) {
    ASSERT_EQ(expected.size(), actual.size()) << what;
    // Ticks are compared relative to their size, and absolutely below 1.
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(close(actual[i], expected[i], kTickRoundOff, kTickRoundOff)) << what << " tick " << i;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A strict reader of the XML subset an SVG writer has any business using:
// one root, balanced tags, quoted attributes, only the five named entities
// and no stray '<' or '&'. Returns "" or the first fault.
std::string xml_fault(const std::string& x) {
    std::vector<std::string> open;
    bool root_seen = false;
    std::size_t i = 0;
    auto entity_ok = [&](std::size_t at) {
        for (const char* e : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"})
            if (x.compare(at, std::strlen(e), e) == 0) return true;
        return false;
    };
    if (x.rfind("<?xml", 0) == 0) i = x.find("?>") + 2;
    while (i < x.size()) {
        if (x[i] == '&' && !entity_ok(i)) return "bad entity at " + std::to_string(i);
        if (x[i] != '<') {
            if (open.empty() && !std::isspace(static_cast<unsigned char>(x[i])))
                return "text outside the root at " + std::to_string(i);
            ++i;
            continue;
        }
        const bool closing = x[i + 1] == '/';
        std::size_t j = i + (closing ? 2 : 1);
        std::size_t name_end = j;
        while (name_end < x.size() && (std::isalnum(static_cast<unsigned char>(x[name_end])) || x[name_end] == '-' ||
                                       x[name_end] == ':'))
            ++name_end;
        const std::string name = x.substr(j, name_end - j);
        if (name.empty()) return "a tag without a name at " + std::to_string(i);
        j = name_end;
        bool self_closing = false;
        while (true) {
            while (j < x.size() && std::isspace(static_cast<unsigned char>(x[j]))) ++j;
            if (j >= x.size()) return "unterminated tag " + name;
            if (x[j] == '>') break;
            if (x.compare(j, 2, "/>") == 0 && !closing) {
                self_closing = true, ++j;
                break;
            }
            const std::size_t eq = x.find('=', j);
            if (closing || eq == std::string::npos || x[eq + 1] != '"') return "bad attribute in " + name;
            const std::size_t end = x.find('"', eq + 2);
            if (end == std::string::npos) return "unterminated attribute in " + name;
            for (std::size_t k = eq + 2; k < end; ++k) {
                if (x[k] == '<') return "'<' in an attribute of " + name;
                if (x[k] == '&' && !entity_ok(k)) return "bad entity in an attribute of " + name;
            }
            j = end + 1;
        }
        if (closing) {
            if (open.empty() || open.back() != name) return "</" + name + "> closes nothing open";
            open.pop_back();
        } else if (!self_closing) {
            if (open.empty() && root_seen) return "a second root " + name;
            root_seen = true;
            open.push_back(name);
        } else if (open.empty()) {
            return "a self-closed root";
        }
        i = j + 1;
    }
    if (!open.empty()) return "<" + open.back() + "> is never closed";
    return root_seen ? "" : "no root element";
}

// The texts of the <text> elements inside the group of the given class.
std::vector<std::string> texts_in(const std::string& svg, const std::string& group) {
    std::vector<std::string> out;
    const auto b = svg.find("<g class=\"" + group + "\">");
    if (b == std::string::npos) return out;
    const auto e = svg.find("</g>", b);
    for (auto p = svg.find("<text", b); p < e; p = svg.find("<text", p + 1)) {
        const auto s = svg.find('>', p) + 1;
        out.push_back(svg.substr(s, svg.find("</text>", s) - s));
    }
    return out;
}

// The box of each label of a chart's marks, read from its text element: its
// anchor in the middle, each character at most 0.6 of the font size wide,
// as high as the font size above its baseline.
struct LabelBox {
    double left, right, top, bottom;
    std::string text;
};

std::vector<LabelBox> mark_label_boxes(const std::string& svg) {
    std::vector<LabelBox> boxes;
    const auto b = svg.find("<g class=\"mark-labels\">");
    if (b == std::string::npos) return boxes;
    const auto e = svg.find("</g>", b);
    auto attribute = [&](std::size_t at, const char* name) {
        const auto p = svg.find(std::string(" ") + name + "=\"", at);
        return std::atof(svg.c_str() + p + std::strlen(name) + 3);
    };
    for (auto p = svg.find("<text", b); p < e; p = svg.find("<text", p + 1)) {
        const auto s = svg.find('>', p) + 1;
        const std::string text = svg.substr(s, svg.find("</text>", s) - s);
        const double x = attribute(p, "x"), y = attribute(p, "y"), size = attribute(p, "font-size");
        const double w = 0.6 * size * static_cast<double>(text.size());
        boxes.push_back({x - w / 2, x + w / 2, y - size, y, text});
    }
    return boxes;
}

// The pairs of labels whose boxes overlap, "3/4".
std::vector<std::string> overlapping(const std::vector<LabelBox>& boxes) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < boxes.size(); ++i)
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
            const LabelBox &a = boxes[i], &c = boxes[j];
            if (a.left < c.right && c.left < a.right && a.top < c.bottom && c.top < a.bottom)
                out.push_back(a.text + "/" + c.text);
        }
    return out;
}

TEST(Svg, MarkLabelsNeverOverlapAndKeepAboveThePlot) {
    // Phases of one day beside phases of months, on linear and log time.
    for (const bool log : {false, true}) {
        SCOPED_TRACE(log ? "log time" : "linear time");
        svg::Chart c;
        c.x_label = "time [day]";
        c.y_label = "height [m]";
        c.x_log = log;
        double t = 1.0;
        std::vector<std::pair<double, double>> pts;
        for (int k = 0; k < 40; ++k) {
            c.marks.push_back({t, std::to_string(k + 1)});
            pts.emplace_back(t, 1.0 + 0.01 * k);
            t += k % 4 == 3 ? 120.0 : 1.0;
        }
        c.series = {svg::Series("height", pts)};
        const std::string s = svg::render(c);
        EXPECT_EQ(xml_fault(s), "");
        const auto boxes = mark_label_boxes(s);
        EXPECT_GT(boxes.size(), 10u);
        EXPECT_EQ(overlapping(boxes), std::vector<std::string>{});
        // Every mark keeps its line, labelled or not.
        const auto lines = s.substr(s.find("<g class=\"marks\""));
        std::size_t n = 0;
        for (auto p = lines.find("<line"); p < lines.find("</g>"); p = lines.find("<line", p + 1)) ++n;
        EXPECT_EQ(n, c.marks.size());
        // Above the plotting area and below the title.
        const auto frame = s.find("fill=\"none\" stroke=\"black\"/>");
        const double top = std::atof(s.c_str() + s.rfind(" y=\"", frame) + 4);
        for (const auto& b : boxes) {
            EXPECT_LE(b.bottom, top) << b.text;
            EXPECT_GT(b.top, 30.0) << b.text;
        }
    }
}

TEST(NiceTicks, StepsOfOneTwoFiveCoveringTheData) {
    struct Case {
        double lo, hi;
        std::vector<double> ticks;
    } cases[] = {
        {0.0, 2.0, {0.0, 0.5, 1.0, 1.5, 2.0}},
        {0.0, 1000.0, {0, 200, 400, 600, 800, 1000}},
        {0.0017, 0.29, {0.0, 0.1, 0.2, 0.3}},
        {0.586, 1.0, {0.5, 0.6, 0.7, 0.8, 0.9, 1.0}},
        {-0.3, 0.2, {-0.3, -0.2, -0.1, 0.0, 0.1, 0.2}},
        {2.0, 0.0, {0.0, 0.5, 1.0, 1.5, 2.0}},  // given the wrong way round
        // One value: a range around it, not an empty axis.
        {17.88, 17.88, {16, 17, 18, 19, 20}},
        {0.0, 0.0, {-1.0, -0.5, 0.0, 0.5, 1.0}},
    };
    for (const auto& c : cases) {
        const std::string what = "[" + std::to_string(c.lo) + ", " + std::to_string(c.hi) + "]";
        const svg::Ticks t = svg::nice_ticks(c.lo, c.hi);
        expect_values(c.ticks, t.major, what);
        EXPECT_EQ(t.lo, t.major.front()) << what;
        EXPECT_EQ(t.hi, t.major.back()) << what;
        EXPECT_TRUE(t.minor.empty()) << what;
    }
}

TEST(NiceTicks, LabelsCarryNoRoundOffDigits) {
    // 3 x 0.1 is 0.30000000000000004.
    const svg::Ticks t = svg::nice_ticks(0.0, 0.5);
    std::vector<std::string> labels;
    for (double v : t.major) labels.push_back(svg::tick_label(v, t.major[1] - t.major[0]));
    EXPECT_EQ(labels, (std::vector<std::string>{"0", "0.1", "0.2", "0.3", "0.4", "0.5"}));
    EXPECT_EQ(svg::tick_label(-0.0, 0.5), "0");
    EXPECT_EQ(svg::tick_label(1e-5, 1e-5), "1e-05");
    EXPECT_EQ(svg::tick_label(1000, 200), "1000");
}

TEST(LogTicks, DecadesWithTwoToNineBetween) {
    struct Case {
        double lo, hi;
        std::vector<double> decades, labelled_minor;
    } cases[] = {
        {7.0, 4200.0, {1, 10, 100, 1000, 10000}, {}},
        {10.0, 1000.0, {10, 100, 1000}, {20, 50, 200, 500}},  // whole decades are not widened
        {0.05, 0.1, {0.01, 0.1}, {0.02, 0.03, 0.05}},
        {3.0, 3.0, {1, 10}, {2, 3, 5}},                       // one value still spans a decade
    };
    for (const auto& c : cases) {
        const std::string what = "[" + std::to_string(c.lo) + ", " + std::to_string(c.hi) + "]";
        const svg::Ticks t = svg::log_ticks(c.lo, c.hi);
        expect_values(c.decades, t.major, what);
        std::vector<double> minor;
        for (std::size_t d = 0; d + 1 < c.decades.size(); ++d)
            for (int k = 2; k <= 9; ++k) minor.push_back(k * c.decades[d]);
        expect_values(minor, t.minor, what + " minor");
        expect_values(c.labelled_minor, t.labelled_minor, what + " labelled minor");
    }
}

TEST(Render, WellFormedWithLabelsLegendAndALogAxis) {
    svg::Chart c;
    c.title = "pond <A> & \"B\"";
    c.x_label = "time [day]";
    c.y_label = "height [m]";
    c.x_log = true;
    c.series.push_back({"height & more", {{0.0, 2.0}, {10.0, 1.9}, {100.0, 1.4}, {1000.0, 1.0}, {NAN, 1.0}}});
    c.series.push_back({"steady state", {{10.0, 0.9}, {1000.0, 0.9}}, true, false, "black"});
    const std::string s = svg::render(c);

    EXPECT_EQ(xml_fault(s), "") << s;
    EXPECT_NE(s.find(">time [day]</text>"), std::string::npos);
    EXPECT_NE(s.find(">height [m]</text>"), std::string::npos);
    EXPECT_NE(s.find("pond &lt;A&gt; &amp; &quot;B&quot;"), std::string::npos);
    EXPECT_EQ(texts_in(s, "legend"), (std::vector<std::string>{"height &amp; more", "steady state"}));
    // Time 0 and the NaN point cannot be drawn on a log axis: they are left
    // out rather than written as "nan" or "-inf" coordinates.
    EXPECT_EQ(texts_in(s, "x-ticks"), (std::vector<std::string>{"10", "100", "1000", "20", "50", "200", "500"}));
    EXPECT_EQ(s.find("nan"), std::string::npos);
    EXPECT_EQ(s.find("inf"), std::string::npos);
    EXPECT_NE(s.find("stroke-dasharray"), std::string::npos);
}

TEST(Render, NoDataStillGivesAFramedChart) {
    svg::Chart c;
    c.title = "empty";
    c.x_label = "time [day]";
    c.y_label = "crack depth [m]";
    c.series.push_back({"crack depth", {}});
    const std::string s = svg::render(c);
    EXPECT_EQ(xml_fault(s), "");
    EXPECT_EQ(texts_in(s, "x-ticks").size(), svg::nice_ticks(0.0, 1.0).major.size());
}

TEST(StepHistory, ThinnedOverTheWholeRunWithTheLastStepKept) {
    Case c;
    std::FILE* sink = std::fopen("/dev/null", "w");
    ASSERT_NE(sink, nullptr);
    Progress p(c, sink, false);
    const int steps = 100001;
    for (int k = 1; k <= steps; ++k) p.step(0.01 * k, 2.0 - 1e-5 * k, 1);
    const auto h = p.history();
    std::fclose(sink);
    ASSERT_GT(h.size(), 1000u);
    EXPECT_LE(h.size(), 4097u);
    for (std::size_t i = 1; i < h.size(); ++i) EXPECT_LT(h[i - 1].first, h[i].first) << i;
    EXPECT_EQ(h.back().first, 0.01 * steps);
    // The points are spread over the run, not gathered at its start.
    EXPECT_LT(h.front().first, 0.01 * steps / 100);
}

TEST(HeightChart, DrawsTheStepsWhenGiven) {
    Case c;
    Arguments a;
    const std::vector<std::vector<double>> ts = {{0.0, 1.0}, {10.0, 1.5}};
    const StepHistory steps = {{1.0, 1.1}, {5.0, 1.8}, {10.0, 1.5}};
    const auto charts = run_charts(c, a, ts, {}, steps);
    const auto& height = charts.front().second.series.front();
    // The start from the time series, then every step: the peak at 5 shows.
    ASSERT_EQ(height.points.size(), 4u);
    EXPECT_EQ(height.points[2], std::make_pair(5.0, 1.8));
}

TEST(SteadyProfile, FirstBlockOnlyBottomFirst) {
    const fs::path p = fs::temp_directory_path() / ("plots-test-vd-" + std::to_string(::getpid()));
    std::ofstream(p) << "TIME =       0.000    \n"
                        "                  INITIAL STATE                         STEADY STATE\n"
                        " -NODE--ELEVATION-   -RATIO-   -CONTENT-  -PRESSURE-  -ELEVATION-   -RATIO-\n"
                        "   3  0.2000E+01  0.1788E+02  0.1363E+00  0.0000E+00  0.9974E+00  0.1788E+02\n"
                        "   2  0.1000E+01  0.1788E+02  0.1363E+00  0.4302E+00  0.5000E+00  0.9000E+01\n"
                        "   1  0.0000E+00  0.1788E+02  0.1363E+00  0.8605E+00  0.0000E+00  0.6693E+01\n"
                        "TIME =       10.00    \n"
                        "   1  0.0000E+00  0.1788E+02  0.1363E+00  0.8605E+00  0.1000E+01  0.1000E+01\n";
    const auto steady = read_steady_profile(p.string());
    fs::remove(p);
    const std::vector<std::pair<double, double>> expected = {{6.693, 0.0}, {9.0, 0.5}, {17.88, 0.9974}};
    EXPECT_EQ(steady, expected);
    EXPECT_TRUE(read_steady_profile("/nonexistent/vd.out").empty());
}

TEST(BulkRange, LeavesOutOnlyTheFewValuesIsolatedBeyondAGap) {
    struct Case {
        const char* what;
        std::vector<double> values;
        bool log;
        double lo, hi;
    };
    std::vector<double> ramp;
    for (int i = 0; i <= 60; ++i) ramp.push_back(0.5 * i);  // 0 .. 30
    auto with = [&](std::vector<double> extra) {
        std::vector<double> v = ramp;
        v.insert(v.end(), extra.begin(), extra.end());
        return v;
    };
    std::vector<double> decades;  // 1e-3 .. 1e3, a drying crust's stresses
    for (int i = 0; i <= 60; ++i) decades.push_back(std::pow(10.0, -3.0 + 0.1 * i));
    auto log_with = [&](double extra) {
        std::vector<double> v = decades;
        v.push_back(extra);
        return v;
    };
    const std::vector<Case> cases = {
        {"no outlier", ramp, false, 0.0, 30.0},
        {"one node far above", with({1e10}), false, 0.0, 30.0},
        {"one node far below", with({-500.0}), false, 0.0, 30.0},
        {"a tail that is no gap", with({40.0}), false, 0.0, 40.0},
        {"too many to be isolated", with({1e10, 1e10}), false, 0.0, 1e10},
        {"fewer than ten values", {1.0, 2.0, 1e10}, false, 1.0, 1e10},
        {"log: a lone node seven decades up", log_with(1e10), true, 1e-3, 1e3},
        {"log: a step of a decade and a bit is kept", log_with(2e4), true, 1e-3, 2e4},
        {"log: values that cannot be drawn are no part", with({-1.0, 0.0}), true, 0.5, 30.0},
    };
    for (const Case& c : cases) {
        const svg::Range r = svg::bulk_range(c.values, c.log);
        EXPECT_TRUE(close(r.lo, c.lo, 1e-12) && close(r.hi, c.hi, 1e-12)) << c.what << ": " << r.lo << " " << r.hi;
    }
}

// Every bundled example runs to its end (the continuation after its
// parent) and leaves its plots: labelled axes with the case's units, a
// legend, and the steady profile only where one was computed.
class Examples : public slurrysim::support::ProgramTest {
protected:
    Examples() : ProgramTest("slurrysim-examples-") {}
    void SetUp() override {
        ProgramTest::SetUp();
        if (IsSkipped()) return;
        // A continuation names its parent's folder relative to its own
        // file, as from the project's folder: the copy keeps that layout.
        fs::copy(kExamples, dir_ / "examples", fs::copy_options::recursive);
    }
};

TEST_F(Examples, EachRunsToItsEndAndLeavesItsPlots) {
    // Cases in examples/ first: those in its folders go on from their runs.
    std::vector<fs::path> cases;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "examples"))
        if (e.path().extension() == ".toml") cases.push_back(fs::relative(e.path(), dir_));
    std::sort(cases.begin(), cases.end(), [](const fs::path& a, const fs::path& b) {
        const auto da = std::distance(a.begin(), a.end()), db = std::distance(b.begin(), b.end());
        return da != db ? da < db : a < b;
    });
    ASSERT_TRUE(fs::exists(dir_ / "examples" / "tailings_pond_staged.toml"));
    ASSERT_TRUE(fs::exists(dir_ / "examples" / "needs_earlier_run" / "continuation.toml"));
    for (const fs::path& p : cases) {
        const std::string n = p.stem().string();
        SCOPED_TRACE(p.string());
        ASSERT_EQ(run("run " + p.string()), 0) << slurp(dir_ / ".stderr");
        const fs::path out = dir_ / (n + ".out");
        const std::string text = slurp(dir_ / p);
        // A plan's crack plots are those of its dry phases, in their folders.
        const bool plan = text.find("\n[[phase]]") != std::string::npos;
        const bool desiccation = text.find("\n[desiccation]") != std::string::npos && !plan;
        std::vector<std::string> plots = {"height.svg", "height_logtime.svg", "profiles.svg"};
        if (desiccation) plots.insert(plots.end(), {"cracks.svg", "volumes.svg"});
        for (const std::string& p : plots) {
            SCOPED_TRACE(p);
            const std::string s = slurp(out / p);
            ASSERT_FALSE(s.empty());
            EXPECT_EQ(xml_fault(s), "");
            EXPECT_FALSE(texts_in(s, "legend").empty());
            EXPECT_GE(texts_in(s, "x-ticks").size(), 2u);
            EXPECT_GE(texts_in(s, "y-ticks").size(), 2u);
            const bool profile = p == "profiles.svg";
            EXPECT_NE(s.find(profile ? ">elevation [m]</text>" : ">time [day]</text>"), std::string::npos);
        }
        EXPECT_EQ(fs::exists(out / "cracks.svg"), desiccation);
        // A plan numbers each phase at its start, no two numbers overlapping
        // (on log time the first phase's start at 0 has no place).
        if (plan) {
            std::size_t phases = 0;
            for (auto at = text.find("\n[[phase]]"); at != std::string::npos; at = text.find("\n[[phase]]", at + 1))
                ++phases;
            for (const char* f : {"height.svg", "height_logtime.svg"}) {
                const auto boxes = mark_label_boxes(slurp(out / f));
                EXPECT_GE(boxes.size() + 1, phases) << f;
                EXPECT_EQ(overlapping(boxes), std::vector<std::string>{}) << f;
            }
        }
        // The steady profile is drawn exactly when the run computed one.
        std::ifstream rj(out / "results.json");
        const bool computed = nlohmann::json::parse(rj)["summary"]["has_steady"].get<int>() != 0;
        const auto legend = texts_in(slurp(out / "profiles.svg"), "legend");
        const bool drawn = std::find(legend.begin(), legend.end(), "steady state") != legend.end();
        EXPECT_EQ(drawn, computed);
        if (n == "fresh_self_weight" || n == "tailings_pond_staged") {
            EXPECT_TRUE(drawn);
        }
    }
}

TEST_F(Examples, DryingThatEndsBeforeAnyCrackLeavesOneEndRecordOfDepthZero) {
    ASSERT_EQ(run("run examples/desiccation_no_crack.toml"), 0);
    std::ifstream in(dir_ / "desiccation_no_crack.out" / "cracks.csv");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 2u);
    const std::string& end = lines[1];
    const auto first = end.find(','), second = end.find(',', first + 1);
    EXPECT_EQ(end.substr(first + 1, second - first - 1), "0") << end;
}

TEST_F(Examples, VerificationAgreesWithTheClosedForms) {
    if (std::system("python3 -c 1 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
    ASSERT_EQ(run("run examples/verify_small_strain.toml"), 0);
    const std::string cmd = "cd '" + dir_.string() + "' && python3 '" + (kExamples / "verify.py").string() +
                            "' verify_small_strain.out >.verify 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(dir_ / ".verify");
    const std::string out = slurp(dir_ / ".verify");
    auto number_after = [&](const std::string& label) {
        const auto p = out.find(label);
        EXPECT_NE(p, std::string::npos) << label << " in\n" << out;
        return p == std::string::npos ? NAN : std::stod(out.substr(p + label.size()));
    };
    // The strain is about 0.2 %: the large-strain answer departs from the
    // small-strain theory by about that much of U, the final height from
    // the equilibrium height only by the grid's discretisation.
    constexpr double kSmallStrainU = 0.005;
    constexpr double kEquilibriumHeight = 1e-5;
    EXPECT_LT(std::fabs(number_after("largest difference in U: ")), kSmallStrainU) << out;
    EXPECT_LT(std::fabs(number_after("difference ")), kEquilibriumHeight) << out;
}

// The closed form is the end of a fresh layer settling to a hydrostatic
// steady state: for any other run the script says so instead of comparing
// (an empty pond would divide by its zero height), and a folder without a
// run is named, not a traceback.
TEST_F(Examples, VerificationSaysWhereTheClosedFormDoesNotApply) {
    if (std::system("python3 -c 1 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
    ASSERT_EQ(run("run examples/filling_from_empty.toml -q"), 0);
    ASSERT_EQ(run("run examples/pressure_head_bottom.toml -q"), 0);
    const struct {
        const char* folder;
        int status;
        const char* says;
    } cases[] = {
        {"filling_from_empty.out", 0, "no closed form to compare with: the column is filled in stages;"},
        {"pressure_head_bottom.out", 0, "no closed form to compare with: the bottom is a pressure-head bottom"},
        {"nowhere.out", 2, "verify.py: nowhere.out/results.json cannot be read (No such file or directory)"},
    };
    for (const auto& c : cases) {
        const std::string cmd = "cd '" + dir_.string() + "' && python3 '" + (kExamples / "verify.py").string() +
                                "' " + c.folder + " >.verify 2>&1";
        const int rc = std::system(cmd.c_str());
        const std::string out = slurp(dir_ / ".verify");
        EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, c.status) << c.folder << ":\n" << out;
        EXPECT_EQ(out.rfind(c.says, 0), 0u) << c.folder << ":\n" << out;
        EXPECT_EQ(out.find("Traceback"), std::string::npos) << out;
    }
}

// The effective stress of a settling column is never below zero, and its
// axis starts at zero: the steady state read back from the printed void
// ratios must not pull it a tick below.
TEST_F(Examples, TheEffectiveStressAxisOfASettlingColumnStartsAtZero) {
    ASSERT_EQ(run("run examples/tailings_pond_staged.toml -q"), 0);
    const std::string s = slurp(dir_ / "tailings_pond_staged.out" / "profiles.svg");
    // Its panel is the second of three: void ratio, effective stress, excess pore pressure.
    const std::string group = "<g class=\"x-ticks\">";
    const auto second = s.find(group, s.find(group) + 1);
    ASSERT_NE(second, std::string::npos);
    ASSERT_NE(s.find(">effective stress [kPa]</text>", second), std::string::npos);
    ASSERT_LT(s.find(">effective stress [kPa]</text>", second), s.find(group, second + 1));
    const auto labels = texts_in(s.substr(second), "x-ticks");
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.front(), "0");
}

// A drying column whose top node is driven to a void ratio near zero
// carries some 1e9 kPa there: the stress panel is scaled to the rest of
// the column, with the node marked at the edge.
TEST_F(Examples, TheStressPanelOfADryingRunIsScaledToTheBulkWithTheOutlierMarked) {
    std::string text = slurp(dir_ / "examples" / "desiccation_deep_cracks.toml");
    const auto at = text.find("ME = 1.5");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 8, "ME = 0.1");
    std::ofstream(dir_ / "crust.toml") << text;
    ASSERT_EQ(run("run crust.toml -q --no-warnings"), 0) << slurp(dir_ / ".stderr");
    const auto rows = slurrysim::support::read_csv(dir_ / "crust.out" / "profiles.csv");
    std::size_t col = 0;
    while (col < rows[0].size() && rows[0][col] != "effective stress [kPa]") ++col;
    ASSERT_LT(col, rows[0].size());
    std::vector<double> stress;
    for (std::size_t i = 1; i < rows.size(); ++i) stress.push_back(std::stod(rows[i][col]));
    std::sort(stress.begin(), stress.end());
    ASSERT_GT(stress.back(), 1e8) << "the case must have its outlier";
    ASSERT_LT(stress[stress.size() - 3], 1e4);

    const std::string s = slurp(dir_ / "crust.out" / "profiles.svg");
    const std::string group = "<g class=\"x-ticks\">";
    const auto second = s.find(group, s.find(group) + 1);
    ASSERT_NE(second, std::string::npos);
    const auto labels = texts_in(s.substr(second), "x-ticks");
    ASSERT_FALSE(labels.empty());
    double top = 0;
    for (const auto& l : labels) top = std::max(top, std::stod(l));
    EXPECT_LE(top, 1e4) << "the axis is set by the bulk, not by the node at " << stress.back();
    EXPECT_GE(top, stress[stress.size() - 3]);
    const auto beyond = s.find("<g class=\"beyond\">", second);
    ASSERT_NE(beyond, std::string::npos);
    EXPECT_LT(beyond, s.find(group, second + 1));
    EXPECT_NE(s.find("1 value beyond \u2192</text>", beyond), std::string::npos);
    EXPECT_NE(s.find("<path d=\"M", beyond), std::string::npos);
    EXPECT_EQ(xml_fault(s), "");

    // A run whose stresses have no such node keeps every value on its axes.
    ASSERT_EQ(run("run examples/desiccation_deep_cracks.toml -q --no-warnings"), 0);
    EXPECT_EQ(slurp(dir_ / "desiccation_deep_cracks.out" / "profiles.svg").find("class=\"beyond\""), std::string::npos);
}

TEST_F(Examples, AVerboseRunListsTheFilesItLeavesInNameOrder) {
    ASSERT_EQ(run("run examples/fresh_self_weight.toml -v"), 0);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "fresh_self_weight.out")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    std::string line = "slurrysim: files in fresh_self_weight.out/:";
    for (const auto& n : names) line += " " + n;
    EXPECT_NE(slurp(dir_ / ".stderr").find(line + "\n"), std::string::npos) << slurp(dir_ / ".stderr");
    EXPECT_EQ(std::count(names.begin(), names.end(), ".slurrysim.lock"), 0);
}

TEST_F(Examples, ARerunReplacesThePlotsOfAnEarlierOne) {
    ASSERT_EQ(run("run examples/desiccation_no_crack.toml -o same"), 0);
    ASSERT_TRUE(fs::exists(dir_ / "same" / "cracks.svg"));
    ASSERT_EQ(run("run examples/fresh_self_weight.toml -o same --force"), 0);
    EXPECT_FALSE(fs::exists(dir_ / "same" / "cracks.svg"));
    EXPECT_FALSE(fs::exists(dir_ / "same" / "volumes.svg"));
    EXPECT_NE(slurp(dir_ / "same" / "height.svg").find("fresh_self_weight"), std::string::npos);
}

}  // namespace

namespace {

// The stroke colours of the polylines of an SVG document, in order.
std::vector<std::string> line_colours(const std::string& svg) {
    std::vector<std::string> out;
    for (auto p = svg.find("<polyline"); p != std::string::npos; p = svg.find("<polyline", p + 1)) {
        const auto s = svg.find("stroke=\"", p) + 8;
        out.push_back(svg.substr(s, svg.find('"', s) - s));
    }
    return out;
}

TEST_F(Examples, FiftyProfilesKeepTheirOrderOnOneColourScale) {
    std::string text = slurp(dir_ / "examples" / "fresh_self_weight.toml");
    const auto b = text.find("outputs = ["), e = text.find(']', b);
    std::string outputs = "outputs = [";
    for (int k = 1; k <= 50; ++k) outputs += (k > 1 ? ", " : "") + std::to_string(10 * k);
    text.replace(b, e + 1 - b, outputs + "]");
    std::ofstream(dir_ / "fifty.toml") << text;
    ASSERT_EQ(run("run fifty.toml -q"), 0) << slurp(dir_ / ".stderr");
    const std::string s = slurp(dir_ / "fifty.out" / "profiles.svg");
    EXPECT_EQ(xml_fault(s), "");
    // Three panels: void ratio, effective stress, excess pore pressure.
    for (const char* x : {">void ratio</text>", ">effective stress [kPa]</text>", ">excess pore pressure [kPa]</text>"})
        EXPECT_NE(s.find(x), std::string::npos) << x;
    // The start and 50 outputs in each panel on one scale, no colour twice
    // within a panel, the steady state in black.
    const auto colours = line_colours(s);
    const std::vector<std::string> first(colours.begin(), colours.begin() + 51);
    EXPECT_EQ(std::set<std::string>(first.begin(), first.end()).size(), 51u);
    EXPECT_NE(std::find(colours.begin(), colours.end(), "black"), colours.end());
    // The colour bar names the first and the last time.
    const auto legend = texts_in(s.substr(s.rfind("<g class=\"legend\">")), "legend");
    ASSERT_FALSE(legend.empty());
    EXPECT_EQ(legend.front(), "steady state");
    EXPECT_NE(std::find(legend.begin(), legend.end(), "0"), legend.end());
    EXPECT_NE(std::find(legend.begin(), legend.end(), "500"), legend.end());
    // The height axis ends just above the highest top (2 m), not a tick beyond.
    const auto y = texts_in(s, "y-ticks");
    ASSERT_FALSE(y.empty());
    EXPECT_EQ(y.front(), "0");
    EXPECT_EQ(y.back(), "2.0");
}

}  // namespace
