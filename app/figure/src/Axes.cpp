/*
 * Turns font sizes into text sizes, picks round tick values for an axis range, moves them onto
 * elevation for depth axes, and formats tick labels.
 */
#include "orvel/figure/Axes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orvel::figure {

// The font size, never below 1, is scaled by 100/72, so a font size of 12 gives a text size of
// 16.67.
double textSize(double fontSize) { return std::max(fontSize, 1.0) * 100 / 72; }

// The step is the span per wanted tick, rounded up to 1, 2, 2.5, 5 or 10 times a power of ten. For
// example, 0 to 37 with count 5 gives a raw step of 7.4 and a step of 10, so the ticks are 0, 10,
// 20 and 30. There are at most 30 ticks, and the 1e-8 tolerance keeps a tick that lies on b.
std::vector<double> ticks(double a, double b, double count) {
    const double raw = std::max(b - a, 0.000001) / count;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double f = 10;
    for (double candidate : {1.0, 2.0, 2.5, 5.0}) {
        if (raw <= candidate * mag) {
            f = candidate;
            break;
        }
    }
    const double step = mag * f;
    std::vector<double> out;
    if (!std::isfinite(step) || !(step > 0)) return out;
    const double first = step * std::ceil(a / step);
    for (int k = 0; k < 30; ++k) {
        const double v = first + k * step;
        // The comparison also drops everything when a or b is not finite.
        if (!(v <= b + step * 1e-8)) break;
        out.push_back(v);
    }
    return out;
}

std::vector<VerticalTick> verticalTicks(double yStart, double yEnd, std::optional<double> elevationOffset,
                                        double count) {
    std::vector<VerticalTick> out;
    if (!elevationOffset) {
        for (double v : ticks(yStart, yEnd, count)) out.push_back({v, v});
    } else {
        // With an elevation offset, the round values are taken in elevation e - depth, so each
        // tick pairs depth e - v with a round elevation v.
        const double e = *elevationOffset;
        for (double v : ticks(e - yEnd, e - yStart, count)) out.push_back({e - v, v});
    }
    return out;
}

std::vector<VerticalTick> minorTicks(double yStart, double yEnd, std::optional<double> elevationOffset, double m) {
    std::vector<VerticalTick> out;
    // A spacing of 0.001 or less gives no minor ticks, and the loop stops after 1000 ticks.
    if (!(m > 0.001)) return out;
    const double e = elevationOffset.value_or(0);
    const double low = elevationOffset ? e - yEnd : yStart;
    const double high = elevationOffset ? e - yStart : yEnd;
    const double first = m * std::ceil(low / m);
    for (int k = 0; k < 1000; ++k) {
        const double v = first + k * m;
        if (!(v <= high)) break;
        out.push_back({elevationOffset ? e - v : v, v});
    }
    return out;
}

std::string tickLabel(double v) {
    char buffer[64];
    const double whole = std::round(v);
    // Whole numbers print without decimals. A small value near 0 keeps its
    // digits (a tick of 0.00004 reads 4e-05), while the rounding residue of
    // a zero tick still reads 0.
    const bool nearWhole = std::abs(v - whole) < 0.0001 && (whole != 0 || std::abs(v) < 1e-9);
    if (nearWhole && std::abs(v) < 1e15) {
        // Adding 0 turns a negative zero into "0".
        std::snprintf(buffer, sizeof buffer, "%.0f", whole + 0.0);
    } else {
        std::snprintf(buffer, sizeof buffer, "%g", v);
    }
    return buffer;
}

}  // namespace orvel::figure
