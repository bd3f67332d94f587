/*
 * Orders survey measurements by their electrode keys, measures the misfit between modelled and
 * observed apparent resistivities, and estimates a replacement value for one datum from its
 * neighbours. sortedOrder yields an index permutation, and sorted uses it to build a reordered
 * copy. The single-survey dataDifferencePercent wraps both surveys in one-element vectors and
 * delegates to the multi-survey version. neighbourAverage expects values and points to be parallel
 * arrays, one value per pseudosection point.
 */
#include "orvel/DataComparison.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

#include "MeasurementOrder.hpp"
#include "orvel/EngineError.hpp"

namespace orvel {

// Returns indices into survey.measurements rather than copies. stable_sort keeps measurements
// whose keys compare equal in their original order.
std::vector<std::size_t> order::sortedOrder(const Survey& survey) {
    const std::vector<std::size_t> keys = keyPositions(survey.array);
    std::vector<std::size_t> positions(survey.measurements.size());
    std::iota(positions.begin(), positions.end(), std::size_t{0});
    std::stable_sort(positions.begin(), positions.end(), [&](std::size_t a, std::size_t b) {
        return compareAtKeys(survey.measurements[a].electrodes, survey.measurements[b].electrodes, keys) < 0;
    });
    return positions;
}

namespace DataTools {

std::vector<Measurement> sorted(const Survey& survey) {
    std::vector<Measurement> result;
    result.reserve(survey.measurements.size());
    // Copies each measurement in the order given by sortedOrder.
    for (std::size_t i : order::sortedOrder(survey)) result.push_back(survey.measurements[i]);
    return result;
}

// Surveys are paired by position, and so are measurements within each pair. Electrodes must match
// exactly, and an observed value that is zero or non-finite throws. The result is the RMS of the
// percent differences: (110 vs 100) and (90 vs 100) give d=10 and d=-10, so sqrt(200/2)=10.
double dataDifferencePercent(const std::vector<Survey>& responses, const std::vector<Survey>& observed) {
    if (responses.empty() || responses.size() != observed.size()) {
        throw EngineError("Response and observed survey counts differ");
    }
    double sumOfSquares = 0.0;
    std::size_t count = 0;
    for (std::size_t k = 0; k < responses.size(); ++k) {
        const Survey& response = responses[k];
        const Survey& data = observed[k];
        if (response.measurements.size() != data.measurements.size()) {
            throw EngineError("Response and observed data counts differ");
        }
        for (std::size_t i = 0; i < data.measurements.size(); ++i) {
            const Measurement& r = response.measurements[i];
            const Measurement& o = data.measurements[i];
            if (r.electrodes != o.electrodes) throw EngineError("Response and observed measurement geometry differs");
            const double ao = data.apparent(o);
            const double ar = response.apparent(r);
            if (!std::isfinite(ao) || ao == 0.0 || !std::isfinite(ar)) {
                throw EngineError("Cannot calculate data difference for invalid apparent resistivity");
            }
            const double d = 100.0 * (ar - ao) / ao;
            sumOfSquares += d * d;
            ++count;
        }
    }
    // Reached when every survey pair is empty.
    if (count == 0) throw EngineError("No measurements to compare");
    const double result = std::sqrt(sumOfSquares / static_cast<double>(count));
    if (!std::isfinite(result)) throw EngineError("Invalid data difference");
    return result;
}

double dataDifferencePercent(const Survey& response, const Survey& observed) {
    return dataDifferencePercent(std::vector<Survey>{response}, std::vector<Survey>{observed});
}

// Gathers the points sharing the datum's z as a profile sorted by x, and those sharing its x as a
// sounding sorted by z, using exact equality of coordinates.
double neighbourAverage(const std::vector<double>& values, const std::vector<Point>& points, std::size_t index) {
    if (index >= points.size() || values.size() != points.size()) {
        throw EngineError("Cannot identify repair neighbours");
    }
    const Point& datum = points[index];
    std::vector<std::size_t> profile;   // same pseudo-depth, along x
    std::vector<std::size_t> sounding;  // same position, down z
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (points[i].z == datum.z) profile.push_back(i);
        if (points[i].x == datum.x) sounding.push_back(i);
    }
    std::stable_sort(profile.begin(), profile.end(),
                     [&](std::size_t a, std::size_t b) { return order::numberLess(points[a].x, points[b].x); });
    std::stable_sort(sounding.begin(), sounding.end(),
                     [&](std::size_t a, std::size_t b) { return order::numberLess(points[a].z, points[b].z); });

    // The datum is found by its value, as the repair callers mark the datum
    // being repaired only through its value.
    auto locate = [&](const std::vector<std::size_t>& list) -> std::ptrdiff_t {
        for (std::size_t k = 0; k < list.size(); ++k) {
            // Takes the first entry whose value equals the datum's, so an equal-valued point
            // earlier in the list stands in for it. A NaN datum matches nothing and throws.
            if (values[list[k]] == values[index]) return static_cast<std::ptrdiff_t>(k);
        }
        throw EngineError("Cannot identify repair neighbours");
    };
    const std::ptrdiff_t s = locate(sounding);
    const std::ptrdiff_t p = locate(profile);

    // Searches outward ring by ring. At distance k it checks up to four neighbours and skips
    // non-positive or NaN values. It returns the geometric mean of the first ring with any hits:
    // 10 and 1000 give log sum 4, /2 = 2, so 100.
    const std::ptrdiff_t rings = static_cast<std::ptrdiff_t>(std::max(sounding.size(), profile.size()));
    for (std::ptrdiff_t k = 1; k <= rings; ++k) {
        double logSum = 0.0;
        int found = 0;
        auto take = [&](const std::vector<std::size_t>& list, std::ptrdiff_t at) {
            if (at < 0 || at >= static_cast<std::ptrdiff_t>(list.size())) return;
            const double v = values[list[static_cast<std::size_t>(at)]];
            if (!(v > 0.0)) return;
            logSum += std::log10(v);
            ++found;
        };
        take(sounding, s - k);
        take(sounding, s + k);
        take(profile, p - k);
        take(profile, p + k);
        if (found > 0) return std::pow(10.0, logSum / found);
    }
    // Reached only when no neighbour at any distance is positive.
    throw EngineError("No valid profile or sounding neighbour for data repair");
}

}  // namespace DataTools

}  // namespace orvel
