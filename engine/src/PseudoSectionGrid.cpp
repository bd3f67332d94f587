/*
 * Turns a survey into rectangles for a pseudo-section plot. Each measurement with a positive
 * finite apparent value and a finite pseudo-section point contributes one value, keyed by that
 * point. The sorted distinct x and z coordinates of those points become column and row centres,
 * and cellEdges widens each centre into an interval, so every value fills a rectangle. The cells
 * are then ordered by top edge and then by left edge, and the value range and outer extents are
 * recorded. When no measurement is usable, the constructor returns before setting any member.
 */
#include "orvel/PseudoSectionGrid.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "orvel/EngineError.hpp"

namespace orvel {

namespace {

using Edges = std::pair<double, double>;

// Cell edges of sorted distinct centres: neighbours meet half-way, the outer
// cells reach half a gap beyond their centres, a lone centre gets the fallback
// width.
std::vector<Edges> cellEdges(const std::vector<double>& c, double fallbackWidth) {
    // Requires c sorted ascending with no repeats. An empty c gives an empty result, because the
    // loop never runs.
    const std::size_t n = c.size();
    std::vector<Edges> edges(n);
    if (n == 1) {
        edges[0] = {c[0] - fallbackWidth / 2.0, c[0] + fallbackWidth / 2.0};
        return edges;
    }
    // Example: centres 1, 2, 4 give (0.5, 1.5), (1.5, 3) and (3, 5). Each end cell mirrors the one
    // gap it has.
    for (std::size_t i = 0; i < n; ++i) {
        if (i == 0) {
            const double g = c[1] - c[0];
            edges[i] = {c[0] - g / 2.0, c[0] + g / 2.0};
        } else if (i + 1 == n) {
            const double g = c[i] - c[i - 1];
            edges[i] = {c[i] - g / 2.0, c[i] + g / 2.0};
        } else {
            edges[i] = {c[i] - (c[i] - c[i - 1]) / 2.0, c[i] + (c[i + 1] - c[i]) / 2.0};
        }
    }
    return edges;
}

// An EngineError from apparent() drops the measurement, as does a zero, negative, NaN or infinite
// result. Other exceptions propagate.
std::optional<double> usableValue(const Survey& survey, const Measurement& m) {
    double a;
    try {
        a = survey.apparent(m);
    } catch (const EngineError&) {
        return std::nullopt;
    }
    if (!(a > 0.0) || !std::isfinite(a)) return std::nullopt;
    return a;
}

// v is always one of sortedValues, since xs and zs are built from the same keys, so lower_bound
// lands exactly on its index.
std::size_t indexOf(const std::vector<double>& sortedValues, double v) {
    return static_cast<std::size_t>(std::lower_bound(sortedValues.begin(), sortedValues.end(), v) -
                                    sortedValues.begin());
}

}  // namespace

PseudoSectionGrid::PseudoSectionGrid(const Survey& survey) {
    // Keyed by (x, z); a later measurement at the same point replaces an earlier one.
    std::map<std::pair<double, double>, double> values;
    for (const Measurement& m : survey.measurements) {
        const std::optional<double> a = usableValue(survey, m);
        if (!a) continue;
        const Point p = survey.pseudo(m);
        // pseudo() yields NaN coordinates for a bad layout or an unbracketed depth. Such points
        // have no place on the grid.
        if (!std::isfinite(p.x) || !std::isfinite(p.z)) continue;
        values[{p.x, p.z}] = *a;
    }
    if (values.empty()) return;

    std::set<double> xSet, zSet;
    for (const auto& [point, value] : values) {
        xSet.insert(point.first);
        zSet.insert(point.second);
    }
    const std::vector<double> xs(xSet.begin(), xSet.end());
    const std::vector<double> zs(zSet.begin(), zSet.end());
    const std::vector<Edges> xEdges = cellEdges(xs, survey.spacing);
    // A single row of depths has no gap to measure, so it gets a height of 1.0. A single column
    // gets the electrode spacing as its width.
    const std::vector<Edges> zEdges = cellEdges(zs, 1.0);

    cells.reserve(values.size());
    // values is non-empty here, so the first entry can seed both bounds.
    valueMin = values.begin()->second;
    valueMax = valueMin;
    for (const auto& [point, value] : values) {
        const Edges& xe = xEdges[indexOf(xs, point.first)];
        const Edges& ze = zEdges[indexOf(zs, point.second)];
        cells.push_back({xe.first, xe.second, ze.first, ze.second, value});
        valueMin = std::min(valueMin, value);
        valueMax = std::max(valueMax, value);
    }
    std::stable_sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) {
        if (a.z0 != b.z0) return a.z0 < b.z0;
        return a.x0 < b.x0;
    });

    // xEdges and zEdges are non-empty because values is.
    xMin = xEdges.front().first;
    xMax = xEdges.back().second;
    zMin = zEdges.front().first;
    zMax = zEdges.back().second;
    // This is the centre of the deepest row, which lies half a row above zMax.
    deepestCentre = zs.back();
}

}  // namespace orvel
