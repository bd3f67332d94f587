#include <algorithm>
#include <cmath>
#include <numbers>

#include "orvel/DataTools.hpp"
#include "orvel/EngineError.hpp"
#include "PositionIdentity.hpp"

namespace orvel::DataTools {

namespace {

bool level(const std::vector<Point>& points) {
    return std::all_of(points.begin(), points.end(), [&](const Point& p) { return p.z == points.front().z; });
}

// The points with z unchanged and the first x kept, each further x given by
// `next` from the x before it in the result and the point's step in x and z
// from the point before it.
template <class Next>
std::vector<Point> stepwise(const std::vector<Point>& points, Next next) {
    std::vector<Point> out;
    out.reserve(points.size());
    out.push_back(points.front());
    for (std::size_t q = 1; q < points.size(); ++q) {
        out.emplace_back(next(out.back().x, points[q].x - points[q - 1].x, points[q].z - points[q - 1].z), points[q].z);
    }
    return out;
}

}  // namespace

std::vector<Point> horizontal(const std::vector<Point>& points) {
    if (points.size() <= 1) return points;
    // On a level line the along-surface distances already are the horizontal
    // positions; summing their differences again would only add rounding.
    if (level(points)) {
        for (std::size_t q = 1; q < points.size(); ++q) {
            if (points[q].x == points[q - 1].x) throw EngineError("Invalid along-surface electrode coordinates");
        }
        return points;
    }
    // Steeper steps are taken as this steep: a taped distance barely longer
    // than its rise says little about the horizontal step.
    const double limit = 65.0 * std::numbers::pi / 180.0;
    return stepwise(points, [limit](double x, double d, double dz) {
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
        return x + step;
    });
}

std::vector<Point> alongSurface(const std::vector<Point>& points) {
    if (points.size() <= 1 || level(points)) return points;
    // Distances along the ground are taped, not computed: the micrometre
    // takes off the rounding of the square roots, so a profile turned
    // horizontal and back gives the distances it was given.
    return stepwise(points, [](double x, double h, double dz) {
        return identity::micrometre(x + std::copysign(std::hypot(h, dz), h));
    });
}

}  // namespace orvel::DataTools
