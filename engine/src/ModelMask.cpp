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

// Appends the numbers of one line. Tokens are read as Survey::nums reads them,
// plus the solver's letterless three-digit exponents; with allowNaN a
// not-a-number is taken as 0 (a masked cell).
void appendNumbers(std::string_view line, bool allowNaN, std::vector<double>& out) {
    for (const std::string& token : parsing::pieces(line, true)) {
        if (allowNaN && isNotANumber(token)) {
            out.push_back(0.0);
            continue;
        }
        std::vector<double> numbers;
        try {
            numbers = Survey::nums(parsing::withExponentLetter(token, 0));
        } catch (const EngineError&) {
            // Name the token as it stands in the file.
            throw EngineError("Invalid number: " + token);
        }
        out.insert(out.end(), numbers.begin(), numbers.end());
    }
}

// The numbers on the `count` lines that follow the first line equal to title.
std::vector<double> readSection(const std::vector<std::string>& lines, std::string_view title, std::uint64_t count,
                                bool allowNaN) {
    std::size_t at = 0;
    while (at < lines.size() && lines[at] != title) ++at;
    if (at == lines.size() || lines.size() - 1 - at < count) throw EngineError("Incomplete mask");
    std::vector<double> numbers;
    numbers.reserve(count);
    for (std::size_t k = at + 1; k <= at + count; ++k) appendNumbers(lines[k], allowNaN, numbers);
    return numbers;
}

// A cell count on the dimensions line: a whole number from 1 to 99999.
bool isCellCount(double value) { return value == std::floor(value) && value > 0.0 && value < 100000.0; }

}  // namespace

ModelMask ModelMask::read(const std::filesystem::path& location) {
    // CR LF is one line break: a mask saved with Windows line ends reads alike.
    const std::vector<std::string> lines = text::splitLines(text::readFile(location));
    if (lines.empty()) throw EngineError("Invalid mask dimensions");
    const std::vector<double> dims = Survey::nums(lines.front());
    if (dims.size() != 2 || !isCellCount(dims[0]) || !isCellCount(dims[1])) {
        throw EngineError("Invalid mask dimensions");
    }
    const auto nx = static_cast<std::uint64_t>(dims[0]);
    const auto nz = static_cast<std::uint64_t>(dims[1]);

    std::vector<double> x = readSection(lines, "Horizontal Grid:", nx + 1, false);
    std::vector<double> z = readSection(lines, "Vertical Grid:", nz + 1, false);
    std::vector<double> values = readSection(lines, "Jk:", nx * nz, true);
    if (x.size() != nx + 1 || z.size() != nz + 1 || values.size() != nx * nz) {
        throw EngineError("Invalid mask values");
    }
    // Cells of zero or negative size would be drawn folded over their neighbours.
    const auto increasing = [](const std::vector<double>& v) {
        return std::adjacent_find(v.begin(), v.end(), [](double a, double b) { return !(b > a); }) == v.end();
    };
    if (!increasing(x)) throw EngineError("Mask x nodes do not increase");
    if (!increasing(z)) throw EngineError("Mask depths do not increase");
    return ModelMask(std::move(x), std::move(z), std::move(values));
}

}  // namespace orvel
