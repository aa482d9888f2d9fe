/*
 * Fills the arrays from the bottom node up, with ELEV as a running sum of dz, so rounding builds
 * up along the column.
 */
#include "support/uniform_column.h"

#include "base/array1.h"

namespace slurrysim::support {

void uniform_column(double H0, double E0, double* VOID, double* DXI, double* ELEV, double* ESS, double* ZSS) {
    const int n = kStandardNodes;
    // Set-up divides the column with the factor in single precision.
    const double f = static_cast<double>(1.0f / static_cast<float>(n - 1));
    const double q = f * H0 / H0;
    const double dz = H0 * q;
    ELEV[0] = 0.0;
    for (int i = 1; i <= n; ++i) {
        DXI[i - 1] = q;
        VOID[i - 1] = 1.0;
        ELEV[i] = ELEV[i - 1] + dz;
    }
    // ELEV[n], written by the last pass above, is the first slot cleared here when n is below
    // kNodeCap.
    for (int i = n + 1; i <= kNodeCap; ++i) ELEV[i - 1] = DXI[i - 1] = VOID[i - 1] = 0;
    for (int i = 0; i < kNodeCap; ++i) {
        ESS[i] = E0;
        ZSS[i] = kTiny;
    }
}

}  // namespace slurrysim::support
