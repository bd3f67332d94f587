/*
 * Checks numbers read from a file, or about to be written to one, against the bounds of
 * FileBounds.hpp and throws an EngineError when one is exceeded. Reader failures name only the
 * file's name, not its path, plus the line. checkLength and checkValue share one helper and differ
 * only in their bound. checkSpacing measures the electrodes' spread, and the saved checks name a
 * subject instead of a place.
 */
#include "FileBounds.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "orvel/EngineError.hpp"
#include "orvel/Text.hpp"

namespace orvel::bounds {

namespace {

void check(double value, double bound, std::string_view boundText, const std::filesystem::path& file, std::size_t line,
           std::string_view what) {
    // Either sign passes up to the bound; a NaN fails the comparison and is refused too.
    if (std::fabs(value) <= bound) return;
    throw EngineError(file.filename().string() + ", line " + std::to_string(line) + ": " + std::string(what) +
                      " beyond " + std::string(boundText));
}

}  // namespace

void checkLength(double value, const std::filesystem::path& file, std::size_t line, std::string_view what) {
    check(value, maxLength, maxLengthText, file, line, what);
}

void checkValue(double value, const std::filesystem::path& file, std::size_t line, std::string_view what) {
    check(value, maxValue, maxValueText, file, line, what);
}

void checkSpacing(double spacing, const std::vector<Point>& electrodes, const std::filesystem::path& file,
                  std::size_t line) {
    // With no electrodes there is no distance to bound.
    if (electrodes.empty()) return;
    // The diagonal of the electrodes' bounding box: no two are farther apart.
    double xmin = electrodes.front().x, xmax = xmin, zmin = electrodes.front().z, zmax = zmin;
    for (const Point& p : electrodes) {
        xmin = std::min(xmin, p.x);
        xmax = std::max(xmax, p.x);
        zmin = std::min(zmin, p.z);
        zmax = std::max(zmax, p.z);
    }
    const double extent = std::hypot(xmax - xmin, zmax - zmin);
    // Electrodes spanning x 0 to 30 and z 0 to 40 give an extent of 50; a spacing of 1e-8 allows
    // only about 21.47 and is refused.
    if (extent <= maxSpacings * spacing) return;
    throw EngineError(file.filename().string() + ", line " + std::to_string(line) + ": electrode spacing " +
                      text::shortest(spacing) + " m is too small for electrodes " + text::shortest(extent) +
                      " m apart (more than 2147483647 spacings)");
}

void checkSavedLength(double value, const std::string& subject) {
    if (std::fabs(value) <= maxLength) return;
    throw EngineError(subject + " lies beyond " + std::string(maxLengthText) + " and cannot be saved");
}

void checkSavedValue(double value, const std::string& subject, std::string_view what) {
    if (std::fabs(value) <= maxValue) return;
    throw EngineError(subject + " has a " + std::string(what) + " beyond " + std::string(maxValueText) +
                      " and cannot be saved");
}

}  // namespace orvel::bounds
