#include "call/run_record.h"

#include <algorithm>
#include <cmath>

#include "base/number_text.h"

namespace slurrysim::app {
namespace {

std::string cell(double x) { return std::isfinite(x) ? shortest(x) : ""; }

// The node of the column at an elevation the results writer printed: the
// printed elevations are copies of node elevations, which rise from the
// bottom.
int node_at(const double* elev, int nnode, double z) {
    const double* p = std::lower_bound(elev, elev + nnode, z);
    if (p == elev + nnode || *p != z) return 0;
    return static_cast<int>(p - elev) + 1;
}

}  // namespace

WaterBalance WaterBalance::of(const velmor_record& r) {
    WaterBalance w;
    w.has_outflows = r.has_outflows == 1;
    w.solids_placed = r.solids_placed;
    w.initial = r.water_start;
    w.placed = r.water_placed;
    w.stored = r.water_stored;
    w.released_top = w.has_outflows ? r.released_top : NAN;
    w.released_bottom = w.has_outflows ? r.released_bottom : NAN;
    w.made = w.has_outflows ? r.water_made : NAN;
    w.solids = r.solids;
    return w;
}

BalanceCheck RunRecorder::balance() const {
    BalanceCheck b;
    if (outputs_.empty()) return b;
    const WaterBalance &first = outputs_.front().water, &last = outputs_.back().water;
    b.known = 1;
    b.solids_start = first.solids;
    b.solids_placed = last.solids_placed;
    b.solids_end = last.solids;
    if (last.has_outflows) {
        b.water_known = 1;
        b.water_held_and_received = last.initial + last.placed;
        b.water_residual = last.made;
    }
    return b;
}

std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string q = "\"";
    for (char ch : text) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return q + "\"";
}

RunRecorder::RunRecorder(const Case& c, std::FILE* steps_csv, const RecordLimits& limits)
    : c_(c), steps_csv_(steps_csv), limits_(limits), started_(std::chrono::steady_clock::now()) {
    highest_ = c.continuation ? c.H0 : -INFINITY;
    // A filled column is counted from the end of its last stage: before it
    // the column grows, after it only the solids it holds consolidate.
    double filled_until = -INFINITY;
    for (const Stage& s : c.stages) filled_until = std::max(filled_until, s.at_once ? s.begin : s.end);
    u_.from_time = std::max(c.start, filled_until);
    u_.definition = !c.stages.empty()
                        ? "from the end of the last filling stage towards the steady state of all the solids the column holds"
                    : c.continuation ? "from the start of the continuation towards the steady state of the solids the column holds"
                                     : "from the start of the run towards its steady state";
    if (c.desiccation || c.top == TopType::evaporation)
        u_.why_not = "the column dries or evaporates at the top, so it has no steady state";
    if (steps_csv_ && std::fputs(steps_header(c).c_str(), steps_csv_) < 0) steps_ok_ = false;
}

std::string RunRecorder::steps_header(const Case& c) {
    const Units& u = c.units;
    const std::string L = u.length, V = u.velocity();
    const std::string cells[] = {Units::titled("time", u.time),
                                 Units::titled("height", L),
                                 Units::titled("settlement from the start", L),
                                 Units::titled("settlement from the highest", L),
                                 "degree of consolidation",
                                 Units::titled("cumulative outflow top", L),
                                 Units::titled("cumulative outflow bottom", L),
                                 Units::titled("velocity top", V),
                                 Units::titled("velocity bottom", V),
                                 Units::titled("solids placed", L),
                                 Units::titled("water placed", L),
                                 Units::titled("water stored", L),
                                 Units::titled(kWaterMadeTitle, L)};
    std::string line;
    for (const auto& x : cells) line += (line.empty() ? "" : ",") + csv_field(x);
    return line + "\n";
}

double RunRecorder::reported_time(double t) const {
    // The time comes back through the scaling (1000 as 999.9999999999999);
    // a time that the run landed on is the output time itself.
    auto near = [t](double x) { return std::fabs(t - x) <= 1e-12 * std::fabs(x); };
    if (near(c_.start)) return c_.start;
    for (double x : c_.outputs)
        if (near(x)) return x;
    return t;
}

int RunRecorder::hook(const velmor_record* r, void* user) {
    auto* self = static_cast<RunRecorder*>(user);
    if (r->kind == VELMOR_RECORD_OUTPUT) {
        self->on_output(*r);
        return 0;
    }
    return self->on_step(*r);
}

