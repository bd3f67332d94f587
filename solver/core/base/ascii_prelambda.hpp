#pragma once

#include <cstdint>
#include <string_view>

#include "core/base/array1.hpp"

// Lambda-schedule file ("-prelambda"): a count, then one lambda value per
// line (base-10 logarithms, one per iteration).
//
//   nlambda: 3         <- the count after the first ':' (or the whole line)
//   2.0
//   1.5
//   1.0
namespace ascii_prelambda {

// The first 100 characters of prelambda_file name the file. Each value is
// read from a new line (blank lines are skipped, further values on a line
// ignored). A missing file, a count that is not a non-negative integer, a
// value that is missing or not a finite number, or one beyond +-300 (whose
// power of 10 is no finite, non-zero lambda) stop the process with a message
// naming the file and the line.
void read_prelambda_file(std::string_view prelambda_file, Array1<double>& prelambda, std::int32_t& nprelambda);

}  // namespace ascii_prelambda
