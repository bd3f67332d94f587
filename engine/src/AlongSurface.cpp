#include <algorithm>
#include <cmath>
#include <numbers>

#include "orvel/DataTools.hpp"
#include "orvel/EngineError.hpp"

namespace orvel::DataTools {

std::vector<Point> horizontal(const std::vector<Point>& points) {
    if (points.size() <= 1) return points;
    // On a level line the along-surface distances already are the horizontal
    // positions; summing their differences again would only add rounding.
    if (std::all_of(points.begin(), points.end(), [&](const Point& p) { return p.z == points.front().z; })) {
        for (std::size_t q = 1; q < points.size(); ++q) {
            if (points[q].x == points[q - 1].x) throw EngineError("Invalid along-surface electrode coordinates");
        }
        return points;
    }
    // Steeper steps are taken as this steep: a taped distance barely longer
    // than its rise says little about the horizontal step.
    const double limit = 65.0 * std::numbers::pi / 180.0;
    std::vector<Point> out;
    out.reserve(points.size());
    out.push_back(points.front());
    for (std::size_t q = 1; q < points.size(); ++q) {
        const double d = points[q].x - points[q - 1].x;
        const double dz = points[q].z - points[q - 1].z;
        const double s = dz / d;
        if (d == 0.0 || std::isnan(s) || std::fabs(s) > 1.0) {
            throw EngineError("Invalid along-surface electrode coordinates");
        }
        // d cos(slope) with the sign of d, exact to the last bit: neither the
        // step nor the angle is rounded, so the line keeps its true length.
        double step = d;
        if (dz != 0.0) {
            step = std::fabs(s) < std::sin(limit) ? d * std::sqrt((1.0 - s) * (1.0 + s))
                                                  : dz / std::tan(std::copysign(limit, s));
        }
        out.emplace_back(out.back().x + step, points[q].z);
    }
    return out;
}

}  // namespace orvel::DataTools
