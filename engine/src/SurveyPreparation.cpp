#include "orvel/SurveyPreparation.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "MeasurementOrder.hpp"
#include "PositionIdentity.hpp"
#include "orvel/DataComparison.hpp"
#include "orvel/EngineError.hpp"

namespace orvel {

namespace {

// Exact equality of spacings; NaN spacings form one group of their own so that
// grouping stays consistent between merging and alignment.
bool sameSpacing(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Point order on the micrometre grid, so that positions that are one electrode
// (positions that differ only by the rounding of their arithmetic) are
// neighbours after sorting.
bool gridLess(const Point& a, const Point& b) {
    return order::pointLess(identity::micrometre(a), identity::micrometre(b));
}

// The distinct points in point order (x, then z). Points that are one electrode
// are neighbours after the stable sort, and the first of them is kept as it is.
std::vector<Point> distinctSorted(std::vector<Point> points) {
    std::stable_sort(points.begin(), points.end(), gridLess);
    points.erase(std::unique(points.begin(), points.end(), identity::samePlace), points.end());
    return points;
}

// Position of a point in a distinct sorted list, or nothing when absent (a NaN
// coordinate is never found, as it is the same place as nothing).
std::optional<std::size_t> positionIn(const std::vector<Point>& sortedPoints, const Point& point) {
    const auto it = std::lower_bound(sortedPoints.begin(), sortedPoints.end(), point, gridLess);
    if (it == sortedPoints.end() || !identity::samePlace(*it, point)) return std::nullopt;
    return static_cast<std::size_t>(it - sortedPoints.begin());
}

using Key = std::vector<int>;

Measurement placeholder(const Key& key) { return Measurement(key, -1.0, 0.0); }

// Rebuilds one merged survey with one measurement per key in the given order;
// a missing reading is estimated from its pseudo-section neighbours, with the
// readings estimated before it counting as neighbours.
void rebuild(Survey& survey, const std::vector<Key>& keys) {
    std::map<Key, const Measurement*> own;
    for (const Measurement& m : survey.measurements) own[m.electrodes] = &m;  // the last one wins

    std::vector<Measurement> list;
    std::vector<std::size_t> missing;
    list.reserve(keys.size());
    for (const Key& key : keys) {
        const auto it = own.find(key);
        if (it != own.end()) {
            list.push_back(*it->second);
        } else {
            missing.push_back(list.size());
            list.push_back(placeholder(key));
        }
    }
    if (!missing.empty()) {
        // An unrepaired placeholder carries -1 so that it never counts as a neighbour.
        auto valueOf = [&](const Measurement& m) { return m.resistance == -1.0 ? -1.0 : survey.apparent(m); };
        std::vector<Point> points(list.size());
        std::vector<double> values(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            points[i] = survey.pseudo(list[i]);
            values[i] = valueOf(list[i]);
        }
        for (std::size_t p : missing) {
            const double a = DataTools::neighbourAverage(values, points, p);
            const double f = survey.factor(list[p].electrodes);
            list[p].resistance = a / f;
            list[p].error = std::abs(a / f) * 0.1;
            values[p] = valueOf(list[p]);
        }
    }
    survey.measurements = std::move(list);
}

std::vector<Survey> alignOneSpacing(const std::vector<Survey>& surveys, bool repair) {
    std::vector<Survey> merged = SurveyPreparation::merge(surveys);

    // Only electrodes used in every survey can be compared.
    std::set<int> common;
    for (std::size_t k = 0; k < merged.size(); ++k) {
        std::set<int> used;
        for (const Measurement& m : merged[k].measurements) used.insert(m.electrodes.begin(), m.electrodes.end());
        if (k == 0) {
            common = std::move(used);
        } else {
            std::set<int> both;
            std::set_intersection(common.begin(), common.end(), used.begin(), used.end(),
                                  std::inserter(both, both.end()));
            common = std::move(both);
        }
    }
    for (Survey& s : merged) {
        std::erase_if(s.measurements, [&](const Measurement& m) {
            return std::any_of(m.electrodes.begin(), m.electrodes.end(), [&](int e) { return !common.contains(e); });
        });
    }

    std::set<Key> keySet;
    for (const Measurement& m : merged[0].measurements) keySet.insert(m.electrodes);
    for (std::size_t k = 1; k < merged.size(); ++k) {
        std::set<Key> theirs;
        for (const Measurement& m : merged[k].measurements) theirs.insert(m.electrodes);
        std::set<Key> combined;
        if (repair) {
            std::set_union(keySet.begin(), keySet.end(), theirs.begin(), theirs.end(),
                           std::inserter(combined, combined.end()));
        } else {
            std::set_intersection(keySet.begin(), keySet.end(), theirs.begin(), theirs.end(),
                                  std::inserter(combined, combined.end()));
        }
        keySet = std::move(combined);
    }
    if (keySet.empty()) throw EngineError("No common measurements/electrodes");

    std::map<Key, std::size_t> firstPosition;
    for (std::size_t i = 0; i < merged[0].measurements.size(); ++i) {
        firstPosition.emplace(merged[0].measurements[i].electrodes, i);
    }
    // A key's electrode list is the electrode list of every measurement with that
    // key, so the keys themselves are compared.
    const std::vector<std::size_t> keyPositions = order::keyPositions(merged[0].array);
    std::vector<Key> keys(keySet.begin(), keySet.end());
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        const int c = order::compareAtKeys(a, b, keyPositions);
        if (c != 0) return c < 0;
        // Without repair every key occurs in the first survey, whose order then decides.
        if (repair) return a < b;
        return firstPosition.at(a) < firstPosition.at(b);
    });

