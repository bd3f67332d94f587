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
// a row with fewer than two numbers fails with "Invalid topography", a position
// beyond the bounds of FileBounds.hpp with the file's name and the line.
std::optional<std::vector<Point>> topographyBlock(const std::vector<std::string>& lines, std::size_t t,
                                                  const std::filesystem::path& file);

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

// The two forms the engine writes surveys in.
enum class SavedForm { kpr, dat };

// Fails unless the survey, written in the form, reads back as the same survey.
// A KPR file keeps positions to 0.01 m and a DAT file gives along-surface
// electrodes their horizontal positions on a 0.1 m grid, so electrodes closer
// than that could meet in the file: a measurement's electrodes would coincide,
// its geometric factor vanish or change sign, or along-surface positions stop
// converting. The message names the electrodes (numbered from 1) and why:
// "Electrodes 3 and 4 would coincide when saved (positions are kept to
// 0.01 m)". A factor that fails on the positions as they stand is left for
// the writer to report.
void checkSavable(const Survey& survey, SavedForm form);

// Joins the lines with a line feed after each and writes them atomically.
void writeLines(const std::filesystem::path& path, const std::vector<std::string>& lines);

}  // namespace orvel::survey_files
