#include "core/base/symmetric_eigen.hpp"

#include <cblas.h>
#include <lapack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <omp.h>
#include <sched.h>

#include "core/base/blas_threads.hpp"
#include "core/base/solver_threads.hpp"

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
// up for. Above it the blocks are shared by as many threads as there are
// CPUs free for them (solver_threads::idle_cpus, looked at again every
// team_interval), none on a busy machine: there each product would wait for
// the slowest thread to be given a CPU again. fixed_team, when set, replaces
// that count (set_reduction_team).
constexpr i32 parallel_order = 512;
constexpr std::chrono::milliseconds team_interval{10};
std::atomic<i32> fixed_team{0};
std::atomic<Sharing> sharing{Sharing::automatic};

// The threads for a product: fixed_team when set, else as many as there are
// CPUs free for them. A look at the machine costs a few hundred microseconds
// (a file per thread of the process), so the count is kept for
// team_interval, for every reduction and product in the process.
i32 product_team() {
    const i32 fixed = fixed_team.load();
    if (fixed > 0) return fixed;
    static std::atomic<std::int64_t> next_look{0};
    static std::atomic<i32> free{1};
    const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
    if (now >= next_look.load(std::memory_order_relaxed)) {
        free.store(solver_threads::idle_cpus(), std::memory_order_relaxed);
        next_look.store(now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(team_interval).count(),
                        std::memory_order_relaxed);
    }
    return std::max(1, std::min(omp_get_max_threads(), free.load(std::memory_order_relaxed)));
}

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

// Four doubles as one value: the compiler keeps them in vector registers
// whatever instruction set it targets, and each lane is rounded as a scalar
// would be, so the sums below come out the same on every machine.
typedef double Lanes __attribute__((vector_size(32)));

// The helpers below are inlined; how such a value would be passed between
// separately compiled functions does not arise.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

