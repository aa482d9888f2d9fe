// The host's record hook and its stop request: what a host sees of each
// accepted step and of each results-writer call (the water balance of the
// column among it), and the flag by which it asks the run to stop after its
// current step.
#include <atomic>

#include "state/library_state.h"
#include "run/progress.h"
#include "run/run_steps.h"

namespace slurrysim {
namespace {

void send(const velmor_record& r) {
    const LibraryState& l = library_state();
    if (l.record(&r, l.record_user) != 0) stop_request_flag().store(1);
}

// The balance of the column's water as it stands.
void water_balance(const RunState& s, velmor_record& r) {
    const double nominal = nominal_height(s);
    r.solids = nominal / (s.E0 + 1);
    r.solids_placed = s.nominal_placed / (s.E0 + 1);
    r.water_start = s.water_start;
    r.water_placed = (s.E0 * s.nominal_placed) / (s.E0 + 1);
    r.water_stored = water_stored(s);
    if (s.KDES == kYes) return;
    r.has_outflows = 1;
    r.released_top = s.QTOP;
    // QBOT counts upward flow, into the column at its bottom; written as a
    // difference so that no release reads -0.
    r.released_bottom = 0.0 - s.QBOT;
    r.water_made = (((r.water_start + r.water_placed) - r.water_stored) - r.released_top) -
                   r.released_bottom;
}

velmor_record step_values(RunState& s) {
    velmor_record r{};
    r.output_index = s.JOUT;
    r.time = (s.TN * s.HTOT) / s.K0;
    r.height = s.ELEV()(s.NNODE);
    // A drying column follows neither the outflows nor the boundary velocities.
    if (s.KDES != kYes) {
        r.outflow_top = s.QTOP;
        r.outflow_bottom = s.QBOT;
        r.velocity_top = s.VTC;
        r.velocity_bottom = s.VBC;
    }
    r.has_steady = s.KSS;
    r.steady_height = s.KSS == 1 ? s.ZSS_[kStandardNodes - 1] : 0.0;
    r.E0 = s.E0;
    r.HTOT = s.HTOT;
    r.nnode = s.NNODE;
    water_balance(s, r);
    r.Br = s.has_reload ? s.branch.BR : s.B1;
    r.column_sigp = s.has_reload ? s.SIGP_ : nullptr;
    return r;
}

}  // namespace

double nominal_height(const RunState& s) {
    const int N = s.NNODE;
    const double* DXI = s.DXI_;
    double sum = 0;
    for (int i = 0; i < N - 1; ++i) sum += DXI[i];
    return sum * s.HTOT;
}

// Each element holds e_m times its solids as water, e_m the mean void ratio
// of its nodes; cracks hold none.
double water_stored(const RunState& s) {
    const int N = s.NNODE;
    const double *VOID = s.VOID_, *DXI = s.DXI_;
    double sum = 0;
    for (int i = 0; i < N - 1; ++i) sum += (s.E0 * ((VOID[i + 1] + VOID[i]) * 0.5)) * DXI[i];
    return (sum * s.HTOT) / (s.E0 + 1);
}

void start_water_balance(RunState& s) {
    s.water_start = water_stored(s);
    s.nominal_placed = 0;
    s.step_deposit = 0;
}

void report_step_record(RunState& s) {
    velmor_record r = step_values(s);
    r.kind = VELMOR_RECORD_STEP;
    send(r);
}

void report_output_record(RunState& s) {
    velmor_record r = step_values(s);
    r.kind = VELMOR_RECORD_OUTPUT;
    const ResultsWriterMemory& m = library_state().results;
    const auto& work = workspace().postpro;
    r.dry_unit_weight = m.ADEN;
    r.crust_thickness = m.HCRUST;
    r.water_level = m.HWAT;
    r.nprinted = s.NSS;
    r.void_ratio = s.EV_;
    r.elevation = m.ELEVP;
    r.water_pressure = work.PWAT;
    r.solids_content = work.SOLC;
    r.alpha = work.ALPHA;
    r.column_void = s.VOID_;
    r.column_elev = s.ELEV_;
    r.column_dxi = s.DXI_;
    send(r);
}

void request_stop() { stop_request_flag().store(1); }
bool stop_requested() { return stop_request_flag().load(std::memory_order_relaxed) != 0; }
void withdraw_stop_request() { stop_request_flag().store(0); }

}  // namespace slurrysim
