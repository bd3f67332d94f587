#pragma once

#include <cstdint>
#include <string_view>

#include "core/base/array1.hpp"

// Model-update file ("-update"): the points whose cells an inversion may
// change.
//
//   points:  3         <- a label padded to 9 characters, then the count in
//   10.0 0.5              columns 10 to 39
//   12.0 0.5           <- x and z (metres) of each point, free format
//   14.0 1.5
namespace ascii_updatefile_dcr2d {

struct Model_update_dcr2d {
    std::int32_t nlocation = 0;
    Array2<double> location;  // nlocation x 2: x, z
};

// Reads the file. Blanks inside the count field are ignored and an all-blank
// field is a count of 0. A missing file, a count field that is not a
// non-negative integer, or points that are missing, unreadable or beyond
// constants::max_position stop the process with a message naming the file.
Model_update_dcr2d read_model_updatefile_dcr2d(std::string_view update_file);

}  // namespace ascii_updatefile_dcr2d
