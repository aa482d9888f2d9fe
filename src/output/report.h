// postpro, conpro, printed_elevations: the results writer and the run summary.
#pragma once

#include <cstdint>

#include "base/array1.h"

namespace slurrysim {

struct Reload;  // the unload-reload branch; null: the single law

void postpro(Vec EV, double E0, Vec VOID, double HTOT, Vec ELEV, int32_t NNODE, double TN,
             double K0, int32_t& NSS, int32_t KDES, double C, double D, int32_t NADD2,
             int32_t NADD1, int32_t NADD3, int32_t NADD4, int32_t KSS, Vec ESS, Vec ZSS,
             double QTOP, double QBOT, double GS, double GW, double CV, Vec DXI, double A1,
             double B1, double TNS, double HT, Vec ECRK, double ME, int32_t NP1S, double* RNODE,
             double* RELEV, double* RVOID, double* RTIME, double* RHGT,
             const Reload* RL = nullptr);

void conpro(Vec ELEV, Vec EV, double TN, double K0, int32_t NSS, double HTOT);

// The elevations the last postpro call printed, when it was given the same
// column (ELEV) and left the same top node; nullptr otherwise.
double* printed_elevations(Vec ELEV, int32_t NSS);

}  // namespace slurrysim
