// matcoe, bouncon, tridag, tridag_tracked: the column solver, with the
// interior rows, the boundary rows and the tridiagonal solve. Argument lists
// in the system's order; arrays are 1-based views of 20000 entries; scalars
// a routine writes are references.
#pragma once

#include <cstdint>

#include "base/array1.h"

namespace slurrysim {
struct Reload;
}

namespace slurrysim {

// Interior rows 2 .. NNODE-1 of one pass (copies VOID into VOIDM when KITER != 1).
// RL: the unload-reload branch of the run, null for the single law.
void matcoe(int32_t NP1, Vec VOID, Vec VOIDM, Vec RHS, Vec SUPD, Vec DIAG, Vec SUBD, double D,
            double E0, Vec VOIDS, double B1, double GS, double K0, double DT, Vec DXI,
            int32_t KITER, double GW, double A2, double B2, Vec DXIS, double HTOT, double c,
            double a, double b, double A1, Vec ELEV, Vec ECRK, Vec SIG, double ETA, double VT,
            int32_t NNODE, const Reload* RL = nullptr);

// Rows 1 and NNODE for the boundary codes; a fixed void ratio sets EBOT/ETOP
// and removes its row. Throws FatalStop on a bottom without effective stress.
void bouncon(int32_t KTOP, int32_t KBOT, Vec DIAG, Vec SUPD, Vec RHS, Vec DXI, double VB,
             double VT, Vec VOIDM, double GS, double D, double E0, double K0, double A1,
             double B1, Vec SIG, double a, double b, double c, double A2, double B2, Vec ECRK,
             double GW, double& EBOT, Vec SIGH, double Z1, double HT, double HB, double ZBOT,
             double HMAX, Vec ELEV, double& ETOP, Vec DXIS, double HTOT, int32_t NP1,
             int32_t NNODE, double LT, Vec SUBD, double SIGB, Vec VOIDS,
             const Reload* RL = nullptr);

// Thomas algorithm; the caller passes the four coefficient arrays from
// their second entry when the bottom fixes its void ratio (KBOT > kBottomVelocity).
void tridag(Vec SUBD, Vec DIAG, Vec SUPD, Vec RHS, Vec SOL, int32_t NNODE, int32_t KTOP,
            int32_t KBOT);

// The same solve for a SOL that only solves write into: SOL_high is the
// highest entry written since every entry beyond the solved rows last read 1
// (20000 when unknown). Only SOL(n+1 .. SOL_high) is reset; SOL_high is
// updated. The result is that of tridag.
void tridag_tracked(Vec SUBD, Vec DIAG, Vec SUPD, Vec RHS, Vec SOL, int32_t NNODE, int32_t KTOP,
                    int32_t KBOT, int32_t& SOL_high);

}  // namespace slurrysim
