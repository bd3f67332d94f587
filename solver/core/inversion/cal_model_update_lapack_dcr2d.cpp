#include "core/inversion/cal_model_update_lapack_dcr2d.hpp"

#include <cblas.h>
#include <lapack.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include <omp.h>

#include "core/inversion/cmjkt_dcr2d.hpp"
#include "core/base/blas_threads.hpp"
#include "core/base/fatal.hpp"
#include "core/base/fixed_format_io.hpp"
#include "core/base/memory_budget.hpp"
#include "core/inversion/jkcmjkt_dcr2d.hpp"
#include "core/inversion/occam.hpp"
#include "core/base/solver_threads.hpp"
#include "core/base/symmetric_eigen.hpp"
#include "core/base/task_threads.hpp"
#include "core/base/tiled_cholesky.hpp"

namespace cal_model_update_lapack_dcr2d {

using i32 = std::int32_t;

State& state() {
    static State record;
    return record;
}

namespace {

constexpr double min_log_rho = -1.2;
constexpr double max_log_rho = 13.8;

const Array2<double>& gram(i32 n) {
    const Array2<double>& g = jkcmjkt_dcr2d::state().gramman;
    if (g.rows() != n || g.cols() != n)
        runtime_stop("model update: Gram matrix does not hold " + std::to_string(n) + " data");
    return g;
}

void check_inputs(i32 n) {
    const occam::State& s = occam::state();
    const Array2<double>& cm = cmjkt_dcr2d::state().cmjkt;
    if (s.cd.size() != n || s.d_hat.size() != n || cm.cols() != n || s.logrho0.size() != cm.rows()) {
        runtime_stop("model update: cd, d_hat, cmjkt or logrho0 do not fit " + std::to_string(n) + " data");
    }
}

// A 32-bit LAPACK size, or a fatal stop naming what does not fit.
i32 lapack_size(std::int64_t entries, const char* what) {
    if (entries > std::numeric_limits<i32>::max()) {
        fatal_stop(std::string("Model update: ") + what + " of " + std::to_string(entries) +
                   " entries exceeds the 32-bit LAPACK interface");
    }
    return static_cast<i32>(entries);
}

void shape(Array1<double>& v, std::ptrdiff_t n) {
    if (!v.allocated() || v.size() != n) v.allocate(n);
}

// sigma := 1 / exp(clamp(logrho0 + cmjkt * beta)). The product runs on
// all threads, each over its own cells, every cell's sum taken over the data
// in their order: the same bits at any thread count.
void model_from(const Array1<double>& beta, Array1<double>& sigma) {
    const Array2<double>& cm = cmjkt_dcr2d::state().cmjkt;
    const occam::State& s = occam::state();
    const i32 ncell = static_cast<i32>(cm.rows()), n = static_cast<i32>(cm.cols());
    Array1<double> x(ncell, 0.0);
    constexpr i32 cells_per_block = 256;
    const i32 blocks = (ncell + cells_per_block - 1) / cells_per_block;
#pragma omp parallel for schedule(static)
    for (i32 b = 0; b < blocks; ++b) {
        const i32 lo = b * cells_per_block, hi = std::min(ncell, lo + cells_per_block);
        double* xb = x.data() + lo;
        for (i32 j = 1; j <= n; ++j) {
            const double* col = cm.column(j) + lo;
            const double bj = beta(j);
            for (i32 k = 0; k < hi - lo; ++k) xb[k] += col[k] * bj;
        }
    }
    shape(sigma, ncell);
    for (i32 k = 1; k <= ncell; ++k) {
        const double v = std::clamp(x(k) + s.logrho0(k), min_log_rho, max_log_rho);
        sigma(k) = 1.0 / std::exp(v);
    }
}

// The same with betak of occam.
void model_from_beta(Array1<double>& sigma) { model_from(occam::state().betak, sigma); }

void fail(Array1<double>& sigma, const char* message) {
    fixed_format_io::print({message});
    shape(sigma, cmjkt_dcr2d::state().cmjkt.rows());
    sigma.fill(0.0);
}

// a := G + 10^lambda diag(cd), in the storage a has when its shape fits.
void system_matrix(double lambda, i32 n, Array2<double>& a) {
    a = gram(n);
    const double w = std::pow(10.0, lambda);
    for (i32 i = 1; i <= n; ++i) a(i, i) += w * occam::state().cd(i);
}

// The lower triangle of G + shift diag(cd) into that of a (of order n), for
// the decompositions that read no more, column by column on all threads;
// what lies above the diagonal is left as it was.
void lower_gram(double shift, i32 n, Array2<double>& a) {
    const Array2<double>& g = gram(n);
    const Array1<double>& cd = occam::state().cd;
#pragma omp parallel for schedule(static)
    for (i32 j = 1; j <= n; ++j) {
        std::copy(g.column(j) + (j - 1), g.column(j) + n, a.column(j) + (j - 1));
        a(j, j) += shift * cd(j);
    }
}

// The lower triangle of G + 10^lambda diag(cd), as lower_gram.
void lower_system_matrix(double lambda, i32 n, Array2<double>& a) { lower_gram(std::pow(10.0, lambda), n, a); }

// Scaling of the data covariance for the eigen path: cd = c0 * scale^2. When
// every datum has the same cd (to 1e-12 relative) c0 is that value and scale is
// one, so the decomposition is that of G itself; else c0 is the geometric mean
// of the extremes. Not usable when a cd is not positive and finite.
struct Scaling {
    bool usable = false;
    bool constant = false;
    double c0 = 0.0;
    double low = 1.0, high = 1.0;  // smallest and largest cd / c0
};

Scaling scaling() {
    const Array1<double>& cd = occam::state().cd;
    Scaling sc;
    if (cd.size() == 0) return sc;
    double cmin = cd(1), cmax = cd(1);
    for (double c : cd) {
        if (!(c > 0.0) || !std::isfinite(c)) return sc;
        cmin = std::min(cmin, c);
        cmax = std::max(cmax, c);
    }
    sc.usable = true;
    const double c1 = cd(1);
    sc.constant = true;
    for (double c : cd)
        if (std::abs(c - c1) > 1e-12 * c1) sc.constant = false;
    if (sc.constant) {
        sc.c0 = c1;
        return sc;
    }
    sc.c0 = std::sqrt(cmin) * std::sqrt(cmax);
    sc.low = cmin / sc.c0;
    sc.high = cmax / sc.c0;
    return sc;
}

// G finite and symmetric to 1e-10 of its largest entry; checked once per
// Gram matrix.
bool gram_symmetric(i32 n) {
    const std::uint64_t gen = jkcmjkt_dcr2d::state().generation;
    if (state().symmetry_checked && state().symmetry_generation == gen && state().symmetry_n == n)
        return state().symmetric;
    const Array2<double>& g = gram(n);
    double largest = 0.0, asym = 0.0;
    bool finite = true;
    for (i32 j = 1; j <= n && finite; ++j) {
        for (i32 i = 1; i <= n; ++i) {
            if (!std::isfinite(g(i, j))) {
                finite = false;
                break;
            }
            largest = std::max(largest, std::abs(g(i, j)));
            if (i > j) asym = std::max(asym, std::abs(g(i, j) - g(j, i)));
        }
    }
    state().symmetry_checked = true;
    state().symmetry_generation = gen;
    state().symmetry_n = n;
    state().symmetric = finite && asym <= 1e-10 * largest;
    return state().symmetric;
}

// Drops the kept decomposition of H; the trials' storage and the bounds of
// ritz_range and shown_bounds stay.
void drop_decomposition() {
    State kept;
    State& st = state();
    kept.trial = std::move(st.trial);
    kept.side_trials = std::move(st.side_trials);
    kept.bound_known = st.bound_known;
    kept.bound_generation = st.bound_generation;
    kept.bound_cd = std::move(st.bound_cd);
    kept.ritz_low = st.ritz_low;
    kept.ritz_high = st.ritz_high;
    kept.shown_known = st.shown_known;
    kept.shown_generation = st.shown_generation;
    kept.shown_cd = std::move(st.shown_cd);
    kept.shown = st.shown;
    kept.shown_low = st.shown_low;
    kept.shown_high = st.shown_high;
    st = std::move(kept);
}

// Eigendecomposition of the scaled Gram matrix H = S^-1 G S^-1 with
// S = diag(sqrt(cd / c0)), once per Gram matrix and data covariance: the
// reduction and the eigenvalues; eigenvectors only when a trial truncates
// (trials that truncate nothing solve with the reduction alone).
void decompose(i32 n, const Scaling& sc) {
    const std::uint64_t gen = jkcmjkt_dcr2d::state().generation;
    const Array1<double>& cd = occam::state().cd;
    if (state().computed && state().generation == gen && state().h.values().size() == n && state().cd_seen == cd)
        return;
    drop_decomposition();
    state().generation = gen;
    state().computed = true;
    state().cd_seen = cd;
    if (!gram_symmetric(n)) return;
    Array2<double>& h = state().h.matrix(n);
    lower_gram(0.0, n, h);
    state().scale.allocate(n, 1.0);
    if (!sc.constant) {
        for (i32 i = 1; i <= n; ++i) state().scale(i) = std::sqrt(cd(i) / sc.c0);
        for (i32 j = 1; j <= n; ++j)
            for (i32 i = j; i <= n; ++i) h(i, j) /= state().scale(i) * state().scale(j);
    }
    if (!state().h.factor()) return;
    state().usable = true;
}

// Positions (1-based) of the eigenvalues mu_i + shift of a symmetric system
// in descending order of their absolute values, ties in ascending position:
// the order of its singular values, which are those absolute values with the
// same vectors.
std::vector<i32> singular_order(const Array1<double>& mu, double shift) {
    std::vector<i32> order(static_cast<std::size_t>(mu.size()));
    std::iota(order.begin(), order.end(), 1);
    auto sv = [&](i32 i) { return std::abs(mu(i) + shift); };
    std::stable_sort(order.begin(), order.end(), [&](i32 a, i32 b) { return sv(a) > sv(b); });
    return order;
}

// Number of leading singular values (descending) the truncation keeps.
i32 kept_count(const Array1<double>& s) {
    const i32 n = static_cast<i32>(s.size());
    if (n == 0 || !(s(1) > 0.0)) return 0;
    for (i32 i = n / 4 + 1; i <= n; ++i)
        if (s(i) / s(1) < 0.001) return i - 1;
    return n;
}

// Coefficients in the eigenbasis of a symmetric system whose eigenvalues are
// mu_i + shift and t = Q^T d_hat: the truncation of the singular value
// decomposition applies to |mu_i + shift| as it stands.
void truncated_eigen_coefficients(const Array1<double>& mu, const Array1<double>& t, double shift,
                                  Array1<double>& coef) {
    const i32 n = static_cast<i32>(mu.size());
    const std::vector<i32> order = singular_order(mu, shift);
    Array1<double> sd(n), td(n), c;
    for (i32 p = 1; p <= n; ++p) {
        const i32 i = order[static_cast<std::size_t>(p - 1)];
        const double a = mu(i) + shift;
        sd(p) = std::abs(a);
        td(p) = a < 0.0 ? -t(i) : t(i);
    }
    truncated_coefficients(sd, td, c);
    coef.allocate(n, 0.0);
    for (i32 p = 1; p <= n; ++p) coef(order[static_cast<std::size_t>(p - 1)]) = c(p);
}

// The first eigenvector (1-based, ascending) a trial with the eigenvalues
// mu_i + shift needs: the truncation keeps the largest singular values,
// which are the largest eigenvalues when these are positive, and then only
// their vectors are formed; 1 (all) when the kept ones are not the top of
// the spectrum.
i32 first_kept(const Array1<double>& mu, double shift = 0.0) {
    const i32 n = static_cast<i32>(mu.size());
    const std::vector<i32> order = singular_order(mu, shift);
    Array1<double> sd(n);
    for (i32 p = 1; p <= n; ++p) sd(p) = std::abs(mu(order[static_cast<std::size_t>(p - 1)]) + shift);
    const i32 kept = kept_count(sd);
    i32 lowest = n + 1;
    for (i32 p = 0; p < kept; ++p) lowest = std::min(lowest, order[static_cast<std::size_t>(p)]);
    return lowest == n - kept + 1 ? lowest : 1;
}

// Coefficients in the eigenbasis when cd varies: A = S (H + shift I) S, whose
// singular values are not those of H + shift I but lie within the factors
// [low, high] of them (H + shift I positive definite, Ostrowski). When even
// these bounds keep the smallest singular value of A above 0.001 of the
// largest and above 1e-12, the truncation drops nothing and the update is the
// plain solve; otherwise false, and the singular value decomposition decides.
// False when already a cheap look at H shows that the bound of
// untruncated_coefficients fails for this shift. Each diagonal entry and each
// Ritz value of H lies between its smallest and its largest eigenvalue; the
// diagonal is looked at first, and a few Lanczos steps bring the extreme Ritz
// values close to the extreme eigenvalues. Spares the decomposition of
// iterations whose trials all truncate.
struct Ritz_range {
    double low = 0.0, high = 0.0;
};
Ritz_range ritz_range(const Scaling& sc);

bool may_be_untruncated(double shift, const Scaling& sc) {
    const Array1<double>& cd = occam::state().cd;
    const Array2<double>& g = gram(static_cast<i32>(cd.size()));
    double dmin = std::numeric_limits<double>::infinity(), dmax = -dmin;
    for (i32 i = 1; i <= cd.size(); ++i) {
        const double h = g(i, i) * sc.c0 / cd(i);
        dmin = std::min(dmin, h);
        dmax = std::max(dmax, h);
    }
    if (sc.low * (dmin + shift) < 0.001 * sc.high * (dmax + shift)) return false;
    const Ritz_range r = ritz_range(sc);
    if (!std::isfinite(r.low) || !std::isfinite(r.high) || !(r.high > 0.0)) return true;
    // Computed in floating point the Ritz values could lie beyond the
    // computed eigenvalues by rounding errors: margins far above those keep
    // the test one that only refuses what the decomposition would refuse.
    const double slack = 1e-10 * r.high;
    const double bottom = std::min(dmin, r.low + slack), top = std::max(dmax, r.high - slack);
    return !(sc.low * (bottom + shift) < 0.001 * sc.high * (top + shift));
}

// The extreme Ritz values of H after lanczos_steps steps of the Lanczos
// process from a fixed start, with full reorthogonalisation; kept with the
// Gram matrix and cd they belong to.
constexpr i32 lanczos_steps = 30;

Ritz_range ritz_range(const Scaling& sc) {
    const std::uint64_t gen = jkcmjkt_dcr2d::state().generation;
    const Array1<double>& cd = occam::state().cd;
    State& st = state();
    if (st.bound_known && st.bound_generation == gen && st.bound_cd == cd) return {st.ritz_low, st.ritz_high};
    const i32 n = static_cast<i32>(cd.size());
    const i32 steps = std::min(n, lanczos_steps);
    const Array2<double>& g = gram(n);
    Array1<double> scale(n), x(n), y(n);
    Array2<double> basis(n, steps);
    std::vector<double> diag, off;
    for (i32 i = 1; i <= n; ++i) {
        scale(i) = std::sqrt(cd(i) / sc.c0);
        x(i) = 1.0 + 0.5 * std::sin(static_cast<double>(i));
    }
    double norm = cblas_dnrm2(n, x.data(), 1);
    for (i32 k = 1; k <= steps && norm > 0.0 && std::isfinite(norm); ++k) {
        double* q = basis.column(k);
        for (i32 i = 1; i <= n; ++i) q[i - 1] = x(i) / norm;
        // y = H q = S^-1 G S^-1 q.
        for (i32 i = 1; i <= n; ++i) x(i) = q[i - 1] / scale(i);
        symmetric_eigen::symmetric_multiply(g, x.data(), y.data());
        for (i32 i = 1; i <= n; ++i) y(i) /= scale(i);
        diag.push_back(cblas_ddot(n, q, 1, y.data(), 1));
        // Twice against every basis vector so far.
        Array1<double> c(k);
        for (int pass = 0; pass < 2; ++pass) {
            cblas_dgemv(CblasColMajor, CblasTrans, n, k, 1.0, basis.data(), n, y.data(), 1, 0.0, c.data(), 1);
            cblas_dgemv(CblasColMajor, CblasNoTrans, n, k, -1.0, basis.data(), n, c.data(), 1, 1.0, y.data(), 1);
        }
        x = y;
        norm = cblas_dnrm2(n, x.data(), 1);
        if (k < steps) off.push_back(norm);
    }
    Ritz_range r{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
    i32 m = static_cast<i32>(diag.size()), info = 0;
    off.resize(static_cast<std::size_t>(std::max(m, 1)));
    if (m > 0) {
        LAPACK_dsterf(&m, diag.data(), off.data(), &info);
        if (info == 0) r = {diag.front(), diag.back()};
    }
    st.bound_known = true;
    st.bound_generation = gen;
    st.bound_cd = cd;
    st.ritz_low = r.low;
    st.ritz_high = r.high;
    return r;
}

// Whether the truncation keeps every singular value of A = S (H + shift I) S
// and none is below 1e-12, given low <= mu_1 and mu_n <= high for the
// eigenvalues of H: then the update is the plain solve. The singular values
// of A lie within the factors [sc.low, sc.high] of the eigenvalues of
// H + shift I (positive definite, Ostrowski); the margin leaves room for the
// rounding of the decompositions that gave the bounds.
bool untruncated(double low, double high, double shift, const Scaling& sc) {
    const double smallest = low + shift, largest = high + shift;
    constexpr double margin = 1.0 + 1e-6;
    if (!(smallest > 0.0)) return false;
    if (sc.low * smallest < margin * 0.001 * sc.high * largest) return false;
    if (sc.low * smallest < margin * 1.0e-12) return false;
    return true;
}

// Fills the lower triangle of `a` with H - shift I (sign 1) or shift I - H
// (sign -1).
void shifted_scaled_gram(i32 n, const Scaling& sc, double sign, double shift, Array2<double>& a) {
    const Array2<double>& g = gram(n);
    const Array1<double>& cd = occam::state().cd;
    Array1<double> inv(n);
    for (i32 i = 1; i <= n; ++i) inv(i) = 1.0 / std::sqrt(cd(i) / sc.c0);
#pragma omp parallel for schedule(static)
    for (i32 j = 1; j <= n; ++j) {
        for (i32 i = j; i <= n; ++i) a(i, j) = sign * g(i, j) * inv(i) * inv(j);
        a(j, j) -= sign * shift;
    }
}

// Bounds low < mu_1 and mu_n < high on the eigenvalues of H, each shown by a
// Cholesky factorisation, of H - low I and of high I - H: the extreme Ritz
// values with a margin far above the rounding of the factorisations (H is
// positive semidefinite in exact arithmetic, so low is just below zero unless
// the lowest Ritz value is well above it). False when a factorisation fails:
// the Ritz values were then too far from the eigenvalues to show them. Kept
// with the Gram matrix and cd they belong to; the factorisations use the
// trials' storage.
bool shown_bounds(const Scaling& sc, double& low, double& high) {
    const std::uint64_t gen = jkcmjkt_dcr2d::state().generation;
    const Array1<double>& cd = occam::state().cd;
    State& st = state();
    if (!(st.shown_known && st.shown_generation == gen && st.shown_cd == cd)) {
        st.shown_known = true;
        st.shown_generation = gen;
        st.shown_cd = cd;
        st.shown = false;
        const i32 n = static_cast<i32>(cd.size());
        const Ritz_range r = ritz_range(sc);
        if (gram_symmetric(n) && std::isfinite(r.low) && std::isfinite(r.high) && r.high > 0.0) {
            const double top = r.high * (1.0 + 1e-4), below_zero = -1e-10 * top;
            Array2<double>& a = st.trial.matrix(n);
            shifted_scaled_gram(n, sc, -1.0, top, a);
            if (tiled_cholesky::factor(a)) {
                st.shown_high = top;
                // Half the lowest Ritz value first when that is well above
                // zero (G of full rank), then just below zero.
                for (double bottom : {r.low > 1e-3 * r.high ? 0.5 * r.low : below_zero, below_zero}) {
                    shifted_scaled_gram(n, sc, 1.0, bottom, a);
                    if (tiled_cholesky::factor(a)) {
                        st.shown = true;
                        st.shown_low = bottom;
                        break;
                    }
                }
            }
        }
    }
    low = st.shown_low;
    high = st.shown_high;
    return st.shown;
}

// The plain solve beta = A^-1 d_hat of a trial with varying cd that the shown
// bounds show to truncate nothing, by a Cholesky factorisation of A in the
// trials' storage; false when the bounds are not shown, do not show it, or
// the factorisation fails.
bool shown_untruncated_solve(double lambda, double shift, const Scaling& sc, i32 n, Array1<double>& beta) {
    double low = 0.0, high = 0.0;
    if (!shown_bounds(sc, low, high) || !untruncated(low, high, shift, sc)) return false;
    Array2<double>& a = state().trial.matrix(n);
    lower_system_matrix(lambda, n, a);
    if (!tiled_cholesky::factor(a)) return false;
    beta = occam::state().d_hat;
    tiled_cholesky::solve(a, beta);
    return true;
}

// Coefficients of a truncating trial for constant cd (S = I) along the
// eigenvectors of H, those it keeps formed first; false when they cannot be.
bool truncated_trial(double shift, i32 n, Array1<double>& coef) {
    symmetric_eigen::Factored& h = state().h;
    const i32 lowest = first_kept(h.values(), shift);
    if (h.formed_from() == 0 || h.formed_from() > lowest) {
        state().d_hat_seen = Array1<double>();
        if (!h.form_vectors(lowest)) return false;
    }
    const occam::State& s = occam::state();
    if (!(state().d_hat_seen == s.d_hat)) {
        state().d_hat_seen = Array1<double>();
        Array1<double> scaled(n);
        for (i32 i = 1; i <= n; ++i) scaled(i) = s.d_hat(i) / state().scale(i);
        if (!h.to_eigenbasis(scaled, state().t)) return false;
        state().d_hat_seen = s.d_hat;
    }
    truncated_eigen_coefficients(h.values(), state().t, shift, coef);
    return true;
}

// beta of a trial that decomposes its own system A = G + 10^lambda diag(cd)
// in f: the truncated solve along the eigenvectors of A, whose singular values
// are the absolute values of its eigenvalues (G symmetric). Only d_hat and
// beta meet the eigenvectors: they stay unformed, and those of T only for the
// singular values the truncation keeps. It keeps at least the n div 4
// largest, whose vectors are formed beside the eigenvalues; more, when it
// keeps more, afterwards. False when the decomposition fails.
bool own_decomposition(symmetric_eigen::Factored& f, double lambda, i32 n, Array1<double>& beta) {
    lower_system_matrix(lambda, n, f.matrix(n));
    if (!f.factor(n / 4) || !f.form_vectors(first_kept(f.values()))) return false;
    Array1<double> t, coef;
    if (!f.to_eigenbasis(occam::state().d_hat, t)) return false;
    truncated_eigen_coefficients(f.values(), t, 0.0, coef);
    return f.from_eigenbasis(coef, beta);
}

// Whether trials can decompose their own systems of n data: G finite and
// symmetric. A decomposition of H kept from an earlier iteration serves no
// trial any more: its memory goes before the trials' own is taken.
bool own_decompositions_apply(i32 n) {
    check_inputs(n);
    if (n == 0 || !gram_symmetric(n)) return false;
    if (state().computed && state().generation != jkcmjkt_dcr2d::state().generation) drop_decomposition();
    return true;
}

// Trials of one pass that decompose their own systems side by side: at most
// this many, each with its share of the threads.
constexpr i32 side_by_side = 3;
std::atomic<Side_by_side> side_mode{Side_by_side::automatic};

}  // namespace

void set_side_by_side(Side_by_side mode) { side_mode = mode; }

void truncated_coefficients(const Array1<double>& s, const Array1<double>& t, Array1<double>& c) {
    c.allocate(s.size(), 0.0);
    const i32 kept = kept_count(s);
    for (i32 i = 1; i <= kept; ++i)
        if (s(i) > 1.0e-12) c(i) = t(i) / s(i);
}

void cal_doccam_svd_dcr2d(Array1<double>& sigma, double lambda, i32 n) {
    if (cal_doccam_eigen_dcr2d(sigma, lambda, n)) return;
    if (cal_doccam_symmetric_dcr2d(sigma, lambda, n)) return;
    cal_doccam_svd_full_dcr2d(sigma, lambda, n);
}

bool cal_doccam_symmetric_dcr2d(Array1<double>& sigma, double lambda, i32 n) {
    if (!own_decompositions_apply(n)) return false;
    Array1<double> beta;
    if (!own_decomposition(state().trial, lambda, n, beta)) return false;
    occam::state().betak = std::move(beta);
    model_from_beta(sigma);
    return true;
}

void cal_doccam_pass_dcr2d(const std::vector<double>& lambdas, i32 n, std::vector<Trial_update>& updates) {
    updates.assign(lambdas.size(), Trial_update{});
    occam::State& s = occam::state();
    // The eigen path first, trial by trial: its decompositions are shared.
    std::vector<std::size_t> own;
    for (std::size_t k = 0; k < lambdas.size(); ++k) {
        Trial_update& u = updates[k];
        if (cal_doccam_eigen_dcr2d(u.sigma, lambdas[k], n)) {
            u.beta = s.betak;
            u.done = true;
        } else {
            own.push_back(k);
        }
    }
    if (own.empty() || !own_decompositions_apply(n)) return;
    // The rest decompose their own systems. A reduction shares its threads
    // column by column, with a barrier per column, so it takes only as many
    // threads as there are CPUs free for them: a barrier would wait for every
    // thread the machine has set aside. When no more than a quarter of the
    // CPUs are free, the trials go side by side instead, on shares of the
    // threads, for separate trials wait for nothing: beside one CPU-bound
    // process per CPU that halves the time of three trials. Else they go one
    // by one, each with all the threads it can have: side by side they would
    // read their matrices with fewer threads' caches each, which from about
    // 2,500 data on costs more than the barriers. Each trial's bits do not
    // depend on its thread count. Under a memory limit, where the BLAS could
    // find no room for the work buffers of further threads, they go one by
    // one too.
    const i32 threads = std::max(1, omp_get_max_threads());
    i32 side = std::min({static_cast<i32>(own.size()), side_by_side, threads});
    const Side_by_side mode = side_mode.load();
    std::vector<symmetric_eigen::Factored>& more = state().side_trials;
    if (mode == Side_by_side::never || solver_threads::memory_limited()) side = 1;
    if (mode == Side_by_side::automatic && side > 1 && 4 * solver_threads::idle_cpus() > threads) side = 1;
    // The run was admitted with the memory of one trial's decomposition; each
    // one more beside it needs its own, and goes only where that is free.
    if (side > 1 && more.size() + 1 < static_cast<std::size_t>(side)) {
        const std::uint64_t one = memory_budget::decomposition_bytes(n);
        while (side > 1 && !memory_budget::spare(one * static_cast<std::uint64_t>(side - 1 - more.size()))) --side;
    }
    std::vector<i32> teams(static_cast<std::size_t>(side));
    for (i32 j = 0; j < side; ++j) teams[static_cast<std::size_t>(j)] = threads / side + (j < threads % side ? 1 : 0);
    if (more.size() + 1 < static_cast<std::size_t>(side)) more.resize(static_cast<std::size_t>(side - 1));
    std::atomic<std::size_t> next{0};
    // The BLAS held at one thread around the whole run, whatever the caller
    // holds: else the first trial's own guard would give the library's
    // setting back while the others still compute, whose BLAS calls would
    // then split their sums among threads and round differently.
    const One_blas_thread blas;
    task_threads::run(teams, [&](i32 j) {
        symmetric_eigen::Factored& f = j == 0 ? state().trial : more[static_cast<std::size_t>(j - 1)];
        for (std::size_t q = next++; q < own.size(); q = next++) {
            Trial_update& u = updates[own[q]];
            u.done = own_decomposition(f, lambdas[own[q]], n, u.beta);
            if (u.done) model_from(u.beta, u.sigma);
        }
    });
}

bool cal_doccam_eigen_dcr2d(Array1<double>& sigma, double lambda, i32 n) {
    check_inputs(n);
    if (n == 0) return false;
    const Scaling sc = scaling();
    if (!sc.usable) return false;
    const double shift = std::pow(10.0, lambda) * sc.c0;
    if (!std::isfinite(shift)) return false;
    if (!sc.constant && !may_be_untruncated(shift, sc)) return false;
    occam::State& s = occam::state();
    if (!sc.constant) {
        Array1<double> beta;
        if (shown_untruncated_solve(lambda, shift, sc, n, beta)) {
            s.betak = std::move(beta);
            model_from_beta(sigma);
            return true;
        }
    }
    decompose(n, sc);
    if (!state().usable) return false;
    // beta = S^-1 (H + shift I)^-1 S^-1 d_hat, truncated or not.
    Array1<double> beta;
    const Array1<double>& mu = state().h.values();
    if (untruncated(mu(1), mu(n), shift, sc)) {
        Array1<double> scaled(n);
        for (i32 i = 1; i <= n; ++i) scaled(i) = s.d_hat(i) / state().scale(i);
        if (!state().h.solve_shifted(scaled, shift, beta)) return false;
    } else {
        Array1<double> coef;
        if (!sc.constant || !truncated_trial(shift, n, coef)) return false;
        if (!state().h.from_eigenbasis(coef, beta)) return false;
    }
    for (i32 i = 1; i <= n; ++i) beta(i) /= state().scale(i);
    s.betak = std::move(beta);
    model_from_beta(sigma);
    return true;
}

void cal_doccam_svd_full_dcr2d(Array1<double>& sigma, double lambda, i32 n) {
    check_inputs(n);
    occam::State& s = occam::state();
    if (!s.betak.allocated()) s.betak.allocate(n);
    const std::int64_t n64 = n;
    // The run's estimate counts the decompositions of the eigen path; this
    // one, taken only when those fail, needs the system, both sets of singular
    // vectors and at least 4 n^2 of work space beside them.
    const std::uint64_t svd_bytes = static_cast<std::uint64_t>(7 * n64 * n64 + 7 * n64) * sizeof(double);
    if (!memory_budget::spare(svd_bytes)) {
        fail(sigma, "Not enough memory for the SVD");
        return;
    }
    Array2<double> a;
    system_matrix(lambda, n, a);
    const char jobz = n <= 10000 ? 'A' : 'S';
    const i32 minimum = lapack_size(4 * n64 * n64 + 7 * n64, "SVD work space");
    lapack_size(n64 * n64, "SVD matrix");
    Array1<double> sv(n);
    Array2<double> u(n, n), vt(n, n);
    std::vector<i32> iwork(static_cast<std::size_t>(8 * n64));
    i32 nn = n, lda = std::max(1, n), info = 0, lwork = -1;
    double wq = 0.0;
    LAPACK_dgesdd(&jobz, &nn, &nn, a.data(), &lda, sv.data(), u.data(), &lda, vt.data(), &lda, &wq, &lwork,
                  iwork.data(), &info);
    if (info == 0) {
        lwork = std::max(minimum, lapack_size(static_cast<std::int64_t>(wq), "SVD work space"));
        std::vector<double> work(static_cast<std::size_t>(lwork));
        LAPACK_dgesdd(&jobz, &nn, &nn, a.data(), &lda, sv.data(), u.data(), &lda, vt.data(), &lda, work.data(), &lwork,
                      iwork.data(), &info);
    }
    if (info != 0) {
        fail(sigma, "Error Occuring at SVD");
        return;
    }
    Array1<double> t(n, 0.0), c;
    if (n > 0) cblas_dgemv(CblasColMajor, CblasTrans, n, n, 1.0, u.data(), n, s.d_hat.data(), 1, 0.0, t.data(), 1);
    truncated_coefficients(sv, t, c);
    shape(s.betak, n);
    if (n > 0) cblas_dgemv(CblasColMajor, CblasTrans, n, n, 1.0, vt.data(), n, c.data(), 1, 0.0, s.betak.data(), 1);
    model_from_beta(sigma);
}

void cal_doccam_dcr2d(Array1<double>& sigma, double lambda, i32 n) {
    check_inputs(n);
    occam::State& s = occam::state();
    s.betak = s.d_hat;
    Array2<double> a;
    system_matrix(lambda, n, a);
    std::vector<i32> pivots(static_cast<std::size_t>(std::max(n, 1)));
    i32 nn = n, lda = std::max(1, n), info = 0, nrhs = 1;
    LAPACK_dgetrf(&nn, &nn, a.data(), &lda, pivots.data(), &info);
    if (info != 0) {
        fail(sigma, "Error Occuring at Factorization");
        return;
    }
    const char trans = 'N';
    LAPACK_dgetrs(&trans, &nn, &nrhs, a.data(), &lda, pivots.data(), s.betak.data(), &lda, &info);
    if (info != 0) {
        fail(sigma, "Error Occuring at System solver in cal_model_update");
        return;
    }
    model_from_beta(sigma);
}

}  // namespace cal_model_update_lapack_dcr2d
