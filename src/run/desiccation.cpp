// crust_pass_geometry, crust_after_step, write_crack_record,
// crack_console_lines: a drying column. The crust shrinks in three dimensions
// and cracks from the top down. Inside every pass the elevations follow the
// soil area fraction of the cracked zone and the crack tip is searched from the
// last tip down; after an accepted step the evaporation areas, the volumes and
// the crack records are brought up to date.
#include <algorithm>

#include "base/min_max.h"
#include "grid/grid.h"
#include "output/console.h"
#include "output/result_files.h"
#include "run/run_steps.h"
#include "soil/soil.h"

namespace slurrysim {

void crust_pass_geometry(RunState& s) {
    const int N = s.NNODE;
    Vec VOID = s.VOID(), EV = s.EV(), ELEV = s.ELEV(), DXI = s.DXI(), DXIS = s.DXIS(),
        ECRK = s.ECRK(), SIG = s.SIG(), SIGH = s.SIGH();
    const double E0 = s.E0, HTOT = s.HTOT, GS = s.GS, GW = s.GW;
    const int K = s.NP1 <= N ? s.NP1 : N;

    ELEV(1) = s.ZBOT;
    for (int i = 2; i <= K; ++i) {
        const double ea = (EV(i) + EV(i - 1)) * 0.5;
        ELEV(i) = (HTOT * DXI(i - 1) * (ea + 1)) / (E0 + 1) + ELEV(i - 1);
        s.SIGB = (ELEV(i) - ELEV(i - 1)) * ((ea + GS) * GW / (ea + 1)) + s.SIGB;
    }
    if (s.NP1 < N) {
        for (int i = s.NP1 + 1; i <= N; ++i) {
            const double ec = (ECRK(i) + ECRK(i - 1)) * 0.5;
            const double em = (VOID(i) + VOID(i - 1)) * 0.5;
            const double AL = al(em, ec, E0);
            const double ea = em * E0;
            ELEV(i) = ((HTOT * DXIS(i - 1) * (ea + 1)) / (ec + 1)) / AL + ELEV(i - 1);
            s.SIGB = (ELEV(i) - ELEV(i - 1)) * ((ea + GS) * GW / (ea + 1)) + s.SIGB;
        }
        s.SIGB = s.SIGB + s.LT;
    }

    // Before the crack has passed below the top node the stresses below the
    // top are not updated.
    SIG(N) = s.LT;
    if (s.NP1 < N) {
        for (int i = N - 1; i >= 1; --i) {
            const double ea = (EV(i + 1) + EV(i)) * 0.5;
            SIG(i) = (ELEV(i + 1) - ELEV(i)) * ((ea + GS) * GW / (ea + 1)) + SIG(i + 1);
            SIGH(i) = SIG(i) - (ELEV(N) - ELEV(i)) * GW;
        }
    }

    // The tip only moves down, through contiguous cracked nodes below the
    // tip of the last accepted step.
    if (s.NP1S >= 2) {
        for (int j = s.NP1S - 1; j >= 1; --j) {
            ECRK(j) = vc(SIG(j), s.d, s.a, s.b, s.c);
            if (EV(j) / ECRK(j) > 1) break;
            s.NP1 = min_of(s.NP1, j);
        }
    }

    if (s.NP1 < s.NP1S && s.NP1 != N && s.NP1S >= 2) {
        const int last = min_of(s.NP1S - 1, N - 1);
        for (int j = s.NP1; j <= last; ++j) {
            const double ec = vc((SIG(j) + SIG(j + 1)) * 0.5, s.d, s.a, s.b, s.c);
            DXIS(j) = ((ec + 1) / (E0 + 1)) * DXI(j);
        }
    }
}

void crust_after_step(RunState& s) {
    const int N = s.NNODE;
    Vec VOID = s.VOID(), VOIDI = s.VOIDI(), ELEV = s.ELEV(), DXI = s.DXI(), DXIS = s.DXIS(),
        ECRK = s.ECRK(), ELEVI = s.ELEVI();
    const double E0 = s.E0, HTOT = s.HTOT;

    if (s.KTOP == kTopVelocity && s.KBOT == kBottomVelocity) {
        if (s.NP1 > N)
            s.TEVT = s.TN - s.TNS;
        else
            s.TEVT = s.DT * ((al(VOID(N), ECRK(N), E0) + al(VOIDI(N), ECRK(N), E0)) * 0.5) + s.TEVT;
        if (s.NP1 == 1)
            s.TEVB = s.DT * ((al(VOID(1), ECRK(1), E0) + al(VOIDI(1), ECRK(1), E0)) * 0.5) + s.TEVB;
        else
            s.TEVB = s.TN - s.TNS;
        s.WBND = ((s.TEVB * s.VB + s.TEVT * s.VT) * HTOT) / s.K0;
    }

    const int K = s.NP1 <= N ? s.NP1 : N;
    ELEV(1) = s.ZBOT;
    if (s.NP1 > 1) {
        elevations(K, VOID, DXI, E0, HTOT, s.ZBOT, ELEV);
        s.VCRK = 0;
        s.VTOT = ELEV(K) - s.ZBOT;
    }
    if (s.NP1 < N) {
        if (s.NP1 == 1) {
            s.VCRK = 0;
            s.VTOT = 0;
        }
        for (int i = s.NP1 + 1; i <= N; ++i) {
            const double em = (VOID(i) + VOID(i - 1)) * 0.5;
            const double ec = (ECRK(i) + ECRK(i - 1)) * 0.5;
            ELEV(i) = (((E0 * em + 1) * HTOT * DXIS(i - 1)) / (ec + 1)) / al(em, ec, E0) +
                      ELEV(i - 1);
            const double Au = al(VOID(i), ECRK(i), E0);
            const double Al = al(VOID(i - 1), ECRK(i - 1), E0);
            s.VTOT = (ELEV(i) - ELEV(i - 1)) * (Au + Al) * 0.5 + s.VTOT;
            s.VCRK = (ELEV(i) - ELEV(i - 1)) * ((2.0 - Au) - Al) * 0.5 + s.VCRK;
        }
    }

    if (s.NP1 < N && s.NP1S >= N) {
        s.HCRK = ELEVI(N);
        s.TCRK = s.TN - s.DT;
    }
    if (s.NP1 < s.NP1S && s.NP1S <= N) write_crack_record(s, CrackRate::SinceCrackStart);
}

void write_crack_record(RunState& s, CrackRate rate) {
    const int N = s.NNODE;
    Vec ELEV = s.ELEV();
    const int K = s.NP1 <= N ? s.NP1 : N;
    const double t = s.TN * s.HTOT / s.K0;
    double r = 0;
    // A record at the very moment the clock starts has no rate yet.
    if (rate == CrackRate::SinceCrackStart) {
        if (s.TN - s.TCRK != 0) r = (((s.HCRK - s.VTOT) / (s.TN - s.TCRK)) / s.HTOT) * s.K0;
    } else {
        if (s.TN - s.TNS != 0) r = (((s.HMAX - s.VTOT) / (s.TN - s.TNS)) / s.HTOT) * s.K0;
    }
    const double v[8] = {t,
                         ELEV(N) - ELEV(K),
                         ELEV(N),
                         s.VTOT,
                         s.VCRK,
                         s.HMAX - s.VTOT,
                         (s.HMAX - s.VTOT) - s.WBND,
                         r};
    Line l;
    for (int k = 0; k < 7; ++k) l.F(v[k], 10, 4);
    l.F(v[7], 10, 7);
    files::line(files::kTcOut, l);

    // A record at the time of the last stored one goes to the file only.
    const ResultArrays& out = s.out;
    if (s.NCRK >= 1 && s.NCRK <= kSeriesCap && (s.NCRK == 1 || t > out.CTIME[s.NCRK - 2])) {
        double* series[8] = {out.CTIME, out.CDEPTH, out.CHGT, out.CVTOT,
                             out.CVCRK, out.CVFLU,  out.CLOSS, out.CRATE};
        for (int k = 0; k < 8; ++k) series[k][s.NCRK - 1] = v[k];
        s.NCRK = s.NCRK + 1;
    }
}

void crack_console_lines(RunState& s) {
    Vec ELEV = s.ELEV();
    console::line(Line::free_format().text("THE CRACK TIP IS AT NODE ").num(s.NP1));
    console::line(
        Line::free_format().text("THE CRACK DEPTH IS ").num(ELEV(s.NNODE) - ELEV(s.NP1)));
}

}  // namespace slurrysim
