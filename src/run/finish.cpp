// write_results, write_summary, write_closing_lines, min_void_ratio_stop,
// finish: the end of a run, with the final results and the run summary, the
// last crack record of a drying column, the summary lines of "ts.out" and the
// values handed back to the host.
#include "output/console.h"
#include "output/report.h"
#include "output/result_files.h"
#include "run/progress.h"
#include "run/run_steps.h"

namespace slurrysim {

void write_results(RunState& s) {
    // The pore pressures of the column as it stands take the branch its
    // void ratios are on now.
    Reload now = s.branch;
    now.VOIDS = s.VOID();
    postpro(s.EV(), s.E0, s.VOID(), s.HTOT, s.ELEV(), s.NNODE, s.TN, s.K0, s.NSS, s.KDES, s.C,
            s.D, s.NADD[2], s.NADD[1], s.NADD[3], s.NADD[4], s.KSS, s.ESS(), s.ZSS(), s.QTOP,
            s.QBOT, s.GS, s.GW, s.CV, s.DXI(), s.A1, s.B1, s.TNS, s.HT, s.ECRK(), s.ME, s.NP1S,
            s.out.RNODE, s.out.RELEV, s.out.RVOID, s.out.RTIME, s.out.RHGT, s.reload() ? &now : nullptr);
    if (record_hook_set()) report_output_record(s);
}

void write_summary(RunState& s) { conpro(s.ELEV(), s.EV(), s.TN, s.K0, s.NSS, s.HTOT); }

void write_closing_lines(RunState& s) {
    const double hsolid = s.HTOT / (s.E0 + 1);
    files::line(files::kTsOut,
                Line::free_format().text("THE TOTAL HEIGHT OF SOIL SOLID IS ").num(hsolid));
    s.HSOLID = hsolid;
    s.has_HSOLID = true;
    if (s.TDSN != 0) {
        const double t = (s.HTOT * s.TDSN) / s.K0;
        files::line(files::kTsOut,
                    Line::free_format().text(" THE DESSICATION PROCESS START AT : ").num(t));
        s.TDES = t;
        s.has_TDES = true;
    }
    if (s.TSWN != 0) {
        const double t = (s.HTOT * s.TSWN) / s.K0;
        files::line(files::kTsOut, Line::free_format()
                                       .text(" TIME WHEN THE SELF-WEIGHT CONSOLIDATION ENDS AT")
                                       .text(" BOTTOM : ")
                                       .num(t));
        s.TSWE = t;
        s.has_TSWE = true;
    }
}

void min_void_ratio_stop(RunState& s, int node) {
    write_results(s);
    write_summary(s);
    console::line(
        Line::free_format().text(" REACH THE MINIMUM VOID RATIO AT NODE ").num(node));
    console::text(" PROGRAM STOPS FOR REACHING MINIMUM VOID RATIO!");
    write_closing_lines(s);
    s.min_void_node = node;
    s.end = EndReason::MinVoidRatio;
}

void finish(RunState& s) {
    if (s.end == EndReason::Stopped) console::text(" PROGRAM STOPS ON REQUEST OF THE HOST");
    write_results(s);
    write_summary(s);
    if (s.KDES == kYes) write_crack_record(s, CrackRate::SinceCrackStart);
    write_closing_lines(s);
    // The slots above the top hold 0, so that a host can find the top.
    for (int i = s.NNODE + 1; i <= kNodeCap; ++i) {
        s.VOID_[i - 1] = 0.0;
        s.ELEV_[i - 1] = 0.0;
    }
}

}  // namespace slurrysim
