#pragma once

#include <string>
#include <string_view>

#include "core/base/array1.hpp"

// Error file of an inversion ("-e" naming a file): a mode word, a row count
// and rows of two numbers.
//
//   Mode: level        <- a label word and the mode word (free format)
//   Rows: 3            <- a label word and the row count
//   1 5.0              <- error(k, 1), error(k, 2)
//   ...
namespace ascii_dcr2d_error_file {

// Reads the file: error_mode becomes the first five characters of the second
// word of the first read (leading blanks removed, lower-cased), error the
// count x 2 table. Words keep at most 10 characters. A missing file, a count
// that is not a non-negative integer, or rows that are missing, unreadable or
// hold a value beyond constants::max_data_value stop the process with a
// message naming the file.
void ascii_dcr2d_error(Array2<double>& error, std::string& error_mode, std::string_view error_file);

}  // namespace ascii_dcr2d_error_file
