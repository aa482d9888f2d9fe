// A phase's row as a row of its plan: the settlements and the cumulative
// water counted from the plan's start.
#include "studies/plan_rows.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "base/csv.h"
#include "base/number_text.h"
#include "call/run_record.h"

namespace slurrysim::app {
namespace {

// "cumulative outflow top [m]" as "cumulative outflow top".
std::string_view without_unit(std::string_view cell) {
    const std::size_t at = cell.rfind(" [");
    return at != std::string_view::npos && !cell.empty() && cell.back() == ']' ? cell.substr(0, at) : cell;
}

}  // namespace

PlanRows::PlanRows(const std::string& header) {
    CsvReader in(header);
    CsvRecord r;
    if (!in.next(r)) return;
    const std::string_view summed[] = {"cumulative outflow top", "cumulative outflow bottom", "solids placed",
                                       "water placed", kWaterMadeTitle};
    for (std::size_t k = 0; k < r.cells.size(); ++k) {
        const std::string_view name = without_unit(r.cells[k]);
        Carry c = Carry::none;
        if (name == "settlement from the start") c = Carry::from_start;
        else if (name == "settlement from the highest") c = Carry::from_highest;
        else if (std::find(std::begin(summed), std::end(summed), name) != std::end(summed)) c = Carry::summed;
        if (name == "height") height_ = k;
        carries_ = carries_ || c != Carry::none;
        carry_.push_back(c);
    }
    offset_.assign(carry_.size(), 0.0);
    last_.assign(carry_.size(), 0.0);
}

std::string PlanRows::row(std::size_t phase, const std::string& line) {
    if (!carries_) return line;
    // The cells of a row are numbers or empty: no quotes, no commas in them.
    std::vector<std::string_view> cells;
    for (std::size_t from = 0;;) {
        const std::size_t to = line.find(',', from);
        cells.push_back(std::string_view(line).substr(from, to == std::string::npos ? std::string::npos : to - from));
        if (to == std::string::npos) break;
        from = to + 1;
    }
    auto number = [&cells](std::size_t k) {
        if (k >= cells.size() || cells[k].empty()) return static_cast<double>(NAN);
        const std::string text(cells[k]);
        char* end = nullptr;
        const double x = std::strtod(text.c_str(), &end);
        return *end == '\0' ? x : static_cast<double>(NAN);
    };
    const double h = number(height_);
    if (!started_) {
        // The plan starts where its first phase does, at that phase's own
        // highest height (a continuation's is the earlier run's).
        started_ = true;
        plan_start_ = h;
        highest_ = h;
        for (std::size_t k = 0; k < carry_.size(); ++k)
            if (carry_[k] == Carry::from_highest && std::isfinite(number(k))) highest_ = h + number(k);
    }
    if (phase != phase_) {
        // The first row of a phase is the column it was handed: after a dry
        // phase, lower than that phase ended by the cracks it closed.
        phase_ = phase;
        phase_start_ = h;
        offset_ = last_;
    }
    if (std::isfinite(h)) highest_ = std::max(highest_, h);
    std::string out;
    for (std::size_t k = 0; k < cells.size(); ++k) {
        if (k > 0) out += ',';
        const double x = number(k);
        double v = x;
        if (k < carry_.size() && std::isfinite(x)) {
            switch (carry_[k]) {
            case Carry::from_start: v = (plan_start_ - phase_start_) + x; break;
            case Carry::from_highest: v = highest_ - h; break;
            case Carry::summed: v = last_[k] = offset_[k] + x; break;
            case Carry::none: break;
            }
        }
        if (std::isfinite(v) && v != x) out += shortest(v);
        else out += cells[k];
    }
    return out;
}

}  // namespace slurrysim::app
