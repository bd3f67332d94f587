// The symmetric eigendecomposition against its definition and against
// LAPACK's own driver, with and without forming the eigenvectors.

#include <gtest/gtest.h>
#include <cblas.h>
#include <lapack.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/base/symmetric_eigen.hpp"
#include "solver/OccamTestSupport.hpp"

namespace {

// Orders below the blocked reduction and with several blocks of products,
// tiles and back transformation.
const int orders[] = {1, 7, 100, 300, 600};

// Random symmetric entries in [-1, 1).
Array2<double> random_symmetric(int n, unsigned seed) {
    Array2<double> a = occam_test::random_matrix(n, n, seed);
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i < j; ++i) a(i, j) = a(j, i);
    return a;
}

// As the Occam system G + w diag(cd): a Gram matrix of rank 30 whose
// eigenvalues fall over eight decades, plus a diagonal spread by a factor 3,
// so most eigenvalues crowd near the diagonal's scale.
Array2<double> gram_like(int n, unsigned seed) {
    const int rank = std::min(n, 30);
    const Array2<double> r = occam_test::random_matrix(n, rank, seed);
    Array2<double> a(n, n, 0.0);
    for (int k = 1; k <= rank; ++k) {
        const double weight = std::pow(10.0, -8.0 * (k - 1) / rank);
        for (int j = 1; j <= n; ++j)
            for (int i = j; i <= n; ++i) a(i, j) += weight * r(i, k) * r(j, k);
    }
    for (int i = 1; i <= n; ++i) a(i, i) += 1e-6 * (1.0 + 2.0 * std::fmod(i * 0.6180339887, 1.0));
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i < j; ++i) a(i, j) = a(j, i);
    return a;
}

// Eigenvalues by LAPACK's divide-and-conquer driver.
Array1<double> reference_values(const Array2<double>& a) {
    int n = static_cast<int>(a.rows()), lda = std::max(n, 1), info = 0, lwork = -1, liwork = -1, iquery = 0;
    Array2<double> copy = a;
    Array1<double> w(n);
    double query = 0.0;
    const char jobz = 'N', uplo = 'L';
    LAPACK_dsyevd(&jobz, &uplo, &n, copy.data(), &lda, w.data(), &query, &lwork, &iquery, &liwork, &info);
    EXPECT_EQ(info, 0);
    lwork = static_cast<int>(query);
    liwork = iquery;
    std::vector<double> work(static_cast<std::size_t>(lwork));
    std::vector<int> iwork(static_cast<std::size_t>(liwork));
    LAPACK_dsyevd(&jobz, &uplo, &n, copy.data(), &lda, w.data(), work.data(), &lwork, iwork.data(), &liwork, &info);
    EXPECT_EQ(info, 0);
    return w;
}

// A v_j = mu_j v_j and v_j^T v_k = delta_jk for every j and k from `first`
// on, and all eigenvalues those of LAPACK's driver, to 1e-12 of the norm;
// orthogonality to 30 n units in the last place, LAPACK's own test ratio
// for its eigenvector solvers (1e-12 at order 150).
void expect_eigenpairs(const Array2<double>& a, const Array2<double>& v, const Array1<double>& mu, int first = 1) {
    const int n = static_cast<int>(a.rows());
    const Array1<double> ref = reference_values(a);
    const double norm = std::max(std::abs(ref(1)), std::abs(ref(n)));
    for (int i = 1; i <= n; ++i) EXPECT_NEAR(mu(i), ref(i), 1e-12 * norm);
    Array2<double> av(n, n), vv(n, n);
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, a.data(), n, v.data(), n, 0.0, av.data(), n);
    cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, n, n, n, 1.0, v.data(), n, v.data(), n, 0.0, vv.data(), n);
    double residual = 0.0, orthogonality = 0.0;
    for (int j = first; j <= n; ++j) {
        for (int i = 1; i <= n; ++i) {
            residual = std::max(residual, std::abs(av(i, j) - mu(j) * v(i, j)));
            if (i >= first) orthogonality = std::max(orthogonality, std::abs(vv(i, j) - (i == j ? 1.0 : 0.0)));
        }
    }
    EXPECT_LE(residual, 1e-12 * norm);
    EXPECT_LE(orthogonality, 30.0 * n * std::numeric_limits<double>::epsilon());
}