    for (Survey& s : merged) rebuild(s, keys);
    return merged;
}

}  // namespace

namespace SurveyPreparation {

std::vector<Survey> merge(const std::vector<Survey>& surveys) {
    if (surveys.empty()) throw EngineError("No surveys");
    std::vector<std::vector<Point>> effective;
    effective.reserve(surveys.size());
    for (const Survey& s : surveys) effective.push_back(s.horizontalElectrodes());

    std::vector<Survey> result;
    result.reserve(surveys.size());
    for (std::size_t i = 0; i < surveys.size(); ++i) {
        std::vector<Point> all;
        std::vector<Point> allStored;
        for (std::size_t j = 0; j < surveys.size(); ++j) {
            if (!sameSpacing(surveys[j].spacing, surveys[i].spacing)) continue;
            all.insert(all.end(), effective[j].begin(), effective[j].end());
            allStored.insert(allStored.end(), surveys[j].electrodes.begin(), surveys[j].electrodes.end());
        }
        const std::vector<Point> common = distinctSorted(std::move(all));

        Survey merged = surveys[i];
        merged.electrodes = common;
        if (merged.alongSurface) {
            // The along-surface values can be kept only when they pair off one
            // to one with the horizontal positions.
            std::vector<Point> raw = distinctSorted(std::move(allStored));
            if (raw.size() == common.size()) {
                merged.electrodes = std::move(raw);
            } else {
                merged.alongSurface = false;
            }
        }
        const std::vector<Point>& own = effective[i];
        for (Measurement& m : merged.measurements) {
            for (int& e : m.electrodes) {
                if (e < 0 || static_cast<std::size_t>(e) >= own.size()) throw EngineError("Invalid merge electrode");
                const std::optional<std::size_t> position = positionIn(common, own[static_cast<std::size_t>(e)]);
                if (!position) throw EngineError("Invalid merge electrode");
                e = static_cast<int>(*position);
            }
        }
        result.push_back(std::move(merged));
    }
    return result;
}

std::vector<Survey> align(const std::vector<Survey>& surveys, bool repair) {
    std::vector<double> spacings;
    for (const Survey& s : surveys) {
        const bool known =
            std::any_of(spacings.begin(), spacings.end(), [&](double v) { return sameSpacing(v, s.spacing); });
        if (!known) spacings.push_back(s.spacing);
    }
    if (spacings.size() < 2) return alignOneSpacing(surveys, repair);

    // Surveys of different spacings are never compared with each other.
    std::vector<Survey> result = surveys;
    for (double spacing : spacings) {
        std::vector<std::size_t> positions;
        std::vector<Survey> group;
        for (std::size_t i = 0; i < surveys.size(); ++i) {
            if (!sameSpacing(surveys[i].spacing, spacing)) continue;
            positions.push_back(i);
            group.push_back(surveys[i]);
        }
        std::vector<Survey> aligned = alignOneSpacing(group, repair);
        for (std::size_t k = 0; k < positions.size(); ++k) result[positions[k]] = std::move(aligned[k]);
    }
    return result;
}

}  // namespace SurveyPreparation

namespace DataTools {

Survey append(const Survey& survey, const Survey& additional, int firstElectrode) {
    // The additional survey's first electrode anchors the shift, so it must exist.
    if (firstElectrode < 1 || static_cast<std::size_t>(firstElectrode) > survey.electrodes.size() ||
        survey.array != additional.array || !(survey.spacing == additional.spacing) || additional.electrodes.empty()) {
        throw EngineError("Invalid append electrode or array");
    }
    const double shift =
        survey.electrodes[static_cast<std::size_t>(firstElectrode - 1)].x - additional.electrodes.front().x;
    // Shifted positions are computed ones: kept to the micrometre, so that the
    // additional line's electrodes meet the survey's own where they coincide.
    Survey shifted = additional;
    for (Point& p : shifted.electrodes) p.x = identity::micrometre(p.x + shift);
    for (Point& p : shifted.topography) p.x = identity::micrometre(p.x + shift);

    std::vector<Survey> merged = SurveyPreparation::merge({survey, shifted});
    Survey result = std::move(merged[0]);

    // First measurement of the result with each electrode list, appended ones included.
    std::map<std::vector<int>, std::size_t> firstWith;
    for (std::size_t k = 0; k < result.measurements.size(); ++k) {
        firstWith.emplace(result.measurements[k].electrodes, k);
    }
    for (const Measurement& t : merged[1].measurements) {
        const auto it = firstWith.find(t.electrodes);
        if (it == firstWith.end()) {
            firstWith.emplace(t.electrodes, result.measurements.size());
            result.measurements.push_back(t);
        } else {
            Measurement& m = result.measurements[it->second];
            m.resistance = (m.resistance + t.resistance) * 0.5;
            m.error = std::max(m.error, t.error);
        }
    }

    std::vector<Point> topography = survey.topography;
    topography.insert(topography.end(), shifted.topography.begin(), shifted.topography.end());
    result.topography = distinctSorted(std::move(topography));
    return result;
}

}  // namespace DataTools

}  // namespace orvel