inline Lanes load(const double* p) {
    Lanes v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

inline void store(double* p, Lanes v) { __builtin_memcpy(p, &v, sizeof v); }

// For a piece P of h rows and w columns (leading dimension ld) below the
// diagonal of a symmetric matrix: tc = P^T vr, and P vc added to tr, reading
// P once. Columns four at a time (then two, then one), rows four at a time,
// in a fixed order.
__attribute__((target_clones("avx2", "default"))) void piece_product(const double* p, std::ptrdiff_t ld, i32 h, i32 w,
                                                                     const double* vr, const double* vc, double* tc,
                                                                     double* tr) {
    const i32 h4 = h / 4 * 4;
    const Lanes zero = {0.0, 0.0, 0.0, 0.0};
    i32 j = 0;
    for (; j + 3 < w; j += 4) {
        const double* c0 = p + j * ld;
        const double* c1 = c0 + ld;
        const double* c2 = c1 + ld;
        const double* c3 = c2 + ld;
        const double a0 = vc[j], a1 = vc[j + 1], a2 = vc[j + 2], a3 = vc[j + 3];
        const Lanes b0 = {a0, a0, a0, a0}, b1 = {a1, a1, a1, a1}, b2 = {a2, a2, a2, a2}, b3 = {a3, a3, a3, a3};
        Lanes s0 = zero, s1 = zero, s2 = zero, s3 = zero;
        for (i32 i = 0; i < h4; i += 4) {
            const Lanes x = load(vr + i), p0 = load(c0 + i), p1 = load(c1 + i), p2 = load(c2 + i), p3 = load(c3 + i);
            s0 += p0 * x;
            s1 += p1 * x;
            s2 += p2 * x;
            s3 += p3 * x;
            store(tr + i, load(tr + i) + p0 * b0 + p1 * b1 + p2 * b2 + p3 * b3);
        }
        double r0 = (s0[0] + s0[1]) + (s0[2] + s0[3]), r1 = (s1[0] + s1[1]) + (s1[2] + s1[3]);
        double r2 = (s2[0] + s2[1]) + (s2[2] + s2[3]), r3 = (s3[0] + s3[1]) + (s3[2] + s3[3]);
        for (i32 i = h4; i < h; ++i) {
            r0 += c0[i] * vr[i];
            r1 += c1[i] * vr[i];
            r2 += c2[i] * vr[i];
            r3 += c3[i] * vr[i];
            tr[i] += c0[i] * a0 + c1[i] * a1 + c2[i] * a2 + c3[i] * a3;
        }
        tc[j] = r0;
        tc[j + 1] = r1;
        tc[j + 2] = r2;
        tc[j + 3] = r3;
    }
    for (; j + 1 < w; j += 2) {
        const double* c0 = p + j * ld;
        const double* c1 = c0 + ld;
        const double a0 = vc[j], a1 = vc[j + 1];
        const Lanes b0 = {a0, a0, a0, a0}, b1 = {a1, a1, a1, a1};
        Lanes s0 = zero, s1 = zero;
        for (i32 i = 0; i < h4; i += 4) {
            const Lanes x = load(vr + i), p0 = load(c0 + i), p1 = load(c1 + i);
            s0 += p0 * x;
            s1 += p1 * x;
            store(tr + i, load(tr + i) + p0 * b0 + p1 * b1);
        }
        double r0 = (s0[0] + s0[1]) + (s0[2] + s0[3]), r1 = (s1[0] + s1[1]) + (s1[2] + s1[3]);
        for (i32 i = h4; i < h; ++i) {
            r0 += c0[i] * vr[i];
            r1 += c1[i] * vr[i];
            tr[i] += c0[i] * a0 + c1[i] * a1;
        }
        tc[j] = r0;
        tc[j + 1] = r1;
    }
    if (j < w) {
        const double* c0 = p + j * ld;
        const double a0 = vc[j];
        const Lanes b0 = {a0, a0, a0, a0};
        Lanes s0 = zero;
        for (i32 i = 0; i < h4; i += 4) {
            const Lanes x = load(vr + i), p0 = load(c0 + i);
            s0 += p0 * x;
            store(tr + i, load(tr + i) + p0 * b0);
        }
        double r0 = (s0[0] + s0[1]) + (s0[2] + s0[3]);
        for (i32 i = h4; i < h; ++i) {
            r0 += c0[i] * vr[i];
            tr[i] += c0[i] * a0;
        }
        tc[j] = r0;
    }
}

#pragma GCC diagnostic pop

// out = B v for a diagonal block B of order w held in its lower triangle:
// four columns at a time, their small triangle on the diagonal entry by entry
// and the rows below it as a piece of four columns.
void diagonal_product(const double* p, std::ptrdiff_t ld, i32 w, const double* v, double* out) {
    std::fill(out, out + w, 0.0);
    for (i32 j = 0; j < w; j += 4) {
        const i32 jw = std::min<i32>(4, w - j);
        double s[4] = {0.0, 0.0, 0.0, 0.0};
        piece_product(p + (j + jw) + j * ld, ld, w - j - jw, jw, v + j + jw, v + j, s, out + j + jw);
        for (i32 jj = 0; jj < jw; ++jj) {
            const double* c = p + (j + jj) * ld;
            double t = c[j + jj] * v[j + jj] + s[jj];
            for (i32 ii = jj + 1; ii < jw; ++ii) {
                out[j + ii] += c[j + ii] * v[j + jj];
                t += c[j + ii] * v[j + ii];
            }
            out[j + jj] += t;
        }
    }
}

// The pieces of a trailing matrix a(r0:n, r0:n): its columns in blocks at
// fixed multiples of product_block, each block its diagonal block and then
// pieces of piece_rows rows below it. Each piece has room in the scratch
// space for what it adds to y: w entries for the rows of its columns and, off
// the diagonal, h for its own rows.
struct Piece {
    i32 c0, w;  // columns c0 .. c0 + w - 1
    i32 r, h;   // rows r .. r + h - 1 (r == c0 for the diagonal block)
    std::ptrdiff_t out;
};

void plan_pieces(i32 n, i32 r0, std::vector<Piece>& pieces) {
    pieces.clear();
    std::ptrdiff_t out = 0;
    for (i32 b = r0 / product_block; b * product_block < n; ++b) {
        const i32 c0 = std::max(r0, b * product_block), c1 = std::min(n, (b + 1) * product_block);
        pieces.push_back({c0, c1 - c0, c0, c1 - c0, out});
        out += c1 - c0;
        for (i32 r = c1; r < n; r += piece_rows) {
            const i32 h = std::min(piece_rows, n - r);
            pieces.push_back({c0, c1 - c0, r, h, out});
            out += (c1 - c0) + h;
        }
    }
}

// Room the pieces of the whole matrix of order n take in the scratch space.
std::size_t scratch_size(i32 n) {
    std::vector<Piece> pieces;
    plan_pieces(n, 0, pieces);
    if (pieces.empty()) return 1;
    const Piece& last = pieces.back();
    return static_cast<std::size_t>(last.out + last.w + (last.r == last.c0 ? 0 : last.h));
}

// The share of a list of work items, numbered in order, that thread `thread`
// of `team` takes: a run of consecutive items holding about 1 / team of the
// work (prefix[k] is the work of items 0 .. k - 1). The same thread then keeps
// the same part of the matrix from one call to the next, while its columns
// move only a little: what it reads was mostly read or written by it last
// time and is still in the caches near its CPU, where a piece handed to
// whichever thread comes free would have to come from those of another.
// Which thread computes an item does not change how it is computed.
std::pair<i32, i32> share(const std::vector<double>& prefix, i32 team, i32 thread) {
    const i32 count = static_cast<i32>(prefix.size()) - 1;
    const double total = prefix.back();
    auto first_at = [&](i32 t) {
        if (t <= 0) return 0;
        if (t >= team) return count;
        const double target = total * t / team;
        return static_cast<i32>(std::lower_bound(prefix.begin(), prefix.end() - 1, target) - prefix.begin());
    };
    return {first_at(thread), first_at(thread + 1)};
}

// The panel's earlier reflectors V (leading dimension n) and their W
// (leading dimension ldw), c columns of each from the trailing matrix's first
// row on, whose updates A - V W^T - W V^T the trailing matrix has not had yet.
struct Panel_terms {
    const double* v = nullptr;
    const double* w = nullptr;
    i32 ldw = 0;
    i32 c = 0;
};

// Rows lo .. hi - 1 of block b of the rows from r0 on (blocks at fixed
// multiples of product_block).
std::pair<i32, i32> row_block(i32 n, i32 r0, i32 b) {
    const i32 first = r0 / product_block;
    return {std::max(r0, (first + b) * product_block), std::min(n, (first + b + 1) * product_block)};
}

// Blocks of the rows from r0 on.
i32 row_blocks(i32 n, i32 r0) { return (n - 1) / product_block - r0 / product_block + 1; }

// What piece q of the trailing matrix a(r0:n, r0:n) (leading dimension ld)
// adds to y = A v, into out (v indexed from row r0): w entries for the rows
// of its columns and, off the diagonal, h for its own rows.
void piece_terms(const double* a, std::ptrdiff_t ld, const Piece& q, i32 r0, const double* v, double* out) {
    const double* p = a + q.r + q.c0 * ld;
    if (q.r == q.c0) {
        diagonal_product(p, ld, q.w, v + (q.c0 - r0), out);
        return;
    }
    double* tr = out + q.w;
    std::fill(tr, tr + q.h, 0.0);
    piece_product(p, ld, q.h, q.w, v + (q.r - r0), v + (q.c0 - r0), out, tr);
}

// W^T v and V^T v over rows lo .. hi - 1 into pw (c entries each), the
// panel's terms and v indexed from row r0; V has leading dimension n.
void panel_partial(const Panel_terms& t, i32 n, i32 r0, i32 lo, i32 hi, const double* v, double* pw) {
    cblas_dgemv(CblasColMajor, CblasTrans, hi - lo, t.c, 1.0, t.w + (lo - r0), t.ldw, v + (lo - r0), 1, 0.0, pw, 1);
    cblas_dgemv(CblasColMajor, CblasTrans, hi - lo, t.c, 1.0, t.v + (lo - r0), n, v + (lo - r0), 1, 0.0, pw + t.c, 1);
}

// W^T v and V^T v from their parts over the blocks of rows (block(b) gives
// block b's 2c entries), summed in the order of the blocks.
template <class Block>
void panel_sums(i32 blocks, i32 c, Block block, double* wv, double* vv) {
    for (i32 j = 0; j < c; ++j) wv[j] = vv[j] = 0.0;
    for (i32 b = 0; b < blocks && c > 0; ++b) {
        const double* pw = block(b);
        for (i32 j = 0; j < c; ++j) {
            wv[j] += pw[j];
            vv[j] += pw[c + j];
        }
    }
}

// yb -= V wv + W vv over rows lo .. hi - 1 (yb their part of y).
void panel_subtract(const Panel_terms& t, i32 n, i32 r0, i32 lo, i32 hi, const double* wv, const double* vv,
                    double* yb) {
    cblas_dgemv(CblasColMajor, CblasNoTrans, hi - lo, t.c, -1.0, t.v + (lo - r0), n, wv, 1, 1.0, yb, 1);
    cblas_dgemv(CblasColMajor, CblasNoTrans, hi - lo, t.c, -1.0, t.w + (lo - r0), t.ldw, vv, 1, 1.0, yb, 1);
}

// y = (A - V W^T - W V^T) v for the trailing matrix A = a(r0:n, r0:n),
// symmetric and held in its lower triangle, and the panel's terms (v and y
// indexed from row r0). The pieces of A are products of their own, each
// writing to its own place in `scratch`, each thread taking a run of them
// (share), and so are W^T v and V^T v over each block of rows (into
// `partial`). Then each block of rows of y adds what the pieces give it in
// the order of the pieces and takes off the panel's terms from W^T v and
// V^T v summed in the order of the blocks. So each entry is summed the same
// way at any thread count, the matrix is read once, and the threads wait for
// each other once per column.
void symmetric_product(const double* a, i32 n, i32 r0, const double* v, double* y, const Panel_terms& panel_terms,
                       std::vector<Piece>& pieces, std::vector<double>& prefix, std::vector<double>& scratch,
                       std::vector<double>& partial, i32 team) {
    const std::ptrdiff_t ld = n;
    plan_pieces(n, r0, pieces);
    const i32 blocks = row_blocks(n, r0);
    const i32 c = panel_terms.c;
    const bool parallel = team > 1 && n - r0 >= parallel_order;
    if (!parallel) team = 1;
    prefix.assign(1, 0.0);
    for (const Piece& q : pieces) prefix.push_back(prefix.back() + static_cast<double>(q.w) * q.h);
    partial.resize(static_cast<std::size_t>(blocks) * 2 * std::max(c, 1));
    double* out = scratch.data();
#pragma omp parallel num_threads(team) if (parallel)
    {
        const i32 threads = omp_get_num_threads(), thread = omp_get_thread_num();
        const auto [begin, end] = share(prefix, threads, thread);
        for (i32 k = begin; k < end; ++k) {
            const Piece& q = pieces[static_cast<std::size_t>(k)];
            piece_terms(a, ld, q, r0, v, out + q.out);
        }
        // W^T v and V^T v over the blocks of rows this thread finishes below.
        if (c > 0) {
            for (i32 b = blocks * thread / threads; b < blocks * (thread + 1) / threads; ++b) {
                const auto [lo, hi] = row_block(n, r0, b);
                panel_partial(panel_terms, n, r0, lo, hi, v, partial.data() + static_cast<std::ptrdiff_t>(b) * 2 * c);
            }
        }
#pragma omp barrier
        double wv[panel], vv[panel];
        panel_sums(
            blocks, c, [&](i32 b) { return partial.data() + static_cast<std::ptrdiff_t>(b) * 2 * c; }, wv, vv);
        for (i32 b = blocks * thread / threads; b < blocks * (thread + 1) / threads; ++b) {
            const auto [lo, hi] = row_block(n, r0, b);
            double* yb = y + (lo - r0);
            std::fill(yb, yb + (hi - lo), 0.0);
            for (const Piece& q : pieces) {
                // Rows of the piece's columns, then (off the diagonal) its own.
                if (q.c0 < hi && q.c0 + q.w > lo) {
                    const double* t = out + q.out;
                    for (i32 i = std::max(lo, q.c0); i < std::min(hi, q.c0 + q.w); ++i) y[i - r0] += t[i - q.c0];
                }
                if (q.r != q.c0 && q.r < hi && q.r + q.h > lo) {
                    const double* t = out + q.out + q.w;
                    for (i32 i = std::max(lo, q.r); i < std::min(hi, q.r + q.h); ++i) y[i - r0] += t[i - q.r];
                }
            }
            if (c > 0) panel_subtract(panel_terms, n, r0, lo, hi, wv, vv, yb);
        }
    }
}

// The tiles of the rank-2k update of the trailing matrix a(r0:n, r0:n):
// tile (I, J), I >= J, at fixed multiples of `tile`, numbered column by
// column.
class Tiling {
public:
    Tiling(i32 n, i32 r0) : n_(n), r0_(r0), first_(r0 / tile), count_((n - 1) / tile - first_ + 1) {}
    // The tiles' areas, summed in their order from 0 (for share).
    void prefix(std::vector<double>& p) const {
        p.assign(1, 0.0);
        for (i32 jt = 0; jt < count_; ++jt)
            for (i32 it = jt; it < count_; ++it) {
                const auto [i0, i1] = extent(it);
                const auto [j0, j1] = extent(jt);
                p.push_back(p.back() + static_cast<double>(i1 - i0) * (j1 - j0));
            }
    }
    // Tile t of a(r0:n, r0:n) -= U X^T, U and X of n - r0 rows and k columns
    // (leading dimension n - r0): one general matrix product. A tile on the
    // diagonal is computed whole: what it writes above the diagonal is never
    // read.
    void update(double* a, const double* u, const double* x, i32 k, i32 t) const {
        i32 jt = 0;
        while (t >= count_ - jt) t -= count_ - jt++;
        const auto [i0, i1] = extent(jt + t);
        const auto [j0, j1] = extent(jt);
        const i32 m = n_ - r0_;
        cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, i1 - i0, j1 - j0, k, -1.0, u + (i0 - r0_), m,
                    x + (j0 - r0_), m, 1.0, a + i0 + static_cast<std::ptrdiff_t>(j0) * n_, n_);
    }

private:
    std::pair<i32, i32> extent(i32 t) const {
        return {std::max(r0_, (first_ + t) * tile), std::min(n_, (first_ + t + 1) * tile)};
    }
    i32 n_, r0_, first_, count_;
};

