/*
 * Reads an inversion's error file strictly in order, each InputFile read taking the next part: the
 * label and mode word, then the label and row count, then the count's rows, each value checked by
 * data_value_fault. The table is filled from the rows only after all of them have been read.
 */
#include "core/base/ascii_dcr2d_error_file.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "core/base/constants.hpp"
#include "core/base/fixed_format_io.hpp"
#include "core/base/string_utility.hpp"

namespace ascii_dcr2d_error_file {

void ascii_dcr2d_error(Array2<double>& error, std::string& error_mode, std::string_view error_file) {
    using string_utility::fixed_text;
    fixed_format_io::InputFile in(fixed_text(error_file, 256));

    std::string label, word;
    in.read({label, word});
    word = fixed_text(word, 10);
    const auto start = word.find_first_not_of(' ');
    // Example: a mode word "  LEVELS" keeps "LEVELS", is lower-cased to "levels" and cut to
    // "level"; an all-blank word gives an empty mode.
    error_mode =
        start == std::string::npos ? std::string() : fixed_text(string_utility::strlowcase(word.substr(start)), 5);

    in.read({label, word});
    std::int32_t n = 0;
    const std::string count = fixed_text(word, 10);
    if (fixed_format_io::read_list(count, {n}) != fixed_format_io::ReadStatus::ok || n < 0)
        in.fail("the row count \"" + count + "\" is not a number of rows");

    const auto rows = in.read_pairs(n, 2, "rows", [](double value, int column) {
        return constants::data_value_fault(value, column == 1 ? "level or datum" : "error percentage");
    });
    error.deallocate();
    // A count of 0 gives an allocated 0 x 2 table, and the copy loop below does not run.
    error.allocate(n, 2);
    for (std::int32_t k = 1; k <= n; ++k) {
        error(k, 1) = rows[static_cast<std::size_t>(k - 1)][0];
        error(k, 2) = rows[static_cast<std::size_t>(k - 1)][1];
    }
}

}  // namespace ascii_dcr2d_error_file
