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

// The reduction: columns per panel (LAPACK's block size), columns per block
// of the symmetric matrix-vector product and rows per piece of it (a piece of
// a block stays in cache for both of its products), order of the tiles of
// the rank-2k update, and the trailing order from which LAPACK's reduction
// finishes on one thread. All fixed, whatever the thread counts.
constexpr i32 panel = 32;
constexpr i32 product_block = 128;
constexpr i32 piece_rows = 256;
constexpr i32 tile = 256;
constexpr i32 unblocked_order = 128;
// Trailing orders below which the blocks run on the calling thread alone:
// there a matrix-vector product is too little work for the threads to wake
// up for, and on a busy machine each such product would wait for the
// slowest thread to be given a CPU again.
constexpr i32 parallel_order = 1024;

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

// y = A v for the trailing matrix A = a(r0:n, r0:n), symmetric and held in
// its lower triangle (v and y indexed from row r0). The columns are split in
// blocks at fixed multiples of product_block: each block sums its own rows of
// y (its diagonal block, and the part below it transposed) and keeps its
// product with the rows below it in its row of `partial`; these are added
// afterwards in block order. So each entry is summed the same way at any
// thread count, and the matrix is read once.
void symmetric_product(const double* a, i32 n, i32 r0, const double* v, double* y, std::vector<double>& partial) {
    const std::ptrdiff_t ld = n;
    const i32 first = r0 / product_block, last = (n - 1) / product_block;
    const std::ptrdiff_t m = n - r0;
#pragma omp parallel for schedule(dynamic, 1) if (n - r0 >= parallel_order)
    for (i32 b = first; b <= last; ++b) {
        const i32 c0 = std::max(r0, b * product_block), c1 = std::min(n, (b + 1) * product_block);
        const i32 w = c1 - c0;
        cblas_dsymv(CblasColMajor, CblasLower, w, 1.0, a + c0 + c0 * ld, n, v + (c0 - r0), 1, 0.0, y + (c0 - r0), 1);
        double* p = partial.data() + (b - first) * m;
        for (i32 r = c1; r < n; r += piece_rows) {
            const i32 h = std::min(piece_rows, n - r);
            const double* piece = a + r + c0 * ld;
            cblas_dgemv(CblasColMajor, CblasTrans, h, w, 1.0, piece, n, v + (r - r0), 1, 1.0, y + (c0 - r0), 1);
            cblas_dgemv(CblasColMajor, CblasNoTrans, h, w, 1.0, piece, n, v + (c0 - r0), 1, 0.0, p + (r - r0), 1);
        }
    }
    for (i32 b = first; b < last; ++b) {
        const double* p = partial.data() + (b - first) * m;
        for (std::ptrdiff_t r = (b + 1) * product_block - r0; r < m; ++r) y[r] += p[r];
    }
}

// a(r0:n, r0:n) -= U X^T in the lower triangle, U and X of n - r0 rows and
// k columns (leading dimension n - r0), in tiles at fixed multiples of
// `tile`, each one general matrix product. A tile on the diagonal is
// computed whole: what it writes above the diagonal is never read.
void rank_update(double* a, i32 n, i32 r0, const double* u, const double* x, i32 k) {
    const std::ptrdiff_t ld = n;
    const i32 first = r0 / tile, count = (n - 1) / tile - first + 1;
    const i32 m = n - r0;
#pragma omp parallel for schedule(dynamic, 1) if (n - r0 >= parallel_order)
    for (i32 t = 0; t < count * (count + 1) / 2; ++t) {
        // Tile (I, J), I >= J, numbered column by column.
        i32 jt = 0, rest = t;
        while (rest >= count - jt) rest -= count - jt++;
        const i32 it = jt + rest;
        const i32 i0 = std::max(r0, (first + it) * tile), i1 = std::min(n, (first + it + 1) * tile);
        const i32 j0 = std::max(r0, (first + jt) * tile), j1 = std::min(n, (first + jt + 1) * tile);
        cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, i1 - i0, j1 - j0, k, -1.0, u + (i0 - r0), m, x + (j0 - r0),
                    m, 1.0, a + i0 + j0 * ld, n);
    }
}

