/*
 * Turns a finished run into its result files and reads back the time-series table. The case, the
 * summary, the recorder's output states and the written-back argument arrays are each converted to
 * JSON fragments, which write_results joins into results.json before it writes the CSV tables. The
 * time series and the profiles are gathered once as named columns, so that results.json and the
 * CSV files carry the same doubles. Values that are missing or not finite become null in those
 * JSON columns and empty cells in the CSV. Each writer returns false on failure with `why` naming
 * the file, and write_results stops at the first one that fails.
 */
#include "output/results_output.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/number_text.h"
#include "case/case_meaning.h"

namespace slurrysim::app {

// Codes without a case of their own, VELMOR_END_NONE among them, fall through to the closing
// return, so the result is a valid string literal for any integer.
const char* end_reason_words(int r) {
    switch (r) {
        case VELMOR_END_LAST_OUTPUT: return "the last output time was reached";
        case VELMOR_END_STEADY_STATE: return "the column came down to its steady-state height";
        case VELMOR_END_MIN_VOID_RATIO: return "a node reached the minimum void ratio";
        case VELMOR_END_MARCHING_DIFFERENCE: return "the column stopped moving";
        case VELMOR_END_UNSTABLE: return "the iteration became unstable";
        case VELMOR_END_NO_OUTPUT_TIMES: return "no output times: set-up and initial state only";
        case VELMOR_END_ALL_INTERVALS: return "every output interval was left at the step limit";
        case VELMOR_END_FATAL_STOP: return "fatal stop";
        case VELMOR_END_WRITE_FAILED: return "a result file could not be written";
        case VELMOR_END_STOPPED: return "stopped";
        default: break;
    }
    return "the run did not start";
}

// Compares the time the run reached with the time the case asked for. A run is early only if it
// fell short of that time and its end reason is not one of the four excluded below.
RunEnd run_end(const Case& c, const velmor_summary& s) {
    RunEnd e;
    e.reached = s.end_time;
    // A case without output times asks for nothing beyond its start. Otherwise the last entry
    // counts as the time asked for, which relies on the output times being in ascending order.
    e.asked = c.outputs.empty() ? c.start : c.outputs.back();
    // A run that landed on its last output time reports that time itself. A
    // column that came down to its steady state has nothing left to do: its
    // results after that time are the steady state's, so it did not end early.
    const double tol = 1e-9 * std::max(1.0, std::fabs(e.asked));
    // The tolerance is relative above 1 and absolute below it: with 5000 asked it is 5e-6, so a
    // run reaching 4999.999999 is not early, while with 0.2 asked it is 1e-9. The end reasons
    // excluded here are never reported as early, however far from the asked time the run ended.
    e.early = s.end_reason != VELMOR_END_NO_OUTPUT_TIMES && s.end_reason != VELMOR_END_FATAL_STOP &&
              s.end_reason != VELMOR_END_NONE && s.end_reason != VELMOR_END_STEADY_STATE &&
              e.reached < e.asked - tol;
    e.because = s.end_reason == VELMOR_END_STOPPED ? "stopped" : end_reason_words(s.end_reason);
    return e;
}

// Writes the case as it was understood, grouped by topic. Optional keys appear only where they
// apply, so a reader must test for Br, HB, VB, filling, desiccation and initial instead of
// expecting nulls.
nlohmann::json case_to_json(const Case& c) {
    using nlohmann::json;
    json j;
    j["file"] = c.file;
    j["name"] = c.name;
    j["units"] = c.units.label;
    j["soil"] = {{"A1", c.A1}, {"B1", c.B1}, {"Z1", c.Z1}, {"C", c.C}, {"D", c.D},
                 {"GS", c.GS}, {"GW", c.GW}, {"ME", c.ME}};
    if (c.has_Br) j["soil"]["Br"] = c.Br;
    j["layer"] = {{"H0", c.H0}};
    j["top"] = {{"type", top_name(c.top)}};
    // The two top keys exclude each other: LT belongs to a surcharge, VT to every other type of
    // top.
    if (c.top == TopType::surcharge) j["top"]["LT"] = c.LT;
    else j["top"]["VT"] = c.VT;
    j["bottom"] = {{"type", bottom_name(c.bottom)}};
    if (c.bottom == BottomType::pressure_head) j["bottom"]["HB"] = c.HB;
    if (c.bottom == BottomType::velocity) j["bottom"]["VB"] = c.VB;
    if (!c.stages.empty()) {
        json stages = json::array();
        // For a stage placed at once, `rate` holds a height and not a rate, hence the different
        // key: begin 5 and rate 2 give {"at": 5, "height": 2}. The slots below are listed
        // separately, in the form the case holds them.
        for (const Stage& s : c.stages)
            stages.push_back(s.at_once ? json{{"at", s.begin}, {"height", s.rate}}
                                       : json{{"begin", s.begin}, {"end", s.end}, {"rate", s.rate}});
        json slots = json::array();
        for (const StageSlot& s : c.slots) slots.push_back({{"TBF", s.TBF}, {"TEF", s.TEF}, {"FRH", s.FRH}});
        j["filling"] = {{"stage", stages}, {"slots", slots}};
    }
    if (c.desiccation)
        j["desiccation"] = {{"A2", c.A2}, {"B2", c.B2}, {"a", c.a}, {"b", c.b},
                            {"c", c.c},   {"d", c.d},   {"ETA", c.ETA}};
    j["crust"] = {{"CV", c.CV}};
    j["time"] = {{"start", c.start}, {"outputs", c.outputs}, {"max_step", c.max_step}};
    if (c.continuation) {
        json profile = json::array();
        // Each profile point is an array of two or three numbers. The third is present for all
        // points or for none, as one flag of the case decides it.
        for (const ProfilePoint& p : c.profile)
            profile.push_back(c.profile_has_sp ? json{p.e, p.z, p.sp} : json{p.e, p.z});
        j["initial"] = {{"profile", profile}};
        if (!c.from.empty()) j["initial"]["from"] = c.from;
    }
    return j;
}

// `stopped_by` is used only when the end reason is VELMOR_END_STOPPED; an empty one is then
// reported as "the host".
nlohmann::json summary_to_json(const velmor_summary& s, const std::string& stopped_by) {
    // The message is a fixed-size character array. Bounding its length by the array size keeps the
    // read inside it even when the text fills it without a terminating zero.
    nlohmann::json j = {{"end_reason", s.end_reason},
                        {"end", end_reason_words(s.end_reason)},
                        {"min_void_node", s.min_void_node},
                        {"final_nnode", s.final_nnode},
                        {"has_steady", s.has_steady},
                        {"hmax", s.hmax},
                        {"end_time", s.end_time},
                        {"steps", s.steps},
                        {"passes", s.passes},
                        {"message", std::string(s.message, strnlen(s.message, sizeof s.message))}};
    // Null, and not a number, tells a reader that no steady state was computed; the struct's own
    // value is not passed on in that case.
    j["steady_height"] = s.has_steady ? nlohmann::json(s.steady_height) : nlohmann::json(nullptr);
    if (s.end_reason == VELMOR_END_STOPPED) j["stopped_by"] = stopped_by.empty() ? "the host" : stopped_by;
    return j;
}

namespace {

nlohmann::json values(const double* v, std::size_t n) { return nlohmann::json(std::vector<double>(v, v + n)); }

// Counts the slots up to and including the last non-zero one, so zeros in between are kept: {1, 0,
// 2, 0, 0} gives 3, and an all-zero array gives 0.
std::size_t nonzero(const double* v, std::size_t room) {
    std::size_t n = room;
    while (n > 0 && v[n - 1] == 0.0) --n;
    return n;
}

// kUnwritten marks a slot that the run never filled. It is compared exactly, so it must be the
// very value the slot was set to beforehand.
nlohmann::json maybe(double x) { return x == kUnwritten ? nlohmann::json(nullptr) : nlohmann::json(x); }

// Titles pass through csv_field, whereas Csv::row writes its cells as they are; text that needs
// quoting therefore belongs in a header and not in a row.
std::string header_line(const std::vector<std::string>& titles) {
    std::string line;
    for (std::size_t i = 0; i < titles.size(); ++i) line += (i ? "," : "") + csv_field(titles[i]);
    return line + "\n";
}

// Writes a CSV file without checking each line. A failed open or write stays recorded in the
// stream, so a caller must end with close() and test its result, or the failure goes unnoticed.
class Csv {
public:
    explicit Csv(const std::string& path) : path_(path), out_(path) {}
    void header(const std::string& line) { out_ << line; }
    void row(const std::vector<std::string>& cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) out_ << (i ? "," : "") << cells[i];
        out_ << '\n';
    }
    bool close(std::string& why) {
        // Closing comes before the test because it flushes the buffer: a full disk may show up
        // only here. The same test also catches a file that never opened.
        out_.close();
        if (out_.fail()) {
            why = path_ + " could not be written";
            return false;
        }
        return true;
    }

private:
    std::string path_;
    std::ofstream out_;
};

// An empty cell stands for a value that is not finite, so no "nan" or "inf" text reaches a CSV
// reader.
std::string cell(double x) { return std::isfinite(x) ? shortest(x) : ""; }

}  // namespace

