#pragma once

#include "orvel/Survey.hpp"

// Repairs of measurements that deviate from a reference or from the rest of the
// data. Each returns a corrected copy; the input survey is never changed.
namespace orvel::DataTools {

// Repairs, largest deviation first, every measurement whose base-10 log
// difference to the reference, divided by its relative error (capped at 1 %),
// exceeds the tolerance; repaired data get at least errorPercent of error.
// Fails with EngineError "Correction requires non-negative tolerance",
// "Reference and data measurement geometry differs", "Correction requires
// positive apparent resistivity", a geometric-factor or a repair failure.
Survey automaticCorrection(const Survey& survey, const Survey& reference, double tolerance, double errorPercent);

// Repairs, pass by pass, the measurements whose log apparent resistivity lies
// more than tolerance standard deviations from the mean, until the statistics
// settle (at most 100 passes). Fails with EngineError "Flattening requires
// positive values and tolerance", a geometric-factor or a repair failure.
Survey flatten(const Survey& survey, double tolerance, double errorPercent);

// Scales each resistance by reference2D / reference3D of the same position.
// Fails with EngineError "Reference data counts differ" or "Invalid correction
// reference".
Survey correct3D(const Survey& survey, const Survey& reference3D, const Survey& reference2D);

}  // namespace orvel::DataTools