// Columns i .. i + panel - 1 of the reduction, as LAPACK's dlatrd reduces
// them: the reflectors below the subdiagonal of a (its unit entries in
// place), their scales in tau and the off-diagonal in e, and W (rows i .. n of
// the panel's columns, leading dimension ldw) such that the trailing matrix
// reduced by the panel is A - V W^T - W V^T with V the reflectors. x has room
// for a panel's column.
void reduce_panel(double* a, i32 n, i32 i, double* e, double* tau, double* w, i32 ldw, double* x,
                  std::vector<double>& partial) {
    const std::ptrdiff_t ld = n;
    for (i32 c = 0; c < panel; ++c) {
        const i32 g = i + c, m = n - g;
        double* col = a + g + g * ld;
        if (c > 0) {
            // The column as the panel's earlier reflectors leave it.
            cblas_dgemv(CblasColMajor, CblasNoTrans, m, c, -1.0, a + g + i * ld, n, w + (g - i), ldw, 1.0, col, 1);
            cblas_dgemv(CblasColMajor, CblasNoTrans, m, c, -1.0, w + (g - i), ldw, a + g + i * ld, n, 1.0, col, 1);
        }
        i32 order = m - 1;
        const i32 one = 1;
        LAPACK_dlarfg(&order, col + 1, col + std::min(2, m - 1), &one, tau + g);
        e[g] = col[1];
        col[1] = 1.0;
        const double* v = col + 1;
        double* wc = w + (g + 1 - i) + static_cast<std::ptrdiff_t>(c) * ldw;
        symmetric_product(a, n, g + 1, v, wc, partial);
        if (c > 0) {
            const double* vp = a + (g + 1) + i * ld;  // the panel's reflectors, rows g + 1 .. n
            const double* wp = w + (g + 1 - i);
            cblas_dgemv(CblasColMajor, CblasTrans, order, c, 1.0, wp, ldw, v, 1, 0.0, x, 1);
            cblas_dgemv(CblasColMajor, CblasNoTrans, order, c, -1.0, vp, n, x, 1, 1.0, wc, 1);
            cblas_dgemv(CblasColMajor, CblasTrans, order, c, 1.0, vp, n, v, 1, 0.0, x, 1);
            cblas_dgemv(CblasColMajor, CblasNoTrans, order, c, -1.0, wp, ldw, x, 1, 1.0, wc, 1);
        }
        cblas_dscal(order, tau[g], wc, 1);
        const double alpha = -0.5 * tau[g] * cblas_ddot(order, wc, 1, v, 1);
        cblas_daxpy(order, alpha, v, 1, wc, 1);
    }
}

// T = Q^T A Q for the symmetric matrix in the lower triangle of a, laid out as
// LAPACK's dsytrd leaves it: d the diagonal of T, e its off-diagonal, the
// reflectors below the subdiagonal of a with their scales in tau. Panels of
// the matrix-vector products and rank-2k updates in fixed blocks, then
// LAPACK's reduction of the last, small trailing matrix on one thread.
bool tridiagonalize(Array2<double>& a, Array1<double>& d, std::vector<double>& e, std::vector<double>& tau) {
    const i32 n = static_cast<i32>(a.rows());
    const std::ptrdiff_t ld = n;
    d.allocate(n);
    e.assign(static_cast<std::size_t>(std::max(n - 1, 1)), 0.0);
    tau.assign(e.size(), 0.0);
    double* p = a.data();
    i32 i = 0;
    if (n > unblocked_order) {
        const i32 ldw = n;
        std::vector<double> w(static_cast<std::size_t>(ldw) * panel), x(panel);
        std::vector<double> u(static_cast<std::size_t>(n) * 2 * panel), y(u.size());
        std::vector<double> partial(static_cast<std::size_t>(n / product_block + 1) * n);
        for (; n - i > unblocked_order; i += panel) {
            reduce_panel(p, n, i, e.data(), tau.data(), w.data(), ldw, x.data(), partial);
            // U = [V W] and X = [W V] on the trailing rows: A - U X^T.
            const i32 r0 = i + panel, m = n - r0;
            for (i32 c = 0; c < panel; ++c) {
                const double* vc = p + r0 + (i + c) * ld;
                const double* wc = w.data() + (r0 - i) + static_cast<std::ptrdiff_t>(c) * ldw;
                std::copy(vc, vc + m, u.data() + static_cast<std::ptrdiff_t>(c) * m);
                std::copy(wc, wc + m, u.data() + static_cast<std::ptrdiff_t>(panel + c) * m);
                std::copy(wc, wc + m, y.data() + static_cast<std::ptrdiff_t>(c) * m);
                std::copy(vc, vc + m, y.data() + static_cast<std::ptrdiff_t>(panel + c) * m);
            }
            rank_update(p, n, r0, u.data(), y.data(), 2 * panel);
            for (i32 j = i; j < r0; ++j) {
                p[j + 1 + j * ld] = e[static_cast<std::size_t>(j)];
                d(j + 1) = p[j + j * ld];
            }
        }
    }
    const char uplo = 'L';
    i32 m = n - i, lda = n, info = 0, lwork = -1;
    double query = 0.0;
    LAPACK_dsytrd(&uplo, &m, p + i + i * ld, &lda, d.data() + i, e.data() + i, tau.data() + i, &query, &lwork, &info);
    if (info != 0) return false;
    lwork = std::max<i32>(1, static_cast<i32>(query));
    std::vector<double> work(static_cast<std::size_t>(lwork));
    LAPACK_dsytrd(&uplo, &m, p + i + i * ld, &lda, d.data() + i, e.data() + i, tau.data() + i, work.data(), &lwork,
                  &info);
    return info == 0;
}