// Collects every argument that is not a pure input, under its own name, by expanding the argument
// table once. A new table entry thus appears in the output without a change here.
nlohmann::json written_back_to_json(const Arguments& a, int final_nnode) {
    nlohmann::json j;
    // Without a final node count (a run stopped before its set-up), the
    // column reaches as far as its last non-zero slot.
    const std::size_t nodes = final_nnode > 0 && final_nnode <= VELMOR_NODE_CAPACITY
                                  ? static_cast<std::size_t>(final_nnode)
                                  : std::max(nonzero(a.VOID, VELMOR_NODE_CAPACITY), nonzero(a.ELEV, VELMOR_NODE_CAPACITY));
    // Every argument the run writes: the stage arrays whole, the column as
    // far as it reaches, the results as far as the run wrote them, a closing
    // value only when it was written.
    auto array = [&](const char* name, const double* v, std::size_t room, int use) {
        // A node array is recognised by its size alone: an array that is not pure output and has
        // VELMOR_NODE_CAPACITY slots is cut to the column's nodes. With 40 nodes, such an array is
        // written with 40 numbers, and any other size is written whole.
        if (use == VELMOR_OUT)
            j[name] = values(v, written(v, room));
        else if (room == VELMOR_NODE_CAPACITY)
            j[name] = values(v, nodes);
        else
            j[name] = values(v, room);
    };
// A pure output scalar may still hold the unwritten marker and then becomes null. A scalar that is
// also an input had a value from the start and is copied directly.
#define WRITTEN_SCALAR_(name, room, use) \
    if (use == VELMOR_OUT) j[#name] = maybe(a.name); else j[#name] = a.name;
#define WRITTEN_ARRAY_(name, room, use) array(#name, a.name, room, use);
// The table's `shape` entry is pasted into the macro name and so selects the scalar or the array
// form. Pure inputs are dropped here, since the run does not write them.
#define WRITTEN_(shape, type, name, room, use, context) \
    if (use != VELMOR_IN) { WRITTEN_##shape##_(name, room, use) }
    VELMOR_ARGUMENT_TABLE(WRITTEN_, VELMOR_NO_SEPARATOR, ~)
#undef WRITTEN_
#undef WRITTEN_ARRAY_
#undef WRITTEN_SCALAR_
    return j;
}

// Reads a table of six fields, each 11 characters wide, so a data line holds at least 66
// characters. Headings and other text are passed over because they do not parse as six numbers. A
// file that cannot be opened gives an empty result and no error.
std::vector<std::vector<double>> read_time_series(const std::string& path) {
    constexpr std::size_t kField = 11, kFields = 6;
    std::vector<std::vector<double>> rows;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.size() < kField * kFields) continue;
        std::vector<double> row;
        bool numbers = true;
        for (std::size_t f = 0; f < kFields && numbers; ++f) {
            // Fields are cut by position because neighbours may touch. "    1.25000" followed by
            // "123456.7890" must read as 1.25 and 123456.789; parsing the unbroken line would run
            // the digits together.
            const std::string field = line.substr(f * kField, kField);
            const char* p = field.c_str();
            while (*p == ' ') ++p;
            char* end = nullptr;
            const double x = std::strtod(p, &end);
            if (end == p) {
                // A field too narrow for its value is all asterisks: keep the row, lose the value.
                if (field.find_first_not_of(" *") == std::string::npos && field.find('*') != std::string::npos)
                    row.push_back(NAN);
                else numbers = false;
                continue;
            }
            while (*end == ' ') ++end;
            // Anything but blanks after the number disqualifies the whole line, so text that
            // merely begins with a digit is not taken as data.
            if (*end != '\0') numbers = false;
            row.push_back(x);
        }
        // A line with anything but spaces beyond the sixth field belongs to something else and is
        // dropped, even if its first 66 characters parse.
        if (!numbers || line.find_first_not_of(' ', kField * kFields) != std::string::npos) continue;
        // The end of a run can write its final state twice.
        if (!rows.empty() && rows.back().size() == row.size()) {
            bool same = true;
            // NaN is unequal to itself, so two lost values in the same field are matched
            // explicitly. Without that, a repeated final row containing asterisks would be kept
            // twice. Only the row just before is compared.
            for (std::size_t i = 0; i < row.size(); ++i)
                same = same && (rows.back()[i] == row[i] || (std::isnan(rows.back()[i]) && std::isnan(row[i])));
            if (same) continue;
        }
        rows.push_back(row);
    }
    return rows;
}

