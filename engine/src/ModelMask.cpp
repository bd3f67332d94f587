#include "orvel/ModelMask.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "NumberParsing.hpp"
#include "orvel/EngineError.hpp"
#include "orvel/Survey.hpp"
#include "orvel/Text.hpp"

namespace orvel {

namespace {

// "NaN" as the solver writes it, in any letter case, optionally signed.
bool isNotANumber(std::string_view token) {
    if (!token.empty() && (token.front() == '+' || token.front() == '-')) token.remove_prefix(1);
    return parsing::lowercase(token) == "nan";
}

// The numbers of one section of the file, each with its line (counted from 1).
struct Section {
    std::string_view title;
    std::size_t titleLine = 0;
    std::uint64_t count = 0;  // lines, and the numbers they must hold
    std::vector<double> numbers;
    std::vector<std::size_t> lines;
};

// Appends the numbers of line `line` of the file. Tokens are read as
// Survey::nums reads them, plus the solver's letterless three-digit exponents;
// with allowNaN a not-a-number is taken as 0 (a masked cell).
void appendNumbers(std::string_view text, const std::filesystem::path& file, std::size_t line, bool allowNaN,
                   Section& out) {
    for (const std::string& token : parsing::pieces(text, true)) {
        std::vector<double> numbers = {0.0};
        if (!allowNaN || !isNotANumber(token)) {
            try {
                numbers = Survey::nums(parsing::withExponentLetter(token, 0));
            } catch (const EngineError&) {
                // Name the token as it stands in the file.
                throw EngineError("Invalid number: " + parsing::visible(token) + " (" + parsing::location(file, line) +
                                  ")");
            }
        }
        out.numbers.insert(out.numbers.end(), numbers.begin(), numbers.end());
        out.lines.insert(out.lines.end(), numbers.size(), line);
    }
}

// The numbers on the `count` lines that follow the first line equal to title.
Section readSection(const std::vector<std::string>& lines, const std::filesystem::path& file, std::string_view title,
                    std::uint64_t count, bool allowNaN) {
    std::size_t at = 0;
    while (at < lines.size() && lines[at] != title) ++at;
    const std::string quotedTitle = parsing::quoted(title);
    if (at == lines.size()) throw parsing::refusal("Incomplete mask", file, ": no line " + quotedTitle);
    if (lines.size() - 1 - at < count) {
        throw parsing::refusal("Incomplete mask", file, at + 1,
                               "the " + std::to_string(count) + " lines after " + quotedTitle +
                                   " run past the end of the file at line " + std::to_string(lines.size()));
    }
    Section section{title, at + 1, count, {}, {}};
    section.numbers.reserve(count);
    for (std::size_t k = at + 1; k <= at + count; ++k) appendNumbers(lines[k], file, k + 1, allowNaN, section);
    return section;
}

// Fails unless the section holds its count of numbers.
void checkCount(const Section& section, const std::filesystem::path& file) {
    if (section.numbers.size() == section.count) return;
    throw parsing::refusal("Invalid mask values", file, section.titleLine,
                           "the " + std::to_string(section.count) + " lines after \"" + std::string(section.title) +
                               "\" hold " + std::to_string(section.numbers.size()) + " numbers, " +
                               std::to_string(section.count) + " expected");
}

// A cell count on the dimensions line: a whole number from 1 to 99999.
bool isCellCount(double value) { return value == std::floor(value) && value > 0.0 && value < 100000.0; }

}  // namespace

ModelMask ModelMask::read(const std::filesystem::path& location) {
    // CR LF is one line break: a mask saved with Windows line ends reads alike.
    const std::vector<std::string> lines = text::splitLines(text::readFile(location));
    if (lines.empty()) throw parsing::refusal("Invalid mask dimensions", location, ": the file is empty");
    const std::vector<double> dims = parsing::numbers(lines.front(), true, parsing::location(location, 1));
    if (dims.size() != 2 || !isCellCount(dims[0]) || !isCellCount(dims[1])) {
        throw parsing::refusal(
            "Invalid mask dimensions", location, 1,
            "expected two whole cell counts from 1 to 99999, found " + parsing::quoted(text::trim(lines.front())));
    }
    const auto nx = static_cast<std::uint64_t>(dims[0]);
    const auto nz = static_cast<std::uint64_t>(dims[1]);

    Section x = readSection(lines, location, "Horizontal Grid:", nx + 1, false);
    Section z = readSection(lines, location, "Vertical Grid:", nz + 1, false);
    Section values = readSection(lines, location, "Jk:", nx * nz, true);
    for (const Section* section : {&x, &z, &values}) checkCount(*section, location);
    // Cells of zero or negative size would be drawn folded over their neighbours.
    parsing::checkIncreasing(x.numbers, x.lines, "Mask x nodes do not increase", location);
    parsing::checkIncreasing(z.numbers, z.lines, "Mask depths do not increase", location);
    return ModelMask(std::move(x.numbers), std::move(z.numbers), std::move(values.numbers));
}

}  // namespace orvel
