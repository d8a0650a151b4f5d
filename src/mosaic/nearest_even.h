// Rounding to the nearest integer with halves to the even one, as the
// processor's rounding mode rounds: the very double std::nearbyint gives,
// sign of zero included, in two additions. The 32-bit Windows runtime's
// nearbyint changes the x87 control word and costs some 70 ns a call, which
// the painting makes several times over for every cell.
#pragma once

#include <cmath>

namespace tessarin {

inline double nearest_even(double v) {
    // From 2^52 on every double is whole; below it, adding 2^52 leaves no
    // fraction, so the addition rounds v as nearbyint would.
    constexpr double two52 = 4503599627370496.0;
    if (!(std::fabs(v) < two52)) return v; // whole already, infinite or NaN
    const double r = v >= 0 ? (v + two52) - two52 : (v - two52) + two52;
    return std::copysign(r, v);
}

} // namespace tessarin
