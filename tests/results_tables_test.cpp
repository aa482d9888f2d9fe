// The host's tables of the reference runs: every column of timeseries.csv
// and profiles.csv reads back to the doubles of results.json and of the
// written-back arguments, and prints as the library's own "ts.out" and
// "vd.out" print the same quantities; the water balance adds up in
// timeseries.csv, steps.csv and results.json, and closes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "output/notation.h"
#include "output/results_output.h"
#include "call/run_record.h"
#include "support/argument_storage.h"
#include "support/case_runner.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using namespace slurrysim;
using app::Case;

// The cells of a CSV row (no quoted cells in the data rows).
std::vector<std::string> cells(const std::string& line) {
    std::vector<std::string> out;
    std::string cur;
    for (char ch : line) {
        if (ch == ',') out.push_back(cur), cur.clear();
        else cur += ch;
    }
    out.push_back(cur);
    return out;
}

// A CSV file as columns of doubles (NaN for an empty cell), header dropped.
std::vector<std::vector<double>> read_columns(const fs::path& p, std::size_t& rows) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    std::vector<std::vector<double>> cols;
    rows = 0;
    for (; std::getline(in, line); ++rows) {
        const auto c = cells(line);
        if (cols.empty()) cols.resize(c.size());
        EXPECT_EQ(c.size(), cols.size()) << p << ": " << line;
        for (std::size_t k = 0; k < c.size() && k < cols.size(); ++k)
            cols[k].push_back(c[k].empty() ? NAN : std::strtod(c[k].c_str(), nullptr));
    }
    return cols;
}

std::string E(double x, int w, int d) {
    char buf[64];
    const int n = put_E(buf, x, w, d);
    return std::string(buf, static_cast<std::size_t>(n));
}

// The case a host would have described for the reference arguments.
Case case_of(const support::ArgumentStorage& a) {
    Case c;
    c.name = "reference";
    c.units = slurrysim::app::Units("kPa, m, day");
    c.A1 = a.A1, c.B1 = a.B1, c.Z1 = a.Z1, c.C = a.C, c.D = a.D, c.GS = a.GS, c.GW = a.GW, c.ME = a.ME;
    c.H0 = a.H0;
    c.top = a.KTOP == 1 ? app::TopType::evaporation : app::TopType::surcharge;
    c.LT = a.LT, c.VT = a.VT;
    if (a.KFILL == 1)
        for (int i = 0; i < a.NS; ++i) c.stages.push_back({false, a.TBF[i], a.TEF[i], a.FRH[i], 0});
    c.desiccation = a.KDES == 1;
    c.A2 = a.A2, c.B2 = a.B2, c.a = a.a, c.b = a.b, c.c = a.c, c.d = a.d, c.ETA = a.ETA, c.CV = a.CV;
    c.start = a.TSTART;
    for (int i = 0; i < a.NO; ++i) c.outputs.push_back(a.OPT[i]);
    c.max_step = a.MAXDT;
    c.continuation = a.KINIT == 1;
    return c;
}

bool load_arguments(const fs::path& case_json, support::ArgumentStorage& a) {
    support::clear_arguments(a, app::kUnwritten);
    const auto j = nlohmann::json::parse(support::read_file(case_json));
    for (const auto& [name, value] : j.at("args").items()) {
        const int k = support::argument_index(name);
        if (k < 0) return false;
        if (int32_t* i = support::int_at(a, k)) *i = value.get<int32_t>();
        else if (value.is_array()) {
            double* p = support::real_at(a, k);
            for (std::size_t n = 0; n < value.size(); ++n) p[n] = value[n].get<double>();
        } else *support::real_at(a, k) = value.get<double>();
    }
    return true;
}

// Total stress, pore pressure and effective stress come from three separate
// computations (weight, Darcy flow, compression law); on the grid of the
// runs they balance to a few parts in ten thousand of the total stress.
constexpr double kEquilibrium = 1e-3;

class ReferenceTables : public ::testing::TestWithParam<std::string> {};

