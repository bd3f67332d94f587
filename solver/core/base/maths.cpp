/*
 * Implements the helpers of maths.hpp without shared state. Every NaN fill writes the value
 * nan_rsp returns. The three geometric means differ only in how they count entries before one
 * template takes the array. The remaining functions are closed formulas.
 */
#include "core/base/maths.hpp"

#include <bit>
#include <algorithm>
#include <cmath>
#include <limits>

namespace maths {

namespace {

template <class Range>
double geometric_mean(const Range& values, std::int32_t count) {
    // Summing logarithms instead of multiplying keeps large products from overflowing. For 10 and
    // 1000 the logs sum to 4, 4 / 2 = 2 and the mean is 10^2 = 100.
    double sum = 0.0;
    for (double v : values) sum += std::log10(v);
    return std::pow(10.0, sum / static_cast<double>(count));
}

}  // namespace

double nan_rsp() { return std::bit_cast<double>(std::uint64_t{0x7FF8000000000000}); }

void nan_rsp_1d(Array1<double>& a1d, std::int32_t n) {
    for (std::int32_t i = 1; i <= n; ++i) a1d(i) = nan_rsp();
}

void nan_rsp_2d(Array2<double>& a2d, std::int32_t rows, std::int32_t columns) {
    for (std::int32_t j = 1; j <= columns; ++j)
        for (std::int32_t i = 1; i <= rows; ++i) a2d(i, j) = nan_rsp();
}

double cal_geometric_mean_1d(const Array1<double>& vector) {
    return geometric_mean(vector, static_cast<std::int32_t>(vector.size()));
}

double cal_geometric_mean_2d(const Array2<double>& matrix) {
    return geometric_mean(matrix, static_cast<std::int32_t>(matrix.rows() * matrix.cols()));
}

double cal_geometric_mean_3d(const Array3<double>& array) {
    return geometric_mean(array, static_cast<std::int32_t>(array.size(1) * array.size(2) * array.size(3)));
}

double parabolic_interpolation(const Array2<double>& p) {
    const double x1 = p(1, 1), x2 = p(2, 1), x3 = p(3, 1);
    const double y1 = p(1, 2), y2 = p(2, 2), y3 = p(3, 2);
    const double a = x2 - x1, b = x2 - x3;
    // With a = x2 - x1 and b = x2 - x3, the points (0, 1), (1, 0), (2, 1) give a = 1 and b = -1.
    // The numerator is then -1 + 1 = 0 and the denominator -2, so the vertex is x2 = 1.
    return x2 - 0.5 * (a * a * (y2 - y3) - b * b * (y2 - y1)) / (a * (y2 - y3) - b * (y2 - y1));
}

double linear_search(const Array1<double>& x, const Array1<double>& y, double t) {
    // For x = (0, 2), y = (1, 5) and t = 3, the slope is 2 and the result is 0 + 2 / 2 = 1. Equal
    // ordinates make the slope 0.
    return x(1) + (t - y(1)) / ((y(2) - y(1)) / (x(2) - x(1)));
}

bool isfinite_real(double x) { return std::fabs(x) <= std::numeric_limits<double>::max(); }

bool isfinite_integer(std::int32_t) { return true; }

bool clearly_above(double value, double limit) {
    return value - limit > 1e-9 * std::max(std::fabs(value), std::fabs(limit));
}

double skin_depth(double rho, double f) { return std::sqrt(rho / (f * 3.947841806570606e-6)); }

double micrometre(double metres) { return std::round(metres * 1e6) / 1e6; }

}  // namespace maths