// a(r0:n, r0:n) -= U X^T in the lower triangle, tile by tile. The tiles,
// column by column, are shared out as the products' pieces are (share), so
// a thread mostly updates the columns it reads next.
void rank_update(double* a, i32 n, i32 r0, const double* u, const double* x, i32 k, std::vector<double>& prefix,
                 i32 team) {
    const bool parallel = team > 1 && n - r0 >= parallel_order;
    if (!parallel) team = 1;
    const Tiling tiling(n, r0);
    tiling.prefix(prefix);
#pragma omp parallel num_threads(team) if (parallel)
    {
        const auto [begin, end] = share(prefix, omp_get_num_threads(), omp_get_thread_num());
        for (i32 t = begin; t < end; ++t) tiling.update(a, u, x, k, t);
    }
}

// Column g of the panel that starts at column i, as the panel's earlier
// reflectors leave it (V and W from row g on, leading dimensions ldv and
// ldw), then its reflector, as LAPACK's dlatrd forms it: below the
// subdiagonal of col (its unit entry in place), its scale in tau[g] and the
// off-diagonal entry in e[g].
void column_reflector(double* col, i32 n, i32 i, i32 g, const double* v, i32 ldv, const double* w, i32 ldw, double* e,
                      double* tau) {
    const i32 c = g - i, m = n - g;
    if (c > 0) {
        cblas_dgemv(CblasColMajor, CblasNoTrans, m, c, -1.0, v, ldv, w, ldw, 1.0, col, 1);
        cblas_dgemv(CblasColMajor, CblasNoTrans, m, c, -1.0, w, ldw, v, ldv, 1.0, col, 1);
    }
    i32 order = m - 1;
    const i32 one = 1;
    LAPACK_dlarfg(&order, col + 1, col + std::min(2, m - 1), &one, tau + g);
    e[g] = col[1];
    col[1] = 1.0;
}

