#pragma once

#include <filesystem>
#include <vector>

#include "orvel/Point.hpp"
#include "orvel/Survey.hpp"

// Electrode positions from terrain (TRN) and UTM files.
//
// Both readers return x along the line and z as the depth below the highest
// point of the file, from the elevations as surveyed. The apply operations
// return a corrected copy of the survey and never change their input. Every
// refusal of a file gives its fixed text first, then the file's name, the line
// and what is wrong there: "Invalid UTM records (line.csv, line 4: no Elevation
// in column 3)".
namespace orvel::DataTools {

// Positions of a terrain file: the records "x, elevation" (lines with a comma),
// in x order, with z = highest elevation - elevation.
std::vector<Point> terrain(const std::filesystem::path& location);

// Positions of a UTM file: x is the cumulative horizontal distance between
// consecutive records, z the depth below the highest elevation. A record is a
// list of numbers separated by commas or blanks; an empty cell between two
// commas keeps its column.
std::vector<Point> utm(const std::filesystem::path& location);

// Copy of the survey with electrodes and topography taken from a terrain file;
// stored geometric factors are dropped so that they follow the new positions.
Survey applyTerrain(const Survey& survey, const std::filesystem::path& url);

// Copy of the survey with electrodes and topography taken from a UTM file;
// every measurement gets the geometric factor of its three-dimensional
// electrode positions.
Survey applyUTM(const Survey& survey, const std::filesystem::path& url);

}  // namespace orvel::DataTools
