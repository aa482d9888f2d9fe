// Deposition plans through `slurrysim run`: a pond's lifts, drying season
// and consolidation in one command, each phase a run folder that reruns
// alone to the same bits, the joined tables in time order, volume-rate
// filling over the pond's area, early ends, and what a plan is refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "call/folder_lock.h"
#include "support/cases.h"
#include "support/close.h"
#include "support/program.h"
#include "support/scratch.h"

namespace fs = std::filesystem;
using nlohmann::json;
using slurrysim::support::read_csv;
using slurrysim::support::read_file;

namespace {

// The continued column is rebuilt on the standard grid from the returned
// pairs, linear between them: its solids agree with theirs to this.
constexpr double kRegrid = 1e-5;

// The examples' soil, filled from nothing (or a layer `h0` thick), with
// the desiccation constants of the examples for its dry phases; `phases`
// and `extra` complete it.
std::string plan_case(const std::string& phases, const std::string& extra = "",
                      const std::string& outputs = "[50, 100, 300]", const std::string& h0 = "0.0") {
    return std::string(slurrysim::support::kExampleSoil) +
           "[layer]\nH0 = " + h0 + "\n[bottom]\ntype = \"impervious\"\n"
           "[desiccation]\nA2 = 10.0\nB2 = -0.3\na = 0.1\nb = 0.05\nc = 1.0\nd = 0.16666666666666666\nETA = 0.5\n"
           "[crust]\nCV = 8.0\n[time]\noutputs = " + outputs + "\nmax_step = 5.0\n" + extra + "\n" + phases;
}

const std::string kFourPhases =
    "[[phase]]\nkind = \"fill\"\nuntil = 100\nrate = 0.01\n"
    "[[phase]]\nkind = \"dry\"\nuntil = 150\nevaporation = 0.001\n"
    "[[phase]]\nkind = \"fill\"\nuntil = 250\nrate = 0.01\n"
    "[[phase]]\nkind = \"consolidate\"\nuntil = 1000\n";

// A fill, then a consolidation: two phase folders.
const std::string kFillThenConsolidate =
    "[[phase]]\nkind = \"fill\"\nuntil = 100\nrate = 0.01\n"
    "[[phase]]\nkind = \"consolidate\"\nuntil = 300\n";

// A case of one run, no plan, to run into a plan's folder.
const std::string kOneRun = std::string(slurrysim::support::kExampleSoil) +
                            "[layer]\nH0 = 1.0\n[top]\ntype = \"surcharge\"\n[bottom]\ntype = \"impervious\"\n"
                            "[time]\noutputs = [10]\nmax_step = 5.0\n";

json read_json(const fs::path& p) { return json::parse(read_file(p)); }

double cell(const std::vector<std::string>& row, std::size_t k) { return std::stod(row.at(k)); }

class Plan : public slurrysim::support::ProgramTest {
protected:
    Plan() : ProgramTest("slurrysim-plan-") {}
    void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
};

TEST_F(Plan, TwoLiftsADryingSeasonAndAConsolidationInOneCommand) {
    write("pond.toml", plan_case(kFourPhases));
    ASSERT_EQ(run("run pond.toml -q"), 0) << err_;
    const fs::path out = dir_ / "pond.out";
    const std::string line = read_file(dir_ / ".stdout");
    EXPECT_NE(line.find("slurrysim: pond: plan of 4 phases: every phase ran to its until; height "), std::string::npos)
        << line;
    EXPECT_NE(line.find("each dry phase starts its crust afresh"), std::string::npos) << line;

    const json r = read_json(out / "results.json");
    const std::vector<std::string> folders = {"phase-01-fill", "phase-02-dry", "phase-03-fill",
                                              "phase-04-consolidate"};
    const std::vector<double> starts = {0, 100, 150, 250}, ends = {100, 150, 250, 1000};
    ASSERT_EQ(r["phases"].size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const json& p = r["phases"][i];
        SCOPED_TRACE(folders[i]);
        EXPECT_EQ(p["folder"], folders[i]);
        EXPECT_EQ(p["kind"], folders[i].substr(9));
        EXPECT_EQ(p["start"].get<double>(), starts[i]);
        EXPECT_EQ(p["end"].get<double>(), ends[i]);
        EXPECT_EQ(p["end_reason"], "the last output time was reached");
        // Heights run on across the boundaries.
        // Heights run on across the boundaries; a dry phase's column is
        // handed on with its cracks closed, lower than it ended.
        if (i > 0) {
            const json& before = r["phases"][i - 1];
            if (before["kind"] == "dry") {
                const json& closed = before["cracks_closed_on_hand_over"];
                EXPECT_EQ(p["start_height"].get<double>(), closed["height_after"].get<double>());
                EXPECT_EQ(closed["height_before"].get<double>(), before["final_height"].get<double>());
                EXPECT_GT(closed["crack_volume"].get<double>(), 0.0);
            } else {
                EXPECT_EQ(p["start_height"].get<double>(), before["final_height"].get<double>());
            }
        }
    }
    EXPECT_EQ(r["summary"]["final_height"], r["phases"][3]["final_height"]);
    EXPECT_GT(r["phases"][0]["solids_placed"].get<double>(), 0.0);
    EXPECT_EQ(r["phases"][1]["solids_placed"].get<double>(), 0.0);
    EXPECT_NEAR(r["summary"]["solids_placed"].get<double>(),
                r["phases"][0]["solids_placed"].get<double>() + r["phases"][2]["solids_placed"].get<double>(), 1e-15);
    // The last phase consolidates towards the steady state of its solids.
    const json& u = r["phases"][3]["consolidation"];
    ASSERT_TRUE(u["defined"].get<bool>()) << u.dump();
    EXPECT_GT(u["U"].get<double>(), 0.9);
    EXPECT_GT(u["t90"].get<double>(), 250.0);
    EXPECT_LT(u["t90"].get<double>(), 1000.0);

    // The joined tables: the phase column last, rows in time order, and
    // each phase's rows its own.
    for (const char* name : {"timeseries.csv", "steps.csv", "profiles.csv"}) {
        SCOPED_TRACE(name);
        const auto rows = read_csv(out / name);
        ASSERT_GT(rows.size(), 4u);
        EXPECT_EQ(rows[0].back(), "phase");
        EXPECT_EQ(rows[0].size(), read_csv(out / folders[0] / name)[0].size() + 1);
        std::size_t expected = 1;
        for (const auto& f : folders) expected += read_csv(out / f / name).size() - 1;
        EXPECT_EQ(rows.size(), expected);
        for (std::size_t k = 2; k < rows.size(); ++k) {
            ASSERT_LE(cell(rows[k - 1], 0), cell(rows[k], 0)) << "row " << k;
            ASSERT_LE(cell(rows[k - 1], rows[k].size() - 1), cell(rows[k], rows[k].size() - 1)) << "row " << k;
        }
    }
    // Solids carried across each boundary: the next phase starts with the
    // solids of the column handed on, which are those the phase ended with,
    // a dry phase's too (its cracks are closed as it hands on its column).
    const auto prof = read_csv(out / "profiles.csv");
    for (int phase = 1; phase < 4; ++phase) {
        double first = NAN;
        for (std::size_t k = 1; k < prof.size() && std::isnan(first); ++k)
            if (std::stoi(prof[k].back()) == phase + 1) first = cell(prof[k], 3);  // the top of its first output
        const json& before = r["phases"][phase - 1];
        SCOPED_TRACE(phase);
        EXPECT_NEAR(first, before["solids_handed_on"].get<double>(), kRegrid * first);
        EXPECT_NEAR(first, before["solids_at_end"].get<double>(), kRegrid * first);
    }
    // The dry phase hands on its own solids (the library's solids height of
    // its run) to rounding, not its cracked column read as uncracked soil.
    const json dry = read_json(out / folders[1] / "results.json");
    EXPECT_NEAR(r["phases"][1]["solids_handed_on"].get<double>(), dry["args"]["HSOLID"].get<double>(),
                1e-12 * dry["args"]["HSOLID"].get<double>());
    const json next = read_json(out / folders[2] / "results.json");
    EXPECT_TRUE(next["handed_on"]["cracks_closed"].get<bool>()) << next["handed_on"].dump();
    // The plan ends with the solids it started with and placed, to rounding.
    const json& balance = r["balance_check"];
    EXPECT_TRUE(balance["solids"]["ok"].get<bool>()) << balance.dump();
    EXPECT_NEAR(balance["solids"]["change"].get<double>(), 0.0, 1e-12);
    EXPECT_TRUE(balance["warnings"].empty()) << balance.dump();

    // Every phase reruns alone from its case.toml to the same bits.
    for (const auto& f : folders) {
        SCOPED_TRACE(f);
        ASSERT_EQ(run("run pond.out/" + f + "/case.toml -q -o rerun-" + f), 0) << err_;
        for (const char* file : {"vd.out", "ts.out", "steps.csv", "timeseries.csv", "profiles.csv"})
            EXPECT_EQ(read_file(dir_ / ("rerun-" + f) / file), read_file(out / f / file)) << file;
    }
}

// How a column of the plan's tables is counted from the plan's start.
enum class Counted { from_start, from_highest, summed };

struct CarriedColumn {
    const char* table;
    const char* column;
    Counted how;
};

const CarriedColumn kCarried[] = {
    {"steps.csv", "settlement from the start [m]", Counted::from_start},
    {"steps.csv", "settlement from the highest [m]", Counted::from_highest},
    {"steps.csv", "cumulative outflow top [m]", Counted::summed},
    {"steps.csv", "cumulative outflow bottom [m]", Counted::summed},
    {"steps.csv", "solids placed [m]", Counted::summed},
    {"steps.csv", "water placed [m]", Counted::summed},
    {"steps.csv", "water made by regridding, node insertion and rounding [m]", Counted::summed},
    {"timeseries.csv", "settlement from the start [m]", Counted::from_start},
    {"timeseries.csv", "cumulative outflow top [m]", Counted::summed},
    {"timeseries.csv", "cumulative outflow bottom [m]", Counted::summed},
    {"timeseries.csv", "solids placed [m]", Counted::summed},
    {"timeseries.csv", "water placed [m]", Counted::summed},
    {"timeseries.csv", "water made by regridding, node insertion and rounding [m]", Counted::summed},
};

// A phase's value plus its offset, against the plan's: a sum or two of
// doubles of order 1.
constexpr double kOffsetRounding = 1e-14;

std::size_t column_of(const std::vector<std::string>& header, const std::string& name) {
    for (std::size_t k = 0; k < header.size(); ++k)
        if (header[k] == name) return k;
    ADD_FAILURE() << "no column " << name;
    return 0;
}

TEST_F(Plan, EveryCumulativeColumnOfThePlansTablesRunsOnFromThePlansStart) {
    using slurrysim::support::close;
    // A pond filled from empty in two lifts with a drying season between,
    // and a layer that only settles and dries (its last consolidation
    // swells back a little, from its dried crust, never to its start).
    const struct {
        const char* name;
        std::string toml;
        bool never_above_its_start;
    } plans[] = {
        {"lifts", plan_case(kFourPhases), false},
        {"layer",
         plan_case("[[phase]]\nkind = \"consolidate\"\nuntil = 100\n"
                   "[[phase]]\nkind = \"dry\"\nuntil = 150\nevaporation = 0.001\n"
                   "[[phase]]\nkind = \"consolidate\"\nuntil = 400\n",
                   "", "[50, 100, 300]", "1.0"),
         true},
    };
    for (const auto& plan : plans) {
        SCOPED_TRACE(plan.name);
        write(std::string(plan.name) + ".toml", plan.toml);
        ASSERT_EQ(run(std::string("run ") + plan.name + ".toml -q"), 0) << err_;
        const fs::path out = dir_ / (std::string(plan.name) + ".out");
        const json r = read_json(out / "results.json");
        std::vector<std::string> folders;
        for (const json& p : r["phases"]) folders.push_back(p["folder"]);
        for (const CarriedColumn& c : kCarried) {
            SCOPED_TRACE(std::string(c.table) + ": " + c.column);
            const auto rows = read_csv(out / c.table);
            const std::size_t k = column_of(rows[0], c.column), h = column_of(rows[0], "height [m]");
            const double plan_start = cell(rows[1], h);
            double highest = -INFINITY, total = 0.0;  // over the plan's rows so far
            std::size_t at = 1;                        // the plan's row
            for (std::size_t i = 0; i < folders.size(); ++i) {
                const auto own = read_csv(out / folders[i] / c.table);
                ASSERT_EQ(own[0][k], c.column);
                // The offset of the phase: the plan's start against the
                // phase's, or the phases' totals at their ends.
                const double offset = c.how == Counted::from_start ? plan_start - cell(own[1], h) : total;
                if (at > 1) {
                    // The boundary: the column runs on, but for the height
                    // the hand-over of a dry phase takes off, which the
                    // settlements show as a step of the same size.
                    const double drop = cell(rows[at - 1], h) - cell(rows[at], h);
                    const json& before = r["phases"][i - 1];
                    if (before["kind"] == "dry") {
                        EXPECT_GT(drop, 0.0) << "phase " << i + 1;
                        EXPECT_TRUE(close(drop, before["cracks_closed_on_hand_over"]["crack_volume"].get<double>(),
                                          kOffsetRounding, kOffsetRounding));
                    } else {
                        EXPECT_EQ(drop, 0.0) << "phase " << i + 1;
                    }
                    if (c.how != Counted::summed) {
                        EXPECT_TRUE(close(cell(rows[at], k) - cell(rows[at - 1], k), drop, kOffsetRounding,
                                          kOffsetRounding))
                            << "phase " << i + 1;
                    } else if (!rows[at][k].empty()) {
                        EXPECT_TRUE(close(cell(rows[at], k), total, kOffsetRounding, kOffsetRounding))
                            << "phase " << i + 1;
                    }
                }
                for (std::size_t j = 1; j < own.size(); ++j, ++at) {
                    ASSERT_LT(at, rows.size());
                    const auto& row = rows[at];
                    ASSERT_EQ(row.back(), std::to_string(i + 1));
                    highest = std::max(highest, cell(row, h));
                    ASSERT_EQ(row[k].empty(), own[j][k].empty()) << "row " << at;
                    if (row[k].empty()) continue;
                    const double expected =
                        c.how == Counted::from_highest ? highest - cell(row, h) : cell(own[j], k) + offset;
                    ASSERT_TRUE(close(cell(row, k), expected, kOffsetRounding, kOffsetRounding)) << "row " << at;
                    const bool never_negative =
                        c.how == Counted::from_highest || (c.how == Counted::from_start && plan.never_above_its_start);
                    if (never_negative) {
                        ASSERT_GE(cell(row, k), 0.0) << "row " << at;
                    }
                }
                if (!own.back()[k].empty()) total = cell(rows[at - 1], k);
            }
            EXPECT_EQ(at, rows.size());
        }
        // The plan's last row holds its totals: the solids it placed and the
        // sum of its phases' water residuals.
        const auto steps = read_csv(out / "steps.csv");
        const auto last = [&steps](const char* column) { return cell(steps.back(), column_of(steps[0], column)); };
        EXPECT_TRUE(close(last("solids placed [m]"), r["summary"]["solids_placed"].get<double>(), kOffsetRounding,
                          kOffsetRounding));
        EXPECT_TRUE(close(last("water made by regridding, node insertion and rounding [m]"),
                          r["balance_check"]["water"]["residual"].get<double>(), kOffsetRounding, kOffsetRounding));
    }
}

TEST_F(Plan, CheckPreviewsThePhasesWithTheHeightEachPlacesAndTheLevelItReaches) {
    const std::string phases = "[[phase]]\nkind = \"fill\"\nuntil = 100\nrate = 0.01\n"
                               "[[phase]]\nkind = \"dry\"\nuntil = 150\nevaporation = 0.001\n"
                               "[[phase]]\nkind = \"fill\"\nuntil = 250\nvolume_rate = 50.0\n"
                               "[[phase]]\nkind = \"consolidate\"\nuntil = 1000\nsurcharge = 2.5\n";
    write("pond.toml", plan_case(phases, "[pond]\narea = [[0.0, 1000.0], [10.0, 1000.0]]\n"));
    ASSERT_EQ(run("check pond.toml"), 0) << err_;
    const std::string out = read_file(dir_ / ".stdout");
    const std::string table =
        "The phases, as placed (nominal heights at E0; the level is the surface as placed with no settlement, "
        "above which the run's column stands lower):\n"
        "  phase  kind         from [day]  until [day]  rate or load             places [m]  level [m]\n"
        "  1      fill         0           100          0.01 m/day               1           1\n"
        "  2      dry          100         150          evaporation 0.001 m/day  0           1\n"
        "  3      fill         150         250          50 m³/day                5           6\n"
        "  4      consolidate  250         1000         surcharge 2.5 kPa        0           6\n"
        "Warnings: none\n";
    EXPECT_NE(out.find(table), std::string::npos) << out;
    // The same figures for programs.
    ASSERT_EQ(run("check --json pond.toml"), 0) << err_;
    const json d = json::parse(read_file(dir_ / ".stdout"))["derived"];
    ASSERT_EQ(d["phases"].size(), 4u) << d.dump();
    EXPECT_EQ(d["phases"][2], (json{{"kind", "fill"}, {"from", 150.0}, {"until", 250.0}, {"load", "50 m³/day"},
                                    {"places", 5.0}, {"level", 6.0}}));
    EXPECT_TRUE(d["phases_beyond"].is_null());
    // A fill beyond the pond's area curve is named where the levels stop.
    write("over.toml", plan_case(phases, "[pond]\narea = [[0.0, 1000.0], [3.0, 1000.0]]\n"));
    ASSERT_EQ(run("check over.toml"), 0) << err_;
    const std::string over = read_file(dir_ / ".stdout");
    EXPECT_NE(over.find("  3      fill  150         250          50 m³/day\n  phase 3: its level would run from 1 m to 6 m, "
                        "beyond [pond] area"), std::string::npos) << over;
    ASSERT_EQ(run("check --json over.toml"), 0) << err_;
    const json o = json::parse(read_file(dir_ / ".stdout"))["derived"];
    EXPECT_EQ(o["phases"].size(), 2u);
    EXPECT_EQ(o["phases_beyond"].get<std::string>().rfind("phase 3: its level would run from 1 m to 6 m", 0), 0u);
    // A case without phases has no such table.
    write("one.toml", std::string(slurrysim::support::kExampleSoil) +
                          "[layer]\nH0 = 1.0\n[top]\ntype = \"surcharge\"\n[bottom]\ntype = \"impervious\"\n"
                          "[time]\noutputs = [10]\nmax_step = 5.0\n");
    ASSERT_EQ(run("check one.toml"), 0) << err_;
    EXPECT_EQ(read_file(dir_ / ".stdout").find("The phases"), std::string::npos);
}

TEST_F(Plan, AStepCheckRunsThePlanAgainAtHalfItsStepAndComparesEachConsolidationPhase) {
    const std::string text = "# a plan, checked\n" + plan_case(kFourPhases + "[[phase]]\nkind = \"consolidate\"\n"
                                                                               "until = 1500\nsurcharge = 1.0\n");
    write("pond.toml", text);
    ASSERT_EQ(run("run pond.toml -q --step-check"), 0) << err_;
    const std::string out = read_file(dir_ / ".stdout");
    // The plan's own line once, then the comparison on the plan's figures.
    EXPECT_EQ(out.find("slurrysim: pond: plan of 5 phases"), 0u) << out;
    EXPECT_EQ(out.find("plan of 5 phases", 30), std::string::npos) << out;
    const std::string head = "\nslurrysim: pond: step check at max_step 2.5 day (half of 5 day): final height ";
    const auto at = out.find(head);
    ASSERT_NE(at, std::string::npos) << out;
    const std::string line = out.substr(at + 1);
    for (const char* part : {", settlement ", ", phase 4 t90 ", ", phase 5 t90 "})
        EXPECT_NE(line.find(part), std::string::npos) << part << "\n" << line;
    EXPECT_EQ(line.find("phase 1 t90"), std::string::npos) << line;
    // The figures moved: the half step did reach the phases' own cases.
    EXPECT_EQ(line.find("(no change), settlement"), std::string::npos) << line;
    // The plan's folder is a run without the check would leave.
    EXPECT_EQ(read_file(dir_ / "pond.out" / "case.toml"), text);
    EXPECT_NE(read_file(dir_ / "pond.out" / "phase-01-fill" / "case.toml").find("max_step = 5"), std::string::npos);
}

TEST_F(Plan, AVolumeRateOverAConstantAreaIsTheRatePhase) {
    const std::string fill = "[[phase]]\nkind = \"consolidate\"\nuntil = 30\n[[phase]]\nkind = \"fill\"\nuntil = 100\n";
    const std::string layer = "[layer]\nH0 = 0.0";
    auto with_layer = [&](std::string text) { return text.replace(text.find(layer), layer.size(), "[layer]\nH0 = 0.5"); };
    write("by_rate.toml", with_layer(plan_case(fill + "rate = 0.01\n", "", "[50]")));
    write("by_volume.toml",
          with_layer(plan_case(fill + "volume_rate = 1000.0\n", "[pond]\narea = [[0.0, 1.0e5]]\n", "[50]")));
    ASSERT_EQ(run("run by_rate.toml -q"), 0) << err_;
    ASSERT_EQ(run("run by_volume.toml -q"), 0) << err_;
    for (const char* file : {"vd.out", "ts.out", "steps.csv"})
        EXPECT_EQ(read_file(dir_ / "by_volume.out/phase-02-fill" / file), read_file(dir_ / "by_rate.out/phase-02-fill" / file))
            << file;
    const json v = read_json(dir_ / "by_volume.out/results.json")["phases"][1]["volume"];
    EXPECT_EQ(v["stages"], 1);
}

TEST_F(Plan, AVolumeRateOverAGrowingAreaPlacesThePumpedVolume) {
    write("pond.toml", plan_case("[[phase]]\nkind = \"fill\"\nuntil = 300\nvolume_rate = 1000.0\n"
                                 "[[phase]]\nkind = \"fill\"\nuntil = 500\nvolume_rate = 2000.0\n",
                                 "[pond]\narea = [[0.0, 1.0e5], [4.0, 1.3e5], [8.0, 1.7e5]]\n"));
    ASSERT_EQ(run("run pond.toml -q"), 0) << err_;
    const json r = read_json(dir_ / "pond.out/results.json");
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const json& v = r["phases"][i]["volume"];
        EXPECT_GT(v["stages"].get<int>(), 1);
        // The stages hold the pumped volume at their ends, so at the end of
        // the phase to rounding, and within a stage to an eighth of the
        // area's change across it.
        EXPECT_LT(std::abs(v["relative_error"].get<double>()), 1e-12);
        EXPECT_LE(v["largest_area_change_per_stage"].get<double>(), 0.01);
        EXPECT_LE(v["largest_deviation_within_a_stage"].get<double>(), 0.01 / 8);
        // The rate falls as the area grows: the stages in the phase's case.
        const std::string text = read_file(dir_ / "pond.out" / r["phases"][i]["folder"].get<std::string>() / "case.toml");
        EXPECT_NE(text.find("[[filling.stage]]"), std::string::npos);
    }
    // The run places its solids with the lag of its filling steps: within a
    // few per cent of the pumped volume at these steps.
    EXPECT_LT(std::abs(r["phases"][0]["volume"]["relative_error_of_the_run"].get<double>()), 0.05);
}

