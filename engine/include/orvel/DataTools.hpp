#pragma once

#include <vector>

#include "orvel/Point.hpp"

// Survey corrections and geometry helpers. Further operations of this namespace
// live in their own headers.
namespace orvel::DataTools {

// Turns positions whose x is measured along the sloping ground surface into
// horizontal positions: z unchanged, the first x kept, each step d along the
// surface becomes d cos(slope), exactly (steps steeper than 65 degrees count
// as 65 degrees steep); a level line is returned as it is.
// Fails with EngineError "Invalid along-surface electrode coordinates" when two
// consecutive points share x or climb more than their along-surface distance.
// An empty list gives an empty list.
std::vector<Point> horizontal(const std::vector<Point>& points);

// The along-surface positions that `horizontal` turns into the given
// horizontal ones: z unchanged, the first x kept, each horizontal step h with
// its rise dz becomes the distance along the ground, hypot(h, dz) with the
// sign of h, kept to the micrometre (a step at the 65 degree limit gives the
// shortest distance that reaches it). A level line is returned as it is.
// Never fails.
std::vector<Point> alongSurface(const std::vector<Point>& points);

}  // namespace orvel::DataTools
