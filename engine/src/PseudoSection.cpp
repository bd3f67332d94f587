// Pseudo-section point of a measurement: mean electrode position and the median
// depth of investigation of the four-electrode layout over a half-space.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "orvel/Survey.hpp"

namespace orvel {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Plotting positions along the line. A flat line uses the stored x. With
// elevations the stored x may be along-surface or surveyed coordinates, so the
// positions are rebuilt from the electrode order and spacing instead; a jump of
// more than 1.9 spacings counts as one skipped electrode.
std::vector<double> plottingPositions(const std::vector<Point>& electrodes, double spacing) {
    const std::size_t n = electrodes.size();
    std::vector<double> positions(n);
    double zSum = 0.0;
    for (const Point& p : electrodes) zSum += p.z;
    if (!(zSum > 0.0)) {
        for (std::size_t k = 0; k < n; ++k) positions[k] = electrodes[k].x;
        return positions;
    }
    // The pair of the last two electrodes is deliberately not examined.
    std::vector<bool> gapAfter(n, false);
    bool anyGap = false;
    for (std::size_t k = 0; k + 2 < n; ++k) {
        if (electrodes[k + 1].x - electrodes[k].x > 1.9 * spacing) {
            gapAfter[k] = true;
            anyGap = true;
        }
    }
    if (!anyGap) {
        for (std::size_t k = 0; k < n; ++k) positions[k] = static_cast<double>(k) * spacing;
        return positions;
    }
    if (n > 0) positions[0] = spacing;
    for (std::size_t j = 1; j < n; ++j) positions[j] = positions[j - 1] + (gapAfter[j - 1] ? 2.0 * spacing : spacing);
    return positions;
}

// Nearest multiple of 0.001, halves to even.
double roundToMillimetre(double value) { return std::nearbyint(value * 1000.0) / 1000.0; }

}  // namespace

Point Survey::pseudo(const Measurement& measurement) const {
    const std::vector<int>& idx = measurement.electrodes;
    if (idx.size() != 4) return {nan, nan};
    for (int e : idx) {
        if (e < 0 || static_cast<std::size_t>(e) >= electrodes.size()) return {nan, nan};
    }
    const std::vector<double> positions = plottingPositions(electrodes, spacing);
    const double a = positions[idx[0]];
    const double b = positions[idx[1]];
    const double m = positions[idx[2]];
    const double n = positions[idx[3]];
    for (double difference : {a - m, a - n, b - m, b - n}) {
        if (difference == 0.0 || std::isnan(difference)) return {nan, nan};
    }
    const double d1 = std::abs(a - m);
    const double d2 = std::abs(a - n);
    const double d3 = std::abs(b - m);
    const double d4 = std::abs(b - n);

    // Potential difference at depth z relative to the surface value: the median
    // depth of investigation is where it has fallen to half.
    auto f = [&](double z) {
        const double zz = 4.0 * z * z;
        return 1.0 / std::sqrt(d1 * d1 + zz) - 1.0 / std::sqrt(d2 * d2 + zz) - 1.0 / std::sqrt(d3 * d3 + zz) +
               1.0 / std::sqrt(d4 * d4 + zz);
    };
    const double target = 0.5 * (1.0 / d1 - 1.0 / d2 - 1.0 / d3 + 1.0 / d4);

    double upper;
    switch (array) {
        case 1:
            upper = std::abs(b - a);
            break;
        case 3:
            upper = 10.0 * std::max(std::abs(b - a), std::abs(n - m));
            break;
        case 15:
            upper = 2.0 * std::abs(b - a);
            break;
        default:
            upper = 10.0 * std::max({d1, d2, d3, d4});
            break;
    }
    double lower = 0.001;
    const double x = (a + b + m + n) / 4.0;
    if ((f(lower) - target) * (f(upper) - target) > 0.0) return {x, nan};

    for (int step = 0; step < 80; ++step) {
        const double mid = (lower + upper) / 2.0;
        if ((f(lower) - target) * (f(mid) - target) <= 0.0) {
            upper = mid;
        } else {
            lower = mid;
        }
    }
    return {roundToMillimetre(x), roundToMillimetre((lower + upper) / 2.0)};
}

}  // namespace orvel
