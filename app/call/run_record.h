// What the host keeps of a run while it marches, through the library's
// record hook: every accepted step (written to steps.csv as it comes), the
// state at each results-writer call with its profile quantities, the degree
// of consolidation and its t50 and t90, and the host's own stops (step and
// wall-time limits).
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "case/case.h"
#include "slurrysim/velmor.h"

namespace slurrysim::app {

// One printed node of a profile, with the quantities derived from it.
struct ProfileRow {
    int node = 0;                  // printed node number (51 at the top of the standard grid)
    double elevation = 0.0;        // z
    double solids_height = 0.0;    // height of solids below the node: the material coordinate
    double void_ratio = 0.0;       // e as printed (held at ME where it reached it)
    double solids_content = 0.0;   // GS / (GS + e)
    double effective_stress = 0.0; // from the compression law at the computed e
    double total_stress = 0.0;     // weight of everything above the node, surcharge included
    double pore_pressure = 0.0;    // the library's pore-water pressure (NaN in a desiccation run)
    double hydrostatic = 0.0;      // GW (water level - z) (NaN in a desiccation run)
    double excess = 0.0;           // pore - hydrostatic (NaN in a desiccation run)
    double permeability = 0.0;     // C e^D at the computed e
    double dry_unit_weight = 0.0;  // GS GW / (1 + e)
    double alpha = 1.0;            // soil area fraction of cracked soil (1 elsewhere)
    double preconsolidation = NAN; // the node's preconsolidation stress (with [soil] Br only)
};

// The water balance of the column (volumes per unit plan area, L), as the
// library keeps it. Released water is water that left, positive out; a
// desiccation run has no outflows and so no released water and no residual.
struct WaterBalance {
    bool has_outflows = false;
    double solids_placed = 0.0;   // solids placed by filling since the start
    double initial = 0.0;         // water the column held at the start
    double placed = 0.0;          // water placed with the fresh material
    double stored = 0.0;          // water the column holds
    double released_top = 0.0, released_bottom = 0.0;
    double made = 0.0;            // initial + placed - stored - released: water made by
                                  // regridding and node insertion, and rounding
    double solids = 0.0;          // solids the column holds
    static WaterBalance of(const velmor_record& r);
};

// A run's own check of its balances, from its first and last results-writer
// calls: the solids it holds at the end against those it started with and
// received, and the residual of its water against the water it held and
// received. A drying run follows no outflows, so its water is not checked.
struct BalanceCheck {
    static constexpr double kSolidsTolerance = 1e-9;  // relative change of the solids
    static constexpr double kWaterTolerance = 0.01;   // residual over the water held and received
    int32_t known = 0;        // the run wrote its start and its end
    double solids_start = NAN, solids_placed = NAN, solids_end = NAN;
    int32_t water_known = 0;  // the run followed its outflows
    double water_held_and_received = NAN, water_residual = NAN;
    double solids_change() const { return solids_end - (solids_start + solids_placed); }
    double solids_relative_change() const { return solids_change() / (solids_start + solids_placed); }
    double water_relative_residual() const { return water_residual / water_held_and_received; }
    bool solids_ok() const { return !known || !(std::fabs(solids_relative_change()) > kSolidsTolerance); }
    bool water_ok() const {
        return !known || !water_known || !(std::fabs(water_relative_residual()) > kWaterTolerance);
    }
};

// The title of the balance's residual in the CSV files.
inline constexpr const char* kWaterMadeTitle = "water made by regridding, node insertion and rounding";

// The state at one results-writer call.
struct OutputState {
    double time = 0.0;        // as reported: a requested output time when the run landed on it
    double raw_time = 0.0;    // as the library computed it
    double height = 0.0;
    double dry_unit_weight = 0.0;
    double crust_thickness = 0.0;
    double water_level = 0.0;
    WaterBalance water;            // its outflows are the "outflow" columns
    // With [soil] Br: the crust's preconsolidation stress over its effective
    // stress, each summed over the crust's nodes (NaN without a crust).
    double crust_ocr = NAN;
    std::vector<ProfileRow> rows;  // top first, as printed
};

// Degree of consolidation U = (H_start - H) / (H_start - H_steady), counted
// from the start of a fresh run or a continuation, or from the end of the
// last filling stage of a filled run, towards the steady state of all the
// solids the column holds.
struct Consolidation {
    bool defined = false;
    // The column rises towards its steady state (a consolidation after
    // drying): U is then no degree of consolidation but the column's approach
    // to its steady height, and t50 and t90 the times it is half and 90 % of
    // the way there.
    bool swells = false;
    std::string why_not;     // when not defined
    std::string definition;  // what U is counted from and towards, in words
    double from_time = 0.0;  // the time U is counted from (H_start is the height then)
    double start_height = 0.0, steady_height = 0.0;
    std::optional<double> t50, t90;  // interpolated between accepted steps
    // The share of the way from the start height to the steady height; a
    // column that has passed its steady height has come the whole way.
    double U(double height) const {
        return std::min(1.0, (start_height - height) / (start_height - steady_height));
    }
    // Whether U, a degree of consolidation, is counted at time t (not before
    // the time it is counted from, nor for a column that swells).
    bool counts(double t) const {
        return defined && !swells && t >= from_time - 1e-9 * std::max(1.0, std::fabs(from_time));
    }
};

struct RecordLimits {
    int64_t max_steps = 0;       // 0: none
    double time_limit = 0.0;     // wall seconds; 0: none
};

class RunRecorder {
public:
    // `steps_csv` receives a row per accepted step (null: none kept).
    RunRecorder(const Case& c, std::FILE* steps_csv, const RecordLimits& limits);