// The name under which results.json is built before it is renamed. A file left with this name is
// an incomplete result.
const char* results_temp_name() { return "results.json.part"; }

// The titles must stay in the order in which time_series_columns first names its columns. The CSV
// writer pairs them by position only, so a column added in one place must be added at the same
// place in the other, including the optional last one.
std::string timeseries_header(const Case& c) {
    const Units& u = c.units;
    std::vector<std::string> titles{Units::titled("time", u.time), Units::titled("height", u.length),
                        Units::titled("settlement from the start", u.length),
                        Units::titled("average dry unit weight", u.unit_weight()),
                        Units::titled("cumulative outflow top", u.length),
                        Units::titled("cumulative outflow bottom", u.length),
                        Units::titled("crust thickness", u.length), "degree of consolidation",
                        Units::titled("solids placed", u.length), Units::titled("water placed", u.length),
                        Units::titled("water stored", u.length), Units::titled(kWaterMadeTitle, u.length)};
    if (c.has_Br) titles.push_back("overconsolidation ratio of the crust");
    return header_line(titles);
}

// Tied to profile_columns in the same way: 14 titles for its 14 columns, plus the preconsolidation
// stress when the case has Br.
std::string profiles_header(const Case& c) {
    const Units& u = c.units;
    const std::string weight = u.unit_weight();
    std::vector<std::string> titles{Units::titled("time", u.time), "node", Units::titled("elevation", u.length),
                        Units::titled("height of solids below", u.length), "void ratio", "solids content",
                        Units::titled("effective stress", u.stress), Units::titled("total stress", u.stress),
                        Units::titled("pore water pressure", u.stress),
                        Units::titled("hydrostatic pressure", u.stress),
                        Units::titled("excess pore pressure", u.stress),
                        Units::titled("permeability", u.velocity()), Units::titled("dry unit weight", weight),
                        "soil area fraction"};
    if (c.has_Br) titles.push_back(Units::titled("preconsolidation stress", u.stress));
    return header_line(titles);
}

