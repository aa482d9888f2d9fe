// nodint, nodredis, boundmod, step, set_stage_count: the node grid, with the
// grid of a continued run, the return to the standard grid, the refinement
// next to a flux boundary and the filling step, which keeps the time step
// inside its stage and lays the deposit onto a new grid.
#pragma once

#include <cstdint>

#include "base/array1.h"

namespace slurrysim {

// ND given (void ratio, elevation) pairs, bottom first, onto NNODE nodes
// uniform in solids. DXI leaves in length units.
void nodint(double E0, Vec VOID, Vec DXI, int32_t NNODE, Vec ELEV, double& H0, double& ZBOT,
            int32_t ND);

// Another quantity given with the ND pairs (given[0 .. ND-1]) onto the
// nodes of the last nodint call, interpolated as its void ratios were.
void nodint_carry(int32_t NNODE, int32_t ND, const double* given, Vec out);

// Back to 10 * NNODE0 - 9 nodes evenly spaced in elevation.
void nodredis(int32_t NNODE0, Vec VOID, Vec ELEV, int32_t& NNODE, double E0, double ZBOT, Vec DXI,
              double HTOT);

// Splits a flux boundary element that is too long, rebuilds the elevations
// and SIGH, reports the node counts. Throws FatalStop beyond 20000 nodes.
void boundmod(int32_t& NADD1, int32_t& NADD2, int32_t& NADD3, int32_t& NADD4, int32_t KTOP,
              int32_t KBOT, int32_t& NNODE, double HTOT, double ME, double E0, double GS, double D,
              double K0, double A1, double B1, double VT, double VB, Vec ELEV, double GW,
              double LT, double LX, Vec VOID, Vec DXI, Vec SIGH);

// Step control within a filling stage and the deposit of fresh material.
// Given EP, the void ratio of each node's preconsolidation stress on the
// virgin line, the deposit keeps the old nodes where the column is not
// smooth instead of resampling it (a run with an unload-reload branch).
void step(int32_t NNODE, int32_t& STGFLG, Vec TBN, Vec TEN, Vec ELEV, double& DT, Vec VOID,
          Vec FRH, double E0, double K0, double& TN, double ZBOT, Vec DXI, int32_t& ISTG,
          double HTOT, double& DTOLD, double DTMAX, Vec EP = Vec{});

// The elevations of nodes 1 .. n rebuilt from the void ratios: node 1 at
// ZBOT, each element as high as its nominal height at its mean void ratio.
inline void elevations(int32_t n, Vec VOID, Vec DXI, double E0, double HTOT, double ZBOT, Vec ELEV) {
    ELEV(1) = ZBOT;
    for (int32_t i = 2; i <= n; ++i)
        ELEV(i) = ((E0 * ((VOID(i) + VOID(i - 1)) * 0.5) + 1) / (E0 + 1)) * DXI(i - 1) * HTOT + ELEV(i - 1);
}

// Number of filling stages of the run, read by step (slots beyond it are not
// stages). Set by the run before the march; 50 when step is called on its own.
void set_stage_count(int32_t ns);

}  // namespace slurrysim