void RunRecorder::on_output(const velmor_record& r) {
    if (!u_known_ && outputs_.empty()) {
        // The first call is the state at the start.
        highest_ = std::max(highest_, r.height);
        last_time_ = reported_time(r.time);
        u_known_ = true;
        if (u_.why_not.empty()) {
            if (r.has_steady == 1) u_.steady_height = r.steady_height;
            else if (host_steady_) u_.steady_height = *host_steady_;
            else u_.why_not = host_steady_why_.empty() ? "the run computed no steady state" : host_steady_why_;
        }
        if (u_.why_not.empty()) {
            if (u_.from_time <= c_.start) {
                start_counting(last_time_, r.height);
            } else {
                u_waiting_ = true;
                u_.why_not = "the run ended before its last filling stage did, at time " + shortest(u_.from_time);
            }
        }
        // steps.csv starts with the state at the start: the highest height
        // and every settlement are counted from heights it shows.
        // No step has been solved yet: the boundary velocities are not known.
        write_step_row(last_time_, r.height, 0.0, u_.defined && !u_.swells ? "0" : "", WaterBalance::of(r), NAN, NAN);
    }
    // A call at the starting time fills the first slot again (a run without
    // output times writes its start twice): it replaces the first state.
    if (!outputs_.empty() && r.time == outputs_.front().raw_time) outputs_.clear();
    OutputState o;
    o.raw_time = r.time;
    o.time = reported_time(r.time);
    o.height = r.height;
    o.dry_unit_weight = r.dry_unit_weight;
    o.water = WaterBalance::of(r);
    o.crust_thickness = r.crust_thickness;
    element_solids_.assign(r.nnode > 1 ? r.nnode - 1 : 0, 0.0);
    for (int k = 0; k + 1 < r.nnode; ++k) element_solids_[k] = r.column_dxi[k] * r.HTOT / (1 + r.E0);
    o.water_level = r.water_level;

    // Total vertical stress at every node, from the top down: the surcharge,
    // the water standing above the top, and the saturated unit weight
    // GW (GS + e) / (1 + e) of each element at its mean void ratio.
    const int n = r.nnode;
    const double GW = c_.GW, GS = c_.GS, E0 = r.E0;
    std::vector<double> total(static_cast<std::size_t>(std::max(n, 1)));
    std::vector<double> solids(static_cast<std::size_t>(std::max(n, 1)));
    if (n >= 1) {
        const double q = c_.top == TopType::surcharge ? c_.LT : 0.0;
        total[n - 1] = q + GW * (r.water_level - r.column_elev[n - 1]);
        for (int k = n - 1; k >= 1; --k) {
            const double em = (r.column_void[k] + r.column_void[k - 1]) * 0.5 * E0;
            total[k - 1] = total[k] + (r.column_elev[k] - r.column_elev[k - 1]) * (GW * (GS + em) / (1 + em));
        }
        // The material coordinate: nominal heights are heights at E0.
        solids[0] = 0.0;
        for (int k = 1; k < n; ++k) solids[k] = solids[k - 1] + r.column_dxi[k - 1] * r.HTOT / (1 + E0);
    }
    const bool drying = c_.desiccation;
    for (int i = r.nprinted; i >= 1; i -= 10) {
        ProfileRow p;
        p.node = (i - 1) / 10 + 1;
        p.elevation = r.elevation[i - 1];
        p.void_ratio = r.void_ratio[i - 1];
        p.solids_content = r.solids_content[i - 1];
        p.alpha = r.alpha[i - 1];
        const int j = node_at(r.column_elev, n, p.elevation);
        // The void ratio as computed, not as held at ME for printing.
        const double e = j > 0 ? E0 * r.column_void[j - 1] : p.void_ratio;
        if (r.column_sigp && j > 0) {
            p.preconsolidation = r.column_sigp[j - 1];
            p.effective_stress = branch_stress(e, p.preconsolidation, r.Br);
        } else {
            p.effective_stress = std::pow(e / c_.A1, 1 / c_.B1) - c_.Z1;
        }
        p.total_stress = j > 0 ? total[j - 1] : NAN;
        p.solids_height = j > 0 ? solids[j - 1] : NAN;
        p.permeability = c_.C * std::pow(e, c_.D);
        p.dry_unit_weight = GS * GW / (1 + e);
        if (drying) {
            p.pore_pressure = p.hydrostatic = p.excess = NAN;
        } else {
            p.pore_pressure = r.water_pressure[i - 1];
            p.hydrostatic = GW * (r.water_level - p.elevation);
            p.excess = p.pore_pressure - p.hydrostatic;
        }
        o.rows.push_back(p);
    }
    if (r.column_sigp) o.crust_ocr = crust_ocr(r);
    outputs_.push_back(std::move(o));
}