namespace {

// The time series and the profiles as columns of numbers, named as in
// results.json; the CSV files write the same doubles row by row.
struct Columns {
    // A vector of pairs and not a map, because the order of first use is the column order of the
    // CSV files.
    std::vector<std::pair<std::string, std::vector<double>>> cols;
    // Finds a column by name or appends an empty one. Appending can move the existing columns, so
    // a returned reference must not be held across a call with a new name.
    std::vector<double>& operator[](const std::string& name) {
        for (auto& [n, v] : cols)
            if (n == name) return v;
        cols.emplace_back(name, std::vector<double>{});
        return cols.back().second;
    }
    nlohmann::json to_json() const {
        nlohmann::json j = nlohmann::json::object();
        for (const auto& [n, v] : cols) {
            nlohmann::json a = nlohmann::json::array();
            // Same rule as cell(): a value that is not finite becomes null, which keeps the array
            // as long as the others and its entries aligned by row.
            for (double x : v) a.push_back(std::isfinite(x) ? nlohmann::json(x) : nlohmann::json(nullptr));
            j[n] = a;
        }
        return j;
    }
    bool write(Csv& csv) const {
        // The first column sets the number of rows and the others are indexed without a check, so
        // all columns must have equal length. The two builders below ensure this by pushing one
        // value to each column per row.
        const std::size_t rows = cols.empty() ? 0 : cols.front().second.size();
        for (std::size_t r = 0; r < rows; ++r) {
            std::vector<std::string> cells;
            for (const auto& [n, v] : cols) cells.push_back(cell(v[r]));
            csv.row(cells);
        }
        return true;
    }
};

// Makes one row per recorded output state. `with_branch` must agree with the case's has_Br, which
// decides whether the header has the matching title.
Columns time_series_columns(const RunRecorder& record, bool with_branch) {
    Columns t;
    const Consolidation& u = record.consolidation();
    // Settlement is measured from the first recorded output, not from the case's H0: heights 10
    // and 9.2 give 0 and 0.8, and a swelling column gives negative values.
    const double start = record.outputs().empty() ? NAN : record.outputs().front().height;
    for (const OutputState& o : record.outputs()) {
        t["time"].push_back(o.time);
        t["height"].push_back(o.height);
        t["settlement_from_start"].push_back(start - o.height);
        t["dry_unit_weight"].push_back(o.dry_unit_weight);
        t["outflow_top"].push_back(o.water.released_top);
        t["outflow_bottom"].push_back(o.water.released_bottom);
        t["crust_thickness"].push_back(o.crust_thickness);
        // Times for which the degree of consolidation does not count get NaN, which ends up as
        // null in the JSON and as an empty cell in the CSV.
        t["degree_of_consolidation"].push_back(u.counts(o.time) ? u.U(o.height) : NAN);
        t["solids_placed"].push_back(o.water.solids_placed);
        t["water_placed"].push_back(o.water.placed);
        t["water_stored"].push_back(o.water.stored);
        t["water_made"].push_back(o.water.made);
        if (with_branch) t["crust_overconsolidation_ratio"].push_back(o.crust_ocr);
    }
    return t;
}

// Puts the profiles of all output times one below the other, one row per node, and repeats the
// time on each row. Three outputs of 50 nodes give 150 rows, and the node count may differ between
// outputs.
Columns profile_columns(const RunRecorder& record, bool with_branch) {
    Columns p;
    for (const OutputState& o : record.outputs())
        for (const ProfileRow& r : o.rows) {
            p["time"].push_back(o.time);
            p["node"].push_back(r.node);
            p["elevation"].push_back(r.elevation);
            p["solids_height"].push_back(r.solids_height);
            p["void_ratio"].push_back(r.void_ratio);
            p["solids_content"].push_back(r.solids_content);
            p["effective_stress"].push_back(r.effective_stress);
            p["total_stress"].push_back(r.total_stress);
            p["pore_pressure"].push_back(r.pore_pressure);
            p["hydrostatic_pressure"].push_back(r.hydrostatic);
            p["excess_pore_pressure"].push_back(r.excess);
            p["permeability"].push_back(r.permeability);
            p["dry_unit_weight"].push_back(r.dry_unit_weight);
            p["soil_area_fraction"].push_back(r.alpha);
            if (with_branch) p["preconsolidation_stress"].push_back(r.preconsolidation);
        }
    return p;
}

constexpr const char* kSwellsWhy =
    "the column swells towards its steady state (it starts below its steady height, as after drying): it is "
    "not consolidating, so it has no degree of consolidation; swelling gives its approach to the steady height";
constexpr const char* kApproachIs =
    "(height - start_height) / (steady_height - start_height) at the end: the share of the way from its start "
    "to its steady height; t50 and t90 are when it is half and 90 % of the way there";

// Null means that the time is not known, which keeps it apart from a time of zero.
nlohmann::json maybe_time(const std::optional<double>& t) { return t ? nlohmann::json(*t) : nlohmann::json(nullptr); }

// The water of the column at the end of the run, in the case's length unit.
nlohmann::json water_balance_json(const Case& c, const RunRecorder& record) {
    // The balance is taken from the last recorded output, so without any output the whole entry is
    // null.
    if (record.outputs().empty()) return nullptr;
    const WaterBalance& w = record.outputs().back().water;
    const std::string unit = c.units.length;
    nlohmann::json j = {{"unit", unit.empty() ? nlohmann::json(nullptr) : nlohmann::json(unit)},
                        {"initial", w.initial},
                        {"placed", w.placed},
                        {"stored", w.stored}};
    // The keys for the outflows and the residual exist in both branches. Without outflows they are
    // null and `why` gives the reason, so a reader need not test whether they are present.
    if (w.has_outflows) {
        j["released_top"] = w.released_top;
        j["released_bottom"] = w.released_bottom;
        j["residual"] = w.made;
        j["residual_is"] =
            "initial + placed - stored - released_top - released_bottom: water made by the regridding of the "
            "filling steps and of the grid's return to its standard nodes, by node insertion next to a flux "
            "boundary and by a drained boundary node's jump to its fixed void ratio, and rounding";
    } else {
        j["released_top"] = j["released_bottom"] = j["residual"] = nullptr;
        j["why"] = "a desiccation run computes no boundary outflows: the water a drying column loses is the "
                   "fluid volume of cracks.csv";
    }
    return j;
}

// The final column with the void ratio itself ("final"; args.VOID is the
// argument as written back, the void ratio divided by E0) and every
// written-back argument ("args").
void add_final_column(nlohmann::json& j, const Arguments& a, const velmor_summary& s, double E0) {
    // The arrays are already cut to the column's nodes here, so "final" covers the same nodes as
    // "args". `args` is moved into `j` last because the lines before still read from it.
    nlohmann::json args = written_back_to_json(a, s.final_nnode);
    std::vector<double> e;
    // The written-back void ratio is relative to E0: with E0 = 8, an entry of 0.5 is a void ratio
    // of 4.
    for (const auto& x : args["VOID"]) e.push_back(E0 * x.get<double>());
    j["final"] = {{"void_ratio", e}, {"elevation", args["ELEV"]}};
    j["args"] = std::move(args);
}

// results.json whole or not at all: written under its temporary name and
// renamed when complete.
bool write_results_json(const std::string& dir, const nlohmann::json& j, std::string& why) {
    // The temporary file lies in the same folder as the target, so the rename stays within one
    // file system.
    const std::string path = dir + "/results.json";
    const std::string temp = dir + "/" + results_temp_name();
    std::ofstream out(temp);
    out << j.dump(1) << '\n';
    out.close();
    // The stream is tested after closing and before the rename, so an incomplete file never takes
    // the final name. On either failure the temporary file is removed, and `why` names
    // results.json, the file the caller knows.
    if (out.fail() || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        why = path + " could not be written";
        return false;
    }
    return true;
}

}  // namespace

