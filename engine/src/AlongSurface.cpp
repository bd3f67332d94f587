#include <algorithm>
#include <cmath>
#include <numbers>

#include "orvel/DataTools.hpp"
#include "orvel/EngineError.hpp"

namespace orvel::DataTools {

std::vector<Point> horizontal(const std::vector<Point>& points) {
    if (points.size() <= 1) return points;
    // On a level line the along-surface distances already are the horizontal
    // positions; rounding them to 0.1 m would only move them.
    if (std::all_of(points.begin(), points.end(), [&](const Point& p) { return p.z == points.front().z; })) {
        for (std::size_t q = 1; q < points.size(); ++q) {
            if (points[q].x == points[q - 1].x) throw EngineError("Invalid along-surface electrode coordinates");
        }
        return points;
    }
    constexpr double limit = 65.0;  // degrees; steeper slopes are taken as this steep
    constexpr double degrees = 180.0 / std::numbers::pi;
    std::vector<Point> out;
    out.reserve(points.size());
    out.push_back(points.front());
    for (std::size_t q = 1; q < points.size(); ++q) {
        const double d = points[q].x - points[q - 1].x;
        const double dz = points[q].z - points[q - 1].z;
        const double slope = dz / d;
        if (d == 0.0 || std::isnan(slope) || std::fabs(slope) > 1.0) {
            throw EngineError("Invalid along-surface electrode coordinates");
        }
        double theta = std::asin(slope) * degrees;
        if (theta >= limit) theta = limit;
        if (theta <= -limit) theta = -limit;
        const double step = dz == 0.0 ? d : dz / std::tan(theta / degrees);
        // Steps accumulate on the rounded positions, so rounding never drifts.
        out.emplace_back(std::round(10.0 * (out.back().x + step)) / 10.0, points[q].z);
    }
    return out;
}

}  // namespace orvel::DataTools
