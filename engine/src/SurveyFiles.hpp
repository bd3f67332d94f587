#pragma once

// Pieces shared by the KPR and DAT survey readers and writers.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvel/EngineError.hpp"
#include "orvel/Survey.hpp"

namespace orvel::survey_files {

// The optional topography block that starts at line t (0-based): a count line
// of at least 1 followed by that many rows of x and z. Absent when there is no
// such line, the count is not a positive integer or the rows run past the end;
// a row with fewer than two numbers fails with "Invalid topography" and the
// line (a block in another layout, such as a flag line before the count, which
// the message names unless `typeLineRead`: the reader has passed over a type
// line before the count), a position beyond the bounds of FileBounds.hpp with
// the file's name and the line.
std::optional<std::vector<Point>> topographyBlock(const std::vector<std::string>& lines, std::size_t t,
                                                  const std::filesystem::path& file, bool typeLineRead = false);

// Survey::factor of the electrodes of a datum on line `line` of the file; a
// refusal names the file, the line and the electrodes at fault:
// "Coincident current/potential electrodes (line.dat, line 27: C1 and P1 at
// one position, x 12.5 m, z 0 m)".
double datumFactor(const Survey& survey, const std::vector<int>& electrodes, const std::filesystem::path& file,
                   std::size_t line);

// The ground a topography block gives, whatever order the file lists its
// points in: the points in order of x, x compared to the micrometre (a
// script's 0.30000000000000004 is 0.3), a point listed twice once (as first
// listed; its heights too are compared to the micrometre), with the line of the
// file (counted from 1) that gives each. One x with two heights is no ground:
// "Two heights at one topography position (line.dat, line 60: points 3 and 4
// (lines 59 and 60) at x 20 m give z 1 m and 2 m)". `countLine` is the index
// (from 0) of the block's count line.
struct Ground {
    std::vector<Point> points;
    std::vector<std::size_t> lines;
};
Ground groundOf(const std::vector<Point>& block, std::size_t countLine, const std::filesystem::path& file);

// The height of the ground at x: that of its point at x (to the micrometre),
// else on the straight line between its neighbouring points (kept to the
// micrometre), beyond its ends the height of the nearest end (one point is
// level ground). The ground is sorted by x and not empty.
double groundAt(const std::vector<Point>& ground, double x);

// Electrodes stand on the file's ground. An electrode at the x of a
// topography point (to the micrometre) takes that point's z. When the file's
// electrode z say nothing of the ground (all of them 0: conventional rows,
// files that leave the ground to the block), every electrode takes the
// ground's height at its x (groundAt); otherwise an electrode off the points
// keeps its own z. The file's ground decides, for the geometric factor, the
// solver's mesh and the display alike.
// `fileSaysNothing` is levelAtZero of the electrodes as the file gives them.
void standOnTopography(std::vector<Point>& electrodes, const std::vector<Point>& topography, bool fileSaysNothing);

// Whether every electrode lies at z = 0 as the file gives it, so that the
// file leaves the ground to its topography block.
bool levelAtZero(const std::vector<Point>& electrodes);

// DataTools::horizontal of the points of a profile given along the surface,
// refused, naming the file and the two points at fault, where two
// neighbours stand at one distance along the surface or rise as much as it
// or more (a vertical wall is no ground a line can follow): "Invalid
// along-surface electrode coordinates (line.dat, line 58: topography points 2
// and 3 (lines 57 and 58), x 1 m z 0 m and x 1.5 m z 2 m, rise more than the
// distance between them along the surface)". `lines` holds each point's line
// in the file, or is empty when the points stand on no line of their own
// (electrodes gathered from the data rows); `what` names them ("topography
// points", "electrodes").
std::vector<Point> horizontalProfile(const std::vector<Point>& points, const std::vector<std::size_t>& lines,
                                     const std::string& what, const std::filesystem::path& file);

// The survey's topography: the ground of its block, else its electrodes in
// order of x, each place once (a ground as groundOf gives it, where two
// electrodes at one x with two depths both stay), in horizontal positions (horizontalProfile) when they
// are given along the surface; the ground of a block given along the surface
// is kept as given in Survey::topographyAlongSurface. `electrodeLines` holds
// the line of each electrode, or is empty when the electrodes stand on no
// line of their own.
void placeTopography(Survey& survey, const Ground& ground, const std::vector<std::size_t>& electrodeLines,
                     const std::filesystem::path& file);

// The along-surface positions of the ground of a survey given along the
// surface, when it has a ground of its own: the block as its file gave it
// (Survey::topographyAlongSurface) while that converts to the topography,
// else DataTools::alongSurface of the horizontal topography; none when its
// topography is its electrodes' (a file without a block) or the survey is
// not given along the surface.
std::optional<std::vector<Point>> groundAlongSurface(const Survey& survey);

// Horizontal positions of along-surface electrodes that stand on the
// survey's ground: an electrode at the along-surface x of a ground point (to
// the micrometre) stands where that point stands, measured along the ground
// the block describes, as the solver places it; the others keep the
// `horizontal` position converted along the electrodes.
std::vector<Point> standOnGround(const Survey& survey, std::vector<Point> horizontal);

// The topography block of the survey's KPR file: every ground point the
// solver's run of the file joins to the electrodes, given the way the file
// gives positions. A line given along the surface gives its ground along the
// surface too (DataTools::alongSurface of the horizontal topography), or,
// when the ground is that of its electrodes alone, the electrodes as they
// stand; any other line its topography.
std::vector<Point> savedProfile(const Survey& survey);

// Each point of the survey's topography where its file gives it, in the
// topography's order: along the surface (groundAlongSurface, or the
// electrodes' own ground) for a survey given along the surface, else the
// topography itself.
std::vector<Point> groundAsGiven(const Survey& survey);

// Measures every z from the highest electrode or topography point, as the
// solver does, kept to the micrometre: a line and its copy at another depth
// are one line, and a level line lies at depth 0.
void fromHighestPoint(std::vector<Point>& electrodes, std::vector<Point>& topography);

// Keeps the measurements with a positive apparent resistivity (resistance times
// the factor of their electrodes); fails when none is left, naming the lines
// of the data. `lines` holds the file's line of each measurement, for
// refusals as datumFactor gives them.
void keepPositive(Survey& survey, const std::filesystem::path& file, const std::vector<std::size_t>& lines);

// Fails when line t (from 0), right after the data rows, holds another row
// of at least `numbers` numbers: "More data rows than announced (line.kpr,
// line 41: line 5 announces 20 data rows; line 41 after them holds another)".
// A count one short would otherwise drop the last row and, taken for no
// topography count, the whole block after it. `countLine` (from 1) gives
// the count.
void checkNoFurtherRow(const std::vector<std::string>& lines, std::size_t t, std::size_t numbers, std::size_t countLine,
                       long long count, const std::filesystem::path& file);

// The ground has one height at each position: the refusal of a file two of
// whose electrodes (given in file order, each with its line) stand at one x
// at two heights (both to the micrometre) where no point of the ground
// stands, none when there are no such two. The readers give it once every
// datum has its factor, as the solver refuses such a file after them:
// "Two heights at one electrode position (line.kpr, line 17: electrodes at x
// 2.0 m on lines 16 and 17 stand at z 0.0 m and 1.0 m, and no topography
// point there gives the ground)".
std::optional<EngineError> twoHeights(const std::vector<Point>& given, const std::vector<std::size_t>& lines,
                                      const std::vector<Point>& ground, const std::filesystem::path& file);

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

// Fails unless the survey's along-surface electrodes can be written in the
// form. A KPR file gives them back as a profile that must convert to
// horizontal positions: "Electrodes 1 and 2 rise more than the distance
// between them along the surface (an along-surface file of them cannot be
// read back)". A DAT file gives them at their horizontal positions, which must
// leave every measurement its geometric factor: "Electrodes 3 and 4 would
// coincide when saved (a DAT file gives along-surface positions as horizontal
// ones)". A factor that fails on the positions as they stand is left for the
// writer to report.
void checkAlongSurface(const Survey& survey, SavedForm form);

// The lines of the survey's KPR and DAT files as the writers write them, or
// the writers' refusal. Every position is written so that it reads back as the
// same number, and every datum so that it gives back its apparent
// resistivity; what is refused is what no file can hold: numbers beyond the
// bounds of FileBounds.hpp, along-surface electrodes as above, measurements
// without a factor or with non-finite values.
std::vector<std::string> kprLines(const Survey& survey);
std::vector<std::string> datLines(const Survey& survey);

// Fails exactly when writing the survey in the form would, without writing:
// "Datum 3 has a resistance beyond 1e15 and cannot be saved".
void checkSavable(const Survey& survey, SavedForm form);

// Joins the lines with a line feed after each and writes them atomically, in
// the encoding given (a survey's sourceEncoding) where every character has a
// byte there, else in UTF-8.
void writeLines(const std::filesystem::path& path, const std::vector<std::string>& lines,
                const std::optional<std::string>& encoding = std::nullopt);

}  // namespace orvel::survey_files
