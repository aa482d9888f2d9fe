// ssc: the steady-state profile, the column the layer settles to once
// consolidation under its own weight, the surcharge and a constant seepage is
// complete.
//
// The profile is found on the final column: NNODE - 1 elements of equal
// nominal height, so that staged filling that has not happened yet is
// already counted. Three cases: an imposed bottom velocity (fixed-point
// sweeps on the void ratios), a pressure head at the bottom under a drained
// top (the seepage velocity is searched so that the head loss through the
// column matches the head difference) and, otherwise, no seepage at all.
#include <cmath>
#include <cstdint>

#include "base/codes.h"
#include "base/fatal_stop.h"
#include "output/console.h"
#include "output/notation.h"
#include "output/result_files.h"
#include "state/library_state.h"
#include "steady/steady.h"

namespace slurrysim {
namespace {

// Neither iteration is bounded by the equations themselves: an imposed
// velocity that the soil cannot carry, or a column too light for any
// upward seepage, would otherwise loop for ever.
constexpr int kMaxSweeps = 100000;
constexpr int kMaxVelocityCuts = 2000;

// Single-precision tolerances and factors, used with exactly that value.
constexpr double kSweepChange = static_cast<double>(1.0e-12f);
constexpr double kHeadTolerance = static_cast<double>(1.0e-10f);
constexpr double kStartVelocity = static_cast<double>(0.1f);
constexpr double kVelocityCut = static_cast<double>(0.01f);

void instability(const char* message) {
    console::text(message);
    throw FatalStop(message);
}

// Elevations of the steady column from its void ratios, bottom up.
void steady_elevations(Vec ESS, Vec ZSS, int32_t NNODE, double DZH, double E0) {
    for (int i = 2; i <= NNODE; ++i)
        ZSS(i) = (((ESS(i) + ESS(i - 1)) * 0.5 + 1) * DZH) / (E0 + 1) + ZSS(i - 1);
}

bool finite_profile(Vec ESS, int32_t NNODE) {
    for (int i = 1; i <= NNODE; ++i)
        if (!std::isfinite(ESS(i))) return false;
    return true;
}

// Imposed bottom velocity: a constant seepage through the column. Returns
// false when the sweeps do not settle or leave the finite numbers.
bool imposed_velocity(Vec ESS, Vec ZSS, Vec SIGH, int32_t NNODE, double A1, double B1,
                      double Z1, double C, double D, double GW, double GS, double E0, double VT,
                      double VB, double ZBOT, double ME, double DZH) {
    const double VSS = VT + VB;
    if (!std::isfinite(VSS)) return false;
    ZSS(1) = ZBOT;
    Vec ESSP = vec(workspace().ssc.ESSP);
    bool changed = true;
    for (int sweep = 0; changed; ++sweep) {
        if (sweep == kMaxSweeps) return false;
        for (int i = NNODE - 1; i >= 1; --i) {
            const double em = (ESS(i + 1) + ESS(i)) * 0.5;
            const double kp = C * std::pow(em, D);
            const double g = -(VSS / kp);
            SIGH(i) = ((em + 1) * DZH * GW * g) / (E0 + 1) +
                      (((GS - 1) * DZH * GW) / (E0 + 1) + SIGH(i + 1));
        }
        changed = false;
        for (int i = 1; i <= NNODE - 1; ++i) {
            double e = A1 * std::pow(Z1 + SIGH(i), B1);
            if (e < ME) e = ME;
            if (!std::isfinite(e)) return false;
            ESS(i) = e;
            if (std::fabs(e - ESSP(i)) >= kSweepChange) changed = true;
            ESSP(i) = e;
        }
    }
    steady_elevations(ESS, ZSS, NNODE, DZH, E0);
    return true;
}

// Drained top, pressure head at the bottom: the seepage velocity is scaled
// until the head lost through the column equals the head difference.
bool pressure_head(Vec ESS, Vec ZSS, Vec SIGH, int32_t NNODE, double A1, double B1, double Z1,
                   double C, double D, double GW, double GS, double E0, double LT, double ERROR1,
                   double ZBOT, double HB, double& HT, double K0, double LX, double HMAX,
                   double DZN, double DZH, double HTOT) {
    HT = (ZBOT + HMAX) - HB;
    double VSS = K0 * kStartVelocity;
    if (HB != HT) VSS = ((HT - HB) * VSS) / std::fabs(HT - HB);
    int NSTAG = 0;
    double RSSP = 0;
    double HLT = ZSS(NNODE) - HB;
    double HLSUM = 0;
    double RSS = 0;
    int sweeps = 0;
    do {
        if (sweeps == kMaxSweeps) return false;
        ++sweeps;
        // A non-positive effective stress means the seepage lifts the soil:
        // cut the velocity and sweep again on the same void ratios.
        int cuts = 0;
        for (bool lifted = true; lifted;) {
            lifted = false;
            HLSUM = 0;
            SIGH(NNODE) = LT;
            for (int i = NNODE - 1; i >= 1; --i) {
                const double em = (ESS(i + 1) + ESS(i)) * 0.5;
                const double kp = C * std::pow(em, D);
                const double g = VSS / kp;
                HLSUM = ((DZN * g * HTOT) * (em + 1)) / (E0 + 1) + HLSUM;
                SIGH(i) = (DZH * (em + 1) * GW * g) / (E0 + 1) +
                          (((GS - 1) * DZH * GW) / (E0 + 1) + SIGH(i + 1));
                if (SIGH(i) <= 0) {
                    if (cuts == kMaxVelocityCuts) return false;
                    ++cuts;
                    VSS = kVelocityCut * VSS;
                    lifted = true;
                    break;
                }
            }
        }
        RSS = HLT - HLSUM;
        SIGH(1) = SIGH(1) + LX;
        if (std::fabs(RSSP - RSS) / RSS <= kHeadTolerance) NSTAG = NSTAG + 1;
        if (NSTAG < 6) {
            RSSP = RSS;
            ESS(1) = A1 * std::pow(SIGH(1) + Z1, B1);
            for (int i = 2; i <= NNODE; ++i) {
                ESS(i) = A1 * std::pow(Z1 + SIGH(i), B1);
                ZSS(i) = (((ESS(i) + ESS(i - 1)) * 0.5 + 1) * DZH) / (E0 + 1) + ZSS(i - 1);
            }
            HLT = ZSS(NNODE) - HB;
            VSS = (HLT * VSS) / HLSUM;
            if (!std::isfinite(VSS) || !finite_profile(ESS, NNODE)) return false;
        } else {
            // Stagnant for long enough: report the state reached.
            RSS = HLT * ERROR1;
        }
    } while (std::fabs(RSS / HLT) > kHeadTolerance);

    files::line(files::kVdOut, Line().text("STEADY STATE VELOCITY = ").G(VSS, 14, 6));
    files::line(files::kVdOut, Line().text("STEADY STATE HEAD LOSS = ").F(HLSUM, 10, 6));
    ZSS(1) = ZBOT;
    steady_elevations(ESS, ZSS, NNODE, DZH, E0);
    return true;
}

// No seepage: the void ratio follows from the hydrostatic effective stress.
bool no_seepage(Vec ESS, Vec ZSS, int32_t NNODE, double A1, double B1, double Z1, double E0,
                double ZBOT, double DZH) {
    Vec SNF = vec(workspace().ssc.SNF);
    ESS(1) = A1 * std::pow(SNF(1) + Z1, B1);
    for (int i = 2; i <= NNODE; ++i) ESS(i) = A1 * std::pow(Z1 + SNF(i), B1);
    ZSS(1) = ZBOT;
    steady_elevations(ESS, ZSS, NNODE, DZH, E0);
    return finite_profile(ESS, NNODE);
}

}  // namespace

void ssc(int32_t KTOP, int32_t KBOT, Vec ESS, Vec ZSS, Vec VOID, Vec DXI, double H0, double A1,
         double B1, double Z1, double C, double D, int32_t NNODE, double GW, Vec ELEV, double GS,
         double E0, double LT, double VT, double VB, double ERROR1, double ZBOT, double HB,
         double& HT, double K0, int32_t& KSS, double LX, double HMAX, Vec SIGH, int32_t KDES,
         double ME, double HTOT) {
    int32_t& top_node = library_state().steady_top_node;
    top_node = 0;
    // With a velocity (evaporation) boundary on top there is no steady state.
    if (KTOP != kTopVelocity) {
        KSS = 1;
        ZSS(1) = ZBOT;
        const double DZN = static_cast<double>(1.0f / static_cast<float>(NNODE - 1));
        const double DZH = DZN * HTOT;
        Vec ESSP = vec(workspace().ssc.ESSP);
        for (int i = 1; i <= kNodeCap; ++i) {
            ESS(i) = E0 * VOID(i);
            ESSP(i) = ESS(i);
            SIGH(i) = 0;
        }

        Vec SNF = vec(workspace().ssc.SNF);
        SNF(NNODE) = LT;
        for (int i = NNODE - 1; i >= 1; --i)
            SNF(i) = (((GS - 1) * GW) / (E0 + 1)) * DZN * HTOT + SNF(i + 1);
        SNF(1) = SNF(1) + LX;

        SIGH(NNODE) = LT;
        for (int i = NNODE - 1; i >= 1; --i) {
            const double em = (ESS(i + 1) + ESS(i)) * 0.5;
            SIGH(i) = ((ELEV(i + 1) - ELEV(i)) * ((GS - 1) * GW)) / (em + 1) + SIGH(i + 1);
        }
        for (int j = 1; j <= NNODE - 1; ++j) ZSS(j + 1) = HTOT * DXI(j) + ZSS(j);
        SIGH(1) = SIGH(1) + LX;

        // The bottom must keep some effective stress under the water pressure.
        if (KTOP != kTopWaterLevel) {
            if (((H0 + ZBOT) - HB) * GW + SIGH(1) <= 0)
                instability("MATERIAL INSTABILITY DUE TO HIGH PRESSURE                   AT BOTTOM");
        } else if (KBOT == kBottomPressureHead) {
            if ((HT - HB) * GW + SIGH(1) <= 0)
                instability("MATERIAL INSTABILITY DUE TO HIGH PRESSURE                    AT BOTTOM");
        }

        if (KDES != kYes) {
            bool found;
            if (KTOP == kTopSurcharge && KBOT == kBottomVelocity && VB != 0)
                found = imposed_velocity(ESS, ZSS, SIGH, NNODE, A1, B1, Z1, C, D, GW, GS, E0, VT,
                                         VB, ZBOT, ME, DZH);
            else if (KTOP == kTopSurcharge && KBOT == kBottomPressureHead)
                found = pressure_head(ESS, ZSS, SIGH, NNODE, A1, B1, Z1, C, D, GW, GS, E0, LT,
                                      ERROR1, ZBOT, HB, HT, K0, LX, HMAX, DZN, DZH, HTOT);
            else
                found = no_seepage(ESS, ZSS, NNODE, A1, B1, Z1, E0, ZBOT, DZH);
            if (!found) {
                // No profile: the run goes on as if none had been asked for.
                console::text("STEADY STATE NOT FOUND");
                KSS = 0;
                for (int i = 1; i <= kNodeCap; ++i) {
                    ESS(i) = E0;
                    ZSS(i) = kTiny;
                }
            }
        }
        if (KSS == 1) top_node = NNODE;
    }
    console::line(Line::free_format().text("STEADY STATE HEIGHT = ").num(ZSS(NNODE)));
}

}  // namespace slurrysim
