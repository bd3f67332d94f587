#include "orvel/OutlierCorrection.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <utility>
#include <vector>

#include "MeasurementOrder.hpp"
#include "orvel/DataComparison.hpp"
#include "orvel/EngineError.hpp"

namespace orvel::DataTools {

namespace {

// The working state of a correction, indexed by sorted position.
struct SortedData {
    std::vector<std::size_t> order;    // sorted position -> position in the survey
    std::vector<double> apparent;      // current apparent resistivities
    std::vector<double> relative;      // current relative errors (fractions)
    std::vector<double> relativeRead;  // |error / resistance| as read
    std::vector<bool> repaired;
    std::vector<Point> points;  // pseudo-section points
};

// An apparent resistivity recomputed as resistance times factor carries the
// rounding of both: the factor of a 0.1 m line is not a tenth of the 1 m line's
// to the last bit. Kept to twelve significant digits, readings that are equal
// stay equal, and the ties the repairs decide (the order of equal scores, the
// datum found by its value among its neighbours) fall alike at any spacing.
double twelveDigits(double value) {
    if (!std::isfinite(value) || value == 0.0) return value;
    const double scale = std::pow(10.0, 11.0 - std::floor(std::log10(std::abs(value))));
    const double rounded = std::round(value * scale) / scale;
    return std::isfinite(rounded) ? rounded : value;
}

SortedData sortedData(const Survey& survey) {
    SortedData data;
    data.order = order::sortedOrder(survey);
    const std::size_t n = data.order.size();
    data.apparent.resize(n);
    data.relativeRead.resize(n);
    data.points.resize(n);
    data.repaired.assign(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        const Measurement& m = survey.measurements[data.order[i]];
        data.apparent[i] = twelveDigits(survey.apparent(m));
        data.relativeRead[i] = std::abs(m.error / m.resistance);
        data.points[i] = survey.pseudo(m);
    }
    data.relative = data.relativeRead;
    return data;
}

void repair(SortedData& data, std::size_t i, double minimumRelative) {
    data.apparent[i] = neighbourAverage(data.apparent, data.points, i);
    if (data.relative[i] < minimumRelative) data.relative[i] = minimumRelative;
    data.repaired[i] = true;
}

enum class SharedGeometry { first, last };

// Writes the corrected values back in the survey's own order. Measurements that
// share an electrode list take the values of one sorted position (the first or
// the last of them). Each resistance is the apparent resistivity divided by the
// same factor that produced it, and a measurement whose own values were not
// changed keeps the numbers it had, bit for bit.
Survey writeBack(const Survey& survey, const SortedData& data, SharedGeometry shared) {
    std::map<std::vector<int>, std::size_t> positionOf;
    for (std::size_t s = 0; s < data.order.size(); ++s) {
        const std::vector<int>& key = survey.measurements[data.order[s]].electrodes;
        if (shared == SharedGeometry::first) {
            positionOf.emplace(key, s);
        } else {
            positionOf[key] = s;
        }
    }
    Survey result = survey;
    for (std::size_t j = 0; j < result.measurements.size(); ++j) {
        Measurement& m = result.measurements[j];
        const std::size_t s = positionOf.at(m.electrodes);
        const bool unchanged = data.order[s] == j && !data.repaired[s];
        if (!unchanged) {
            const double k = m.geometricFactor ? *m.geometricFactor : survey.factor(m.electrodes);
            m.resistance = data.apparent[s] / k;
        }
        if (unchanged && data.relative[s] == data.relativeRead[s]) {
            m.error = std::abs(m.error);
        } else {
            m.error = std::abs(m.resistance) * data.relative[s];
        }
    }
    return result;
}

struct LogStatistics {
    double mean;
    double deviation;  // population standard deviation
};

LogStatistics logStatistics(const std::vector<double>& values) {
    const double n = static_cast<double>(values.size());
    double sum = 0.0;
    for (double v : values) sum += std::log10(v);
    const double mean = sum / n;
    double squares = 0.0;
    for (double v : values) {
        const double d = std::log10(v) - mean;
        squares += d * d;
    }
    return {mean, std::sqrt(squares / n)};
}

double relativeChange(double before, double after) {
    const double scale = std::abs(after);
    return std::abs(before - after) / (scale <= 1e-12 ? 1e-12 : scale);
}

}  // namespace

Survey automaticCorrection(const Survey& survey, const Survey& reference, double tolerance, double errorPercent) {
    // A negative tolerance would never let the repair loop end.
    if (!(tolerance >= 0.0) || !std::isfinite(tolerance)) {
        throw EngineError("Correction requires non-negative tolerance");
    }
    const std::vector<std::size_t> referenceOrder = order::sortedOrder(reference);
    {
        const std::vector<std::size_t> dataOrder = order::sortedOrder(survey);
        if (dataOrder.size() != referenceOrder.size()) {
            throw EngineError("Reference and data measurement geometry differs");
        }
        for (std::size_t i = 0; i < dataOrder.size(); ++i) {
            if (survey.measurements[dataOrder[i]].electrodes != reference.measurements[referenceOrder[i]].electrodes) {
                throw EngineError("Reference and data measurement geometry differs");
            }
        }
    }
    SortedData data = sortedData(survey);
    const std::size_t n = data.order.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Measurement& m = survey.measurements[data.order[i]];
        // Only the most precise data are trusted beyond 1 %: the ceiling keeps
        // large quoted errors from hiding real deviations.
        if (m.error == 0.0) data.relative[i] = 0.01;
        if (data.relative[i] > 0.01) data.relative[i] = 0.01;
    }
    // The reference is valued with this survey's positions: both sides then
    // share one geometry.
    std::vector<double> referenceApparent(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Measurement& f = reference.measurements[referenceOrder[i]];
        referenceApparent[i] = twelveDigits(f.resistance * survey.factor(f.electrodes));
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!(data.apparent[i] > 0.0) || !(referenceApparent[i] > 0.0)) {
            throw EngineError("Correction requires positive apparent resistivity");
        }
    }
    std::vector<double> deviation(n);
    for (std::size_t i = 0; i < n; ++i) {
        deviation[i] = std::abs(std::log10(data.apparent[i]) - std::log10(referenceApparent[i])) / data.relative[i];
    }

    const double minimumRelative = errorPercent / 100.0;
    while (n > 0) {
        std::size_t worst = 0;
        for (std::size_t i = 1; i < n; ++i) {
            if (deviation[i] > deviation[worst]) worst = i;
        }
        if (!(deviation[worst] > tolerance)) break;
        repair(data, worst, minimumRelative);
        deviation[worst] = 0.0;
    }
    return writeBack(survey, data, SharedGeometry::first);
}

