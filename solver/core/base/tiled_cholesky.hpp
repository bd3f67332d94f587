#pragma once

#include "core/base/array1.hpp"

// Cholesky factorisation A = L L^T of a dense symmetric positive definite
// matrix on the solver's threads. The matrix is cut in square tiles at fixed
// multiples of one order; step k factors the diagonal tile k, solves the
// tiles below it and updates the trailing tiles, each tile's work one BLAS
// call on one BLAS thread. Each tile takes its updates in the order of the
// steps, whichever thread runs them, so every entry is computed the same way
// at any thread count.
namespace tiled_cholesky {

// L overwrites the lower triangle of `a` (the strict upper triangle is not
// referenced). False when a pivot is not positive: `a` is not positive
// definite as far as rounding can tell, and its contents are then undefined.
bool factor(Array2<double>& a);

// x := A^-1 x with the factor of A that factor() left in `l`.
void solve(const Array2<double>& l, Array1<double>& x);

}  // namespace tiled_cholesky
