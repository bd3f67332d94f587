#pragma once

#include <cstdint>

#include "core/base/array1.hpp"

// Products forming the Gram matrix of jkcmjkt_dcr2d from the transposed
// Jacobian jkt (inversion cells x data) and cmjkt of cmjkt_dcr2d.
namespace jkcmjkt_lapack_dcr2d {

// gramman := jkt^T * cmjkt for n data: mode 1 by the solver's threads, any
// other mode (the driver's 0) by one BLAS product.
void cal_gramman_dcr2d(const Array2<double>& jkt, std::int32_t n, std::int32_t mode);
void cal_gramman_lapack_dcr2d(const Array2<double>& jkt, std::int32_t n);
void cal_gramman_parallel_dcr2d(const Array2<double>& jkt, std::int32_t n);

}  // namespace jkcmjkt_lapack_dcr2d
