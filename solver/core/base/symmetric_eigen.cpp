#include "core/base/symmetric_eigen.hpp"

#include <cblas.h>
#include <lapack.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/base/blas_threads.hpp"

namespace symmetric_eigen {

using i32 = std::int32_t;

namespace {

// Reflectors per block of the back transformation and columns per parallel
// task: fixed, so that every entry is summed the same way whatever the thread
// counts.
constexpr i32 reflector_block = 64;
constexpr i32 column_block = 128;

// A workspace at a 64-byte boundary on every thread.
class Aligned_work {
public:
    explicit Aligned_work(std::size_t n)
        : p_(static_cast<double*>(
              std::aligned_alloc(64, (std::max<std::size_t>(n, 1) * sizeof(double) + 63) / 64 * 64))) {
        if (p_ == nullptr) throw std::bad_alloc();
    }
    ~Aligned_work() { std::free(p_); }
    Aligned_work(const Aligned_work&) = delete;
    Aligned_work& operator=(const Aligned_work&) = delete;
    double* data() { return p_; }

private:
    double* p_;
};

// z := Q z with Q = H(1) ... H(n-1) the reflectors of the lower tridiagonal
// reduction held below the subdiagonal of `a` (as LAPACK's dormtr applies
// them), in blocks of reflectors, the last block first, each as
// I - V T V^T (T from dlarft, all formed first). The columns of z do not
// depend on each other: one parallel region hands out fixed blocks of
// columns, and each thread takes its blocks through every reflector block
// with three general matrix products on one BLAS thread, without waiting for
// the others (a busy machine that holds one thread back does not hold back
// the rest at a barrier per reflector block).
void back_transform(const Array2<double>& a, const std::vector<double>& tau, Array2<double>& z) {
    const i32 n = static_cast<i32>(a.rows());
    const i32 k = n - 1;  // reflectors
    if (k <= 0) return;
    const std::ptrdiff_t ld = n;
    const i32 ncol = (n + column_block - 1) / column_block;
    const i32 nref = (k + reflector_block - 1) / reflector_block;
    const std::size_t tsize = static_cast<std::size_t>(reflector_block) * reflector_block;
    std::vector<double> t(tsize * nref, 0.0);
    for (i32 b = 0; b < nref; ++b) {
        const i32 j0 = b * reflector_block;
        i32 ib = std::min(reflector_block, k - j0), rows = k - j0;
        const char direct = 'F', storev = 'C';
        i32 lda = n;
        // The unit diagonal of V and what lies above it are not referenced.
        LAPACK_dlarft(&direct, &storev, &rows, &ib, const_cast<double*>(a.data()) + (j0 + 1) + j0 * ld, &lda,
                      const_cast<double*>(tau.data()) + j0, t.data() + tsize * b, &ib);
    }
    // Products of each column block at fixed places.
    std::vector<double> w(static_cast<std::size_t>(reflector_block) * n);
    std::vector<double> tw(static_cast<std::size_t>(reflector_block) * n);
#pragma omp parallel
    {
        Aligned_work v(static_cast<std::size_t>(k) * reflector_block);
#pragma omp for schedule(static)
        for (i32 c = 0; c < ncol; ++c) {
            const std::ptrdiff_t c0 = static_cast<std::ptrdiff_t>(c) * column_block;
            const i32 cw = std::min<i32>(column_block, n - static_cast<i32>(c0));
            double* wc = w.data() + c0 * reflector_block;
            double* twc = tw.data() + c0 * reflector_block;
            for (i32 b = nref - 1; b >= 0; --b) {
                const i32 j0 = b * reflector_block;
                const i32 ib = std::min(reflector_block, k - j0);
                const i32 rows = k - j0;  // rows j0 + 2 .. n (1-based) of z
                // V with its unit diagonal and zeros above it.
                for (i32 jj = 0; jj < ib; ++jj) {
                    double* col = v.data() + static_cast<std::ptrdiff_t>(jj) * rows;
                    const double* src = a.data() + (j0 + 1) + static_cast<std::ptrdiff_t>(j0 + jj) * ld;
                    for (i32 r = 0; r < rows; ++r) col[r] = r < jj ? 0.0 : r == jj ? 1.0 : src[r];
                }
                double* zc = z.data() + (j0 + 1) + c0 * ld;
                cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, ib, cw, rows, 1.0, v.data(), rows, zc, n, 0.0, wc,
                            ib);
                cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, ib, cw, ib, 1.0, t.data() + tsize * b, ib, wc,
                            ib, 0.0, twc, ib);
                cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, rows, cw, ib, -1.0, v.data(), rows, twc, ib, 1.0,
                            zc, n);
            }
        }
    }
}

bool fits(std::int64_t entries) { return entries <= std::numeric_limits<i32>::max(); }

}  // namespace

bool decompose(Array2<double>& a, Array1<double>& mu) {
    const i32 n = static_cast<i32>(a.rows());
    mu.allocate(n);
    if (n == 0) return true;
    const std::int64_t n64 = n;
    if (!fits(n64 * n64) || !fits(1 + 4 * n64 + n64 * n64 + 2 * n64 * n64)) return false;
    const One_blas_thread blas;
    const char uplo = 'L';
    i32 nn = n, lda = n, info = 0, lwork = -1;
    double query = 0.0;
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
    lwork = std::max<i32>(static_cast<i32>(query), static_cast<i32>(1 + 4 * n64 + n64 * n64));
    liwork = std::max<i32>(iquery, 3 + 5 * n);
    work.assign(static_cast<std::size_t>(lwork), 0.0);
    std::vector<i32> iwork(static_cast<std::size_t>(liwork));
    LAPACK_dstedc(&compz, &nn, mu.data(), e.data(), z.data(), &lda, work.data(), &lwork, iwork.data(), &liwork, &info);
    if (info != 0) return false;

    // Eigenvectors of a: the reflectors of the reduction applied to those of
    // the tridiagonal matrix.
    back_transform(a, tau, z);
    a = std::move(z);
    return true;
}

}  // namespace symmetric_eigen