Survey flatten(const Survey& survey, double tolerance, double errorPercent) {
    SortedData data = sortedData(survey);
    const std::size_t n = data.order.size();
    bool valid = tolerance > 0.0 && std::isfinite(tolerance);
    for (double a : data.apparent) valid = valid && a > 0.0;
    if (!valid) throw EngineError("Flattening requires positive values and tolerance");

    const double minimumRelative = errorPercent / 100.0;
    int passes = 0;
    while (n > 0) {
        const LogStatistics before = logStatistics(data.apparent);
        if (before.deviation < 1e-12) break;
        std::vector<double> score(n);
        for (std::size_t i = 0; i < n; ++i) {
            score[i] = std::abs(std::log10(data.apparent[i]) - before.mean) / before.deviation;
        }
        std::vector<std::size_t> worstFirst(n);
        for (std::size_t i = 0; i < n; ++i) worstFirst[i] = i;
        std::stable_sort(worstFirst.begin(), worstFirst.end(),
                         [&](std::size_t a, std::size_t b) { return order::numberLess(score[b], score[a]); });
        ++passes;
        bool repairedAny = false;
        // Scores stay those of the start of the pass; repairs see the values
        // repaired so far.
        for (std::size_t j : worstFirst) {
            if (score[j] > tolerance) {
                repair(data, j, minimumRelative);
                repairedAny = true;
            }
        }
        if (!repairedAny) break;
        const LogStatistics after = logStatistics(data.apparent);
        const bool settled =
            relativeChange(before.deviation, after.deviation) < 0.1 && relativeChange(before.mean, after.mean) < 0.1;
        if (settled || passes >= 100) break;
    }
    return writeBack(survey, data, SharedGeometry::last);
}

Survey correct3D(const Survey& survey, const Survey& reference3D, const Survey& reference2D) {
    const std::size_t n = survey.measurements.size();
    if (reference3D.measurements.size() != n || reference2D.measurements.size() != n) {
        throw EngineError("Reference data counts differ");
    }
    Survey result = survey;
    for (std::size_t i = 0; i < n; ++i) {
        const Measurement& r3 = reference3D.measurements[i];
        const Measurement& r2 = reference2D.measurements[i];
        if (r3.electrodes != r2.electrodes || survey.measurements[i].electrodes != r3.electrodes ||
            r3.resistance == 0.0) {
            throw EngineError("Invalid correction reference");
        }
        result.measurements[i].resistance *= r2.resistance / r3.resistance;
    }
    return result;
}

}  // namespace orvel::DataTools
