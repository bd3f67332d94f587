#include "core/inversion/jkcmjkt_lapack_dcr2d.hpp"

#include <cblas.h>

#include <algorithm>
#include <string>

#include "core/base/blas_threads.hpp"
#include "core/inversion/cmjkt_dcr2d.hpp"
#include "core/base/fatal.hpp"
#include "core/inversion/jkcmjkt_dcr2d.hpp"

namespace jkcmjkt_lapack_dcr2d {

using i32 = std::int32_t;

namespace {

// The Gram matrix shaped n x n, after checking both factors against n.
Array2<double>& prepare(const Array2<double>& jkt, i32 n) {
    const Array2<double>& cm = cmjkt_dcr2d::state().cmjkt;
    if (jkt.cols() != n || cm.cols() != n || cm.rows() != jkt.rows()) {
        runtime_stop("cal_gramman_dcr2d: Jacobian " + std::to_string(jkt.rows()) + " x " + std::to_string(jkt.cols()) +
                     " and product " + std::to_string(cm.rows()) + " x " + std::to_string(cm.cols()) + " do not fit " +
                     std::to_string(n) + " data");
    }
    Array2<double>& g = jkcmjkt_dcr2d::state().gramman;
    if (!g.allocated() || g.rows() != n || g.cols() != n) g.allocate(n, n);
    jkcmjkt_dcr2d::gramman_changed();
    return g;
}

}  // namespace

void cal_gramman_dcr2d(const Array2<double>& jkt, i32 n, i32 mode) {
    if (mode == 1) {
        cal_gramman_parallel_dcr2d(jkt, n);
    } else {
        cal_gramman_lapack_dcr2d(jkt, n);
    }
}

void cal_gramman_lapack_dcr2d(const Array2<double>& jkt, i32 n) {
    Array2<double>& g = prepare(jkt, n);
    const i32 k = static_cast<i32>(jkt.rows());
    if (n == 0) return;
    if (k == 0) {
        g.fill(0.0);
        return;
    }
    // Column blocks of a fixed width, each one product on one BLAS thread, side
    // by side on the solver's threads: every entry is summed the same way
    // whatever the thread counts of the solver and of the BLAS library. When
    // Cm is symmetric so is G: each block is then computed from its diagonal
    // down, and the upper triangle is the mirror of the lower one, half the
    // arithmetic.
    constexpr i32 width = 64;
    const i32 nblock = (n + width - 1) / width;
    const bool half = cmjkt_dcr2d::state().symmetric;
    const double* cm = cmjkt_dcr2d::state().cmjkt.data();
    double* out = g.data();
    const One_blas_thread blas;
#pragma omp parallel
    {
        // The blocks' work shrinks from the first to the last when only the
        // lower part is computed: each goes to the next thread free.
#pragma omp for schedule(dynamic, 1)
        for (i32 b = 0; b < nblock; ++b) {
            const std::ptrdiff_t j0 = static_cast<std::ptrdiff_t>(b) * width;
            const i32 w = std::min(width, n - static_cast<i32>(j0));
            const std::ptrdiff_t r0 = half ? j0 : 0;
            cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, n - static_cast<i32>(r0), w, k, 1.0,
                        jkt.data() + r0 * k, k, cm + j0 * k, k, 0.0, out + r0 + j0 * n, n);
        }
        if (half) {
#pragma omp for schedule(static, 1)
            for (i32 b = 0; b < nblock; ++b) {
                // Rows of block b above the diagonal, from the columns of block b.
                const i32 j0 = b * width, j1 = std::min(n, j0 + width);
                for (i32 j = j0 + 1; j < n; ++j)
                    for (i32 i = j0; i < std::min(j, j1); ++i)
                        out[i + static_cast<std::ptrdiff_t>(j) * n] = out[j + static_cast<std::ptrdiff_t>(i) * n];
            }
        }
    }
}

void cal_gramman_parallel_dcr2d(const Array2<double>& jkt, i32 n) {
    Array2<double>& g = prepare(jkt, n);
    const Array2<double>& cm = cmjkt_dcr2d::state().cmjkt;
    const std::ptrdiff_t k = jkt.rows();
#pragma omp parallel for schedule(static)
    for (i32 i = 1; i <= n; ++i) {
        const double* ji = jkt.column(i);
        for (i32 j = 1; j <= n; ++j) {
            const double* cj = cm.column(j);
            double sum = 0.0;
            for (std::ptrdiff_t c = 0; c < k; ++c) sum += ji[c] * cj[c];
            g(i, j) = sum;
        }
    }
}

}  // namespace jkcmjkt_lapack_dcr2d