TEST_P(ReferenceTables, ColumnsReadBackAndPrintAsTheLibraryPrints) {
    const fs::path ref = fs::path(SLURRYSIM_REFERENCE_DIR) / GetParam();
    support::ScratchDir dir("slurrysim-tables-");
    auto a = support::make_arguments(app::kUnwritten);
    ASSERT_TRUE(load_arguments(ref / "case.json", *a));
    const Case c = case_of(*a);

    // The run and the host's writer in a child: the library's files and
    // process-wide state stay out of the test process.
    support::ChildOptions options;
    options.dir = dir.path();
    options.out = support::ChildOutput::File;
    options.timeout_seconds = 600;
    const auto outcome = support::run_child(options, [&](support::ChildReport&) {
        std::FILE* steps = std::fopen((dir.path() / "steps.csv").string().c_str(), "w");
        if (!steps) return 1;
        app::RunRecorder record(c, steps, {});
        velmor_set_record_hook(&app::RunRecorder::hook, &record);
        const int rc = support::run_velmor(*a);
        velmor_set_record_hook(nullptr, nullptr);
        if (std::fclose(steps) != 0 || !record.steps_written()) return 1;
        velmor_summary s;
        velmor_last_summary(&s);
        std::string why;
        if (rc != 0 || !app::write_results(dir.path().string(), c, *a, s, record, "", why)) return 1;
        return 0;
    });
    ASSERT_TRUE(outcome.exited && outcome.exit_status == 0) << outcome.error;

    const auto results = nlohmann::json::parse(support::read_file(dir / "results.json"));
    const auto& args = results["args"];
    auto json_column = [](const nlohmann::json& col) {
        std::vector<double> v;
        for (const auto& x : col) v.push_back(x.is_null() ? NAN : x.get<double>());
        return v;
    };
    auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };

    // ---- timeseries.csv: one row per results-writer call ----
    std::size_t rows = 0;
    const auto ts = read_columns(dir / "timeseries.csv", rows);
    const auto RTIME = json_column(args["RTIME"]), RHGT = json_column(args["RHGT"]);
    ASSERT_EQ(rows, RTIME.size());
    const char* const ts_names[] = {"time", "height", "settlement_from_start", "dry_unit_weight",
                                    "outflow_top", "outflow_bottom", "crust_thickness",
                                    "degree_of_consolidation", "solids_placed", "water_placed",
                                    "water_stored", "water_made"};
    ASSERT_EQ(ts.size(), std::size(ts_names));
    for (std::size_t k = 0; k < ts.size(); ++k) {
        const auto col = json_column(results["timeseries"][ts_names[k]]);
        ASSERT_EQ(col.size(), rows) << ts_names[k];
        for (std::size_t r = 0; r < rows; ++r) ASSERT_TRUE(same(ts[k][r], col[r])) << ts_names[k] << " row " << r;
    }
    for (std::size_t r = 0; r < rows; ++r) {
        EXPECT_EQ(ts[1][r], RHGT[r]) << r;
        // A time the run landed on is the requested output time itself.
        EXPECT_NEAR(ts[0][r], RTIME[r], 1e-12 * std::fabs(RTIME[r])) << r;
    }
    // "ts.out" prints the same six quantities in E11.4, the outflows with
    // the library's signs (upward positive, so the bottom's release is its
    // negative), and 0 for the outflows a drying column does not compute.
    {
        auto library_outflows = [&](std::size_t k) {
            if (c.desiccation) {
                EXPECT_TRUE(std::isnan(ts[4][k]) && std::isnan(ts[5][k])) << "row " << k;
                return E(0.0, 11, 4) + E(0.0, 11, 4);
            }
            return E(ts[4][k], 11, 4) + E(0.0 - ts[5][k], 11, 4);
        };
        std::istringstream in(support::read_file(ref / "ts.out"));
        std::size_t r = 0;
        for (std::string line; std::getline(in, line);) {
            // The data rows, between which the closing lines of a stop can stand.
            if (line.size() != 66 || line[7] != 'E' || line[18] != 'E') continue;
            // A run without output times writes its start twice, and the
            // second call fills the same slot as the first.
            const std::size_t k = std::min(r, rows - 1);
            const std::string ours = E(RTIME[k], 11, 4) + E(ts[1][k], 11, 4) + E(ts[3][k], 11, 4) +
                                     library_outflows(k) + E(ts[6][k], 11, 4);
            EXPECT_EQ(ours, line) << "ts.out row " << r;
            ++r;
        }
        EXPECT_GE(r, rows);
    }

    // ---- the water balance: its columns add up, and results.json holds its end ----
    {
        const auto& wb = results["water_balance"];
        const double initial = wb["initial"].get<double>();
        EXPECT_EQ(ts[10][0], initial);  // the first call is the start
        for (std::size_t r = 0; r < rows; ++r) {
            if (c.desiccation) {
                EXPECT_TRUE(std::isnan(ts[11][r])) << r;
                continue;
            }
            const double made = (((initial + ts[9][r]) - ts[10][r]) - ts[4][r]) - ts[5][r];
            EXPECT_NEAR(ts[11][r], made, 1e-12 * (initial + ts[9][r])) << "row " << r;
        }
        EXPECT_EQ(wb["placed"].get<double>(), ts[9][rows - 1]);
        EXPECT_EQ(wb["stored"].get<double>(), ts[10][rows - 1]);
        if (c.desiccation) {
            for (const char* k : {"released_top", "released_bottom", "residual"}) EXPECT_TRUE(wb[k].is_null()) << k;
            EXPECT_NE(wb.value("why", ""), "");
        } else {
            EXPECT_EQ(wb["released_top"].get<double>(), ts[4][rows - 1]);
            EXPECT_EQ(wb["released_bottom"].get<double>(), ts[5][rows - 1]);
            EXPECT_EQ(wb["residual"].get<double>(), ts[11][rows - 1]);
            // The runs that show the balance closing: what went in is what
            // is stored plus what left, to the water made on the way.
            // Measured: 0.064 % (drained fresh, impervious bottom), 0.066 %
            // (pervious bottom, which releases water downwards), 0.023 %
            // (staged filling) of all the water the column took in.
            const std::string run = GetParam();
            if (run == "c01_fresh_imperv_lt0" || run == "c03_pervious_bottom" || run == "c07_staged_filling") {
                constexpr double kBalance = 2e-3;
                const double in = initial + ts[9][rows - 1];
                EXPECT_LT(std::fabs(ts[11][rows - 1]), kBalance * in) << "water made " << ts[11][rows - 1];
                // The bottom's release counts water leaving downwards as positive.
                if (run == "c03_pervious_bottom") {
                    EXPECT_GT(ts[5][rows - 1], 0.0);
                }
                // A drained column over an impervious bottom settles by the
                // water it releases at the top, to the water made on the way.
                if (run == "c01_fresh_imperv_lt0") {
                    const double settlement = ts[1][0] - ts[1][rows - 1];
                    EXPECT_EQ(ts[5][rows - 1], 0.0);
                    EXPECT_NEAR(ts[4][rows - 1], settlement, std::fabs(ts[11][rows - 1]) + 1e-6 * settlement);
                }
            }
        }
    }

    // ---- steps.csv: the same balance after every accepted step ----
    {
        std::size_t steps = 0;
        const auto st = read_columns(dir / "steps.csv", steps);
        if (steps > 0) {
            ASSERT_EQ(st.size(), 13u);
            // The last step is the state of the final results-writer call
            // (unless a stop of the iteration ended the run: the step it
            // stopped in goes to no step record).
            const std::size_t last = steps - 1;
            if (st[0][last] == ts[0][rows - 1]) {
                for (auto [s, t] : {std::pair{5, 4}, {6, 5}, {9, 8}, {10, 9}, {11, 10}, {12, 11}}) {
                    EXPECT_TRUE(same(st[s][last], ts[t][rows - 1])) << "steps.csv column " << s;
                }
            }
            // A drying column: no outflows, no boundary velocities, no water made.
            if (c.desiccation) {
                for (int k : {5, 6, 7, 8, 12}) EXPECT_TRUE(std::isnan(st[k][last])) << "steps.csv column " << k;
            }
        }
    }

    // ---- profiles.csv: the printed rows of every call ----
    const auto pr = read_columns(dir / "profiles.csv", rows);
    const char* const pr_names[] = {"time",
                                    "node",
                                    "elevation",
                                    "solids_height",
                                    "void_ratio",
                                    "solids_content",
                                    "effective_stress",
                                    "total_stress",
                                    "pore_pressure",
                                    "hydrostatic_pressure",
                                    "excess_pore_pressure",
                                    "permeability",
                                    "dry_unit_weight",
                                    "soil_area_fraction"};
    ASSERT_EQ(pr.size(), std::size(pr_names));
    for (std::size_t k = 0; k < pr.size(); ++k) {
        const auto col = json_column(results["profiles"][pr_names[k]]);
        ASSERT_EQ(col.size(), rows) << pr_names[k];
        for (std::size_t r = 0; r < rows; ++r) ASSERT_TRUE(same(pr[k][r], col[r])) << pr_names[k] << " row " << r;
    }
    const auto RNODE = json_column(args["RNODE"]), RELEV = json_column(args["RELEV"]),
               RVOID = json_column(args["RVOID"]);
    ASSERT_EQ(rows, RNODE.size());
    for (std::size_t r = 0; r < rows; ++r) {
        EXPECT_EQ(pr[1][r], RNODE[r]) << r;
        EXPECT_EQ(pr[2][r], RELEV[r]) << r;
        EXPECT_EQ(pr[4][r], RVOID[r]) << r;
    }
    // "vd.out" prints elevation, void ratio, solids content and pore-water
    // pressure of the same rows in E12.4: the tables agree to its digits
    // (a drying column prints 0 there, the table leaves the cell empty).
    {
        std::istringstream in(support::read_file(ref / "vd.out"));
        std::size_t r = 0;
        for (std::string line; std::getline(in, line);) {
            // The node rows: I4, then fields of E12.4.
            if ((line.size() != 64 && line.size() != 76) || line[12] != 'E' || line[24] != 'E') continue;
            if (r == rows) break;  // the start written again, see above
            EXPECT_EQ(E(pr[2][r], 12, 4), line.substr(4, 12)) << "vd.out row " << r << ": " << line;
            EXPECT_EQ(E(pr[4][r], 12, 4), line.substr(16, 12)) << "vd.out row " << r << ": " << line;
            EXPECT_EQ(E(pr[5][r], 12, 4), line.substr(28, 12)) << "vd.out row " << r << ": " << line;
            if (c.desiccation) {
                EXPECT_TRUE(std::isnan(pr[8][r])) << r;
            } else {
                EXPECT_EQ(E(pr[8][r], 12, 4), line.substr(40, 12)) << "vd.out row " << r << ": " << line;
            }
            ++r;
        }
        EXPECT_EQ(r, rows);
    }
    // The derived columns follow their formulas, row by row.
    for (std::size_t r = 0; r < rows; ++r) {
        if (!c.desiccation) {
            EXPECT_EQ(pr[10][r], pr[8][r] - pr[9][r]) << r;
        }
        EXPECT_GE(pr[7][r], 0.0) << r;  // the weight above a node
        if (r + 1 < rows && pr[1][r + 1] < pr[1][r]) {
            EXPECT_GE(pr[7][r + 1], pr[7][r]) << r;  // deeper in the same profile
        }
    }

    // Equilibrium at the end of a run that settled under a drained top:
    // what the weight above a node carries is split between the pore water
    // (from the flow) and the soil skeleton, whose share the compression law
    // gives from the void ratio. (At the start of a surcharge the load is not
    // yet in the flow, and an evaporating top holds a suction the pore
    // pressure of the results does not carry.)
    const int end_reason = results["summary"]["end_reason"].get<int>();
    if (!c.desiccation && c.top == app::TopType::surcharge &&
        (end_reason == VELMOR_END_LAST_OUTPUT || end_reason == VELMOR_END_STEADY_STATE)) {
        const double last = pr[0][rows - 1];
        double worst = 0, scale = 0;
        std::size_t at = 0;
        for (std::size_t r = 0; r < rows; ++r)
            if (pr[0][r] == last) scale = std::max(scale, pr[7][r]);
        for (std::size_t r = 0; r < rows; ++r) {
            if (pr[0][r] != last) continue;
            const double d = std::fabs(pr[7][r] - pr[8][r] - pr[6][r]) / scale;
            if (d > worst) worst = d, at = r;
        }
        EXPECT_LT(worst, kEquilibrium) << "time " << pr[0][at] << " node " << pr[1][at] << ": total " << pr[7][at]
                                       << ", pore " << pr[8][at] << ", effective " << pr[6][at];
    }

    // The final column with the void ratio itself beside the argument.
    const double E0 = app::zero_stress_void_ratio(c.A1, c.B1, c.Z1);
    const auto VOID = json_column(args["VOID"]), e = json_column(results["final"]["void_ratio"]);
    ASSERT_EQ(VOID.size(), e.size());
    for (std::size_t i = 0; i < e.size(); ++i) EXPECT_EQ(e[i], E0 * VOID[i]) << i;
}

// The reference runs that returned: a fatal stop leaves no tables.
std::vector<std::string> returned_runs() {
    std::vector<std::string> names;
    for (const auto& n : golden::list_reference_cases(SLURRYSIM_REFERENCE_DIR)) {
        const fs::path meta = fs::path(SLURRYSIM_REFERENCE_DIR) / n / "meta.json";
        if (nlohmann::json::parse(support::read_file(meta)).value("returned", false)) names.push_back(n);
    }
    return names;
}

INSTANTIATE_TEST_SUITE_P(Runs, ReferenceTables, ::testing::ValuesIn(returned_runs()),
                         [](const auto& info) { return info.param; });

}  // namespace