// The column of W from y = (A - V W^T - W V^T) v, as dlatrd forms it.
void column_of_w(double* y, const double* v, i32 order, double tau) {
    cblas_dscal(order, tau, y, 1);
    const double alpha = -0.5 * tau * cblas_ddot(order, y, 1, v, 1);
    cblas_daxpy(order, alpha, v, 1, y, 1);
}

// Column c of the update's U = [V W] and X = [W V] (m rows each) from the
// panel's column c of V and of W on the rows below the panel.
void update_factors(const double* vc, const double* wc, i32 m, i32 c, double* u, double* x) {
    std::copy(vc, vc + m, u + static_cast<std::ptrdiff_t>(c) * m);
    std::copy(wc, wc + m, u + static_cast<std::ptrdiff_t>(panel + c) * m);
    std::copy(wc, wc + m, x + static_cast<std::ptrdiff_t>(c) * m);
    std::copy(vc, vc + m, x + static_cast<std::ptrdiff_t>(panel + c) * m);
}

// Columns i .. i + panel - 1 of the reduction, as LAPACK's dlatrd reduces
// them: the reflectors below the subdiagonal of a (its unit entries in
// place), their scales in tau and the off-diagonal in e, and W (rows i .. n of
// the panel's columns, leading dimension ldw) such that the trailing matrix
// reduced by the panel is A - V W^T - W V^T with V the reflectors.
void reduce_panel(double* a, i32 n, i32 i, double* e, double* tau, double* w, i32 ldw, std::vector<Piece>& pieces,
                  std::vector<double>& prefix, std::vector<double>& scratch, std::vector<double>& partial, i32 team) {
    const std::ptrdiff_t ld = n;
    for (i32 c = 0; c < panel; ++c) {
        const i32 g = i + c, order = n - g - 1;
        double* col = a + g + g * ld;
        column_reflector(col, n, i, g, a + g + i * ld, n, w + (g - i), ldw, e, tau);
        const double* v = col + 1;
        double* wc = w + (g + 1 - i) + static_cast<std::ptrdiff_t>(c) * ldw;
        // The panel's reflectors and W, rows g + 1 .. n.
        const Panel_terms terms{a + (g + 1) + i * ld, w + (g + 1 - i), ldw, c};
        symmetric_product(a, n, g + 1, v, wc, terms, pieces, prefix, scratch, partial, team);
        column_of_w(wc, v, order, tau[g]);
    }
}

// ---- The reduction on a busy machine ----
//
// There any thread of the team may lose its CPU for a scheduler's time slice
// (milliseconds) at any moment, while a column's product takes a fraction of
// a millisecond: the reduction above, whose threads wait for each other at
// every column, would mostly wait for threads without a CPU, and on one
// thread it leaves the CPUs the machine does give it unused. So there the
// blocked reduction runs in one parallel region in which no thread waits for
// another that holds work:
// - a column's product is cut into the same pieces as above, and the panel's
//   terms W^T v and V^T v into the same blocks of rows. A thread takes the
//   items of its share first (share), then any that no one has taken. Once
//   none is left, a thread that waits computes the unfinished ones again:
//   the first copy of an item to be finished counts. Each thread writes into
//   buffers of its own, so the copies never meet;
// - the thread that finishes a column's last item adds the items up, forms
//   the column of W and the next column's reflector, alone: that work is
//   small beside the products;
// - a panel's rank-2k update is cut into the same tiles, each computed by one
//   thread, since it updates the matrix in place. It starts once no thread
//   computes any of the panel's items any more, since these read the matrix.
//   The panel's reflectors are kept apart meanwhile and stored in the matrix
//   then, so that nothing an item reads changes while the panel lasts.
// Each number is computed as in the reduction above, whichever thread
// computes it: the results are the same bits.

// How long a waiting thread lets an unfinished item be before it computes
// the item again itself: longer than an item takes on a running thread,
// shorter than a time slice of a thread that lost its CPU.
constexpr std::chrono::microseconds redo_after{100};

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Waits until `word` no longer holds `value`. Busy: the waits between a
// column's steps last microseconds, and a thread that slept would wait for
// a CPU again when the machine is busy, holding up the column it is woken
// for. Only a wait far longer than a column's step gives the CPU up now and
// then.
template <class T>
void wait_while(const std::atomic<T>& word, T value) {
    const auto since = std::chrono::steady_clock::now();
    for (i32 k = 1; word.load(std::memory_order_acquire) == value; ++k) {
        cpu_relax();
        if (k % 1024 == 0 && std::chrono::steady_clock::now() - since > std::chrono::milliseconds(1)) sched_yield();
    }
}

class As_free_reduction {
public:
    // Threads of the team: fewer than 64 (a finished item's word holds its
    // step and the thread whose copy counts).
    static constexpr i32 max_team = 63;

    As_free_reduction(double* a, i32 n, i32 team, bool redo_at_once, std::vector<double>& d, std::vector<double>& e,
                      std::vector<double>& tau);
    // Reduces the panels; returns the first column of the trailing matrix
    // left for LAPACK's unblocked reduction.
    i32 run();

private:
    // A column of a panel (its product), or the rank-2k update of the panel
    // that starts at column g.
    struct Step {
        i32 g;
        bool update;
    };
    // One thread's view of a step's items: the pieces of the product and the
    // blocks of rows of the panel's terms, or the update's tiles.
    struct Plan {
        std::vector<Piece> pieces;
        std::vector<double> prefix;
        i32 items = 0;
    };

    static std::int64_t opened(i32 s) { return 2 * static_cast<std::int64_t>(s) + 2; }
    static std::int64_t closed(i32 s) { return 2 * static_cast<std::int64_t>(s) + 3; }
    static constexpr std::int64_t finished = std::numeric_limits<std::int64_t>::max();
    static std::uint64_t done_tag(i32 s) { return (static_cast<std::uint64_t>(s) + 1) * 64; }

    static i32 panel_of(i32 g) { return g - g % panel; }
    // The panel's terms for the product of column g: V and W from row g + 1
    // on.
    Panel_terms terms(i32 g) const {
        const i32 i = panel_of(g);
        return {v_.data() + (g + 1), w_.data() + (g + 1 - i), n_, g - i};
    }
    i32 winner(i32 s, i32 k) const { return static_cast<i32>(done_[k].load(std::memory_order_relaxed) - done_tag(s)); }

    void plan(i32 s, Plan& p) const;
    bool shared(i32 s) const;
    void work(i32 t);
    void take(i32 s, const Plan& p, i32 t);
    void item(i32 s, const Plan& p, i32 k, i32 t);
    void compute(i32 s, const Plan& p, i32 k, i32 t);
    bool enter(i32 s, i32 t);
    void leave(i32 t) { busy_[t].store(0, std::memory_order_release); }
    void publish(std::int64_t state) { current_.store(state, std::memory_order_seq_cst); }
    void count_done(i32 s, i32 t);
    void advance(i32 s, i32 t);
    void begin(i32 s, i32 t);
    void finish_column(i32 s);
    void quiesce(i32 t);

