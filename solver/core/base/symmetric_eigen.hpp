#pragma once

#include "core/base/array1.hpp"

// Eigendecomposition of a dense symmetric matrix, the steps of LAPACK's
// divide-and-conquer driver: reduction to tridiagonal form and the
// tridiagonal eigenproblem on one BLAS thread (the library's threads would
// change the rounding with their number), then the back transformation of
// the eigenvectors, which costs as much again, on the solver's threads in
// fixed blocks. Every entry is computed the same way whatever the thread
// counts of the solver and of the BLAS library.
namespace symmetric_eigen {

// The matrix is read from the lower triangle of `a`, which then holds the
// eigenvectors column by column; `mu` gets the eigenvalues in ascending order.
// False when a LAPACK step fails or the sizes do not fit its 32-bit interface
// (the contents of `a` and `mu` are then undefined).
bool decompose(Array2<double>& a, Array1<double>& mu);

}  // namespace symmetric_eigen
