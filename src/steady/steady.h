// ssc: the steady-state profile towards which the layer tends.
#pragma once

#include <cstdint>

#include "base/array1.h"

namespace slurrysim {

void ssc(int32_t KTOP, int32_t KBOT, Vec ESS, Vec ZSS, Vec VOID, Vec DXI, double H0, double A1,
         double B1, double Z1, double C, double D, int32_t NNODE, double GW, Vec ELEV, double GS,
         double E0, double LT, double VT, double VB, double ERROR1, double ZBOT, double HB,
         double& HT, double K0, int32_t& KSS, double LX, double HMAX, Vec SIGH, int32_t KDES,
         double ME, double HTOT);

}  // namespace slurrysim