bool fits(std::int64_t entries) { return entries <= std::numeric_limits<i32>::max(); }

// The tridiagonal reduction of a (reflectors left in a), the eigenvalues into
// mu and the eigenvectors of T into z, on one BLAS thread; work and iwork are
// LAPACK's work spaces, grown as needed.
bool reduce_and_solve(Array2<double>& a, Array1<double>& mu, std::vector<double>& tau, Array2<double>& z,
                      std::vector<double>& work, std::vector<i32>& iwork) {
    const i32 n = static_cast<i32>(a.rows());
    const std::int64_t n64 = n;
    if (!fits(n64 * n64) || !fits(1 + 4 * n64 + n64 * n64 + 2 * n64 * n64)) return false;
    std::vector<double> e;
    if (!tridiagonalize(a, mu, e, tau)) return false;
    if (z.rows() != n || z.cols() != n) z.allocate(n, n);
    const char compz = 'I';
    i32 nn = n, lda = n, info = 0, liwork = -1, iquery = 0, lwork = -1;
    double query = 0.0;
    LAPACK_dstedc(&compz, &nn, mu.data(), e.data(), z.data(), &lda, &query, &lwork, &iquery, &liwork, &info);
    if (info != 0) return false;
    lwork = std::max<i32>(static_cast<i32>(query), static_cast<i32>(1 + 4 * n64 + n64 * n64));
    liwork = std::max<i32>(iquery, 3 + 5 * n);
    if (work.size() < static_cast<std::size_t>(lwork)) work.resize(static_cast<std::size_t>(lwork));
    if (iwork.size() < static_cast<std::size_t>(liwork)) iwork.resize(static_cast<std::size_t>(liwork));
    LAPACK_dstedc(&compz, &nn, mu.data(), e.data(), z.data(), &lda, work.data(), &lwork, iwork.data(), &liwork, &info);
    return info == 0;
}

// x := Q x or Q^T x (trans 'N' or 'T') with Q the reflectors of the reduction
// held in a; one column, so LAPACK's unblocked application, which the minimal
// work space selects, is all it takes.
bool apply_reflectors(const Array2<double>& a, const std::vector<double>& tau, char trans, double* x) {
    const char side = 'L', uplo = 'L';
    i32 n = static_cast<i32>(a.rows()), one = 1, lda = std::max(n, 1), lwork = 1, info = 0;
    double work = 0.0;
    LAPACK_dormtr(&side, &uplo, &trans, &n, &one, const_cast<double*>(a.data()), &lda, const_cast<double*>(tau.data()),
                  x, &lda, &work, &lwork, &info);
    return info == 0;
}

}  // namespace

bool decompose(Array2<double>& a, Array1<double>& mu) {
    const i32 n = static_cast<i32>(a.rows());
    mu.allocate(n);
    if (n == 0) return true;
    const One_blas_thread blas;
    std::vector<double> tau, work;
    std::vector<i32> iwork;
    Array2<double> z;
    if (!reduce_and_solve(a, mu, tau, z, work, iwork)) return false;
    // Eigenvectors of a: the reflectors of the reduction applied to those of
    // the tridiagonal matrix.
    back_transform(a, tau, z);
    a = std::move(z);
    return true;
}

Array2<double>& Factored::matrix(std::int32_t n) {
    factored_ = false;
    if (reflectors_.rows() != n || reflectors_.cols() != n) reflectors_.allocate(n, n);
    return reflectors_;
}

bool Factored::factor() {
    const i32 n = static_cast<i32>(reflectors_.rows());
    mu_.allocate(n);
    if (n > 0) {
        const One_blas_thread blas;
        if (!reduce_and_solve(reflectors_, mu_, tau_, z_, work_, iwork_)) return false;
    }
    factored_ = true;
    return true;
}

bool Factored::to_eigenbasis(const Array1<double>& x, Array1<double>& t) const {
    const i32 n = static_cast<i32>(mu_.size());
    if (!factored_ || x.size() != n) return false;
    t.allocate(n);
    if (n == 0) return true;
    const One_blas_thread blas;
    Array1<double> y = x;
    if (!apply_reflectors(reflectors_, tau_, 'T', y.data())) return false;
    cblas_dgemv(CblasColMajor, CblasTrans, n, n, 1.0, z_.data(), n, y.data(), 1, 0.0, t.data(), 1);
    return true;
}

bool Factored::from_eigenbasis(const Array1<double>& c, Array1<double>& x) const {
    const i32 n = static_cast<i32>(mu_.size());
    if (!factored_ || c.size() != n) return false;
    x.allocate(n);
    if (n == 0) return true;
    const One_blas_thread blas;
    cblas_dgemv(CblasColMajor, CblasNoTrans, n, n, 1.0, z_.data(), n, c.data(), 1, 0.0, x.data(), 1);
    return apply_reflectors(reflectors_, tau_, 'N', x.data());
}

}  // namespace symmetric_eigen
