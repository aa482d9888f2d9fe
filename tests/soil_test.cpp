// The material laws and the flux terms built from them, checked against
// closed forms and against the identities the solver relies on.
#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>

#include "slurrysim/velmor_routines.h"
#include "soil/soil.h"
#include "support/close.h"

namespace s = slurrysim;
using slurrysim::support::close;

namespace {

// A soft clay (kPa, m, day) and a desiccation set of the same kind.
constexpr double A1 = 7.72, B1 = -0.22, Z1 = 0.022, C = 1e-7, D = 4.65, GS = 2.82, GW = 9.81;
constexpr double A2 = 10, B2 = -0.3, ca = 0.1, cb = 0.05, cc = 1, cd = 1.0 / 6;
const double E0 = A1 * std::pow(Z1, B1);
const double K0 = C * std::pow(E0, D);
constexpr double HTOT = 2.5;

// Identities hold to a few roundings of the terms involved.
constexpr double kRounding = 1e-12;
// A closed form evaluated along another path (powers, logs) agrees to this.
constexpr double kOtherPath = 1e-12;
// Central differences with step h agree with a derivative to about h^2.
constexpr double kDifference = 1e-6;

// |actual - expected| within rel times scale (scale defaults to |expected|).
}  // namespace

// The single-precision 2/3 leaves the area fraction just below 1 where the
// soil stands at its cracking void ratio; above/below it drops/rises.
TEST(Soil, AreaFractionAroundTheCrackingVoidRatio) {
    const double delta = s::kTwoThirdsF - 2.0 / 3.0;  // about 1.99e-8
    EXPECT_NEAR(delta, 1.99e-8, 0.01e-8);
    for (double ER : {0.05, 0.3, 1.0}) {
        const double e = ER * E0;
        SCOPED_TRACE(ER);
        const double AL = s::al(ER, e, E0);
        EXPECT_LT(AL, 1.0);
        EXPECT_TRUE(close(1 - AL, delta * e / (1 + e), 1e-6));
        EXPECT_LT(s::al(ER, 1.1 * e, E0), 1.0);
        EXPECT_GT(s::al(ER, 0.9 * e, E0), 1.0);
    }
}

// Slopes of e = A * (s + Z)^B: ds/de = 1 / (A * B * (s + Z)^(B - 1)), the
// stress found from the void ratio by inverting the law.
TEST(Soil, SlopesOfTheCompressionAndShrinkageLaws) {
    EXPECT_TRUE(close(s::ev(1, E0, A1, B1), std::pow(Z1, 1 - B1) / (A1 * B1), kOtherPath));
    struct Law { double A, B; };
    for (Law law : {Law{A1, B1}, Law{A2, B2}}) {
        for (double ER : {0.1, 0.5, 0.9}) {
            SCOPED_TRACE(::testing::Message() << "A " << law.A << " ER " << ER);
            const double stress = std::exp(std::log(ER * E0 / law.A) / law.B);
            const double slope = 1 / (law.A * law.B * std::exp((law.B - 1) * std::log(stress)));
            EXPECT_TRUE(close(s::ev(ER, E0, law.A, law.B), slope, kOtherPath));
            EXPECT_LT(s::ev(ER, E0, law.A, law.B), 0.0);  // the soil is compressible
        }
    }
}

// The cracking function, its slope and curvature, and the slope difference
// evc with its derivative devc.
TEST(Soil, CrackingFunctionAndItsDerivatives) {
    EXPECT_TRUE(close(s::vc(0, cd, ca, cb, cc), 1 / std::pow(ca, cc) + 1 / cd, kRounding));
    EXPECT_TRUE(close(s::vc(1e12, cd, ca, cb, cc), 1 / cd, 1e-9));
    for (double SG : {0.5, 5.0, 50.0}) {
        SCOPED_TRACE(SG);
        const double h = 1e-4 * SG;
        const double dvc =
            (s::vc(SG + h, cd, ca, cb, cc) - s::vc(SG - h, cd, ca, cb, cc)) / (2 * h);
        EXPECT_TRUE(close(s::vct(ca, cb, cc, SG), dvc, kDifference));
        const double dvct = (s::vct(ca, cb, cc, SG + h) - s::vct(ca, cb, cc, SG - h)) / (2 * h);
        EXPECT_TRUE(close(s::dvct(cc, SG, cb, ca), dvct / s::vct(ca, cb, cc, SG), kDifference));
    }
    for (double ECRK : {2.0, 7.0, 15.0}) {
        SCOPED_TRACE(ECRK);
        const double ER = ECRK / E0;
        EXPECT_TRUE(close(s::evc(A1, B1, ECRK, A2, B2),
                          s::ev(ER, E0, A1, B1) - s::ev(ER, E0, A2, B2), kRounding,
                          kRounding * (std::fabs(s::ev(ER, E0, A1, B1)) + std::fabs(s::ev(ER, E0, A2, B2)))));
        const double h = 1e-4 * ECRK;
        const double dd =
            (s::evc(A1, B1, ECRK + h, A2, B2) - s::evc(A1, B1, ECRK - h, A2, B2)) / (2 * h);
        EXPECT_TRUE(close(s::devc(A1, B1, ECRK, A2, B2), dd, kDifference));
    }
}

