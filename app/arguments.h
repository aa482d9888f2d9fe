// The 55 arguments of velmor_run, with room for everything the run writes
// back, filled from a checked Case.
#pragma once

#include <cstdint>
#include <string>

#include "case.h"
#include "slurrysim/velmor.h"

namespace slurrysim::app {

// Result slots start with this value, so the host can tell which ones the
// run wrote.
constexpr double kUnwritten = -7777.0;

struct Arguments {
    double A1, B1, C, D, Z1;
    int32_t KDES;
    double A2, B2, a, b, c, d, ETA, CV, GS, GW, H0;
    int32_t KFILL, NS;
    double TBF[VELMOR_STAGE_CAPACITY], TEF[VELMOR_STAGE_CAPACITY], FRH[VELMOR_STAGE_CAPACITY];
    int32_t KTOP;
    double LT, HT, VT;
    int32_t KBOT;
    double VB, HB, LX, ME, TSTART;
    int32_t NO;
    double OPT[VELMOR_STAGE_CAPACITY];
    double MAXDT;
    int32_t KINIT, ND;
    double VOID[VELMOR_NODE_CAPACITY], ELEV[VELMOR_NODE_CAPACITY];
    double RNODE[VELMOR_PROFILE_CAPACITY], RELEV[VELMOR_PROFILE_CAPACITY],
        RVOID[VELMOR_PROFILE_CAPACITY];
    double RHGT[VELMOR_CALL_CAPACITY], RTIME[VELMOR_CALL_CAPACITY];
    double CTIME[VELMOR_SERIES_CAPACITY], CDEPTH[VELMOR_SERIES_CAPACITY],
        CHGT[VELMOR_SERIES_CAPACITY], CVTOT[VELMOR_SERIES_CAPACITY],
        CVCRK[VELMOR_SERIES_CAPACITY], CVFLU[VELMOR_SERIES_CAPACITY],
        CLOSS[VELMOR_SERIES_CAPACITY], CRATE[VELMOR_SERIES_CAPACITY];
    double HSOLID, TDES, TSWE;
};

// Fills every argument (about 1.7 MB: keep it on the heap).
void to_arguments(const Case& c, Arguments& out);

// The arguments as `check` prints them: one line each, in their order.
std::string describe_arguments(const Arguments& a);

}  // namespace slurrysim::app
