#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvel::figure {

// Figure text size in points for an option's font size: at least 1, times 100/72.
double textSize(double fontSize);

// Ascending tick values from a to b at a step of 1, 2, 2.5 or 5 times a power
// of ten (at most 30).
std::vector<double> ticks(double a, double b, double count);

struct VerticalTick {
    double depth = 0;  // where the tick is placed
    double value = 0;  // what its label shows
    bool operator==(const VerticalTick&) const = default;
};

// Ticks of the left axis over the depth window: depths, or with an elevation
// offset e the elevations e - depth at a simple step.
std::vector<VerticalTick> verticalTicks(double yStart, double yEnd, std::optional<double> elevationOffset,
                                        double count);

// Number of intervals asked of the left axis: 9 for a fitted box higher than
// 250 points, else 5.
inline double verticalTickCount(double fittedHeight) { return fittedHeight > 250 ? 9 : 5; }

// Minor ticks (depth, value) every m metres of depth or elevation; at most 1000.
std::vector<VerticalTick> minorTicks(double yStart, double yEnd, std::optional<double> elevationOffset, double m);

// A tick label: "%.0f" when v is within 0.0001 of a whole number, else "%g".
std::string tickLabel(double v);

}  // namespace orvel::figure