    // The hook handed to velmor_set_record_hook, `user` being a RunRecorder.
    static int hook(const velmor_record* record, void* user);

    // The steady-state height of a continuation, which the library does not
    // compute (continuation_steady_height); given before the run.
    void set_steady_height(double height) { host_steady_ = height; }
    // Why a continuation has no steady state, when it has none.
    void set_no_steady_height(const std::string& why) { host_steady_why_ = why; }

    const std::vector<OutputState>& outputs() const { return outputs_; }
    const Consolidation& consolidation() const { return u_; }
    BalanceCheck balance() const;
    // The solids of each element of the column at the last results-writer
    // call, bottom first: its nominal height over 1 + E0.
    const std::vector<double>& element_solids() const { return element_solids_; }
    int64_t steps() const { return steps_; }
    // The highest top the column has had: at the start (a continuation: the
    // highest its earlier run reached) or after an accepted step. The one
    // height "settlement from the highest" is counted from everywhere.
    double highest() const { return highest_; }
    // Why the host stopped the run ("--max-steps 100"), empty when it did not.
    const std::string& limit_reached() const { return limit_; }
    // False when steps.csv could not be written completely.
    bool steps_written() const { return steps_ok_; }
    // The first accepted step whose time or height is no finite number (0:
    // none), and the last time before it that was one.
    int64_t first_non_finite_step() const { return non_finite_step_; }
    double last_finite_time() const { return last_finite_time_; }

    // A time the run landed on (a requested output time or the start) as
    // that time; any other as it is.
    double reported_time(double t) const;

    // The header row of steps.csv for a case.
    static std::string steps_header(const Case& c);

private:
    int on_step(const velmor_record& r);
    void on_output(const velmor_record& r);
    void start_counting(double time, double height);
    // The effective stress of void ratio e on the branch that preconsolidation
    // stress sp gives (exponent Br below it), and the crust's ratio.
    double branch_stress(double e, double sp, double Br) const;
    double crust_ocr(const velmor_record& r) const;
    // One row of steps.csv; `settled` from the start, U as its cell.
    void write_step_row(double t, double height, double settled, const std::string& U, const WaterBalance& w,
                        double vt, double vb);

    const Case& c_;
    std::FILE* steps_csv_;
    RecordLimits limits_;
    std::chrono::steady_clock::time_point started_;
    std::vector<OutputState> outputs_;
    std::vector<double> element_solids_;
    Consolidation u_;
    bool u_known_ = false;       // the first output (the start) has been seen
    bool u_waiting_ = false;     // U starts at a later step (the end of filling)
    std::optional<double> host_steady_;  // a continuation's steady-state height
    std::string host_steady_why_;
    double highest_ = 0.0;       // highest top so far
    double last_time_ = 0.0, last_U_ = 0.0;
    int64_t steps_ = 0;
    int64_t non_finite_step_ = 0;
    double last_finite_time_ = NAN;
    std::string limit_;
    bool steps_ok_ = true;
};

// A CSV field as RFC 4180 wants it: quoted when it holds a comma, a quote
// or a line break, quotes doubled.
std::string csv_field(const std::string& text);

}  // namespace slurrysim::app