    double* a_;
    const i32 n_, team_;
    const bool redo_at_once_;
    std::vector<double>&d_, &e_, &tau_;
    std::vector<Step> steps_;
    i32 end_ = 0;
    // The panel's reflectors (column c of the panel at c * n, rows as in
    // a), its W (rows from the panel's first column on, as above) and the
    // update's U = [V W] and X = [W V] on the trailing rows.
    std::vector<double> v_, w_, u_, x_;
    std::vector<std::unique_ptr<Aligned_work>> out_, partial_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> claimed_, done_;
    std::unique_ptr<std::atomic<i32>[]> busy_;
    std::atomic<std::int64_t> current_{0};
    std::atomic<i32> remaining_{0};
    // Each thread's plan, and that of the thread that works alone between
    // steps: room for the largest step taken beforehand, so that nothing is
    // allocated inside the region.
    std::vector<Plan> plans_;
    Plan serial_;
};

As_free_reduction::As_free_reduction(double* a, i32 n, i32 team, bool redo_at_once, std::vector<double>& d,
                                     std::vector<double>& e, std::vector<double>& tau)
    : a_(a), n_(n), team_(team), redo_at_once_(redo_at_once), d_(d), e_(e), tau_(tau) {
    i32 i = 0;
    for (; n - i > unblocked_order; i += panel) {
        for (i32 c = 0; c < panel; ++c) steps_.push_back({i + c, false});
        steps_.push_back({i, true});
    }
    end_ = i;
    const std::size_t cols = static_cast<std::size_t>(n) * panel;
    v_.resize(cols);
    w_.resize(cols);
    u_.resize(2 * cols);
    x_.resize(2 * cols);
    std::vector<Piece> pieces;
    plan_pieces(n, 0, pieces);
    const i32 tiles = ((n - 1) / tile + 1) * ((n - 1) / tile + 2) / 2;
    const std::size_t items = std::max<std::size_t>(pieces.size() + row_blocks(n, 0), tiles);
    claimed_ = std::make_unique<std::atomic<std::uint64_t>[]>(items);
    done_ = std::make_unique<std::atomic<std::uint64_t>[]>(items);
    busy_ = std::make_unique<std::atomic<i32>[]>(static_cast<std::size_t>(team));
    for (std::size_t k = 0; k < items; ++k) claimed_[k] = done_[k] = 0;
    plans_.resize(static_cast<std::size_t>(team));
    auto reserve = [&](Plan& p) {
        p.pieces.reserve(pieces.size());
        p.prefix.reserve(items + 1);
    };
    reserve(serial_);
    for (Plan& p : plans_) reserve(p);
    for (i32 t = 0; t < team; ++t) {
        busy_[t] = 0;
        out_.push_back(std::make_unique<Aligned_work>(scratch_size(n)));
        partial_.push_back(std::make_unique<Aligned_work>(static_cast<std::size_t>(row_blocks(n, 0)) * 2 * panel));
    }
}

i32 As_free_reduction::run() {
    if (steps_.empty()) return 0;
    // The first step is made ready here; the region's threads then go from
    // step to step until the thread that ends the last one says so.
    advance(-1, 0);
#pragma omp parallel num_threads(team_)
    work(omp_get_thread_num());
    return end_;
}

void As_free_reduction::plan(i32 s, Plan& p) const {
    const Step& st = steps_[static_cast<std::size_t>(s)];
    if (!st.update) {
        const i32 r0 = st.g + 1, c = st.g - panel_of(st.g);
        plan_pieces(n_, r0, p.pieces);
        p.prefix.assign(1, 0.0);
        for (const Piece& q : p.pieces) p.prefix.push_back(p.prefix.back() + static_cast<double>(q.w) * q.h);
        const i32 blocks = c > 0 ? row_blocks(n_, r0) : 0;
        for (i32 b = 0; b < blocks; ++b) {
            const auto [lo, hi] = row_block(n_, r0, b);
            p.prefix.push_back(p.prefix.back() + 2.0 * c * (hi - lo));
        }
    } else {
        Tiling(n_, st.g + panel).prefix(p.prefix);
    }
    p.items = static_cast<i32>(p.prefix.size()) - 1;
}

// Whether the team shares a step: as above, the products of a trailing
// matrix below parallel_order are too little work to share.
bool As_free_reduction::shared(i32 s) const {
    const Step& st = steps_[static_cast<std::size_t>(s)];
    return n_ - (st.update ? st.g + panel : st.g + 1) >= parallel_order;
}

void As_free_reduction::work(i32 t) {
    Plan& p = plans_[static_cast<std::size_t>(t)];
    std::int64_t seen = 0;
    for (;;) {
        std::int64_t now = current_.load(std::memory_order_acquire);
        for (; now != finished && (now <= seen || now % 2 != 0); now = current_.load(std::memory_order_acquire))
            wait_while(current_, now);
        if (now == finished) return;
        seen = now;
        const i32 s = static_cast<i32>(now / 2 - 1);
        plan(s, p);
        take(s, p, t);
    }
}

void As_free_reduction::take(i32 s, const Plan& p, i32 t) {
    const std::uint64_t mine = static_cast<std::uint64_t>(s) + 1;
    auto try_take = [&](i32 k) {
        std::uint64_t was = claimed_[k].load(std::memory_order_relaxed);
        do {
            if (was >= mine) return;
        } while (!claimed_[k].compare_exchange_weak(was, mine, std::memory_order_relaxed));
        compute(s, p, k, t);
    };
    const auto [begin, end] = share(p.prefix, team_, t);
    for (i32 k = begin; k < end; ++k) try_take(k);
    for (i32 k = end; k < p.items; ++k) try_take(k);
    for (i32 k = 0; k < begin; ++k) try_take(k);
    if (steps_[static_cast<std::size_t>(s)].update) return;  // each tile is someone's; no copies
    // Items still unfinished: computed again when their thread keeps them
    // too long.
    const auto since = std::chrono::steady_clock::now();
    while (current_.load(std::memory_order_acquire) == opened(s)) {
        if (!redo_at_once_ && std::chrono::steady_clock::now() - since < redo_after) {
            cpu_relax();
            continue;
        }
        bool redone = false;
        for (i32 j = 0; j < p.items && !redone; ++j) {
            const i32 k = (begin + j) % p.items;
            if (done_[k].load(std::memory_order_relaxed) < done_tag(s)) {
                compute(s, p, k, t);
                redone = true;
            }
        }
        // All finished: the step ends as soon as its last thread has counted.
        if (!redone) wait_while(current_, opened(s));
    }
}

// Marks thread t as computing an item of step s, unless the step is over:
// the thread that ends a panel waits for every mark to go before it changes
// what items read.
bool As_free_reduction::enter(i32 s, i32 t) {
    busy_[t].store(1, std::memory_order_seq_cst);
    if (current_.load(std::memory_order_seq_cst) == opened(s)) return true;
    leave(t);
    return false;
}