// The short form of results.json, for a caller that has the arguments but no Case or recorder:
// summary, final column and arguments only.
bool write_argument_results(const std::string& dir, const Arguments& a, const velmor_summary& s,
                            const std::string& stopped_by, std::string& why) {
    nlohmann::json j;
    j["summary"] = summary_to_json(s, stopped_by);
    // E0 comes from the argument values A1, B1 and Z1, as there is no case to take them from.
    add_final_column(j, a, s, zero_stress_void_ratio(a.A1, a.B1, a.Z1));
    return write_results_json(dir, j, why);
}

// Writes the final column node by node, with the true void ratio and the preconsolidation stress
// from `branch`.
bool write_column(const std::string& dir, const Case& c, const Arguments& a, const velmor_summary& s,
                  const velmor_recompression& branch, std::string& why) {
    const Units& u = c.units;
    Csv csv(dir + "/" + kColumnFile);
    csv.header(header_line({"node", Units::titled("elevation", u.length), "void ratio",
                            Units::titled("preconsolidation stress", u.stress)}));
    const double E0 = zero_stress_void_ratio(c.A1, c.B1, c.Z1);
    // A node count outside 1 to VELMOR_NODE_CAPACITY is treated as no column. The file then holds
    // its header alone, and the arrays are not read past their end.
    const int n = s.final_nnode > 0 && s.final_nnode <= VELMOR_NODE_CAPACITY ? s.final_nnode : 0;
    // Nodes are numbered from 1 in the file and from 0 in the arrays. Nodes beyond the count in
    // `branch` get an empty stress cell.
    for (int i = 0; i < n; ++i)
        csv.row({std::to_string(i + 1), cell(a.ELEV[i]), cell(E0 * a.VOID[i]),
                 i < branch.nnode ? cell(branch.SIGP[i]) : ""});
    return csv.close(why);
}

