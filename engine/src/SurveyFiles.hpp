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
// Every position is written so that it reads back as the same number, and
// every datum so that it gives back its apparent resistivity (numbers beyond
// the bounds of FileBounds.hpp are refused by the writers themselves); what
// remains is the along-surface geometry. A KPR file gives along-surface electrodes back as a
// profile that must convert to horizontal positions: "Electrodes 1 and 2 rise
// more than the distance between them along the surface (an along-surface file
// of them cannot be read back)". A DAT file gives them at their horizontal
// positions, which must leave every measurement its geometric factor:
// "Electrodes 3 and 4 would coincide when saved (a DAT file gives
// along-surface positions as horizontal ones)". A factor that fails on the
// positions as they stand is left for the writer to report.
void checkSavable(const Survey& survey, SavedForm form);

// Joins the lines with a line feed after each and writes them atomically.
void writeLines(const std::filesystem::path& path, const std::vector<std::string>& lines);

}  // namespace orvel::survey_files
