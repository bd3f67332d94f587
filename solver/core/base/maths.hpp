#pragma once

#include <cstdint>

#include "core/base/array1.hpp"

// Numeric helpers of the solver: NaN fills, geometric means, the line-search
// formulas of the lambda search and finiteness tests.
namespace maths {

// The quiet NaN (bits 0x7FF8000000000000).
double nan_rsp();
// Sets the n entries of a1d (whose length is n) to NaN.
void nan_rsp_1d(Array1<double>& a1d, std::int32_t n);
// Sets all rows x columns entries of a2d to NaN, column by column.
void nan_rsp_2d(Array2<double>& a2d, std::int32_t rows, std::int32_t columns);

// 10 ^ (sum of log10 of the entries / number of entries), summed in storage
// order. Non-positive entries are not filtered out (the mean becomes 0 or NaN);
// an empty array gives NaN.
double cal_geometric_mean_1d(const Array1<double>& vector);
double cal_geometric_mean_2d(const Array2<double>& matrix);
double cal_geometric_mean_3d(const Array3<double>& array);

// Abscissa of the vertex of the parabola through three points: p is 3 x 2,
// column 1 the abscissae, column 2 the ordinates. Collinear points give an
// infinite or NaN result (callers test it with isfinite_real).
double parabolic_interpolation(const Array2<double>& p);

// Abscissa where the line through (x(1), y(1)) and (x(2), y(2)) reaches t.
double linear_search(const Array1<double>& x, const Array1<double>& y, double t);

// True when |x| does not exceed the largest finite double (false for NaN, inf).
bool isfinite_real(double x);
// Always true: every 32-bit integer is finite.
bool isfinite_integer(std::int32_t i);

// True when value lies above limit by more than rounding can put it there:
// value > limit + 1e-9 * max(|value|, |limit|). Positions and depths compared
// with thresholds derived from other lengths (a fraction of the electrode
// spacing) then decide alike for a line and its copy at another scale, where
// the last bits of equal quantities fall on either side.
bool clearly_above(double value, double limit);

// Electromagnetic skin depth sqrt(rho / (f * pi * 4 pi 1e-7)) in metres.
double skin_depth(double rho, double f);

// A position kept to the micrometre, halves away from zero: the same double
// as the position typed with up to six decimals (0.1 + 0.2 and a script's
// 0.30000000000000004 are 0.3), as the engine keeps positions.
double micrometre(double metres);

}  // namespace maths
