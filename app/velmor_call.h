// Hands the 55 argument storages to velmor_run in their order. Inline, so
// that the host and the tests each bind it to the library they link.
#pragma once

#include "arguments.h"

namespace slurrysim::app {

inline int call_velmor(Arguments& x) {
    return velmor_run(&x.A1, &x.B1, &x.C, &x.D, &x.Z1, &x.KDES, &x.A2, &x.B2, &x.a, &x.b, &x.c,
                      &x.d, &x.ETA, &x.CV, &x.GS, &x.GW, &x.H0, &x.KFILL, &x.NS, x.TBF, x.TEF,
                      x.FRH, &x.KTOP, &x.LT, &x.HT, &x.VT, &x.KBOT, &x.VB, &x.HB, &x.LX, &x.ME,
                      &x.TSTART, &x.NO, x.OPT, &x.MAXDT, &x.KINIT, &x.ND, x.VOID, x.ELEV,
                      x.RNODE, x.RELEV, x.RVOID, x.RHGT, x.RTIME, x.CTIME, x.CDEPTH, x.CHGT,
                      x.CVTOT, x.CVCRK, x.CVFLU, x.CLOSS, x.CRATE, &x.HSOLID, &x.TDES, &x.TSWE);
}

}  // namespace slurrysim::app