// Returns one sentence for each balance that fails its test, so an empty list means that neither
// did. The solids change is given as a fraction, the water residual as a percentage: a relative
// residual of 0.0123 prints as 1.23 %.
std::vector<std::string> balance_warnings(const Case& c, const BalanceCheck& b) {
    std::vector<std::string> w;
    const std::string L = Units::after(c.units.length);
    auto num = [](double x) { return significant(x, 6); };
    if (!b.solids_ok())
        w.push_back("the column's solids changed by " + num(b.solids_change()) + L + " over the run (" +
                    num(b.solids_relative_change()) + " of the " + num(b.solids_start + b.solids_placed) + L +
                    " it started with and received; more than " + num(BalanceCheck::kSolidsTolerance) +
                    "): it started with " + num(b.solids_start) + L + ", received " + num(b.solids_placed) + L +
                    " and ended with " + num(b.solids_end) + L);
    if (!b.water_ok())
        w.push_back("the column's water balance leaves a residual of " + num(b.water_residual) + L + ", " +
                    significant(100.0 * b.water_relative_residual(), 3) + " % of the " +
                    num(b.water_held_and_received) + L + " of water it held and received (more than " +
                    significant(100.0 * BalanceCheck::kWaterTolerance, 3) +
                    " %): water that neither its store nor its outflows account for");
    return w;
}