// The arithmetic of item k of step s, into thread t's buffers (or, for a
// tile, into the matrix).
void As_free_reduction::item(i32 s, const Plan& p, i32 k, i32 t) {
    const Step& st = steps_[static_cast<std::size_t>(s)];
    if (st.update) {
        Tiling(n_, st.g + panel).update(a_, u_.data(), x_.data(), 2 * panel, k);
        return;
    }
    const i32 c = st.g - panel_of(st.g), r0 = st.g + 1;
    const double* v = v_.data() + static_cast<std::ptrdiff_t>(c) * n_ + r0;
    const i32 pieces = static_cast<i32>(p.pieces.size());
    if (k < pieces) {
        const Piece& q = p.pieces[static_cast<std::size_t>(k)];
        piece_terms(a_, n_, q, r0, v, out_[static_cast<std::size_t>(t)]->data() + q.out);
    } else {
        const i32 b = k - pieces;
        const auto [lo, hi] = row_block(n_, r0, b);
        panel_partial(terms(st.g), n_, r0, lo, hi, v,
                      partial_[static_cast<std::size_t>(t)]->data() + static_cast<std::ptrdiff_t>(b) * 2 * c);
    }
}

// Item k of the open step s on thread t, as one of the team.
void As_free_reduction::compute(i32 s, const Plan& p, i32 k, i32 t) {
    if (steps_[static_cast<std::size_t>(s)].update) {
        item(s, p, k, t);
        return count_done(s, t);
    }
    if (!enter(s, t)) return;
    item(s, p, k, t);
    leave(t);
    // The first finished copy counts.
    std::uint64_t was = done_[k].load(std::memory_order_relaxed);
    while (was < done_tag(s))
        if (done_[k].compare_exchange_weak(was, done_tag(s) + static_cast<std::uint64_t>(t), std::memory_order_acq_rel))
            return count_done(s, t);
}

