#pragma once

#include <string_view>

#include "core/base/array1.hpp"
#include "core/forward/dcr2dphy.hpp"

// The sensitivity mask: which part of the section the data see, as the
// summed absolute sensitivity of each cell's inversion cell per square metre,
// NaN where no inversion cell exists (the air, cells kept fixed).
namespace jkmask_dcr2d {

// The mask (cell rows x cell columns) of the transposed Jacobian jkt
// (inversion cell x datum) of `model`. An inversion cell's sum is divided by
// its area, the summed area of its grid cells at or below the ground surface
// (every grid cell of a model without air-earth rows).
Array2<double> jk_mask(const Array2<double>& jkt, const dcr2dphy::Model_inv_dcr2d& model);

// Writes jk_mask(jkt, model) to the mask file jacfile (trailing blanks do not
// count) through the solver's mask writer.
void cal_jk_mask(const Array2<double>& jkt, std::string_view jacfile, const dcr2dphy::Model_inv_dcr2d& model);

}  // namespace jkmask_dcr2d
