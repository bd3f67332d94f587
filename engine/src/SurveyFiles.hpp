#pragma once

// Pieces shared by the KPR and DAT survey readers and writers.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvel/Survey.hpp"

namespace orvel::survey_files {

// The optional topography block that starts at line t (0-based): a count line
// of at least 1 followed by that many rows of x and z. Absent when there is no
// such line, the count is not a positive integer or the rows run past the end;
// a row with fewer than two numbers fails with "Invalid topography".
std::optional<std::vector<Point>> topographyBlock(const std::vector<std::string>& lines, std::size_t t);

// Keeps the measurements with a positive apparent resistivity (resistance times
// the factor of their electrodes); fails when none is left.
void keepPositive(Survey& survey);

// Fails with "Invalid electrode index" unless every measurement has four indices
// inside the electrode list, so writers never read past it.
void checkElectrodeIndices(const Survey& survey);

// Fails with "Non-finite electrode position" unless every electrode and
// topography point is finite. A coordinate can overflow on its way in (a sum
// of UTM steps, a level line's positions); a file written from it would hold
// "inf", which no reader takes back.
void checkFinitePositions(const Survey& survey);

// Joins the lines with a line feed after each and writes them atomically.
void writeLines(const std::filesystem::path& path, const std::vector<std::string>& lines);

}  // namespace orvel::survey_files
