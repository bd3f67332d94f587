#pragma once

#include <string_view>

#include "core/base/array1.hpp"

// Vertical-grid file ("-sgrid"): a count, then one depth (metres, top down)
// per line. The application writes it as "nsgrid: " and the count, then the
// depths as whole numbers.
namespace ascii_sgrid {

// When the part of the first line after its first ':' (the whole line without
// one) is blank, sgrid is left not allocated: no depths, and the driver builds
// its own layering. Otherwise sgrid gets the count's depths (a count of 0 gives
// an allocated empty list). A missing file, a count that is not a
// non-negative integer, or a depth that is missing, unreadable or beyond
// constants::max_position stop the process with a message naming the file.
void read_sgrid_dcr2d(std::string_view sgrid_file, Array1<double>& sgrid);

}  // namespace ascii_sgrid
