#include "call/steady_height.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "slurrysim/velmor.h"
#include "slurrysim/velmor_routines.h"

namespace slurrysim::app {

namespace {

// The steady state of a column that remembers: each node at the stress of
// the column's weight above it settles on the branch its preconsolidation
// stress gives, the recompression branch where the stress stays below it.
// The given points' stresses are taken at their nominal coordinates; the
// stages' fresh material above them has carried nothing.
SteadyHeight with_recompression(const Case& c, SteadyHeight out, double E0, double H0, double HTOT, int NNODE,
                                double LT) {
    if (c.bottom == BottomType::velocity || c.bottom == BottomType::pressure_head) {
        out.found = false;
        out.why_not = "the steady state of a column with the recompression branch is not computed for a bottom with "
                      "seepage";
        return out;
    }
    const std::size_t nd = c.profile.size();
    std::vector<double> nominal(nd, 0.0);
    for (std::size_t j = 1; j < nd; ++j)
        nominal[j] = nominal[j - 1] + ((c.profile[j].z - c.profile[j - 1].z) /
                                       ((c.profile[j].e + c.profile[j - 1].e) * 0.5 + 1)) * (E0 + 1);
    auto sp_at = [&](double x) {
        if (x > nominal.back() * (1 + 1e-12)) return 0.0;
        std::size_t j = 1;
        while (j < nd - 1 && nominal[j] < x) ++j;
        const double span = nominal[j] - nominal[j - 1];
        const double t = span > 0 ? std::min(1.0, std::max(0.0, (x - nominal[j - 1]) / span)) : 1.0;
        return c.profile[j - 1].sp + t * (c.profile[j].sp - c.profile[j - 1].sp);
    };
    (void)H0;
    const double dzh = HTOT / (NNODE - 1);
    const double gamma = (c.GS - 1) * c.GW / (E0 + 1);  // weight per nominal height
    double height = 0.0, below = 0.0;
    for (int i = 0; i < NNODE; ++i) {
        const double x = dzh * i;
        const double s = LT + gamma * (HTOT - x);
        const double sp = sp_at(x);
        double e = c.A1 * std::pow(s + c.Z1, c.B1);
        if (s < sp) {
            const double ep = c.A1 * std::pow(sp + c.Z1, c.B1);
            e = c.A1 * std::pow(ep / c.A1, 1 - c.Br / c.B1) * std::pow(s + c.Z1, c.Br);
        }
        if (i > 0) height += ((below + e) * 0.5 + 1) * dzh / (E0 + 1);
        below = e;
    }
    out.height = c.profile.front().z + height;
    return out;
}

}  // namespace

SteadyHeight continuation_steady_height(const Case& c) {
    SteadyHeight out;
    if (c.desiccation || c.top == TopType::evaporation) {
        out.why_not = "evaporation at the top: the column has no steady state";
        return out;
    }
    if (c.profile.size() < 2 || c.profile.size() > VELMOR_NODE_CAPACITY) {
        out.why_not = "the given column has too few points for a steady state";
        return out;
    }
    constexpr std::size_t kCap = VELMOR_NODE_CAPACITY;
    std::vector<double> VOID(kCap, 0.0), ELEV(kCap, 0.0), DXI(kCap, 0.0), SIGH(kCap, 0.0);
    std::vector<double> ESS(kCap), ZSS(kCap, static_cast<double>(1.0e-20f));
    for (std::size_t i = 0; i < c.profile.size(); ++i) {
        VOID[i] = c.profile[i].e;
        ELEV[i] = c.profile[i].z;
    }
    double A1 = c.A1, B1 = c.B1, Z1 = c.Z1, C = c.C, D = c.D, GW = c.GW, GS = c.GS, ME = c.ME;
    double E0 = A1 * std::pow(Z1, B1);
    double K0 = C * std::pow(E0, D);
    std::fill(ESS.begin(), ESS.end(), E0);
    int32_t NNODE = 501, ND = static_cast<int32_t>(c.profile.size());
    double H0 = 0.0, ZBOT = 0.0;
    nodint(&E0, VOID.data(), DXI.data(), &NNODE, ELEV.data(), &H0, &ZBOT, &ND);

    // The length scale: the given column and everything the stages place.
    double HTOT = H0;
    for (const StageSlot& s : c.slots) {
        HTOT = HTOT + (s.TEF - s.TBF) * s.FRH;
        if (s.TEF == s.TBF) HTOT = HTOT + s.FRH;
    }
    if (!(HTOT > 0) || !std::isfinite(HTOT)) {
        out.why_not = "the given column holds no solids";
        return out;
    }
    for (int i = 0; i < NNODE; ++i) DXI[static_cast<std::size_t>(i)] = DXI[static_cast<std::size_t>(i)] / HTOT;

    int32_t KTOP = 3, KBOT = 1, KSS = 0, KDES = 2;
    double LT = c.top == TopType::surcharge ? c.LT : 0.0, VT = 0.0, HT = 0.0, LX = 0.0;
    double VB = c.bottom == BottomType::velocity ? c.VB : 0.0;
    double HB = c.bottom == BottomType::pressure_head ? c.HB : 0.0;
    if (c.bottom == BottomType::pressure_head) KBOT = 2;
    if (c.bottom == BottomType::pervious) KBOT = 3;
    double HMAX = c.H0, ERROR1 = static_cast<double>(1.0e-20f);

    // ssc ends the process on a bottom that carries no effective stress: the
    // same test first, on the weight of the present column.
    double sigh = LT;
    for (int i = NNODE - 1; i >= 1; --i) {
        const double em = (E0 * VOID[static_cast<std::size_t>(i)] + E0 * VOID[static_cast<std::size_t>(i - 1)]) * 0.5;
        sigh = ((ELEV[static_cast<std::size_t>(i)] - ELEV[static_cast<std::size_t>(i - 1)]) * ((GS - 1) * GW)) /
                   (em + 1) +
               sigh;
    }
    sigh = sigh + LX;
    if (!(((H0 + ZBOT) - HB) * GW + sigh > 0)) {
        out.why_not = "the bottom of the given column carries no effective stress";
        return out;
    }

    // The routine's console lines are no part of the run's transcript.
    std::fflush(stdout);
    const int kept = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (kept >= 0 && null >= 0) ::dup2(null, 1);
    ssc(&KTOP, &KBOT, ESS.data(), ZSS.data(), VOID.data(), DXI.data(), &H0, &A1, &B1, &Z1, &C, &D, &NNODE, &GW,
        ELEV.data(), &GS, &E0, &LT, &VT, &VB, &ERROR1, &ZBOT, &HB, &HT, &K0, &KSS, &LX, &HMAX, SIGH.data(), &KDES,
        &ME, &HTOT);
    std::fflush(stdout);
    if (kept >= 0 && null >= 0) ::dup2(kept, 1);
    if (null >= 0) ::close(null);
    if (kept >= 0) ::close(kept);

    const double top = ZSS[static_cast<std::size_t>(NNODE - 1)];
    if (KSS != 1 || !std::isfinite(top)) {
        out.why_not = "no steady state was found for the given column";
        return out;
    }
    out.found = true;
    out.height = top;
    if (c.has_Br && c.profile_has_sp) return with_recompression(c, out, E0, H0, HTOT, NNODE, LT);
    return out;
}

}  // namespace slurrysim::app
