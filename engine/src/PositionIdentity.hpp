#pragma once

// When two electrode positions are one electrode.
//
// A position computed as a start plus k steps carries the binary rounding of
// its arithmetic: 0.1 + 0.2 is not 0.3, and a 0.1 m line shifted by twelve
// electrodes lands at 1.7999999999999998 where its own electrode stands at 1.8.
// Such positions are kept to the micrometre, far below any electrode spacing,
// and positions that meet on that grid are one electrode.

#include <cmath>

#include "orvel/Point.hpp"

namespace orvel::identity {

// The nearest micrometre, halves away from zero: the same double as the decimal
// text of up to six places, so a computed 1.8 equals a typed 1.8.
inline double micrometre(double metres) { return std::round(metres * 1e6) / 1e6; }

inline Point micrometre(const Point& p) { return Point(micrometre(p.x), micrometre(p.z)); }

// Whether two positions are one electrode (NaN coordinates never are).
inline bool samePlace(const Point& a, const Point& b) { return micrometre(a) == micrometre(b); }

}  // namespace orvel::identity
