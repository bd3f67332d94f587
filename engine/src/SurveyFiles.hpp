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

// Fails unless the survey, written as the engine writes it, reads back as the
// same survey. A KPR file keeps positions to 0.01 m and a DAT file gives
// along-surface electrodes their horizontal positions on a 0.1 m grid, so
// electrodes closer than that (tiny, sub-normal or closely spaced coordinates)
// could meet in the file: a measurement's electrodes would coincide, its
// geometric factor vanish or change sign, or along-surface positions stop
// converting, and the file be refused when read back. Such surveys fail with
// "Electrodes too close together to be saved" when they are first read; a
// failure of the exact positions themselves passes through as the geometric
// factor reports it.
void checkSavable(const Survey& survey);

// Joins the lines with a line feed after each and writes them atomically.
void writeLines(const std::filesystem::path& path, const std::vector<std::string>& lines);

}  // namespace orvel::survey_files
