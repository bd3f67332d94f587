#pragma once

#include <filesystem>
#include <vector>

#include "orvel/Point.hpp"
#include "orvel/Survey.hpp"

// Electrode positions from terrain (TRN) and UTM files.
//
// Both readers return x along the line and z as the depth below the highest
// point of the file on a 0.5 m grid. The apply operations return a corrected
// copy of the survey and never change their input.
namespace orvel::DataTools {

// Positions of a terrain file: x as written, z = top - elevation, with every
// elevation rounded to 0.5 m first.
std::vector<Point> terrain(const std::filesystem::path& location);

// Positions of a UTM file: x is the cumulative horizontal distance between
// consecutive records, z the depth below the highest elevation rounded to 0.5 m.
std::vector<Point> utm(const std::filesystem::path& location);

// Copy of the survey with electrodes and topography taken from a terrain file;
// stored geometric factors are dropped so that they follow the new positions.
Survey applyTerrain(const Survey& survey, const std::filesystem::path& url);

// Copy of the survey with electrodes and topography taken from a UTM file;
// every measurement gets the geometric factor of its three-dimensional
// electrode positions.
Survey applyUTM(const Survey& survey, const std::filesystem::path& url);

}  // namespace orvel::DataTools
