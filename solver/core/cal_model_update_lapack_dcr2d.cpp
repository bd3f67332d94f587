/*
 * Computes the Occam model update for one trial lambda by three routes: an eigen path that reuses
 * one symmetric eigendecomposition of the Gram matrix when every cd is the same, a full singular
 * value decomposition of G + 10^lambda diag(cd), and a plain LU solve. The eigen path keeps its
 * decomposition and q^T d_hat in the process-wide State, keyed by the Gram generation and the last
 * d_hat, so later trials only sort shifted eigenvalues and form two matrix-vector products. Every
 * route writes beta into occam's betak and passes it through model_from_beta to get sigma. A
 * failed LAPACK call in the SVD or LU route prints a message and zeroes sigma.
 */
#include "core/cal_model_update_lapack_dcr2d.hpp"

#include <cblas.h>
#include <lapack.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "core/cmjkt_dcr2d.hpp"
#include "core/fatal.hpp"
#include "core/fixed_format_io.hpp"
#include "core/jkcmjkt_dcr2d.hpp"
#include "core/occam.hpp"

namespace cal_model_update_lapack_dcr2d {

using i32 = std::int32_t;

// Function-local static, so every caller shares one State built on the first call; decompose() and
// the eigen path read and replace its fields.
State& state() {
    static State s;
    return s;
}

namespace {

// Bounds on the natural log of resistivity before std::exp, so sigma stays between exp(-13.8),
// about 1.0e-6, and exp(1.2), about 3.32.
constexpr double min_log_rho = -1.2;
constexpr double max_log_rho = 13.8;

// Every route indexes this matrix as n by n, so any other shape stops the run instead of reading
// past it.
const Array2<double>& gram(i32 n) {
    const Array2<double>& g = jkcmjkt_dcr2d::state().gramman;
    if (g.rows() != n || g.cols() != n) runtime_stop("model update: Gram matrix does not hold " + std::to_string(n) + " data");
    return g;
}

// The products below assume these sizes: cd, d_hat and the columns of cmjkt number n, and logrho0
// has one entry per row of cmjkt.
void check_inputs(i32 n) {
    const occam::State& s = occam::state();
    const Array2<double>& cm = cmjkt_dcr2d::state().cmjkt;
    if (s.cd.size() != n || s.d_hat.size() != n || cm.cols() != n || s.logrho0.size() != cm.rows()) {
        runtime_stop("model update: cd, d_hat, cmjkt or logrho0 do not fit " + std::to_string(n) + " data");
    }
}

// A 32-bit LAPACK size, or a fatal stop naming what does not fit.
i32 lapack_size(std::int64_t entries, const char* what) {
    // The count arrives as 64-bit, so products such as 4 n^2 + 7 n are formed without wrapping
    // before this test.
    if (entries > std::numeric_limits<i32>::max()) {
        fatal_stop(std::string("Model update: ") + what + " of " + std::to_string(entries) +
                   " entries exceeds the 32-bit LAPACK interface");
    }
    return static_cast<i32>(entries);
}

// Reallocates only when v is unallocated or of another length, so a buffer already of length n
// keeps its storage.
void shape(Array1<double>& v, std::ptrdiff_t n) {
    if (!v.allocated() || v.size() != n) v.allocate(n);
}

// sigma := 1 / exp(clamp(logrho0 + cmjkt * betak)).
void model_from_beta(Array1<double>& sigma) {
    // x = cmjkt * betak by dgemv on the column-major ncell by n cmjkt; betak must hold n entries.
    // The product is skipped when either size is zero, leaving x zero so sigma depends on logrho0
    // alone. Example: x(k) = 2 and logrho0(k) = 15 give 17, clamped to 13.8, so sigma(k) =
    // exp(-13.8).
    const Array2<double>& cm = cmjkt_dcr2d::state().cmjkt;
    const occam::State& s = occam::state();
    const i32 ncell = static_cast<i32>(cm.rows()), n = static_cast<i32>(cm.cols());
    Array1<double> x(ncell, 0.0);
    if (ncell > 0 && n > 0) {
        cblas_dgemv(CblasColMajor, CblasNoTrans, ncell, n, 1.0, cm.data(), ncell, s.betak.data(), 1, 0.0, x.data(), 1);
    }
    shape(sigma, ncell);
    for (i32 k = 1; k <= ncell; ++k) {
        const double v = std::clamp(x(k) + s.logrho0(k), min_log_rho, max_log_rho);
        sigma(k) = 1.0 / std::exp(v);
    }
}

// Sizes sigma to one entry per row of cmjkt and zeroes it; betak keeps whatever the failing route
// left in it.
void fail(Array1<double>& sigma, const char* message) {
    fixed_format_io::print({message});
    shape(sigma, cmjkt_dcr2d::state().cmjkt.rows());
    sigma.fill(0.0);
}

// A = G + 10^lambda diag(cd).
Array2<double> system_matrix(double lambda, i32 n) {
    Array2<double> a = gram(n);
    // Only the diagonal changes: lambda = -2 adds 0.01 * cd(i) to G(i, i).
    const double w = std::pow(10.0, lambda);
    for (i32 i = 1; i <= n; ++i) a(i, i) += w * occam::state().cd(i);
    return a;
}

// The common cd when every datum has the same one (to 1e-12 relative), else NaN.
double constant_cd() {
    const Array1<double>& cd = occam::state().cd;
    // An empty cd, a first entry that is not a positive finite number, or any entry farther than
    // 1e-12 * c0 from c0 gives NaN; for c0 = 2 the allowance is 2e-12. A NaN makes the eigen
    // path's shift non-finite, so that path declines.
    if (cd.size() == 0) return std::numeric_limits<double>::quiet_NaN();
    const double c0 = cd(1);
    if (!(c0 > 0.0) || !std::isfinite(c0)) return std::numeric_limits<double>::quiet_NaN();
    for (double c : cd)
        if (std::abs(c - c0) > 1e-12 * c0) return std::numeric_limits<double>::quiet_NaN();
    return c0;
}

// Eigendecomposition of the current Gram matrix, once per matrix.
void decompose(i32 n) {
    const std::uint64_t gen = jkcmjkt_dcr2d::state().generation;
    // Reuses the kept record only when it was attempted for this Gram generation and q already has
    // n rows; otherwise everything is rebuilt from the current matrix.
    if (state().computed && state().generation == gen && state().q.rows() == n) return;
    // Cleared and marked computed before any test, so each early return below leaves usable false
    // and the caller falls back to the full decomposition.
    state().reset();
    state().generation = gen;
    state().computed = true;
    const Array2<double>& g = gram(n);
    double largest = 0.0, asym = 0.0;
    for (i32 j = 1; j <= n; ++j) {
        for (i32 i = 1; i <= n; ++i) {
            if (!std::isfinite(g(i, j))) return;
            largest = std::max(largest, std::abs(g(i, j)));
            if (i > j) asym = std::max(asym, std::abs(g(i, j) - g(j, i)));
        }
    }
    // dsyevd reads only the lower triangle, so G must match its upper triangle to 1e-10 of its
    // largest magnitude; with a largest entry of 1e3, differences up to 1e-7 pass.
    if (asym > 1e-10 * largest) return;
    const std::int64_t n64 = n;
    // The eigen workspace 1 + 6n + 2n^2 must fit a 32-bit int: n = 32766 gives 2,147,418,109 and
    // passes, n = 32767 gives 2,147,549,181 and is refused.
    if (1 + 6 * n64 + 2 * n64 * n64 > std::numeric_limits<i32>::max()) return;
    state().q = g;
    state().mu.allocate(n);
    i32 lwork = -1, liwork = -1, info = 0, nn = n, lda = n;
    double wq = 0.0;
    i32 iwq = 0;
    const char jobz = 'V', uplo = 'L';
    // Workspace query: with lwork and liwork at -1, dsyevd only returns the sizes it wants in wq
    // and iwq.
    LAPACK_dsyevd(&jobz, &uplo, &nn, state().q.data(), &lda, state().mu.data(), &wq, &lwork, &iwq, &liwork, &info);
    if (info != 0) return;
    lwork = std::max<i32>(static_cast<i32>(wq), static_cast<i32>(1 + 6 * n64 + 2 * n64 * n64));
    liwork = std::max<i32>(iwq, 3 + 5 * n);
    std::vector<double> work(static_cast<std::size_t>(lwork));
    std::vector<i32> iwork(static_cast<std::size_t>(liwork));
    // Overwrites q with the eigenvectors, one per column, and mu with the eigenvalues; usable is
    // set only after this call succeeds.
    LAPACK_dsyevd(&jobz, &uplo, &nn, state().q.data(), &lda, state().mu.data(), work.data(), &lwork, iwork.data(),
                  &liwork, &info);
    if (info != 0) return;
    state().usable = true;
}

}  // namespace

// c starts all zero, so coefficients after the cut or with s_i <= 1e-12 stay zero. Example with n
// = 8: n / 4 = 2, so i = 1 and 2 are kept whatever their ratio; with s = (10, 0.005, 0.0001, ...)
// the loop keeps c_2 = t_2 / 0.005 and stops at i = 3, because 3 > 2 and 0.0001 / 10 < 0.001.
void truncated_coefficients(const Array1<double>& s, const Array1<double>& t, Array1<double>& c) {
    const i32 n = static_cast<i32>(s.size());
    c.allocate(n, 0.0);
    if (n == 0 || !(s(1) > 0.0)) return;
    for (i32 i = 1; i <= n; ++i) {
        if (i > n / 4 && s(i) / s(1) < 0.001) break;
        if (s(i) > 1.0e-12) c(i) = t(i) / s(i);
    }
}

// Runs the full decomposition only when the eigen path returns false; both leave beta in occam's
// betak and fill sigma.
void cal_doccam_svd_dcr2d(Array1<double>& sigma, double lambda, i32 n) {
    if (!cal_doccam_eigen_dcr2d(sigma, lambda, n)) cal_doccam_svd_full_dcr2d(sigma, lambda, n);
}

bool cal_doccam_eigen_dcr2d(Array1<double>& sigma, double lambda, i32 n) {
    check_inputs(n);
    const double cd0 = constant_cd();
    // A NaN cd0 (cd not constant) or an overflowing 10^lambda makes the shift non-finite and sends
    // the call to the other route, as does n = 0.
    const double shift = std::pow(10.0, lambda) * cd0;
    if (!std::isfinite(shift) || n == 0) return false;
    decompose(n);
    if (!state().usable) return false;
    occam::State& s = occam::state();
    // t is formed again only when d_hat differs from the copy kept with it, so later trials of one
    // iteration reuse it.
    if (!(state().d_hat_seen == s.d_hat)) {
        state().d_hat_seen = s.d_hat;
        state().t.allocate(n);
        cblas_dgemv(CblasColMajor, CblasTrans, n, n, 1.0, state().q.data(), n, s.d_hat.data(), 1, 0.0, state().t.data(), 1);
    }
    // Singular values of A in descending order and the eigenpair each comes from.
    std::vector<i32> order(static_cast<std::size_t>(n));
    // A = Q diag(mu + shift) Q^T, so its singular values are |mu_i + shift|, with right vector q_i
    // and left vector sign(mu_i + shift) q_i. A descending, stable sort keeps tied values in
    // eigenvalue order and gives the layout truncated_coefficients expects. Example: mu = (-3, 1,
    // 5) and shift 2 give a = (-1, 3, 7) and order (3, 2, 1).
    std::iota(order.begin(), order.end(), 1);
    auto sv = [&](i32 i) { return std::abs(state().mu(i) + shift); };
    std::stable_sort(order.begin(), order.end(), [&](i32 a, i32 b) { return sv(a) > sv(b); });
    Array1<double> sd(n), td(n), c;
    for (i32 p = 1; p <= n; ++p) {
        const i32 i = order[static_cast<std::size_t>(p - 1)];
        const double a = state().mu(i) + shift;
        sd(p) = std::abs(a);
        // The sign of a negative mu_i + shift moves into t, so c_p = td / sd equals t_i / (mu_i +
        // shift); in the example, eigenpair 1 gets td = -t(1).
        td(p) = a < 0.0 ? -state().t(i) : state().t(i);
    }
    truncated_coefficients(sd, td, c);
    Array1<double> coef(n, 0.0);
    // Scatters each coefficient from its sorted position back to its eigenvector, so that betak =
    // Q coef below.
    for (i32 p = 1; p <= n; ++p) coef(order[static_cast<std::size_t>(p - 1)]) = c(p);
    shape(s.betak, n);
    cblas_dgemv(CblasColMajor, CblasNoTrans, n, n, 1.0, state().q.data(), n, coef.data(), 1, 0.0, s.betak.data(), 1);
    model_from_beta(sigma);
    return true;
}

void cal_doccam_svd_full_dcr2d(Array1<double>& sigma, double lambda, i32 n) {
    check_inputs(n);
    occam::State& s = occam::state();
    if (!s.betak.allocated()) s.betak.allocate(n);
    Array2<double> a = system_matrix(lambda, n);
    const std::int64_t n64 = n;
    // For a square matrix both job codes return all n columns of U and all n rows of VT.
    const char jobz = n <= 10000 ? 'A' : 'S';
    // Fixed lower bound on the real work space; this bound and the n^2 matrix size stop the run
    // when either exceeds the 32-bit LAPACK sizes.
    const i32 minimum = lapack_size(4 * n64 * n64 + 7 * n64, "SVD work space");
    lapack_size(n64 * n64, "SVD matrix");
    Array1<double> sv(n);
    Array2<double> u(n, n), vt(n, n);
    std::vector<i32> iwork(static_cast<std::size_t>(8 * n64));
    i32 nn = n, lda = std::max(1, n), info = 0, lwork = -1;
    double wq = 0.0;
    // Workspace query with lwork = -1. The real call runs only when the query succeeds, and a
    // failure of either call leaves info nonzero for the check below.
    LAPACK_dgesdd(&jobz, &nn, &nn, a.data(), &lda, sv.data(), u.data(), &lda, vt.data(), &lda, &wq, &lwork,
                  iwork.data(), &info);
    if (info == 0) {
        lwork = std::max(minimum, lapack_size(static_cast<std::int64_t>(wq), "SVD work space"));
        std::vector<double> work(static_cast<std::size_t>(lwork));
        LAPACK_dgesdd(&jobz, &nn, &nn, a.data(), &lda, sv.data(), u.data(), &lda, vt.data(), &lda, work.data(),
                      &lwork, iwork.data(), &info);
    }
    if (info != 0) {
        fail(sigma, "Error Occuring at SVD");
        return;
    }
    Array1<double> t(n, 0.0), c;
    // A = U S VT gives A^-1 d_hat = V S^-1 U^T d_hat: here t = U^T d_hat, then betak = VT^T c.
    if (n > 0) cblas_dgemv(CblasColMajor, CblasTrans, n, n, 1.0, u.data(), n, s.d_hat.data(), 1, 0.0, t.data(), 1);
    truncated_coefficients(sv, t, c);
    shape(s.betak, n);
    if (n > 0) cblas_dgemv(CblasColMajor, CblasTrans, n, n, 1.0, vt.data(), n, c.data(), 1, 0.0, s.betak.data(), 1);
    model_from_beta(sigma);
}

// No truncation: betak starts as d_hat and dgetrs overwrites it with the solution. A nonzero info
// from either call ends in fail(); after a failed factorisation betak still holds d_hat.
void cal_doccam_dcr2d(Array1<double>& sigma, double lambda, i32 n) {
    check_inputs(n);
    occam::State& s = occam::state();
    s.betak = s.d_hat;
    Array2<double> a = system_matrix(lambda, n);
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
