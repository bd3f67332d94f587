/*
 * Reads the points an inversion may change: the count from a fixed field of the first line, then n
 * x-z pairs through read_pairs, each checked by position_fault, copied into a fresh
 * Model_update_dcr2d that is returned by value.
 */
#include "core/base/ascii_updatefile_dcr2d.hpp"

#include <array>
#include <string>
#include <vector>

#include "core/base/constants.hpp"
#include "core/base/fixed_format_io.hpp"
#include "core/base/string_utility.hpp"

namespace ascii_updatefile_dcr2d {

Model_update_dcr2d read_model_updatefile_dcr2d(std::string_view update_file) {
    fixed_format_io::InputFile in(string_utility::fixed_text(update_file, 256));

    // The count is a fixed field: columns 10 to 39, blanks not significant.
    const std::string first = in.record();
    // substr(9, 30) takes columns 10 to 39, or the shorter rest of the line; a first line of 9
    // characters or fewer gives an empty field and so a count of 0.
    const std::string field = first.size() > 9 ? first.substr(9, 30) : std::string();
    std::string digits;
    // Blanks anywhere in the field are dropped, so a field " 1 2" reads as 12.
    for (char c : field)
        if (c != ' ') digits += c;
    std::int64_t n = 0;
    // The INT32_MAX bound keeps the cast to std::int32_t below exact.
    if (!digits.empty() && (!fixed_format_io::parse_integer(digits, n) || n < 0 || n > INT32_MAX))
        in.fail("the count field (columns 10 to 39) \"" + field + "\" is not a number of points");

    const auto points = in.read_pairs(n, 1, "points", [](double value, int column) {
        return constants::position_fault(value, column == 1 ? "point x" : "point z");
    });
    Model_update_dcr2d update;
    update.nlocation = static_cast<std::int32_t>(n);
    update.location.allocate(update.nlocation, 2);
    for (std::int32_t k = 1; k <= update.nlocation; ++k) {
        update.location(k, 1) = points[static_cast<std::size_t>(k - 1)][0];
        update.location(k, 2) = points[static_cast<std::size_t>(k - 1)][1];
    }
    return update;
}

}  // namespace ascii_updatefile_dcr2d
