#pragma once

#include <cstdint>

#include "core/base/array1.hpp"
#include "core/forward/dcr2dphy.hpp"

// Construction of the model covariance operators of model_inv_parameters_dcr2d
// with the banded solver of LAPACK.
namespace model_inv_parameters_lapack_dcr2d {

// Builds every line operator of the model's grid for electrode spacing
// `spacing`; mode 1 builds nothing. A grid line of fewer than three cells or a
// failed banded solve ends the process with a message; building while the
// operators exist is an internal fault.
void cal_diffusion_coefficient_dcr2d(const dcr2dphy::Model_inv_dcr2d& model, double spacing, std::int32_t mode);
void cal_diffusion_coefficient_full_dcr2d(const dcr2dphy::Model_inv_dcr2d& model, double spacing);

// Operator of grid column ix (up-down) and of grid row iz (left-right):
// matrix = inverse of the line's diffusion matrix, eindex = element numbers.
void cal_ud_diffusion_dcr2d(const grid2d_dcr::Gr2d_dcr_new& grid, const Array2<double>& kappa,
                            const Array2<double>& height, std::int32_t ix, Array2<double>& ud,
                            Array1<std::int32_t>& eindex);
void cal_lr_diffusion_dcr2d(const grid2d_dcr::Gr2d_dcr_new& grid, const Array2<double>& kappa,
                            const Array2<double>& width, std::int32_t iz, Array2<double>& lr,
                            Array1<std::int32_t>& eindex);

// Inverse of a line matrix (n x n, band of two sub- and super-diagonals) by one
// banded LU solve with n right-hand sides; `what` names the line in the fatal
// message of a failed solve.
void invert_line_matrix(const Array2<double>& a, Array2<double>& inverse, const std::string& what);

}  // namespace model_inv_parameters_lapack_dcr2d
