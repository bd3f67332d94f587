#pragma once

#include <cstddef>
#include <vector>

#include "orvel/Survey.hpp"

// Comparing measurements and estimating one datum from its neighbours.
namespace orvel::DataTools {

// The measurements in the order the outlier corrections work in: by C1, C2, P1
// for dipole-dipole and gradient surveys, by C1, P1 otherwise; stable.
std::vector<Measurement> sorted(const Survey& survey);

// RMS of the percentage differences between response and observed apparent
// resistivities, measurement by measurement. Fails with EngineError when the
// surveys do not pair up or a value cannot be compared.
double dataDifferencePercent(const Survey& response, const Survey& observed);
double dataDifferencePercent(const std::vector<Survey>& responses, const std::vector<Survey>& observed);

// Estimate for values[index]: the geometric mean of the nearest positive values
// in the datum's pseudo-section column (same x) and row (same z), widening the
// search ring by ring. The datum is located in both lists by its value.
// Fails with EngineError "Cannot identify repair neighbours" (also for an index
// outside the lists or lists of different lengths) or "No valid profile or
// sounding neighbour for data repair".
double neighbourAverage(const std::vector<double>& values, const std::vector<Point>& points, std::size_t index);

}  // namespace orvel::DataTools
