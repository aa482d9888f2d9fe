// The rows of a plan's phases as rows of the plan: each phase's table
// counts its settlements and its cumulative water from its own start, the
// plan's from the plan's start. Used where the plan's steps.csv and
// timeseries.csv are joined and where the steps of a running plan are
// served.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace slurrysim::app {

class PlanRows {
public:
    // The header row of the phases' table (they share it).
    explicit PlanRows(const std::string& header);

    // Whether the table has a column counted from a start.
    bool carries() const { return carries_; }

    // The plan's row for a row of the table of `phase` (from 0), rows fed in
    // the plan's order: the first row of a phase is the state it starts
    // from. "settlement from the start" is counted from the height of the
    // plan's first row; "settlement from the highest" from the highest
    // height of the plan's rows so far (the first row's own highest, a
    // continuation's); the cumulative outflows, the solids and water placed
    // and the water made run on from their values at the end of the phases
    // before (an empty cell, a dry phase's outflows, stays empty and adds
    // nothing).
    std::string row(std::size_t phase, const std::string& line);

    // The highest height so far, which no single row tells; a reader that
    // feeds a phase's rows in parts sets it back from where it left off.
    double highest() const { return highest_; }
    void set_highest(double h) { highest_ = h; }

private:
    enum class Carry { none, from_start, from_highest, summed };
    std::vector<Carry> carry_;          // what each column is counted from
    std::size_t height_ = 0;            // the height column
    bool carries_ = false;              // any column besides `none`
    std::size_t phase_ = static_cast<std::size_t>(-1);  // the phase of the last row fed
    double plan_start_ = 0.0;           // height of the plan's first row
    double phase_start_ = 0.0;          // height of the first row of the phase fed
    double highest_ = 0.0;              // the highest height of the rows fed so far
    bool started_ = false;              // a row has been fed
    std::vector<double> offset_;        // a summed column's value at the end of the phases before
    std::vector<double> last_;          // a summed column's last value in the plan, empty cells skipped
};

}  // namespace slurrysim::app
