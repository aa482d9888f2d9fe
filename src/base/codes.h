// kYes, kNo, kTop..., kBottom...: the integer codes of the arguments, named:
// the switches, and the boundary codes as the host gives them and as the run
// uses them after the echo.
#pragma once

#include <cstdint>

namespace slurrysim {

// KDES (3-D desiccation), KFILL (staged filling), KINIT (continuation of a
// given column).
inline constexpr int32_t kYes = 1;
inline constexpr int32_t kNo = 2;

// KTOP as the host gives it.
inline constexpr int32_t kHostTopEvaporation = 1;  // a velocity through the top
inline constexpr int32_t kHostTopSurcharge = 2;    // a surcharge LT on a drained top

// KTOP inside the run (the echo turns the host's surcharge into kTopSurcharge;
// a velocity top that self-weight consolidation outruns starts drained).
inline constexpr int32_t kTopVelocity = 1;    // velocity VT through the top (0: impervious)
inline constexpr int32_t kTopWaterLevel = 2;  // drained under free water at level HT
inline constexpr int32_t kTopSurcharge = 3;   // drained under the surcharge LT

// KBOT as the host gives it; the echo turns kHostBottomVelocity into
// kBottomVelocity, the others keep their value inside the run.
inline constexpr int32_t kHostBottomImpervious = 1;
inline constexpr int32_t kHostBottomPressureHead = 2;
inline constexpr int32_t kHostBottomPervious = 3;
inline constexpr int32_t kHostBottomVelocity = 4;

// KBOT inside the run.
inline constexpr int32_t kBottomVelocity = 1;      // velocity VB through the bottom (0: impervious)
inline constexpr int32_t kBottomPressureHead = 2;  // pressure head HB of the water at the bottom
inline constexpr int32_t kBottomPervious = 3;      // drained

}  // namespace slurrysim