// The eigenvectors of a factored decomposition, formed one by one from
// their unit coordinates; those before `first` were not formed and are
// refused (their columns stay zero).
Array2<double> formed_vectors(const symmetric_eigen::Factored& f, int n, int first = 1) {
    Array2<double> v(n, n, 0.0);
    Array1<double> unit(n, 0.0), x;
    for (int j = 1; j <= n; ++j) {
        unit(j) = 1.0;
        EXPECT_EQ(f.from_eigenbasis(unit, x), j >= first) << j;
        unit(j) = 0.0;
        if (j >= first) std::copy(x.begin(), x.end(), v.column(j));
    }
    return v;
}

TEST(SymmetricEigen, DecompositionAgreesWithLapackOnRandomAndGramLikeMatrices) {
    for (int n : orders) {
        for (int kind = 0; kind < 2; ++kind) {
            SCOPED_TRACE(testing::Message() << "order " << n << (kind == 0 ? ", random" : ", Gram-like"));
            const Array2<double> a = kind == 0 ? random_symmetric(n, 11) : gram_like(n, 13);
            Array2<double> v = a;
            Array1<double> mu;
            ASSERT_TRUE(symmetric_eigen::decompose(v, mu));
            expect_eigenpairs(a, v, mu);
        }
    }
}

// Without the eigenvectors formed: the same pairs through the products with
// vectors, all of them or those of the largest quarter of the spectrum, and
// the two products inverse to each other on the formed vectors.
// (A + shift I) y = x through the reduction alone, without eigenvectors;
// refused where A + shift I is not positive definite.
TEST(SymmetricEigen, ShiftedSolveThroughTheReduction) {
    symmetric_eigen::Factored f;
    for (int n : {1, 7, 300, 700}) {
        SCOPED_TRACE(n);
        const Array2<double> a = random_symmetric(n, 29);
        f.matrix(n) = a;
        ASSERT_TRUE(f.factor());
        EXPECT_EQ(f.formed_from(), 0);
        const double lowest = f.values()(1), norm = std::max(std::abs(lowest), std::abs(f.values()(n)));
        const Array1<double> x = occam_test::column(occam_test::random_matrix(n, 1, 31), 1);
        Array1<double> y;
        for (double shift : {-lowest + 1e-3 * norm, -lowest + norm}) {
            ASSERT_TRUE(f.solve_shifted(x, shift, y));
            for (int i = 1; i <= n; ++i) {
                double r = shift * y(i) - x(i);
                for (int j = 1; j <= n; ++j) r += a(i, j) * y(j);
                EXPECT_NEAR(r, 0.0, 1e-10 * norm * std::sqrt(n));
            }
        }
        EXPECT_FALSE(f.solve_shifted(x, -lowest - 1e-3 * norm, y));
    }
}

TEST(SymmetricEigen, FactoredDecompositionAgreesWithLapackOnRandomAndGramLikeMatrices) {
    symmetric_eigen::Factored f;  // one object throughout: its storage is reused
    for (int n : orders) {
        for (int kind = 0; kind < 2; ++kind) {
            const Array2<double> a = kind == 0 ? random_symmetric(n, 17) : gram_like(n, 19);
            for (int first : {1, n - n / 4 + 1}) {
                SCOPED_TRACE(testing::Message() << "order " << n << (kind == 0 ? ", random" : ", Gram-like")
                                                << ", vectors from " << first);
                f.matrix(n) = a;
                ASSERT_TRUE(f.factor());
                ASSERT_TRUE(f.form_vectors(first));
                const Array2<double> v = formed_vectors(f, n, first);
                expect_eigenpairs(a, v, f.values(), first);
                // x within the span of the formed vectors comes back whole.
                Array1<double> c = occam_test::column(occam_test::random_matrix(n, 1, 23), 1), x, t, back;
                for (int i = 1; i < first; ++i) c(i) = 0.0;
                ASSERT_TRUE(f.from_eigenbasis(c, x));
                ASSERT_TRUE(f.to_eigenbasis(x, t));
                for (int i = 1; i <= n; ++i) EXPECT_NEAR(t(i), c(i), 1e-12 * std::sqrt(n));
                ASSERT_TRUE(f.from_eigenbasis(t, back));
                for (int i = 1; i <= n; ++i) EXPECT_NEAR(back(i), x(i), 1e-12 * std::sqrt(n));
            }
        }
    }
}

