#pragma once

// Orderings shared by the data tools. Every comparison here is a strict weak
// ordering even for NaN coordinates and short electrode lists, so sorting never
// runs into undefined behaviour on odd input.

#include <cmath>
#include <cstddef>
#include <vector>

#include "orvel/Point.hpp"
#include "orvel/Survey.hpp"

namespace orvel::order {

// a < b with NaN after every number (and all NaNs equivalent); -0.0 equals 0.0.
inline bool numberLess(double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

// Point order: x ascending, then z ascending.
inline bool pointLess(const Point& a, const Point& b) {
    if (numberLess(a.x, b.x)) return true;
    if (numberLess(b.x, a.x)) return false;
    return numberLess(a.z, b.z);
}

// Electrode positions compared when measurements are put in order: C1, C2, P1
// for dipole-dipole (3) and gradient (15), C1, P1 for every other array.
inline std::vector<std::size_t> keyPositions(int array) {
    if (array == 3 || array == 15) return {0, 1, 2};
    return {0, 2};
}

// Compares two electrode lists at the key positions: negative, zero or
// positive. A list too short to have a key position sorts before one that has it.
inline int compareAtKeys(const std::vector<int>& a, const std::vector<int>& b,
                         const std::vector<std::size_t>& positions) {
    for (std::size_t k : positions) {
        const bool hasA = k < a.size();
        const bool hasB = k < b.size();
        if (hasA != hasB) return hasA ? 1 : -1;
        if (!hasA) continue;
        if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
    }
    return 0;
}

// Positions into survey.measurements in the order of DataTools::sorted(survey).
std::vector<std::size_t> sortedOrder(const Survey& survey);

}  // namespace orvel::order
