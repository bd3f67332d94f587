#pragma once

#include "core/array1.hpp"

// Eigendecomposition of a dense symmetric matrix, the steps of LAPACK's
// divide-and-conquer driver on one BLAS thread: the library's threads would
// change the rounding with their number (its symmetric matrix-vector product
// sums per-thread parts).
namespace symmetric_eigen {

// The matrix is read from the lower triangle of `a`, which then holds the
// eigenvectors column by column; `mu` gets the eigenvalues in ascending order.
// False when a LAPACK step fails or the sizes do not fit its 32-bit interface
// (the contents of `a` and `mu` are then undefined).
bool decompose(Array2<double>& a, Array1<double>& mu);

}  // namespace symmetric_eigen
