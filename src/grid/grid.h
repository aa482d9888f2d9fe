// The node grid: the grid of a continued run, the return to the standard
// grid and the refinement next to a flux boundary.
#pragma once

#include <cstdint>

#include "base/array1.h"

namespace slurrysim {

// ND given (void ratio, elevation) pairs, bottom first, onto NNODE nodes
// uniform in solids. DXI leaves in length units.
void nodint(double E0, Vec VOID, Vec DXI, int32_t NNODE, Vec ELEV, double& H0, double& ZBOT,
            int32_t ND);

// Back to 10 * NNODE0 - 9 nodes evenly spaced in elevation.
void nodredis(int32_t NNODE0, Vec VOID, Vec ELEV, int32_t& NNODE, double E0, double ZBOT, Vec DXI,
              double HTOT);

// Splits a flux boundary element that is too long, rebuilds the elevations
// and SIGH, reports the node counts. Throws FatalStop beyond 20000 nodes.
void boundmod(int32_t& NADD1, int32_t& NADD2, int32_t& NADD3, int32_t& NADD4, int32_t KTOP,
              int32_t KBOT, int32_t& NNODE, double HTOT, double ME, double E0, double GS, double D,
              double K0, double A1, double B1, double VT, double VB, Vec ELEV, double GW,
              double LT, double LX, Vec VOID, Vec DXI, Vec SIGH);

}  // namespace slurrysim