TEST_F(Plan, AnEarlyEndStopsThePlanUnlessItSaysContinue) {
    const std::string phases = "[[phase]]\nkind = \"fill\"\nuntil = 100\nrate = 0.01\n"
                               "[[phase]]\nkind = \"dry\"\nuntil = 400\nevaporation = 0.01\n"
                               "[[phase]]\nkind = \"fill\"\nuntil = 1000\nrate = 0.01\n";
    struct Row {
        const char* setting;
        bool goes_on;
    } rows[] = {{"", false}, {"on_early_end = \"stop\"\n", false}, {"on_early_end = \"continue\"\n", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.setting);
        write("pond.toml", std::string(row.setting) + plan_case(phases));
        ASSERT_EQ(run("run pond.toml -q --force"), 0) << err_;
        const json r = read_json(dir_ / "pond.out/results.json");
        const json& dry = r["phases"][1];
        EXPECT_TRUE(dry["ended_early"].get<bool>());
        EXPECT_EQ(dry["end_reason"], "a node reached the minimum void ratio");
        EXPECT_LT(dry["end"].get<double>(), 400.0);
        EXPECT_EQ(r["summary"]["complete"].get<bool>(), row.goes_on);
        const std::string line = read_file(dir_ / ".stdout");
        if (row.goes_on) {
            // The next phase starts where the dry one stopped.
            EXPECT_EQ(r["phases"][2]["start"], dry["end"]);
            EXPECT_EQ(r["phases"][2]["end"].get<double>(), 1000.0);
        } else {
            EXPECT_EQ(r["phases"][2]["end_reason"], "never started");
            EXPECT_FALSE(fs::exists(dir_ / "pond.out/phase-03-fill"));
            EXPECT_NE(line.find("phase 2 (dry) ended early at time"), std::string::npos) << line;
            EXPECT_NE(line.find("the plan stopped there"), std::string::npos) << line;
        }
    }
}

