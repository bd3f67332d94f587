#include "FileBounds.hpp"

#include <cmath>
#include <string>

#include "orvel/EngineError.hpp"

namespace orvel::bounds {

namespace {

void check(double value, double bound, std::string_view boundText, const std::filesystem::path& file, std::size_t line,
           std::string_view what) {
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
