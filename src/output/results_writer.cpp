// postpro, printed_elevations: the results writer, with one profile block to
// "vd.out", one line to "ts.out", the time on the console and one column of the
// condensed profiles handed back to the host, at the start, at every output
// time and at the end.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "base/codes.h"
#include "base/min_max.h"
#include "output/console.h"
#include "output/notation.h"
#include "output/report.h"
#include "output/result_files.h"
#include "state/library_state.h"
#include "soil/reload.h"
#include "soil/soil.h"

namespace slurrysim {
namespace {

void store(double* out, int32_t kout, int row, double value) {
    if (out == nullptr || kout < 1 || kout > kCallCap || row < 1 || row > kProfileRows) return;
    out[(row - 1) + kProfileRows * (kout - 1)] = value;
}

// One printed row of the profile handed back to the host.
void store_row(double* RNODE, double* RELEV, double* RVOID, int32_t kout, int row, int node,
               double elev, double ev) {
    store(RNODE, kout, row, node);
    store(RELEV, kout, row, elev);
    store(RVOID, kout, row, ev);
}

}  // namespace

// The elevations the last call printed, when it was given the same column
// and left the same top node; nullptr otherwise. Read by the run summary.
double* printed_elevations(Vec ELEV, int32_t NSS) {
    ResultsWriterMemory& m = library_state().results;
    if (m.last_elev == nullptr || m.last_elev != ELEV.data() || m.last_nss != NSS) return nullptr;
    return m.ELEVP;
}

void postpro(Vec EV, double E0, Vec VOID, double HTOT, Vec ELEV, int32_t NNODE, double TN,
             double K0, int32_t& NSS, int32_t KDES, double C, double D, int32_t NADD2,
             int32_t NADD1, int32_t NADD3, int32_t NADD4, int32_t KSS, Vec ESS, Vec ZSS,
             double QTOP, double QBOT, double GS, double GW, double CV, Vec DXI, double A1,
             double B1, double TNS, double HT, Vec ECRK, double ME, int32_t NP1S, double* RNODE,
             double* RELEV, double* RVOID, double* RTIME, double* RHGT,
             const Reload* RL) {
    ResultsWriterMemory& memory = library_state().results;
    auto& work = workspace().postpro;
    Vec ELEVP = vec(memory.ELEVP);
    Vec ALPHA = vec(work.ALPHA);
    Vec PWAT = vec(work.PWAT);
    Vec SOLC = vec(work.SOLC);
    const double T = (HTOT * TN) / K0;

    for (int i = 1; i <= NNODE; ++i) {
        ELEVP(i) = ELEV(i);
        EV(i) = E0 * VOID(i);
        PWAT(i) = 0;
        if (KDES == kYes) {
            ALPHA(i) = min_of(1.0, al(VOID(i), ECRK(i), E0));
            // Below the cracked zone the soil has kept its whole plan area.
            if (i < NP1S) ALPHA(i) = 1;
        } else {
            ALPHA(i) = 1;
        }
    }

    // The crust reaches down to the first node from the top that is still
    // wetter than the crust void ratio.
    double HCRUST = 0;
    if (CV != 0) {
        for (int i = NNODE; i >= 1; --i) {
            if (EV(i) >= CV) {
                HCRUST = ELEV(NNODE) - ELEV(i);
                break;
            }
            // No node is still as wet as that: the whole column is crust.
            if (i == 1) HCRUST = ELEV(NNODE) - ELEV(1);
        }
    }

    const double HWAT = max_of(HT, ELEV(NNODE));

    // Excess pressure accumulated from the top down, from the discharge
    // velocity of each element, then the hydrostatic part below the water
    // level. A drying crust holds no free water: the column reports 0.
    if (KDES != kYes) {
        PWAT(NNODE) = 0;
        // With a recompression branch of its own each element's flux carries
        // the difference of its nodes' stresses.
        const bool history = RL && RL->BR != RL->B1;
        for (int k = NNODE - 1; k >= 1; --k) {
            const double em = (VOID(k + 1) + VOID(k)) * 0.5;
            const double kp = C * std::pow(em * E0, D);
            const Law w = RL ? RL->at_element(k) : Law{A1, B1};
            const bool nodes = history && RL->element_history(k);
            const double s1 = nodes ? RL->flux_slope(em, k) : ev(em, E0, w.A, w.B);
            const double eu = nodes ? VOID(k + 1) + RL->history_void(VOID(k), VOID(k + 1), k, s1) : VOID(k + 1);
            const double vk = v(eu, VOID(k), GS, E0, s1, DXI(k), D, K0, em, GW, HTOT);
            PWAT(k) = (ELEV(k + 1) - ELEV(k)) * (vk / kp) * GW + PWAT(k + 1);
        }
        for (int i = 1; i <= NNODE; ++i) PWAT(i) = (HWAT - ELEV(i)) * GW + PWAT(i);
    }

    files::line(files::kVdOut, Line().text("TIME = ").G(T, 15, 4));

    // Nodes that the boundary refinement inserted next to the bottom and
    // below the top are left out of the profile.
    NSS = NNODE;
    if (NADD2 == 1) {
        for (int j = 2; j <= NNODE - NADD3; ++j) {
            EV(j) = EV(j + NADD3);
            ELEVP(j) = ELEVP(j + NADD3);
            ALPHA(j) = ALPHA(j + NADD3);
            PWAT(j) = PWAT(j + NADD3);
        }
        NSS = NNODE - NADD3;
    }
    if (NADD1 == 1) {
        const int m = NSS - NADD4;
        EV(m) = EV(NSS);
        ELEVP(m) = ELEVP(NSS);
        ALPHA(m) = ALPHA(NSS);
        PWAT(m) = PWAT(NSS);
        NSS = m;
    }

    const int32_t kout = (TN == TNS) ? 1 : memory.kout;
    int row = 0;
    if (TN == TNS) {
        files::line(files::kVdOut, Line::free_format().text(
                                       "                 INITIAL STATE                         "
                                       "STEADY STATE"));
        files::line(files::kVdOut,
                    Line::free_format().text("                     VOID       SOLID      WATER"
                                             "                    VOID"));
        files::line(files::kVdOut, Line::free_format()
                                       .text("-NODE--ELEVATION-   -RATIO-   -CONTENT-  -PRESSURE-")
                                       .text("  -ELEVATION-   -RATIO-"));
        for (int i = NSS; i >= 1; i -= 10) {
            SOLC(i) = GS / (GS + EV(i));
            const int node = (i - 1) / 10 + 1;
            files::line(files::kVdOut, Line()
                                           .I(node, 4)
                                           .E(ELEVP(i), 12, 4)
                                           .E(EV(i), 12, 4)
                                           .E(SOLC(i), 12, 4)
                                           .E(PWAT(i), 12, 4)
                                           .E(ZSS(i), 12, 4)
                                           .E(ESS(i), 12, 4));
            ++row;
            store_row(RNODE, RELEV, RVOID, kout, row, node, ELEVP(i), EV(i));
        }
    } else {
        if (KSS == 1) {
            // The steady profile ends at its own top node, which lies below
            // NSS once boundary nodes were added to the present column.
            int32_t top = library_state().steady_top_node;
            if (top == 0) top = NSS;
            console::line(Line()
                              .text("THE DIFFERENCE OF FINAL SAMPLE HEIGHT BETWEEN THE          "
                                    "STEADY STATE AND CURRENT STATE IS")
                              .F(((ELEVP(NSS) - ZSS(top)) / ZSS(top)) * 100, 10, 2)
                              .text(" %"));
            console::text("-FINAL STEADY STATE INFORMATION IS AVAILABLE-");
        }
        files::line(files::kVdOut,
                    Line::free_format().text(
                        "                    VOID        SOLID      WATER        ALPHA"));
        files::line(files::kVdOut, Line::free_format()
                                       .text("-NODE--ELEVATION-  -RATIO-    -CONTENT-  -PRESSURE-")
                                       .text("    -VALUES-"));
        for (int i = NSS; i >= 1; i -= 10) {
            // The solids content is that of the computed void ratio; only
            // the printed void ratio is held at the minimum.
            SOLC(i) = GS / (GS + EV(i));
            if (EV(i) <= ME) EV(i) = ME;
            const int node = (i - 1) / 10 + 1;
            files::line(files::kVdOut, Line()
                                           .I(node, 4)
                                           .E(ELEVP(i), 12, 4)
                                           .E(EV(i), 12, 4)
                                           .E(SOLC(i), 12, 4)
                                           .E(PWAT(i), 12, 4)
                                           .E(ALPHA(i), 12, 4));
            ++row;
            store_row(RNODE, RELEV, RVOID, kout, row, node, ELEVP(i), EV(i));
        }
    }

    console::line(Line().text("TIME = ").G(T, 15, 4));
    console::text("  ");

    double WDRY = 0;
    for (int k = 1; k <= NNODE - 1; ++k)
        WDRY = WDRY + (ELEV(k + 1) - ELEV(k)) *
                          ((GS * GW) / ((VOID(k + 1) + VOID(k)) * E0 * 0.5 + 1));
    const double ADEN = WDRY / ELEV(NNODE);

    files::line(files::kTsOut, Line()
                                   .E(T, 11, 4)
                                   .E(ELEV(NNODE), 11, 4)
                                   .E(ADEN, 11, 4)
                                   .E(QTOP, 11, 4)
                                   .E(QBOT, 11, 4)
                                   .E(HCRUST, 11, 4));

    if (kout >= 1 && kout <= kCallCap) {
        if (RTIME != nullptr) RTIME[kout - 1] = T;
        if (RHGT != nullptr) RHGT[kout - 1] = ELEV(NNODE);
    }
    memory.kout = kout < INT32_MAX ? kout + 1 : kout;
    memory.last_elev = ELEV.data();
    memory.last_nss = NSS;
    memory.ADEN = ADEN;
    memory.HCRUST = HCRUST;
    memory.HWAT = HWAT;
}

}  // namespace slurrysim
