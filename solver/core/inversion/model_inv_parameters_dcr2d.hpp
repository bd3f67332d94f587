#pragma once

#include <cstdint>

#include "core/base/array1.hpp"
#include "core/base/grid2d_dcr.hpp"

// Model covariance of the Occam inversion: one smoothing operator per grid
// column (up-down) and per grid row (left-right), each the inverse of an
// implicit diffusion matrix I + K on that line, where K is the weighted
// second difference of the line with the cell-wise coefficients kappa.
//
// K couples neighbouring cells i, i+1 with one weight c(i) > 0 for both
// directions, so every line matrix is symmetric and diagonally dominant
// (positive definite) and its inverse, the operator, is symmetric positive
// definite with row sums 1 (constants pass unchanged). The weight of a pair
// is the mean of the centred second-difference coefficients that its two
// cells give it (a cell at the end of a line gives none); on a uniform line
// with constant kappa an interior row is -k/d^2, 1 + 2k/d^2, -k/d^2.
namespace model_inv_parameters_dcr2d {

// Operator of one grid line of n cells: the dense inverse of its diffusion
// matrix, its square (two diffusion steps in one product) and the grid element
// number of each cell, in line order (top to bottom for a column, left to
// right for a row). The diffusion matrix itself is tridiagonal: `diagonal`
// holds its n diagonal entries and `off` the n - 1 beside it (off(i) the
// entry of rows i and i + 1); both stay empty when the operator was made
// some other way. The covariance is applied by solving with the tridiagonal
// matrix; the dense inverse and its square are kept only on level ground and
// while all of them fit `dense_operator_limit`. They stay empty on the grid
// of a line with relief, whose rows run the whole line (their build grows
// with the rows times the square of the columns: a third of the starting
// time of a 96-electrode line on undulating ground, gigabytes on a plane),
// and on larger grids.
struct Diffusion_operator_dcr2d {
    Array2<double> matrix;
    Array2<double> squared;
    Array1<std::int32_t> eindex;
    Array1<double> diagonal;
    Array1<double> off;
};

struct State {
    // Divisor of the electrode spacing: the depth below which kappa grows.
    double diffusion_parameter = 4.0;
    Array1<Diffusion_operator_dcr2d> diffu_ud;  // per grid column ix = 1..nx
    Array1<Diffusion_operator_dcr2d> diffu_lr;  // per grid row iz = 1..nz

    // Releases the operators and restores the values at load.
    void reset() { *this = State{}; }
};

// The one record of the process.
State& state();

// Doubles the dense operators of all grid lines may take together (the
// operators nx nz^2 + nz nx^2, their squares as many again): 256 MB.
inline constexpr std::int64_t dense_operator_limit = 32'000'000;

// Whether the dense operators of a grid of nx x nz cells, and their squares,
// are built: on level ground (not `relief`), their nx nz^2 + nz nx^2
// doubles, twice, within the limit.
bool dense_operators_fit(std::int64_t nx, std::int64_t nz, bool relief = false);

// Releases every operator (the diffusion parameter stays).
void cleanup_diffusion_matrices();

// Centre distances of the cells of one direction: interior cell i gets the
// distances to the centres of cells i-1 and i+1; the first cell those to cells
// 2 and 3, the last cell those to cells n-1 and n-2. Out: n x 2.
void cal_distance_1d_dcr2d(const Array1<double>& d, Array2<double>& w);
// width from the grid's dx, height from its dz.
void cal_distance_b2b_dcr2d(const grid2d_dcr::Gr2d_dcr_new& grid, Array2<double>& width, Array2<double>& height);

// kappa(iz, ix): (spacing / 2)^2, except for inversion cells whose centre lies
// more than spacing / diffusion_parameter below the top of the first
// inversion cell of their column: (depth * f / 2)^2 with f = 1 - 0.1 k (at
// least 0.2), k counting such cells of the column from the top.
void cal_kappa_dcr2d(const grid2d_dcr::Gr2d_dcr_new& grid, const Array1<std::int32_t>& isupdated, double spacing,
                     Array2<double>& kappa);

// Dense diffusion matrix of one line: kappa of its n >= 3 cells and their
// centre distances w (n x 2, as cal_distance_1d_dcr2d gives them).
Array2<double> cal_line_matrix_dcr2d(const Array1<double>& kappa, const Array2<double>& w);

// Ends the process with a message naming the line when it has fewer than
// three cells (the line matrix needs three for its end distances).
void require_three_cells(const char* line_kind, std::int32_t index, std::int32_t cells);

}  // namespace model_inv_parameters_dcr2d