nlohmann::json balance_check_json(const Case& c, const BalanceCheck& b) {
    using nlohmann::json;
    // An unknown balance returns early without "ok" or "warnings", so a reader must look at
    // "checked" first.
    if (!b.known) return {{"checked", false}, {"why", "the run wrote no results-writer state"}};
    json j = {{"checked", true},
              {"solids", {{"start", b.solids_start},
                          {"placed", b.solids_placed},
                          {"end", b.solids_end},
                          {"change", b.solids_change()},
                          {"relative_change", b.solids_relative_change()},
                          {"tolerance", BalanceCheck::kSolidsTolerance},
                          {"ok", b.solids_ok()}}}};
    // Water has its own flag because a run can have a known solids balance without boundary
    // outflows to balance its water against.
    if (b.water_known)
        j["water"] = {{"held_and_received", b.water_held_and_received},
                      {"residual", b.water_residual},
                      {"relative_residual", b.water_relative_residual()},
                      {"tolerance", BalanceCheck::kWaterTolerance},
                      {"ok", b.water_ok()}};
    else
        j["water"] = {{"checked", false},
                      {"why", "a desiccation run computes no boundary outflows, so its water has no residual"}};
    j["ok"] = b.solids_ok() && b.water_ok();
    j["warnings"] = balance_warnings(c, b);
    return j;
}

// Records what a continued case took over from the earlier run. The heights and the crack volume
// are added only when cracks were closed.
nlohmann::json handed_on_json(const Case& c) {
    nlohmann::json j = {{"from", c.from}, {"cracks_closed", c.cracks_closed}};
    if (!c.cracks_closed) return j;
    j["height_before"] = c.height_before_closing;
    j["height_after"] = c.height_after_closing;
    // Over a unit plan area, the height lost by closing the cracks equals their volume: 5.0 before
    // and 4.6 after give 0.4.
    j["crack_volume"] = c.height_before_closing - c.height_after_closing;
    j["crack_volume_is"] =
        "per unit plan area, in the case's length unit: the earlier run dried and cracked; its column is "
        "handed on with each node's void ratio and its cracks closed, and the volume of its cracks goes to "
        "the next lift or the pond's water";
    return j;
}