// m and m1 are the gradients that make the scaled flux carry V / K0; v is
// K0 times that flux for a given gradient.
TEST(Soil, FluxTermsAndTheirGradients) {
    const double SG = 12.0;
    const double ECRK = s::vc(SG, cd, ca, cb, cc);
    const double DS = s::evc(A1, B1, ECRK, A2, B2);
    const double RC = s::vct(ca, cb, cc, SG);
    for (double ER : {0.15, 0.4, 0.75, 1.0}) {
        const double S1 = s::ev(ER, E0, A1, B1);
        const double S3 = s::ev(ER, E0, A2, B2);
        const double AL = s::al(ER, ECRK, E0);
        const double F = s::f(GS, ER, D, E0), G = s::g(ER, D, E0, GW, HTOT, S1);
        const double F1 = s::f1(AL, ER, D, E0, GS, DS, RC);
        const double G1 = s::g1(AL, ER, E0, D, ECRK, S3, GW, HTOT);
        for (double V : {0.0, 1e-4, -3e-3, 0.05}) {
            SCOPED_TRACE(::testing::Message() << "ER " << ER << " V " << V);
            const double M = s::m(V, ER, GS, D, E0, K0, S1, GW, HTOT);
            EXPECT_TRUE(close(F + G * M, V / K0, kRounding, kRounding * (std::fabs(F) + std::fabs(V / K0))));
            const double M1 = s::m1(GW, HTOT, AL, E0, ECRK, S3, V, ER, K0, D, GS, DS, RC);
            EXPECT_TRUE(close(F1 + G1 * M1, AL * V / K0, kRounding,
                              kRounding * (std::fabs(F1) + std::fabs(AL * V / K0))));
        }
        // No flow: the gradient does not depend on the permeability.
        EXPECT_TRUE(close(s::m(0, ER, GS, D, E0, K0, S1, GW, HTOT),
                          (1 - GS) * GW * HTOT / E0 / (E0 + 1) / S1, kRounding));
        for (double dER : {0.0, 0.02, -0.1}) {
            SCOPED_TRACE(::testing::Message() << "ER " << ER << " dER " << dER);
            const double DX = 0.01;
            const double V = s::v(ER + dER / 2, ER - dER / 2, GS, E0, S1, DX, D, K0, ER, GW, HTOT);
            const double grad = ((ER + dER / 2) - (ER - dER / 2)) / DX;
            EXPECT_TRUE(close(V, K0 * (F + G * grad), kRounding,
                              kRounding * K0 * (std::fabs(F) + std::fabs(G * grad))));
        }
    }
}

// The exported routines forward to the same arithmetic: identical doubles.
TEST(Soil, ExportedRoutinesGiveTheSameDoubles) {
    const double ER = 0.63, ERL = 0.61, ERU = 0.65, SG = 7.5, DX = 0.02, V = 2e-3;
    const double ECRK = s::vc(SG, cd, ca, cb, cc);
    const double AL = s::al(ER, ECRK, E0), S1 = s::ev(ER, E0, A1, B1), S3 = s::ev(ER, E0, A2, B2);
    const double DS = s::evc(A1, B1, ECRK, A2, B2), RC = s::vct(ca, cb, cc, SG);
    const double gs = GS, d = D, e0 = E0, k0 = K0, gw = GW, ht = HTOT, a1 = A1, b1 = B1, a2 = A2,
                 b2 = B2, a = ca, b = cb, c = cc, dd = cd;
    EXPECT_EQ(::f(&gs, &ER, &d, &e0), s::f(GS, ER, D, E0));
    EXPECT_EQ(::f1(&AL, &ER, &d, &e0, &gs, &DS, &RC), s::f1(AL, ER, D, E0, GS, DS, RC));
    EXPECT_EQ(::g(&ER, &d, &e0, &gw, &ht, &S1), s::g(ER, D, E0, GW, HTOT, S1));
    EXPECT_EQ(::g1(&AL, &ER, &e0, &d, &ECRK, &S3, &gw, &ht),
              s::g1(AL, ER, E0, D, ECRK, S3, GW, HTOT));
    EXPECT_EQ(::m(&V, &ER, &gs, &d, &e0, &k0, &S1, &gw, &ht),
              s::m(V, ER, GS, D, E0, K0, S1, GW, HTOT));
    EXPECT_EQ(::m1(&gw, &ht, &AL, &e0, &ECRK, &S3, &V, &ER, &k0, &d, &gs, &DS, &RC),
              s::m1(GW, HTOT, AL, E0, ECRK, S3, V, ER, K0, D, GS, DS, RC));
    EXPECT_EQ(::v(&ERU, &ERL, &gs, &e0, &S1, &DX, &d, &k0, &ER, &gw, &ht),
              s::v(ERU, ERL, GS, E0, S1, DX, D, K0, ER, GW, HTOT));
    EXPECT_EQ(::evc(&a1, &b1, &ECRK, &a2, &b2), s::evc(A1, B1, ECRK, A2, B2));
    EXPECT_EQ(::devc(&a1, &b1, &ECRK, &a2, &b2), s::devc(A1, B1, ECRK, A2, B2));
    EXPECT_EQ(::vct(&a, &b, &c, &SG), s::vct(ca, cb, cc, SG));
    EXPECT_EQ(::dvct(&c, &SG, &b, &a), s::dvct(cc, SG, cb, ca));
    EXPECT_EQ(::al(&ER, &ECRK, &e0), s::al(ER, ECRK, E0));
    EXPECT_EQ(::vc(&SG, &dd, &a, &b, &c), s::vc(SG, cd, ca, cb, cc));
    EXPECT_EQ(::ev(&ER, &e0, &a1, &b1), s::ev(ER, E0, A1, B1));
}
