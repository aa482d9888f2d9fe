// f, f1, g, g1, m, m1, v, evc, devc, vct, dvct, al, vc, ev and the row terms
// fp, gp, f1p, g1p: the material laws of the layer and the terms of the
// consolidation equation built from them. Stateless; every formula is evaluated
// in the order written; a square is the correctly rounded power of exponent 2.
//
// ER, ERU, ERL, ERM are relative void ratios (void ratio / E0); ECRK an
// actual cracking void ratio; SG a total vertical stress; S1 and S3 slopes of
// the compression and the shrinkage law from ev; DS a value of evc, RC of vct.
#pragma once

#include <cmath>

namespace slurrysim {

// x to the power 2. The correctly rounded power of exponent 2 is the rounded
// product; the maths library's pow is an ulp off for about one double in two
// thousand, and a compiler may or may not replace the call by the product, so
// the product is written out and results do not depend on the build.
inline double square(double x) { return x * x; }

// 2/3 as a single-precision value, used with exactly that value.
inline constexpr double kTwoThirdsF = static_cast<double>(2.0f / 3.0f);

// The four flux terms come in two forms: f, f1, g, g1 as the soil model
// defines them, and fp, f1p, gp, g1p taking ERD = ER^D in place of D, so that
// the rows, which need f and g (f1 and g1) at the same point, raise it to the
// power D once. Both evaluate the same expression in the same order.

// Self-weight flux term f.
inline double fp(double GS, double ER, double ERD, double E0) {
    return (GS - 1) * ERD / (1 + ER * E0);
}
inline double f(double GS, double ER, double D, double E0) {
    return fp(GS, ER, std::pow(ER, D), E0);
}

// Self-weight flux term in the cracked crust.
inline double f1p(double AL, double ER, double ERD, double E0, double GS, double DS, double RC) {
    return ((GS - 1) - (ER * E0 + GS) * DS * RC) * (AL * ERD / (1 + ER * E0));
}
inline double f1(double AL, double ER, double D, double E0, double GS, double DS, double RC) {
    return f1p(AL, ER, std::pow(ER, D), E0, GS, DS, RC);
}

// Diffusion coefficient g (negative for a compressible soil).
inline double gp(double ER, double ERD, double E0, double GW, double HTOT, double S1) {
    return (E0 + 1) * (E0 * ERD / GW / HTOT) / (1 + ER * E0) * S1;
}
inline double g(double ER, double D, double E0, double GW, double HTOT, double S1) {
    return gp(ER, std::pow(ER, D), E0, GW, HTOT, S1);
}

// Diffusion coefficient in the cracked crust.
inline double g1p(double AL, double ER, double E0, double ERD, double ECRK, double S3, double GW,
                  double HTOT) {
    return (ECRK + 1) * (E0 * square(AL) * ERD) * S3 / GW / HTOT / (1 + ER * E0);
}
inline double g1(double AL, double ER, double E0, double D, double ECRK, double S3, double GW,
                 double HTOT) {
    return g1p(AL, ER, E0, std::pow(ER, D), ECRK, S3, GW, HTOT);
}

// Gradient dER/dz at which the scaled flux equals V / K0.
inline double m(double V, double ER, double GS, double D, double E0, double K0, double S1,
                double GW, double HTOT) {
    return (((1 + ER * E0) * (V / K0) / std::pow(ER, D) - GS) + 1) *
           (GW * HTOT / E0 / (E0 + 1) / S1);
}

// The same for the cracked crust: f1 + g1 * m1 = AL * V / K0.
inline double m1(double GW, double HTOT, double AL, double E0, double ECRK, double S3, double V,
                 double ER, double K0, double D, double GS, double DS, double RC) {
    return ((1 + ER * E0) * V / K0 / std::pow(ER, D) - ((GS - 1) - (ER * E0 + GS) * DS * RC)) *
           (GW * HTOT / AL / E0 / (1 + ECRK) / S3);
}

// Discharge velocity through one element.
inline double v(double ERU, double ERL, double GS, double E0, double S1, double DX, double D,
                double K0, double ERM, double GW, double HTOT) {
    return ((ERU - ERL) * ((E0 + 1) * E0 * S1 / GW / HTOT) / DX + (GS - 1)) *
           (K0 * std::pow(ERM, D) / (1 + ERM * E0));
}

// Slope of the compression law minus slope of the shrinkage law at ECRK.
inline double evc(double A1, double B1, double ECRK, double A2, double B2) {
    return std::pow(ECRK / A1, 1 / B1 - 1) / A1 / B1 - std::pow(ECRK / A2, 1 / B2 - 1) / A2 / B2;
}

// Derivative of evc with respect to the void ratio.
inline double devc(double A1, double B1, double ECRK, double A2, double B2) {
    return (1 / B1 - 1) * std::pow(ECRK / A1, 1 / B1 - 2) / B1 / square(A1) -
           (1 / B2 - 1) * std::pow(ECRK / A2, 1 / B2 - 2) / B2 / square(A2);
}

// Slope dECRK/dSG of the cracking function.
inline double vct(double a, double b, double c, double SG) {
    return -(b * c / std::pow(b * SG + a, 1 + c));
}

// Curvature of the cracking function divided by its slope.
inline double dvct(double c, double SG, double b, double a) {
    return -((1 + c) * b / (SG * b + a));
}

// Soil area fraction of soil that cracked at ECRK, at relative void ratio ER.
inline double al(double ER, double ECRK, double E0) {
    return (ER * E0 + 1) / (ER * E0 / 3 + (1 + kTwoThirdsF * ECRK));
}

// Cracking void ratio at total vertical stress SG.
inline double vc(double SG, double d, double a, double b, double c) {
    return 1 / std::pow(SG * b + a, c) + 1 / d;
}

// Slope ds/de of e = A * s^B at e = ER * E0.
inline double ev(double ER, double E0, double A, double B) {
    return std::pow(ER * E0 / A, 1 / B - 1) / B / A;
}

}  // namespace slurrysim
