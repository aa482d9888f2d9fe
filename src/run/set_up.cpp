// Set-up of a run: the result files, the scales, the initial column, every
// run-state item, the steady state, the boundary nodes and the initial output.
#include <algorithm>
#include <cmath>

#include "base/min_max.h"
#include "base/fatal_stop.h"
#include "grid/grid.h"
#include "output/console.h"
#include "output/result_files.h"
#include "run/run_steps.h"
#include "solver/solver.h"
#include "steady/steady.h"

namespace slurrysim {
namespace {

// The values of the arguments after the echo has normalised them.
void take_arguments(RunState& s, const VelmorArgs& a) {
    s.A1 = *a.A1;
    s.B1 = *a.B1;
    s.C = *a.C;
    s.D = *a.D;
    s.Z1 = *a.Z1;
    s.KDES = *a.KDES;
    s.A2 = *a.A2;
    s.B2 = *a.B2;
    s.a = *a.a;
    s.b = *a.b;
    s.c = *a.c;
    s.d = *a.d;
    s.ETA = *a.ETA;
    s.CV = *a.CV;
    s.GS = *a.GS;
    s.GW = *a.GW;
    s.KFILL = *a.KFILL;
    s.NS = s.KFILL == 1 ? *a.NS : 0;
    s.KTOP = *a.KTOP;
    s.KBOT = *a.KBOT;
    s.LT = *a.LT;
    s.HT = *a.HT;
    s.VT = *a.VT;
    s.VB = *a.VB;
    s.HB = *a.HB;
    s.LX = *a.LX;
    s.ME = *a.ME;
    s.NO = *a.NO;
    s.TSTART = *a.TSTART;
    s.MAXDT = *a.MAXDT;
    s.KINIT = *a.KINIT;
    s.ND = *a.ND;
}

void open_result_files() {
    files::open(files::kVdOut);
    files::open(files::kHeightsOut);
    files::open(files::kVoidsOut);
    files::open(files::kTsOut);
    files::line(files::kTsOut,
                Line::free_format().text("                        AVERAGE   CUMULATED  CUMULATED"));
    files::line(files::kTsOut, Line::free_format().text(
                                   "              SOIL        DRY      OUTFLOW    OUTFLOW          "
                                   "CRUST\t"));
    files::line(files::kTsOut,
                Line::free_format().text(
                    "  -TIME-    -HEIGHT-   -DENSITY-    -TOP-     -BOTTOM-      -THINKNESS-"));
    files::open(files::kTcOut);
    files::line(files::kTcOut,
                Line::free_format().text(
                    "              CRACK     SOIL     TOTAL     CRACK     FLUID SIDE-WALL SIMULATED"));
    files::line(files::kTcOut, Line::free_format()
                                   .text("   -TIME-    -DEPTH-  -HEIGHT-")
                                   .text("  -VOLUME-  -VOLUME-  -VOLUME- -LOSS-  -RATE-"));
}

void stage_listing(RunState& s, const VelmorArgs& a) {
    for (int i = 1; i <= s.NS; ++i)
        console::line(Line::free_format().num(a.TBF[i - 1]).num(a.TEF[i - 1]).num(a.FRH[i - 1]));
}

}  // namespace

void set_up(RunState& s, VelmorArgs& a) {
    take_arguments(s, a);
    reset_steady_top_node();
    set_stage_count(s.NS);
    Vec VOID = s.VOID(), ELEV = s.ELEV(), DXI = s.DXI();
    Vec TBF = vec(a.TBF, kStageCap), TEF = vec(a.TEF, kStageCap), FRH = vec(a.FRH, kStageCap);
    Vec OPT = vec(a.OPT, kStageCap);

    open_result_files();
    if (s.KDES == 1) s.NCRK = 1;
    if (s.KFILL == 1) stage_listing(s, a);

    s.E0 = s.A1 * std::pow(s.Z1, s.B1);
    s.K0 = s.C * std::pow(s.E0, s.D);
    console::line(Line::free_format().text("E0 = ").num(s.E0));
    console::line(Line::free_format().text("K0 = ").num(s.K0));

    s.HMAX = *a.H0;
    double H0 = *a.H0;
    if (s.KINIT == 1) {
        nodint(s.E0, VOID, DXI, s.NNODE, ELEV, H0, s.ZBOT, s.ND);
        *a.H0 = H0;
    }

    s.HTOT = H0;
    if (s.KFILL == 1) {
        for (int i = 1; i <= s.NS; ++i) {
            s.HTOT = s.HTOT + (TEF(i) - TBF(i)) * FRH(i);
            if (TEF(i) == TBF(i)) s.HTOT = s.HTOT + FRH(i);
        }
    }
    if (s.KINIT == 1)
        for (int i = 1; i <= s.NNODE; ++i) DXI(i) = DXI(i) / s.HTOT;

    // The first step never exceeds the time over which the surface layer of
    // self-weight consolidation forms.
    const double dt_surface = -((s.Z1 / s.GW) / s.HTOT) / s.B1;
    if (s.KFILL == 1) {
        // A first stage of zero length (possible in a continued run) is left
        // out, so that the first step is never zero.
        const double first_stage = TEF(1) - TBF(1);
        s.DT = min_of(OPT(1), s.MAXDT, dt_surface);
        if (first_stage != 0) s.DT = min_of(first_stage, s.DT);
        if (s.HMAX == 0) {
            H0 = static_cast<double>(0.05f) * s.DT * FRH(1);
            *a.H0 = H0;
        }
    } else {
        s.DT = min_of(OPT(1), s.MAXDT, dt_surface);
    }

    if (s.KINIT == 2) {
        if (s.KFILL == 1 && TBF(1) == TEF(1)) {
            const char* msg = "PLEASE SPECIFY INITIAL HEIGHT INSTEAD OF INSTANEOUS FILLING!";
            console::line(Line::free_format().text("PLEASE SPECIFY INITIAL HEIGHT INSTEAD OF INSTANEOUS")
                              .text(" FILLING!"));
            throw FatalStop(msg);
        }
        ELEV(1) = s.ZBOT;
        const double f = static_cast<double>(1.0f / static_cast<float>(s.NNODE - 1));
        const double q = f * H0 / s.HTOT;
        const double dz = s.HTOT * q;
        for (int i = 1; i <= s.NNODE; ++i) {
            DXI(i) = q;
            VOID(i) = 1.0;
            if (i + 1 <= kNodeCap) ELEV(i + 1) = ELEV(i) + dz;
        }
    }

    s.DT = s.DT * s.K0 / s.HTOT;
    s.DTMAX = s.K0 * s.MAXDT / s.HTOT;
    for (int i = 1; i <= kStageCap; ++i) {
        s.TBN()(i) = TBF(i) * s.K0 / s.HTOT;
        s.TEN()(i) = TEF(i) * s.K0 / s.HTOT;
        s.TOUT()(i) = s.K0 * OPT(i) / s.HTOT;
    }

    for (int i = 0; i < kNodeCap; ++i) {
        s.SIG_[i] = 0;
        s.VOIDM_[i] = 0;
        s.EV_[i] = s.E0;
        s.RHS_[i] = 0;
        s.ESS_[i] = s.E0;
        s.SOL_[i] = 1.0;
        s.SUPD_[i] = 0;
        s.DIAG_[i] = 0;
        s.SUBD_[i] = 0;
        s.ECRK_[i] = 0;
        s.ZSS_[i] = kTiny;
        s.SIGH_[i] = 0;
    }
    for (int i = s.NNODE + 1; i <= kNodeCap; ++i) {
        ELEV(i) = 0;
        DXI(i) = 0;
        VOID(i) = 0;
    }

    s.ERRPRV = 1.0;
    s.VTC = s.VT;
    s.VBC = s.VB;
    s.TNS = s.K0 * s.TSTART / s.HTOT;
    s.TCRK = s.TNS;
    s.ISTG = 1;
    s.STGFLG = 0;
    s.KSS = 0;
    s.KSWT = 0;
    s.KSWB = 0;
    s.IDTC = 0;
    s.TDSN = 0;
    s.TSWN = 0;
    s.QTOP = 0;
    s.QBOT = 0;
    s.HPREV = 0;
    s.NSTILL = 0;
    s.DIFM = 0;
    s.HCRK = 0;
    s.VTOT = 0;
    s.VCRK = 0;
    s.TEVT = 0;
    s.TEVB = 0;
    s.WBND = 0;
    s.DTOLD = 0;
    s.DTSAVE = 0;
    s.EBOT = 1.0;
    s.ETOP = 1.0;
    s.NNODES = 0;
    s.NNODEI = s.NNODE;
    s.SIGBI = 0;
    s.SIGBS = 0;
    s.JOUT = 1;
    s.KSTEP = 1;
    s.KITER = 0;
    s.NITER = 0;
    s.SUMIT = 0;
    s.SUMST = 0;
    s.NMOVE = 0;
    for (int& n : s.NADD) n = 0;
    // Nothing is known yet of where VOIDM and VOID, or SOL and 1, agree.
    s.VOIDM_HIGH = kNodeCap;
    s.SOL_HIGH = kNodeCap;

    if (s.KDES != 1 && s.KINIT != 1) {
        ssc(s.KTOP, s.KBOT, s.ESS(), s.ZSS(), VOID, DXI, H0, s.A1, s.B1, s.Z1, s.C, s.D, s.NNODE,
            s.GW, ELEV, s.GS, s.E0, s.LT, s.VT, s.VB, s.ERROR1, s.ZBOT, s.HB, s.HT, s.K0, s.KSS,
            s.LX, s.HMAX, s.SIGH(), s.KDES, s.ME, s.HTOT);
        *a.HT = s.HT;
    }

    s.SIGB = 0;
    for (int i = 1; i <= s.NNODE - 1; ++i) {
        const double em = (VOID(i + 1) + VOID(i)) * s.E0 * 0.5;
        s.SIGB = s.SIGB + (ELEV(i + 1) - ELEV(i)) * (em + s.GS) * s.GW / (em + 1);
    }

    // A boundary with an imposed velocity starts drained while the
    // consolidation under self-weight is faster than that velocity.
    if (s.KTOP == 1 && s.VT != 0 && s.KDES == 2) {
        s.KSWT = 1;
        s.KTOP = 3;
        *a.KTOP = s.KTOP;
    }
    if (s.KBOT == 1 && s.VB != 0 && s.KDES == 2) {
        s.KSWB = 1;
        s.KBOT = 3;
        *a.KBOT = s.KBOT;
    }

    boundmod(s.NADD[1], s.NADD[2], s.NADD[3], s.NADD[4], s.KTOP, s.KBOT, s.NNODE, s.HTOT, s.ME,
             s.E0, s.GS, s.D, s.K0, s.A1, s.B1, s.VT, s.VB, ELEV, s.GW, s.LT, s.LX, VOID, DXI,
             s.SIGH());

    s.NP1 = s.NNODE + 1;
    s.NP1S = s.NNODE + 1;
    for (int i = 0; i < kNodeCap; ++i) {
        s.DXIS_[i] = s.DXI_[i];
        s.VOIDP_[i] = s.VOID_[i];
        s.VOIDS_[i] = s.VOID_[i];
        s.VOIDI_[i] = s.VOID_[i];
    }
    s.TN = s.K0 * s.TSTART / s.HTOT;

    write_results(s, a);
}

}  // namespace slurrysim
