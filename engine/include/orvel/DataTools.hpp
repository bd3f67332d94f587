#pragma once

#include <vector>

#include "orvel/Point.hpp"

// Survey corrections and geometry helpers. Further operations of this namespace
// live in their own headers.
namespace orvel::DataTools {

// Turns positions whose x is measured along the sloping ground surface into
// horizontal positions (z unchanged, x rounded to 0.1 m after the first point).
// Fails with EngineError "Invalid along-surface electrode coordinates" when two
// consecutive points share x or climb more than their along-surface distance.
// An empty list gives an empty list.
std::vector<Point> horizontal(const std::vector<Point>& points);

}  // namespace orvel::DataTools
