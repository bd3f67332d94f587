#pragma once

// The largest magnitudes the engine's readers take from a file. No survey line
// spans 10,000 km and no instrument reads a value beyond 1e15: larger numbers
// are slips of a column or an exponent, and the calculations built on them
// (geometric factors, grids, logarithms of the data) would overflow.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "orvel/Point.hpp"

namespace orvel::bounds {

// Metres: electrode and topography positions, elevations, UTM coordinates
// (the largest northing is 10,000 km), spacings and model nodes.
inline constexpr double maxLength = 1e7;
inline constexpr std::string_view maxLengthText = "1e7 m";
// Resistances, apparent resistivities, errors, chargeabilities and model
// resistivities.
inline constexpr double maxValue = 1e15;
inline constexpr std::string_view maxValueText = "1e15";

// Fail with "<file name>, line <line>: <what> beyond 1e7 m" (or "beyond 1e15")
// unless |value| is at most the bound; `line` counts from 1.
void checkLength(double value, const std::filesystem::path& file, std::size_t line, std::string_view what);
void checkValue(double value, const std::filesystem::path& file, std::size_t line, std::string_view what);

// The most electrode spacings a line spans: the solver counts the level of a
// datum in whole spacings as a 32-bit number, so a spacing far below the
// distances between the electrodes (a slipped exponent, 1e-300) gives levels
// no calculation can hold.
inline constexpr double maxSpacings = 2147483647.0;

// Fail with "<file name>, line <line>: electrode spacing <s> m is too small
// for electrodes <d> m apart (more than 2147483647 spacings)" unless every
// distance between the electrodes is at most maxSpacings spacings.
void checkSpacing(double spacing, const std::vector<Point>& electrodes, const std::filesystem::path& file,
                  std::size_t line);

// What a writer puts in a file must read back, so the writers fail before
// writing anything with "<subject> lies beyond 1e7 m and cannot be saved" or
// "<subject> has a <what> beyond 1e15 and cannot be saved".
void checkSavedLength(double value, const std::string& subject);
void checkSavedValue(double value, const std::string& subject, std::string_view what);

}  // namespace orvel::bounds
