/*
 * Computes every eigenvalue and eigenvector of a symmetric matrix in three LAPACK stages. dsytrd
 * reduces the lower triangle to tridiagonal form, dstedc solves that tridiagonal problem by divide
 * and conquer, and dormtr applies the reduction's reflectors to give the eigenvectors of a. Each
 * routine is first called with lwork = -1 to query its workspace. On success mu holds the
 * eigenvalues and a the eigenvectors; any nonzero info returns false.
 */
#include "core/symmetric_eigen.hpp"

#include <lapack.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/blas_threads.hpp"

namespace symmetric_eigen {

using i32 = std::int32_t;

namespace {

bool fits(std::int64_t entries) { return entries <= std::numeric_limits<i32>::max(); }

}  // namespace

bool decompose(Array2<double>& a, Array1<double>& mu) {
    const i32 n = static_cast<i32>(a.rows());
    mu.allocate(n);
    if (n == 0) return true;
    const std::int64_t n64 = n;
    // Sizes passed to LAPACK are 32-bit, so the n² matrix and the summed workspace bound must stay
    // within i32.
    if (!fits(n64 * n64) || !fits(1 + 4 * n64 + n64 * n64 + 2 * n64 * n64)) return false;
    const One_blas_thread blas;
    const char uplo = 'L';
    i32 nn = n, lda = n, info = 0, lwork = -1;
    double query = 0.0;
    // e and tau need n - 1 entries, kept at least 1 so that n = 1 still gives valid buffers.
    std::vector<double> e(static_cast<std::size_t>(std::max(n - 1, 1)));
    std::vector<double> tau(static_cast<std::size_t>(std::max(n - 1, 1)));
    LAPACK_dsytrd(&uplo, &nn, a.data(), &lda, mu.data(), e.data(), tau.data(), &query, &lwork, &info);
    if (info != 0) return false;
    lwork = std::max<i32>(1, static_cast<i32>(query));
    std::vector<double> work(static_cast<std::size_t>(lwork));
    LAPACK_dsytrd(&uplo, &nn, a.data(), &lda, mu.data(), e.data(), tau.data(), work.data(), &lwork, &info);
    if (info != 0) return false;

    Array2<double> z(n, n);
    const char compz = 'I';
    i32 liwork = -1, iquery = 0;
    lwork = -1;
    LAPACK_dstedc(&compz, &nn, mu.data(), e.data(), z.data(), &lda, &query, &lwork, &iquery, &liwork, &info);
    if (info != 0) return false;
    // With compz = 'I', dstedc needs at least 1 + 4n + n² doubles and 3 + 5n integers, so the
    // queried sizes are raised to those bounds.
    lwork = std::max<i32>(static_cast<i32>(query), static_cast<i32>(1 + 4 * n64 + n64 * n64));
    liwork = std::max<i32>(iquery, 3 + 5 * n);
    work.assign(static_cast<std::size_t>(lwork), 0.0);
    std::vector<i32> iwork(static_cast<std::size_t>(liwork));
    LAPACK_dstedc(&compz, &nn, mu.data(), e.data(), z.data(), &lda, work.data(), &lwork, iwork.data(), &liwork,
                  &info);
    if (info != 0) return false;

    // Eigenvectors of a: the reflectors of the reduction applied to those of
    // the tridiagonal matrix.
    const char side = 'L', trans = 'N';
    lwork = -1;
    LAPACK_dormtr(&side, &uplo, &trans, &nn, &nn, a.data(), &lda, tau.data(), z.data(), &lda, &query, &lwork, &info);
    if (info != 0) return false;
    lwork = std::max<i32>(1, static_cast<i32>(query));
    work.assign(static_cast<std::size_t>(lwork), 0.0);
    LAPACK_dormtr(&side, &uplo, &trans, &nn, &nn, a.data(), &lda, tau.data(), z.data(), &lda, work.data(), &lwork,
                  &info);
    if (info != 0) return false;
    // a is replaced only after dormtr has read the reflectors stored in it.
    a = std::move(z);
    return true;
}

}  // namespace symmetric_eigen