TEST_F(Plan, TheSteadyStateOfAContinuedConsolidationIsTheLibrarysOfTheSameColumn) {
    // A fresh layer computes its steady state in the library at set-up; the
    // same column continued gets the library's steady state of the column
    // it continues from.
    std::string text = plan_case("[[phase]]\nkind = \"consolidate\"\nuntil = 100\n"
                                 "[[phase]]\nkind = \"consolidate\"\nuntil = 5000\n", "", "[50]");
    text.replace(text.find("H0 = 0.0"), 8, "H0 = 2.0");
    write("pond.toml", text);
    ASSERT_EQ(run("run pond.toml -q"), 0) << err_;
    const json r = read_json(dir_ / "pond.out/results.json");
    const json& first = r["phases"][0]["consolidation"];
    const json& second = r["phases"][1]["consolidation"];
    ASSERT_TRUE(first["defined"].get<bool>());
    ASSERT_TRUE(second["defined"].get<bool>());
    EXPECT_EQ(first["steady_height_by"], "the run");
    // Both on the library's 501 nodes, the second of the column as the first
    // phase left it.
    EXPECT_NEAR(second["steady_height"].get<double>(), first["steady_height"].get<double>(),
                1e-3 * first["steady_height"].get<double>());
}

TEST_F(Plan, ASweepRunsAPlanInEachOfItsFolders) {
    write("pond.toml", plan_case(kFillThenConsolidate));
    ASSERT_EQ(run("sweep pond.toml --set phase.1.rate=0.01,0.02 -j 2"), 0) << err_;
    const auto rows = read_csv(dir_ / "pond.sweep/summary.csv");
    ASSERT_EQ(rows.size(), 3u);
    std::vector<double> heights;
    for (std::size_t k = 1; k < rows.size(); ++k) {
        const fs::path folder = dir_ / "pond.sweep" / rows[k][1];
        EXPECT_TRUE(fs::exists(folder / "phase-02-consolidate/results.json")) << folder;
        const json r = read_json(folder / "results.json");
        EXPECT_EQ(rows[k][2], "0");
        EXPECT_EQ(std::stod(rows[k][4]), r["summary"]["final_height"].get<double>());
        heights.push_back(std::stod(rows[k][4]));
    }
    EXPECT_GT(heights[1], heights[0]);
    // A plan stopped in a phase is told once as what stopped it.
    ASSERT_EQ(run("sweep pond.toml --set phase.1.rate=0.01 --max-steps 20 -o stopped"), 0) << err_;
    const auto stopped = read_csv(dir_ / "stopped/summary.csv");
    ASSERT_EQ(stopped.size(), 2u);
    EXPECT_EQ(stopped[1][3], "phase 1 (fill) was stopped by --max-steps 20");
}

