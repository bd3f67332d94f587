// Tiled Cholesky factorisation and solve.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>

#include "core/base/tiled_cholesky.hpp"
#include "solver/OccamTestSupport.hpp"

namespace {

// R R^T / k + 1e-6 I with eigenvalues over six decades: symmetric positive
// definite, condition about 1e6.
Array2<double> spd(int n, unsigned seed) {
    const int k = std::max(n, 4);
    const Array2<double> r = occam_test::random_matrix(n, k, seed);
    Array2<double> a(n, n, 0.0);
    for (int j = 1; j <= n; ++j)
        for (int i = j; i <= n; ++i) {
            for (int m = 1; m <= k; ++m) a(i, j) += r(i, m) * r(j, m) * std::pow(10.0, -5.0 * m / k);
            a(j, i) = a(i, j);
        }
    for (int i = 1; i <= n; ++i) a(i, i) += 1e-6;
    return a;
}

// Orders of one tile, just below, at and above a tile boundary, and of many
// tiles: L L^T = A, A x = b solved, and the same bits on one thread and on
// three.
TEST(TiledCholesky, FactorsAndSolvesTheSameWayAtAnyThreadCount) {
    const int saved = omp_get_max_threads();
    for (int n : {1, 50, 191, 192, 193, 600}) {
        SCOPED_TRACE(n);
        const Array2<double> a = spd(n, 7);
        Array2<double> l[2];
        const int threads[2] = {1, 3};
        for (int t = 0; t < 2; ++t) {
            omp_set_num_threads(threads[t]);
            l[t] = a;
            ASSERT_TRUE(tiled_cholesky::factor(l[t]));
        }
        omp_set_num_threads(saved);
        EXPECT_EQ(l[0], l[1]);
        double norm = 0.0;
        for (double v : a) norm = std::max(norm, std::abs(v));
        for (int j = 1; j <= n; j += 5)
            for (int i = j; i <= n; i += 3) {
                double llt = 0.0;
                for (int k = 1; k <= j; ++k) llt += l[0](i, k) * l[0](j, k);
                EXPECT_NEAR(llt, a(i, j), 1e-13 * norm);
            }
        Array1<double> b(n), x(n);
        for (int i = 1; i <= n; ++i) b(i) = std::sin(1.0 + i);
        x = b;
        tiled_cholesky::solve(l[0], x);
        double xmax = 0.0;
        for (double v : x) xmax = std::max(xmax, std::abs(v));
        for (int i = 1; i <= n; ++i) {
            double ax = 0.0;
            for (int k = 1; k <= n; ++k) ax += a(i, k) * x(k);
            EXPECT_NEAR(ax, b(i), 1e-12 * norm * xmax);
        }
    }
}

// A negative eigenvalue, whether its pivot falls in the first tile or in the
// last, is refused; so is a positive semidefinite matrix shifted just below
// zero.
TEST(TiledCholesky, RefusesAMatrixThatIsNotPositiveDefinite) {
    for (int at : {1, 600}) {
        Array2<double> a = spd(600, 9);
        a(at, at) = -1.0;
        EXPECT_FALSE(tiled_cholesky::factor(a)) << at;
    }
    const int n = 400;
    const Array2<double> r = occam_test::random_matrix(n, 100, 11);  // rank 100
    Array2<double> a(n, n, 0.0);
    for (int j = 1; j <= n; ++j)
        for (int i = j; i <= n; ++i)
            for (int m = 1; m <= 100; ++m) a(i, j) += r(i, m) * r(j, m);
    Array2<double> shifted = a;
    for (int i = 1; i <= n; ++i) shifted(i, i) -= 1e-8;
    EXPECT_FALSE(tiled_cholesky::factor(shifted));
    for (int i = 1; i <= n; ++i) a(i, i) += 1e-8;
    EXPECT_TRUE(tiled_cholesky::factor(a));
}

}  // namespace
