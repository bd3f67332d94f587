#pragma once

#include <cstddef>
#include <functional>

#include <nlohmann/json_fwd.hpp>

namespace orvel {

// A position in the vertical plane of a survey line: x along the line and z
// vertical, both in metres.
struct Point {
    double x = 0.0;
    double z = 0.0;

    Point() = default;
    Point(double x, double z) : x(x), z(z) {}

    // Exact equality of both coordinates (so -0.0 equals 0.0).
    bool operator==(const Point&) const = default;
};

// Hash consistent with ==: both zeros hash alike.
std::size_t hashValue(const Point& point) noexcept;

void to_json(nlohmann::json& j, const Point& point);
void from_json(const nlohmann::json& j, Point& point);

}  // namespace orvel

template <>
struct std::hash<orvel::Point> {
    std::size_t operator()(const orvel::Point& point) const noexcept { return orvel::hashValue(point); }
};