TEST_F(Plan, ASampledPlanRunElsewhereIsCollected) {
    write("pond.toml", plan_case("[[phase]]\nkind = \"fill\"\nuntil = 100\nvolume_rate = 1000.0\n"
                                 "[[phase]]\nkind = \"consolidate\"\nuntil = 300\n",
                                 "[pond]\narea = [[0.0, 1.0e5], [4.0, 1.3e5]]\n"));
    const std::string sweep = "sweep pond.toml --sample 'soil.C=lognormal(1e-7,2)' --samples 2 --seed 5 -o mc";
    ASSERT_EQ(run(sweep + " --prepare"), 0) << err_;
    for (const char* f : {"mc/sample-001", "mc/sample-002"})
        ASSERT_EQ(run(std::string("run ") + f + "/case.toml -o " + f + " --force -q"), 0) << err_;
    ASSERT_EQ(run(sweep + " --collect"), 0) << err_;
    const auto rows = read_csv(dir_ / "mc/summary.csv");
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t k = 1; k < rows.size(); ++k) {
        EXPECT_EQ(rows[k][2], "0");
        EXPECT_EQ(rows[k][3], "every phase ran to its until");
    }
    EXPECT_TRUE(fs::exists(dir_ / "mc/bands.csv"));
}

TEST_F(Plan, ARunIntoAnEarlierPlansFolderLeavesNoneOfItsPhases) {
    write("pond.toml", plan_case(kFillThenConsolidate));
    ASSERT_EQ(run("run pond.toml -q -o out"), 0) << err_;
    ASSERT_TRUE(fs::exists(dir_ / "out/phase-01-fill/results.json"));
    write("one.toml", kOneRun);
    fs::create_directories(dir_ / "mine");
    fs::create_directory_symlink(dir_ / "mine", dir_ / "out/phase-09-fill");
    std::ofstream(dir_ / "mine/case.toml") << "# not the plan's\n";
    ASSERT_EQ(run("run one.toml -q -o out --force"), 0) << err_;
    EXPECT_TRUE(fs::exists(dir_ / "out/results.json"));
    EXPECT_FALSE(fs::exists(dir_ / "out/phase-01-fill"));
    EXPECT_FALSE(fs::exists(dir_ / "out/phase-02-consolidate"));
    // A link is no folder of the plan's: it and what it leads to are left.
    EXPECT_TRUE(fs::exists(dir_ / "mine/case.toml"));
}

