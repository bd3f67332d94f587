#pragma once

#include <cstdint>

#include "core/base/array1.hpp"
#include "core/survey/dataio_dcr2d.hpp"
#include "core/forward/dcr2dphy.hpp"

// Application of the model covariance to the transposed Jacobian.
//
// One pass of a direction visits the grid lines of that direction (columns
// for "z", rows for "x"); for each line it gathers the values of the line's
// inversion cells (0 elsewhere), applies the line operator nrep times and
// writes the values back (in line order, so of two positions of one
// inversion cell the later wins). Cm is the pass sequence
//   Z(1), [X(2), Z(2)] x (ndiff - 1), X(2), Z(1)
// which is a palindrome of symmetric passes, hence symmetric positive definite.
namespace cmjkt_lapack_dcr2d {

// cmjkt := Cm * jkt for the inversion model attached to `data` (jkt: inversion
// cells x data, the transposed Jacobian). Columns are worked on by the solver's
// threads in fixed groups, so the result does not depend on the thread count.
void cal_cmjkt_dcr2d(const dataio_dcr2d::Main_data_dcr2d& data, const Array2<double>& jkt);
void cal_cmjkt_diffu_matrix_dcr2d(const dataio_dcr2d::Main_data_dcr2d& data, const Array2<double>& jkt);

// One pass over the rows (x) or the columns (z) of the grid applied to the
// vector v (one value per inversion cell), each line operator nrep times.
void diffu_x_dcr2d(Array1<double>& v, const dcr2dphy::Model_inv_dcr2d& model, std::int32_t nrep);
void diffu_z_dcr2d(Array1<double>& v, const dcr2dphy::Model_inv_dcr2d& model, std::int32_t nrep);

// v := Cm * v by the full pass sequence.
void apply_cm_dcr2d(Array1<double>& v, const dcr2dphy::Model_inv_dcr2d& model);

}  // namespace cmjkt_lapack_dcr2d
