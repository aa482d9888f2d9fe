// The fresh column of set-up on which the steady profile and the results
// writer are tried: kStandardNodes nodes at void ratio E0.
#pragma once

namespace slurrysim::support {

// Nodes at relative void ratio 1 in equal elements of the single-precision
// factor 1/(kStandardNodes - 1) of the height H0, every other slot up to
// kNodeCap 0, and the set-up values of the steady profile (ESS at E0, ZSS
// at kTiny) in every slot. ELEV has room for kNodeCap + 1 values; the other
// arrays for kNodeCap.
void uniform_column(double H0, double E0, double* VOID, double* DXI, double* ELEV, double* ESS, double* ZSS);

}  // namespace slurrysim::support
