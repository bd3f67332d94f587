#pragma once

// Small survey builders shared by the data-tool tests.

#include <gmock/gmock.h>

#include <vector>

#include "orvel/EngineError.hpp"
#include "orvel/Survey.hpp"

#define EXPECT_ENGINE_ERROR(statement, text) \
    EXPECT_THAT([&] { (void)(statement); }, ::testing::ThrowsMessage<::orvel::EngineError>(::testing::StrEq(text)))

namespace orvel::support {

// A line of n electrodes at x = k * spacing, z = 0, with no measurements.
inline Survey flatLine(int n, double spacing = 1.0, int array = ArrayCode::wenner) {
    std::vector<Point> electrodes;
    for (int k = 0; k < n; ++k) electrodes.emplace_back(k * spacing, 0.0);
    return Survey("Line", spacing, array, electrodes, electrodes, {});
}

// A reading of the given electrodes whose apparent resistivity is rho, with an
// error of relativeError times its resistance.
inline Measurement reading(const Survey& survey, std::vector<int> electrodes, double rho, double relativeError = 0.02) {
    const double r = rho / survey.factor(electrodes);
    return Measurement(std::move(electrodes), r, std::abs(r) * relativeError);
}

// Electrodes C1, C2, P1, P2 of the Wenner reading starting at electrode k with
// dipole length n electrodes.
inline std::vector<int> wenner(int k, int n) { return {k, k + 3 * n, k + n, k + 2 * n}; }

// Every Wenner reading of a line up to maxLevel over a half-space of resistivity rho.
inline std::vector<Measurement> wennerReadings(const Survey& survey, int maxLevel, double rho) {
    std::vector<Measurement> readings;
    const int n = static_cast<int>(survey.electrodes.size());
    for (int level = 1; level <= maxLevel; ++level) {
        for (int k = 0; k + 3 * level < n; ++k) readings.push_back(reading(survey, wenner(k, level), rho));
    }
    return readings;
}

}  // namespace orvel::support