TEST_F(Plan, ARerunRemovesOnlyThePhaseFoldersAPlanWrote) {
    // A folder of the user's named like a phase, with a case of its own, is
    // no folder of the plan's: neither a rerun of the plan nor a run with
    // --force into the plan's folder removes it.
    write("pond.toml", plan_case(kFillThenConsolidate));
    write("one.toml", kOneRun);
    ASSERT_EQ(run("run pond.toml -q -o out"), 0) << err_;
    for (const char* mine : {"out/phase-notes", "out/phase-09-fill"}) {
        fs::create_directories(dir_ / mine);
        std::ofstream(dir_ / mine / "case.toml") << "# the user's own\n";
        std::ofstream(dir_ / mine / "notes.txt") << "field notes\n";
    }
    ASSERT_EQ(run("run pond.toml -q -o out --force"), 0) << err_;
    EXPECT_TRUE(fs::exists(dir_ / "out/phase-02-consolidate/results.json"));
    ASSERT_EQ(run("run one.toml -q -o out --force"), 0) << err_;
    EXPECT_FALSE(fs::exists(dir_ / "out/phase-01-fill"));
    EXPECT_FALSE(fs::exists(dir_ / "out/.slurrysim-plan"));
    for (const char* mine : {"out/phase-notes", "out/phase-09-fill"}) {
        EXPECT_EQ(read_file(dir_ / mine / "case.toml"), "# the user's own\n") << mine;
        EXPECT_TRUE(fs::exists(dir_ / mine / "notes.txt")) << mine;
    }
    // A folder of the user's at a phase's own name is not run into: the
    // plan is refused, naming it, and it is left as it was.
    fs::rename(dir_ / "out/phase-notes", dir_ / "out/phase-01-fill");
    EXPECT_EQ(run("run pond.toml -q -o out --force"), 2);
    EXPECT_NE(err_.find("out/phase-01-fill was not written by a plan"), std::string::npos) << err_;
    EXPECT_EQ(read_file(dir_ / "out/phase-01-fill/case.toml"), "# the user's own\n");
    // A phase folder that holds a file of the user's besides the plan's is
    // emptied of the plan's files and kept, and said so.
    fs::remove_all(dir_ / "out/phase-01-fill");
    ASSERT_EQ(run("run pond.toml -q -o out --force"), 0) << err_;
    std::ofstream(dir_ / "out/phase-01-fill/mine.txt") << "kept\n";
    EXPECT_EQ(run("run one.toml -q -o out --force"), 0) << err_;
    EXPECT_NE(err_.find("out/phase-01-fill holds files no plan wrote: it is left in place"), std::string::npos) << err_;
    EXPECT_TRUE(fs::exists(dir_ / "out/phase-01-fill/mine.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "out/phase-01-fill/case.toml"));
}

TEST_F(Plan, APhaseFolderThatIsALinkIsNeverWrittenThrough) {
    write("pond.toml", plan_case(kFillThenConsolidate));
    ASSERT_EQ(run("run pond.toml -q -o out"), 0) << err_;
    fs::create_directories(dir_ / "elsewhere");
    std::ofstream(dir_ / "elsewhere/keep.txt") << "kept\n";
    // Swapped for a link between the runs (the plan's record still names it),
    // and made before the first run (no record at all).
    for (const char* out : {"out", "fresh"}) {
        SCOPED_TRACE(out);
        fs::create_directories(dir_ / out);
        fs::remove_all(dir_ / out / "phase-02-consolidate");
        fs::create_directory_symlink(dir_ / "elsewhere", dir_ / out / "phase-02-consolidate");
        EXPECT_EQ(run(std::string("run pond.toml -q --force -o ") + out), 2);
        EXPECT_NE(err_.find(std::string(out) + "/phase-02-consolidate was not written by a plan"), std::string::npos)
            << err_;
        EXPECT_TRUE(fs::is_symlink(dir_ / out / "phase-02-consolidate"));
        std::vector<std::string> there;
        for (const auto& e : fs::directory_iterator(dir_ / "elsewhere")) there.push_back(e.path().filename().string());
        EXPECT_EQ(there, std::vector<std::string>{"keep.txt"});
    }
}

TEST_F(Plan, NothingIsRemovedWhileARunHoldsOneOfItsPhaseFolders) {
    // A phase run again on its own from the command line is running while
    // it holds its folder: neither the plan's rerun nor a run with --force
    // into the plan's folder removes anything of it.
    write("pond.toml", plan_case(kFillThenConsolidate));
    ASSERT_EQ(run("run pond.toml -q -o out"), 0) << err_;
    slurrysim::app::FolderLock held;
    std::string why;
    ASSERT_TRUE(held.acquire((dir_ / "out/phase-02-consolidate").string(), why)) << why;
    write("one.toml", kOneRun);
    for (const char* again : {"run pond.toml -q -o out --force", "run one.toml -q -o out --force"}) {
        SCOPED_TRACE(again);
        EXPECT_EQ(run(again), 4);
        EXPECT_NE(err_.find("out/phase-02-consolidate is in use by a run (process " + std::to_string(::getpid()) + ")"),
                  std::string::npos)
            << err_;
        EXPECT_TRUE(fs::exists(dir_ / "out/results.json"));
        EXPECT_TRUE(fs::exists(dir_ / "out/phase-01-fill/results.json"));
        EXPECT_TRUE(fs::exists(dir_ / "out/phase-02-consolidate/results.json"));
    }
}

TEST_F(Plan, APhasesTimesRatesAndLoadsMayBeWrittenWithTheirUnits) {
    const std::string plain = plan_case(kFourPhases + "[[phase]]\nkind = \"consolidate\"\nuntil = 1100\nsurcharge = 2.0\n");
    const std::string in_units = plan_case(
        "[[phase]]\nkind = \"fill\"\nuntil = \"100 day\"\nrate = \"1 cm/day\"\n"
        "[[phase]]\nkind = \"dry\"\nuntil = \"150 d\"\nevaporation = \"1 mm/day\"\n"
        "[[phase]]\nkind = \"fill\"\nuntil = 250\nrate = 0.01\n"
        "[[phase]]\nkind = \"consolidate\"\nuntil = 1000\n"
        "[[phase]]\nkind = \"consolidate\"\nuntil = \"1100 day\"\nsurcharge = \"2000 Pa\"\n");
    write("plain.toml", plain);
    write("units.toml", in_units);
    ASSERT_EQ(run("check --json plain.toml"), 0) << err_;
    const json a = read_json(dir_ / ".stdout")["case"]["phase"];
    ASSERT_EQ(run("check --json units.toml"), 0) << err_;
    const json b = read_json(dir_ / ".stdout")["case"]["phase"];
    ASSERT_EQ(a.size(), 5u);
    ASSERT_EQ(b.size(), 5u);
    for (std::size_t i = 0; i < a.size(); ++i)
        for (const auto& [key, value] : a[i].items()) {
            SCOPED_TRACE(std::to_string(i + 1) + " " + key);
            if (value.is_number()) EXPECT_NEAR(b[i][key].get<double>(), value.get<double>(), 1e-12 * std::fabs(value.get<double>()));
            else EXPECT_EQ(b[i][key], value);
        }
    // A unit of another kind is refused naming the kind the key takes.
    write("bad.toml", plan_case("[[phase]]\nkind = \"fill\"\nuntil = \"100 kPa\"\nrate = 0.01\n"));
    EXPECT_EQ(run("check bad.toml"), 2);
    EXPECT_NE(err_.find("[[phase]] 1 (fill) until = \"100 kPa\": the unit \"kPa\" is a stress, not a time"),
              std::string::npos) << err_;
}

TEST_F(Plan, AFillBeyondThePondsAreaCurveStopsThePlanBeforeIt) {
    write("pond.toml", plan_case("[[phase]]\nkind = \"fill\"\nuntil = 100\nvolume_rate = 1000.0\n"
                                 "[[phase]]\nkind = \"consolidate\"\nuntil = 150\n"
                                 "[[phase]]\nkind = \"fill\"\nuntil = 250\nvolume_rate = 1000.0\n",
                                 "[pond]\narea = [[0.0, 1.0e5], [1.5, 1.0e5]]\n", "[50]"));
    EXPECT_EQ(run("run pond.toml -q"), 2);
    // The level and the curve's span are told in the case's length unit.
    EXPECT_NE(err_.find("phase 3 (fill): volume_rate = 1000: its level would run from "), std::string::npos) << err_;
    EXPECT_NE(err_.find(" m, beyond [pond] area, which gives the area from 0 m to 1.5 m"), std::string::npos) << err_;
    const json r = read_json(dir_ / "pond.out/results.json");
    EXPECT_EQ(r["summary"]["phases_run"], 2);
    EXPECT_EQ(r["summary"]["end"], "phase 3 (fill) fills beyond [pond] area");
    EXPECT_EQ(r["phases"][2]["end_reason"], "never started");
    EXPECT_FALSE(fs::exists(dir_ / "pond.out/phase-03-fill"));
}

TEST_F(Plan, WhatTheModelCannotDoIsRefusedNamingThePhase) {
    const std::string fill = "[[phase]]\nkind = \"fill\"\nuntil = 100\nrate = 0.01\n";
    struct Row {
        std::string text;
        std::string message;
    } rows[] = {
        {plan_case(fill + "[[phase]]\nkind = \"consolidate\"\nuntil = 50\n"),
         "[[phase]] 2 (consolidate) until = 50: must be after the until of phase 1, 100"},
        {plan_case(fill + "evaporation = 0.1\n"),
         "[[phase]] 1 (fill) evaporation = 0.1: only for kind = \"dry\""},
        {plan_case("[[phase]]\nkind = \"fill\"\nuntil = 100\nvolume_rate = 10.0\n"),
         "[[phase]] 1 (fill) volume_rate = 10.0: needs [pond] area"},
        {plan_case(fill, "[pond]\narea = [[0.0, 1.0e5], [0.0, 2.0e5]]\n"), "elevations must rise"},
        {plan_case(fill, "[pond]\narea = [[0.0, -1.0]]\n"), "[pond] area = -1.0: must be greater than 0"},
        {plan_case(fill, "[top]\ntype = \"surcharge\"\nLT = 5.0\n"), "[[phase]] 1 (fill): [top] LT = 5.0: must be 0"},
        {plan_case(fill, "[[filling.stage]]\nbegin = 0\nend = 10\nrate = 0.1\n"), "[filling]: not allowed with [[phase]]"},
        {"on_early_end = \"maybe\"\n" + plan_case(fill), "must be \"stop\" (the default) or \"continue\""},
        {std::string(slurrysim::support::kExampleSoil) + "[layer]\nH0 = 1.0\n[top]\ntype = \"surcharge\"\n"
             "[bottom]\ntype = \"impervious\"\n[time]\noutputs = [10]\nmax_step = 5.0\n[pond]\narea = [[0.0, 1.0e5]]\n",
         "[pond]: only with [[phase]]"},
        {plan_case(fill, "", "[50, 200]"), "200 is after the end of the plan"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        write("bad.toml", row.text);
        EXPECT_EQ(run("run bad.toml -q"), 2);
        EXPECT_NE(err_.find(row.message), std::string::npos) << err_;
        EXPECT_FALSE(fs::exists(dir_ / "bad.out"));
    }
    // A bad value of the first phase of a pond filled from nothing is told
    // alone: the empty layer is not blamed for a fill the plan does begin with.
    for (const char* bad : {"[[phase]]\nkind = \"fill\"\nuntil = 100\nrate = -0.01\n",
                            "[[phase]]\nkind = \"fil\"\nuntil = 100\nrate = 0.01\n",
                            "[[phase]]\nkind = \"fill\"\nuntill = 100\nrate = 0.01\n"}) {
        SCOPED_TRACE(bad);
        write("bad.toml", plan_case(bad));
        EXPECT_EQ(run("check bad.toml"), 2);
        EXPECT_NE(err_.find("[[phase]] 1"), std::string::npos) << err_;
        EXPECT_EQ(err_.find("H0"), std::string::npos) << err_;
    }
    // A dry phase needs the desiccation constants.
    std::string text = plan_case(fill + "[[phase]]\nkind = \"dry\"\nuntil = 200\nevaporation = 0.001\n");
    text.erase(text.find("[desiccation]"), text.find("[crust]") - text.find("[desiccation]"));
    write("bad.toml", text);
    EXPECT_EQ(run("run bad.toml -q"), 2);
    EXPECT_NE(err_.find("[[phase]] 2 (dry): needs [desiccation]"), std::string::npos) << err_;
}

}  // namespace