// The thread that finishes a step's last item goes on alone.
void As_free_reduction::count_done(i32 s, i32 t) {
    if (remaining_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    publish(closed(s));
    advance(s, t);
}

// After step s (none when s is -1): ends it, makes the next steps ready and
// opens the first one the team shares; steps too small to share are
// computed here, as if shared by this thread alone.
void As_free_reduction::advance(i32 s, i32 t) {
    for (;;) {
        if (s >= 0 && !steps_[static_cast<std::size_t>(s)].update) finish_column(s);
        if (++s == static_cast<i32>(steps_.size())) {
            publish(finished);
            return;
        }
        begin(s, t);
        plan(s, serial_);
        if (shared(s)) {
            remaining_.store(serial_.items, std::memory_order_relaxed);
            publish(opened(s));
            return;
        }
        for (i32 k = 0; k < serial_.items; ++k) {
            item(s, serial_, k, t);
            done_[k].store(done_tag(s) + static_cast<std::uint64_t>(t), std::memory_order_relaxed);
        }
    }
}

// The column's reflector (LAPACK's dlarfg, as in reduce_panel), or before
// the panel's update: the panel's reflectors into the matrix, laid out as
// the reduction above leaves them.
void As_free_reduction::begin(i32 s, i32 t) {
    const Step& st = steps_[static_cast<std::size_t>(s)];
    const std::ptrdiff_t ld = n_;
    const i32 i = panel_of(st.g);
    if (!st.update) {
        const i32 g = st.g;
        double* col = v_.data() + static_cast<std::ptrdiff_t>(g - i) * n_ + g;
        std::copy(a_ + g + g * ld, a_ + g + g * ld + (n_ - g), col);
        column_reflector(col, n_, i, g, v_.data() + g, n_, w_.data() + (g - i), n_, e_.data(), tau_.data());
        return;
    }
    // The panel's items read the matrix: none may be under way when it
    // changes.
    quiesce(t);
    for (i32 c = 0; c < panel; ++c) {
        const i32 g = i + c;
        const double* col = v_.data() + static_cast<std::ptrdiff_t>(c) * n_;
        std::copy(col + g, col + n_, a_ + g + g * ld);
        a_[g + 1 + g * ld] = e_[static_cast<std::size_t>(g)];
        d_[static_cast<std::size_t>(g)] = col[g];
    }
}

// y = (A - V W^T - W V^T) v from the items' winning copies, summed as
// symmetric_product sums them, then the column of W as reduce_panel forms
// it, and the column's part of the update's U and X.
void As_free_reduction::finish_column(i32 s) {
    const i32 g = steps_[static_cast<std::size_t>(s)].g, i = panel_of(g), c = g - i, r0 = g + 1, order = n_ - r0;
    plan(s, serial_);
    const i32 pieces = static_cast<i32>(serial_.pieces.size()), blocks = row_blocks(n_, r0);
    double wv[panel], vv[panel];
    panel_sums(
        blocks, c,
        [&](i32 b) {
            return partial_[static_cast<std::size_t>(winner(s, pieces + b))]->data() +
                   static_cast<std::ptrdiff_t>(b) * 2 * c;
        },
        wv, vv);
    // Piece by piece in their order, each adding its runs to y: each entry
    // gets its terms in the order symmetric_product adds them, while the
    // pieces are read once, straight through.
    double* y = w_.data() + (r0 - i) + static_cast<std::ptrdiff_t>(c) * n_;
    std::fill(y, y + order, 0.0);
    for (i32 k = 0; k < pieces; ++k) {
        const Piece& q = serial_.pieces[static_cast<std::size_t>(k)];
        const double* out = out_[static_cast<std::size_t>(winner(s, k))]->data() + q.out;
        double* yc = y + (q.c0 - r0);
        for (i32 r = 0; r < q.w; ++r) yc[r] += out[r];
        if (q.r != q.c0) {
            double* yr = y + (q.r - r0);
            for (i32 r = 0; r < q.h; ++r) yr[r] += out[q.w + r];
        }
    }
    for (i32 b = 0; b < blocks && c > 0; ++b) {
        const auto [lo, hi] = row_block(n_, r0, b);
        panel_subtract(terms(g), n_, r0, lo, hi, wv, vv, y + (lo - r0));
    }
    column_of_w(y, v_.data() + static_cast<std::ptrdiff_t>(c) * n_ + r0, order, tau_[static_cast<std::size_t>(g)]);
    // The column's part of the update's U and X, on the rows below the
    // panel.
    const i32 p0 = i + panel;
    update_factors(v_.data() + static_cast<std::ptrdiff_t>(c) * n_ + p0,
                   w_.data() + (p0 - i) + static_cast<std::ptrdiff_t>(c) * n_, n_ - p0, c, u_.data(), x_.data());
}

void As_free_reduction::quiesce(i32 t) {
    for (i32 u = 0; u < team_; ++u)
        if (u != t)
            for (i32 busy = busy_[u].load(std::memory_order_seq_cst); busy != 0;
                 busy = busy_[u].load(std::memory_order_seq_cst))
                wait_while(busy_[u], busy);
}

// Whether a reduction of order n on this many threads goes as on a busy
// machine (As_free_reduction): when fewer than half of the threads would
// find a free CPU, unless the sharing is set.
bool as_free_reduction(i32 n, i32 threads) {
    if (threads < 2 || threads > As_free_reduction::max_team || n - 1 < parallel_order) return false;
    switch (sharing.load()) {
        case Sharing::in_step:
            return false;
        case Sharing::as_free:
        case Sharing::as_free_redoing:
            return true;
        case Sharing::automatic:
            break;
    }
    return fixed_team.load() == 0 && 2 * product_team() <= threads;
}

// T = Q^T A Q for the symmetric matrix in the lower triangle of a, laid out as
// LAPACK's dsytrd leaves it: d the diagonal of T, e its off-diagonal, the
// reflectors below the subdiagonal of a with their scales in tau. Panels of
// the matrix-vector products and rank-2k updates in fixed blocks, then
// LAPACK's reduction of the last, small trailing matrix on one thread.
bool tridiagonalize(Array2<double>& a, std::vector<double>& d, std::vector<double>& e, std::vector<double>& tau) {
    const i32 n = static_cast<i32>(a.rows());
    const std::ptrdiff_t ld = n;
    d.assign(static_cast<std::size_t>(n), 0.0);
    e.assign(static_cast<std::size_t>(std::max(n - 1, 1)), 0.0);
    tau.assign(e.size(), 0.0);
    double* p = a.data();
    i32 i = 0;
    const i32 threads = omp_get_max_threads();
    if (n > unblocked_order && as_free_reduction(n, threads)) {
        i = As_free_reduction(p, n, threads, sharing.load() == Sharing::as_free_redoing, d, e, tau).run();
    } else if (n > unblocked_order) {
        const i32 ldw = n;
        std::vector<double> w(static_cast<std::size_t>(ldw) * panel);
        std::vector<double> u(static_cast<std::size_t>(n) * 2 * panel), y(u.size());
        std::vector<Piece> pieces;
        std::vector<double> prefix, scratch(scratch_size(n)), partial;
        // As many threads as there are CPUs free for them (product_team),
        // for each panel: each column's product waits for the slowest of its
        // threads.
        for (; n - i > unblocked_order; i += panel) {
            const i32 team = product_team();
            reduce_panel(p, n, i, e.data(), tau.data(), w.data(), ldw, pieces, prefix, scratch, partial, team);
            // U = [V W] and X = [W V] on the trailing rows: A - U X^T.
            const i32 r0 = i + panel, m = n - r0;
            for (i32 c = 0; c < panel; ++c) {
                const double* vc = p + r0 + (i + c) * ld;
                const double* wc = w.data() + (r0 - i) + static_cast<std::ptrdiff_t>(c) * ldw;
                update_factors(vc, wc, m, c, u.data(), y.data());
            }
            rank_update(p, n, r0, u.data(), y.data(), 2 * panel, prefix, team);
            for (i32 j = i; j < r0; ++j) {
                p[j + 1 + j * ld] = e[static_cast<std::size_t>(j)];
                d[static_cast<std::size_t>(j)] = p[j + j * ld];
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

// The eigenvalues of T (diagonal d, off-diagonal e) into mu and all its
// eigenvectors into z, by divide and conquer on one BLAS thread; d and e are
// left as they were. LAPACK's work space, as large as z, is given back
// afterwards: a kept decomposition does not keep it.
bool all_vectors(const std::vector<double>& d, const std::vector<double>& e, Array1<double>& mu, Array2<double>& z) {
    const i32 n = static_cast<i32>(d.size());
    const std::int64_t n64 = n;
    if (!fits(1 + 4 * n64 + n64 * n64 + 2 * n64 * n64)) return false;
    std::copy(d.begin(), d.end(), mu.data());
    std::vector<double> off(e);
    if (z.rows() != n || z.cols() != n) z.allocate(n, n);
    const char compz = 'I';
    i32 nn = n, lda = n, info = 0, liwork = -1, iquery = 0, lwork = -1;
    double query = 0.0;
    LAPACK_dstedc(&compz, &nn, mu.data(), off.data(), z.data(), &lda, &query, &lwork, &iquery, &liwork, &info);
    if (info != 0) return false;
    lwork = std::max<i32>(static_cast<i32>(query), static_cast<i32>(1 + 4 * n64 + n64 * n64));
    liwork = std::max<i32>(iquery, 3 + 5 * n);
    std::vector<double> work(static_cast<std::size_t>(lwork));
    std::vector<i32> iwork(static_cast<std::size_t>(liwork));
    LAPACK_dstedc(&compz, &nn, mu.data(), off.data(), z.data(), &lda, work.data(), &lwork, iwork.data(), &liwork,
                  &info);
    return info == 0;
}

// Eigenvectors of T for its eigenvalues lowest .. n (1-based, ascending) into
// the columns of z from the first on. The wanted part of the spectrum is cut
// in vector_slices slices of equal count (at least min_slice eigenvalues
// each), each found by its own call of LAPACK's dstemr on whichever thread is
// free. A call's time grows with its count (each eigenvalue is refined by
// bisection), so with the eigenvalues' own task beside them the slices keep
// eight threads busy once. The slices depend on the count alone, not on the
// thread count, and neither do the vectors.
constexpr i32 vector_slices = 7;
constexpr i32 min_slice = 64;

i32 slice_size(i32 count) { return std::max(min_slice, (count + vector_slices - 1) / vector_slices); }

// Slice s of the eigenvectors lowest .. n (see some_vectors) into z.
bool vector_slice_of(const std::vector<double>& d, const std::vector<double>& e, i32 lowest, i32 s, Array2<double>& z) {
    const i32 n = static_cast<i32>(d.size());
    const i32 size = slice_size(n - lowest + 1);
    std::vector<double> dd(d), ee(e), w(static_cast<std::size_t>(n)), work(static_cast<std::size_t>(18) * n);
    ee.resize(static_cast<std::size_t>(n), 0.0);
    std::vector<i32> support(2 * static_cast<std::size_t>(size)), iwork(static_cast<std::size_t>(10) * n);
    const char jobz = 'V', range = 'I';
    i32 nn = n, il = lowest + s * size, iu = std::min(n, il + size - 1), found = 0;
    i32 ldz = n, nzc = iu - il + 1, tryrac = 1, lwork = 18 * n, liwork = 10 * n, info = 0;
    double vl = 0.0, vu = 0.0;
    LAPACK_dstemr(&jobz, &range, &nn, dd.data(), ee.data(), &vl, &vu, &il, &iu, &found, w.data(),
                  z.data() + static_cast<std::ptrdiff_t>(il - lowest) * n, &ldz, &nzc, support.data(), &tryrac,
                  work.data(), &lwork, iwork.data(), &liwork, &info);
    return info == 0 && found == nzc;
}

// The eigenvalues of T into mu by LAPACK's root-free QR (dsterf), d and e
// left as they were.
bool all_values(const std::vector<double>& d, const std::vector<double>& e, Array1<double>& mu) {
    std::copy(d.begin(), d.end(), mu.data());
    std::vector<double> off(e);
    i32 nn = static_cast<i32>(d.size()), info = 0;
    LAPACK_dsterf(&nn, mu.data(), off.data(), &info);
    return info == 0;
}

// The eigenvectors lowest .. n of T into z, each slice of them a task on the
// solver's threads; with `mu`, the eigenvalues too (into mu, by all_values),
// as one more task beside the slices. False when the vectors fail; the
// values' outcome goes to values_ok.
bool some_vectors(const std::vector<double>& d, const std::vector<double>& e, i32 lowest, Array2<double>& z,
                  Array1<double>* mu = nullptr, bool* values_ok = nullptr) {
    const i32 n = static_cast<i32>(d.size());
    const i32 count = n - lowest + 1;
    if (count > 0 && (z.rows() != n || z.cols() < count)) z.allocate(n, count);
    const i32 slices = count > 0 ? (count + slice_size(count) - 1) / slice_size(count) : 0;
    const i32 first = mu != nullptr ? 0 : 1;
    bool values = true, ok = true;
#pragma omp parallel for schedule(dynamic, 1) reduction(&& : values, ok)
    for (i32 task = first; task <= slices; ++task) {
        if (task == 0) {
            values = all_values(d, e, *mu) && values;
        } else {
            ok = vector_slice_of(d, e, lowest, task - 1, z) && ok;
        }
    }
    if (values_ok != nullptr) *values_ok = values;
    return ok;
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

void set_reduction_team(std::int32_t team) { fixed_team = std::max(0, team); }

void set_reduction_sharing(Sharing mode) { sharing = mode; }

void symmetric_multiply(const Array2<double>& a, const double* x, double* y) {
    const i32 n = static_cast<i32>(a.rows());
    if (n == 0) return;
    const One_blas_thread blas;
    std::vector<Piece> pieces;
    std::vector<double> prefix, scratch(scratch_size(n)), partial;
    symmetric_product(a.data(), n, 0, x, y, Panel_terms{}, pieces, prefix, scratch, partial, product_team());
}

bool decompose(Array2<double>& a, Array1<double>& mu) {
    const i32 n = static_cast<i32>(a.rows());
    mu.allocate(n);
    if (n == 0) return true;
    if (!fits(static_cast<std::int64_t>(n) * n)) return false;
    const One_blas_thread blas;
    std::vector<double> d, e, tau;
    Array2<double> z;
    if (!tridiagonalize(a, d, e, tau) || !all_vectors(d, e, mu, z)) return false;
    // Eigenvectors of a: the reflectors of the reduction applied to those of
    // the tridiagonal matrix.
    back_transform(a, tau, z);
    a = std::move(z);
    return true;
}

Array2<double>& Factored::matrix(std::int32_t n) {
    factored_ = false;
    // Unwritten: the caller fills the lower triangle, on its own threads.
    if (reflectors_.rows() != n || reflectors_.cols() != n) reflectors_.allocate_for_overwrite(n, n);
    return reflectors_;
}

bool Factored::factor(std::int32_t top) {
    const i32 n = static_cast<i32>(reflectors_.rows());
    lowest_ = 0;
    mu_.allocate(n);
    if (n > 0) {
        if (!fits(static_cast<std::int64_t>(n) * n)) return false;
        const One_blas_thread blas;
        if (!tridiagonalize(reflectors_, d_, e_, tau_)) return false;
        if (top > 0 && top < n) {
            bool values_ok = false;
            const bool vectors_ok = some_vectors(d_, e_, n - top + 1, z_, &mu_, &values_ok);
            if (!values_ok) return false;
            if (vectors_ok) lowest_ = n - top + 1;
        } else if (!all_values(d_, e_, mu_)) {
            return false;
        }
    }
    factored_ = true;
    return true;
}

bool Factored::form_vectors(std::int32_t lowest) {
    const i32 n = static_cast<i32>(mu_.size());
    if (factored_ && lowest_ > 1 && lowest == lowest_) return true;  // formed with the values
    lowest_ = 0;
    if (!factored_ || lowest < 1 || lowest > n + 1) return false;
    if (n > 0) {
        const One_blas_thread blas;
        const bool ok = lowest == 1 ? all_vectors(d_, e_, mu_, z_) : some_vectors(d_, e_, lowest, z_);
        if (!ok) return false;
    }
    lowest_ = lowest;
    return true;
}

bool Factored::solve_shifted(const Array1<double>& x, double shift, Array1<double>& y) const {
    const i32 n = static_cast<i32>(mu_.size());
    if (!factored_ || x.size() != n || !std::isfinite(shift)) return false;
    y = x;
    if (n == 0) return true;
    const One_blas_thread blas;
    if (!apply_reflectors(reflectors_, tau_, 'T', y.data())) return false;
    std::vector<double> dd(d_), ee(e_);
    for (double& v : dd) v += shift;
    i32 nn = n, nrhs = 1, ldb = n, info = 0;
    LAPACK_dptsv(&nn, &nrhs, dd.data(), ee.data(), y.data(), &ldb, &info);
    if (info != 0) return false;
    return apply_reflectors(reflectors_, tau_, 'N', y.data());
}

bool Factored::to_eigenbasis(const Array1<double>& x, Array1<double>& t) const {
    const i32 n = static_cast<i32>(mu_.size());
    if (lowest_ == 0 || x.size() != n) return false;
    t.allocate(n, 0.0);
    const i32 formed = n - lowest_ + 1;
    if (formed == 0) return true;
    const One_blas_thread blas;
    Array1<double> y = x;
    if (!apply_reflectors(reflectors_, tau_, 'T', y.data())) return false;
    cblas_dgemv(CblasColMajor, CblasTrans, n, formed, 1.0, z_.data(), n, y.data(), 1, 0.0, t.data() + (lowest_ - 1), 1);
    return true;
}

bool Factored::from_eigenbasis(const Array1<double>& c, Array1<double>& x) const {
    const i32 n = static_cast<i32>(mu_.size());
    if (lowest_ == 0 || c.size() != n) return false;
    for (i32 i = 1; i < lowest_; ++i)
        if (c(i) != 0.0) return false;
    x.allocate(n, 0.0);
    const i32 formed = n - lowest_ + 1;
    if (formed == 0) return true;
    const One_blas_thread blas;
    cblas_dgemv(CblasColMajor, CblasNoTrans, n, formed, 1.0, z_.data(), n, c.data() + (lowest_ - 1), 1, 0.0, x.data(),
                1);
    return apply_reflectors(reflectors_, tau_, 'N', x.data());
}

}  // namespace symmetric_eigen