TEST(SymmetricEigen, FactoredDecompositionRefusesVectorsItWasNotMadeFor) {
    symmetric_eigen::Factored f;
    Array1<double> t;
    EXPECT_FALSE(f.to_eigenbasis(Array1<double>(3, 1.0), t));
    f.matrix(3) = random_symmetric(3, 5);
    EXPECT_FALSE(f.from_eigenbasis(Array1<double>(3, 1.0), t));  // not factored yet
    ASSERT_TRUE(f.factor());
    EXPECT_FALSE(f.to_eigenbasis(Array1<double>(3, 1.0), t));  // no vectors formed yet
    EXPECT_FALSE(f.form_vectors(0));
    EXPECT_FALSE(f.form_vectors(5));
    ASSERT_TRUE(f.form_vectors(1));
    EXPECT_TRUE(f.to_eigenbasis(Array1<double>(3, 1.0), t));
    EXPECT_FALSE(f.to_eigenbasis(Array1<double>(4, 1.0), t));
    ASSERT_TRUE(f.form_vectors(4));  // none
    EXPECT_TRUE(f.to_eigenbasis(Array1<double>(3, 1.0), t));
    EXPECT_EQ(t, Array1<double>(3, 0.0));
    EXPECT_FALSE(f.from_eigenbasis(Array1<double>(3, 1.0), t));
}

// The same bits on one thread and on four, formed and factored, and for the
// reduction's symmetric product on its own (which gives the whole matrix's
// product): at 600 the back transformation and the product share their
// blocks among the threads, at 1100 the reduction too. The same again with
// the threads sharing the reduction as on a busy machine (from 600 on),
// where which thread computes what, and how often, is left to chance: on
// four threads, and on three that compute every unfinished piece again as
// soon as they run out of work.
TEST(SymmetricEigen, DecompositionDoesNotDependOnTheThreadCount) {
    const int saved = omp_get_max_threads();
    struct Run {
        int threads;
        symmetric_eigen::Sharing sharing;
    };
    const Run runs[] = {{1, symmetric_eigen::Sharing::in_step},
                        {4, symmetric_eigen::Sharing::in_step},
                        {4, symmetric_eigen::Sharing::as_free},
                        {3, symmetric_eigen::Sharing::as_free_redoing}};
    constexpr int count = sizeof runs / sizeof runs[0];
    for (int n : {300, 600, 1100}) {
        SCOPED_TRACE(n);
        const Array2<double> a = gram_like(n, 29);
        const Array1<double> x = occam_test::column(occam_test::random_matrix(n, 1, 31), 1);
        Array2<double> v[count];
        Array1<double> mu[count], values[count], t[count], back[count], tq[count], backq[count], ax[count];
        for (int k = 0; k < count; ++k) {
            SCOPED_TRACE(k);
            // In step, all of them share the reduction's products, however
            // busy the machine is.
            omp_set_num_threads(runs[k].threads);
            symmetric_eigen::set_reduction_team(runs[k].threads);
            symmetric_eigen::set_reduction_sharing(runs[k].sharing);
            ax[k] = Array1<double>(n);
            symmetric_eigen::symmetric_multiply(a, x.data(), ax[k].data());
            v[k] = a;
            ASSERT_TRUE(symmetric_eigen::decompose(v[k], mu[k]));
            symmetric_eigen::Factored f;
            f.matrix(n) = a;
            ASSERT_TRUE(f.factor());
            // The largest quarter, in several slices of the spectrum.
            ASSERT_TRUE(f.form_vectors(n - n / 4 + 1));
            ASSERT_TRUE(f.to_eigenbasis(x, tq[k]));
            ASSERT_TRUE(f.from_eigenbasis(tq[k], backq[k]));
            ASSERT_TRUE(f.form_vectors(1));
            values[k] = f.values();
            ASSERT_TRUE(f.to_eigenbasis(x, t[k]));
            ASSERT_TRUE(f.from_eigenbasis(t[k], back[k]));
        }
        for (int k = 1; k < count; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(ax[0], ax[k]);
            EXPECT_EQ(v[0], v[k]);
            EXPECT_EQ(mu[0], mu[k]);
            EXPECT_EQ(values[0], values[k]);
            EXPECT_EQ(t[0], t[k]);
            EXPECT_EQ(back[0], back[k]);
            EXPECT_EQ(tq[0], tq[k]);
            EXPECT_EQ(backq[0], backq[k]);
        }
        for (int i = 1; i <= n; ++i) {
            double plain = 0.0, size = 0.0;
            for (int j = 1; j <= n; ++j) {
                plain += a(i, j) * x(j);
                size += std::abs(a(i, j) * x(j));
            }
            EXPECT_NEAR(ax[0](i), plain, 1e-14 * size);
        }
        EXPECT_EQ(mu[0], values[0]);  // one reduction and tridiagonal solver for both
    }
    symmetric_eigen::set_reduction_sharing(symmetric_eigen::Sharing::automatic);
    symmetric_eigen::set_reduction_team(0);
    omp_set_num_threads(saved);
}

}  // namespace