// Writes results.json first, then profiles.csv, timeseries.csv, cracks.csv for a desiccation run,
// and the column file when `branch` is given. Files written before a failure stay in the folder.
bool write_results(const std::string& dir, const Case& c, const Arguments& a, const velmor_summary& s,
                   const RunRecorder& record, const std::string& stopped_by, std::string& why,
                   const velmor_recompression* branch) {
    // Both tables are built once and used for the JSON and the CSV alike, so the two cannot differ
    // in their values.
    const Columns series = time_series_columns(record, c.has_Br);
    const Columns profiles = profile_columns(record, c.has_Br);
    {
        nlohmann::json j;
        j["case"] = case_to_json(c);
        j["placed"] = placed_to_json(c);
        j["summary"] = summary_to_json(s, stopped_by);
        const Consolidation& u = record.consolidation();
        // Swelling must be tested before the general case, since `defined` is true for both. It is
        // reported as "defined": false with an approach instead: from 2 towards a steady height of
        // 3, ending at 2.5, the approach is 0.5. This branch reads the last output, so at least
        // one must have been recorded.
        if (u.defined && u.swells)
            j["consolidation"] = {{"defined", false},
                                  {"why", kSwellsWhy},
                                  {"swells", true},
                                  {"from_time", u.from_time},
                                  {"start_height", u.start_height},
                                  {"steady_height", u.steady_height},
                                  {"approach", u.U(record.outputs().back().height)},
                                  {"approach_is", kApproachIs},
                                  {"t50", maybe_time(u.t50)},
                                  {"t90", maybe_time(u.t90)}};
        else if (u.defined)
            j["consolidation"] = {{"defined", true},
                                  {"definition", u.definition},
                                  {"from_time", u.from_time},
                                  {"start_height", u.start_height},
                                  {"steady_height", u.steady_height},
                                  {"t50", maybe_time(u.t50)},
                                  {"t90", maybe_time(u.t90)}};
        else j["consolidation"] = {{"defined", false}, {"why", u.why_not}};
        j["water_balance"] = water_balance_json(c, record);
        j["balance_check"] = balance_check_json(c, record.balance());
        // Only a continued case that names its source gets this entry; a profile given without one
        // does not.
        if (c.continuation && !c.from.empty()) j["handed_on"] = handed_on_json(c);
        j["highest_height"] = record.highest();
        const RunEnd end = run_end(c, s);
        j["ended_early"] = end.early;
        j["time_reached"] = end.reached;
        j["time_asked"] = end.asked;
        if (end.early) j["ended_early_because"] = end.because;
        j["timeseries"] = series.to_json();
        j["profiles"] = profiles.to_json();
        add_final_column(j, a, s, zero_stress_void_ratio(c.A1, c.B1, c.Z1));
        // Must follow add_final_column, which assigns "final" as a whole and would discard an
        // entry added earlier.
        j["final"]["element_solids"] = record.element_solids();
        if (!write_results_json(dir, j, why)) return false;
    }
    const Units& u = c.units;
    {
        Csv csv(dir + "/profiles.csv");
        csv.header(profiles_header(c));
        profiles.write(csv);
        if (!csv.close(why)) return false;
    }
    {
        Csv csv(dir + "/timeseries.csv");
        csv.header(timeseries_header(c));
        series.write(csv);
        if (!csv.close(why)) return false;
    }
    if (c.desiccation) {
        Csv csv(dir + "/cracks.csv");
        csv.header(header_line({Units::titled("time", u.time), Units::titled("crack depth", u.length),
                                Units::titled("soil height", u.length), Units::titled("total volume", u.length),
                                Units::titled("crack volume", u.length), Units::titled("fluid volume", u.length),
                                Units::titled("side-wall loss", u.length),
                                Units::titled("simulated rate", u.velocity())}));
        // The count found in CTIME sets the number of rows for all eight crack series, which are
        // filled side by side.
        const std::size_t n = written(a.CTIME, VELMOR_SERIES_CAPACITY);
        for (std::size_t i = 0; i < n; ++i)
            csv.row({cell(a.CTIME[i]), cell(a.CDEPTH[i]), cell(a.CHGT[i]), cell(a.CVTOT[i]), cell(a.CVCRK[i]),
                     cell(a.CVFLU[i]), cell(a.CLOSS[i]), cell(a.CRATE[i])});
        if (!csv.close(why)) return false;
    }
    // Null `branch` means that no column file is wanted, and that is not a failure.
    if (branch && !write_column(dir, c, a, s, *branch, why)) return false;
    return true;
}

}  // namespace slurrysim::app
