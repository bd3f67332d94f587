#include "core/base/tiled_cholesky.hpp"

#include <cblas.h>
#include <lapack.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>

#include "core/base/blas_threads.hpp"

namespace tiled_cholesky {

using i32 = std::int32_t;

namespace {

// Order of the tiles: fixed, whatever the thread counts.
constexpr i32 tile = 192;

}  // namespace

bool factor(Array2<double>& a) {
    const i32 n = static_cast<i32>(a.rows());
    if (n == 0) return true;
    const One_blas_thread blas;
    const i32 tiles = (n + tile - 1) / tile;
    double* p = a.data();
    auto width = [&](i32 t) { return std::min(tile, n - t * tile); };
    auto at = [&](i32 i, i32 j) {
        return p + static_cast<std::ptrdiff_t>(i) * tile + static_cast<std::ptrdiff_t>(j) * tile * n;
    };
    // The threads wait for each other twice per step only, and take the
    // tiles as they come free: a thread held back on a busy machine holds up
    // a few barriers, not one per column.
    bool failed = false;
#pragma omp parallel if (tiles > 1)
    {
        for (i32 k = 0; k < tiles; ++k) {
#pragma omp single
            {
                const char uplo = 'L';
                i32 w = width(k), lda = n, info = 0;
                LAPACK_dpotrf(&uplo, &w, at(k, k), &lda, &info);
                if (info != 0) failed = true;
            }
            if (failed) break;  // seen by every thread after the barrier above
#pragma omp for schedule(dynamic, 1)
            for (i32 i = k + 1; i < tiles; ++i) {
                cblas_dtrsm(CblasColMajor, CblasRight, CblasLower, CblasTrans, CblasNonUnit, width(i), width(k), 1.0,
                            at(k, k), n, at(i, k), n);
            }
            // The trailing tiles (i, j), k < j <= i, column by column.
            const i32 rest = tiles - k - 1;
#pragma omp for schedule(dynamic, 1)
            for (i32 t = 0; t < rest * (rest + 1) / 2; ++t) {
                i32 j = k + 1, r = t;
                while (r >= tiles - j) r -= tiles - j++;
                const i32 i = j + r;
                if (i == j) {
                    cblas_dsyrk(CblasColMajor, CblasLower, CblasNoTrans, width(i), width(k), -1.0, at(i, k), n, 1.0,
                                at(i, i), n);
                } else {
                    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, width(i), width(j), width(k), -1.0, at(i, k),
                                n, at(j, k), n, 1.0, at(i, j), n);
                }
            }
        }
    }
    return !failed;
}

void solve(const Array2<double>& l, Array1<double>& x) {
    const i32 n = static_cast<i32>(l.rows());
    if (n == 0) return;
    const One_blas_thread blas;
    cblas_dtrsv(CblasColMajor, CblasLower, CblasNoTrans, CblasNonUnit, n, l.data(), n, x.data(), 1);
    cblas_dtrsv(CblasColMajor, CblasLower, CblasTrans, CblasNonUnit, n, l.data(), n, x.data(), 1);
}

}  // namespace tiled_cholesky