double RunRecorder::branch_stress(double e, double sp, double Br) const {
    // The recompression branch in the virgin line's form, as the library
    // writes it: e = AR (s + Z1)^Br, AR = A1 (sp + Z1)^(B1 - Br).
    const double ep = c_.A1 * std::pow(sp + c_.Z1, c_.B1);
    if (!(e > ep * (1 + 1e-9))) return std::pow(e / c_.A1, 1 / c_.B1) - c_.Z1;
    const double AR = c_.A1 * std::pow(ep / c_.A1, 1 - Br / c_.B1);
    return std::pow(e / AR, 1 / Br) - c_.Z1;
}

double RunRecorder::crust_ocr(const velmor_record& r) const {
    // The crust as the results writer measures it: the nodes from the top
    // down that are drier than the crust void ratio CV.
    if (c_.CV == 0.0) return NAN;
    double sp = 0.0, s = 0.0;
    int nodes = 0;
    for (int i = r.nnode; i >= 1; --i) {
        const double e = r.E0 * r.column_void[i - 1];
        if (!(e < c_.CV)) break;
        sp += r.column_sigp[i - 1];
        s += std::max(0.0, branch_stress(e, r.column_sigp[i - 1], r.Br));
        ++nodes;
    }
    return nodes > 0 && s > 0.0 ? sp / s : NAN;
}

void RunRecorder::write_step_row(double t, double height, double settled, const std::string& U,
                                 const WaterBalance& w, double vt, double vb) {
    if (!steps_csv_ || !steps_ok_) return;
    const std::string line = cell(t) + "," + cell(height) + "," + cell(settled) + "," + cell(highest_ - height) +
                             "," + U + "," + cell(w.released_top) + "," + cell(w.released_bottom) + "," + cell(vt) +
                             "," + cell(vb) + "," + cell(w.solids_placed) + "," + cell(w.placed) + "," +
                             cell(w.stored) + "," + cell(w.made) + "\n";
    if (std::fputs(line.c_str(), steps_csv_) < 0) steps_ok_ = false;
}

void RunRecorder::start_counting(double time, double height) {
    u_waiting_ = false;
    if (height == u_.steady_height) {
        u_.why_not = u_.from_time > c_.start ? "the column is at its steady-state height when filling ends"
                                             : "the column starts at its steady-state height";
        return;
    }
    u_.why_not.clear();
    u_.defined = true;
    u_.swells = height < u_.steady_height;
    u_.from_time = time;
    u_.start_height = height;
    last_U_ = 0.0;
}

int RunRecorder::on_step(const velmor_record& r) {
    ++steps_;
    const double t = reported_time(r.time);
    if (non_finite_step_ == 0) {
        if (std::isfinite(t) && std::isfinite(r.height)) last_finite_time_ = t;
        else non_finite_step_ = steps_;
    }
    highest_ = std::max(highest_, r.height);
    if (u_waiting_ && t >= u_.from_time - 1e-9 * std::max(1.0, std::fabs(u_.from_time))) {
        start_counting(t, r.height);
        last_time_ = t;
    }
    const double start = outputs_.empty() ? r.height : outputs_.front().height;
    std::string U;
    if (u_.defined) {
        const double now = u_.U(r.height);
        // t50 and t90 between the two steps that bracket them.
        auto cross = [&](double level, std::optional<double>& at) {
            if (!at && now >= level && last_U_ < level)
                at = last_time_ + (t - last_time_) * (level - last_U_) / (now - last_U_);
        };
        cross(0.5, u_.t50);
        cross(0.9, u_.t90);
        last_U_ = now;
        if (!u_.swells) U = cell(now);
    }
    last_time_ = t;
    {
        // A drying column has no outflows and no boundary velocities: their
        // cells, and that of the water made, stay empty.
        const WaterBalance w = WaterBalance::of(r);
        const double vt = w.has_outflows ? r.velocity_top : NAN, vb = w.has_outflows ? r.velocity_bottom : NAN;
        write_step_row(t, r.height, start - r.height, U, w, vt, vb);
    }
    if (limits_.max_steps > 0 && steps_ >= limits_.max_steps && limit_.empty()) {
        limit_ = "--max-steps " + std::to_string(limits_.max_steps);
        return 1;
    }
    if (limits_.time_limit > 0 && limit_.empty() && (steps_ & 15) == 0) {
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        if (s >= limits_.time_limit) {
            limit_ = "--time-limit " + shortest(limits_.time_limit);
            return 1;
        }
    }
    return 0;
}

}  // namespace slurrysim::app
