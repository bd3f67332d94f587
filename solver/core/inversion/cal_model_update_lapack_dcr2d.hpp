#pragma once

#include <cstdint>
#include <vector>

#include "core/base/array1.hpp"
#include "core/base/symmetric_eigen.hpp"

// Occam model update for one trial lambda (log10 of the regularisation
// weight): solve (G + 10^lambda diag(cd)) beta = d_hat in data space by a
// truncated singular value decomposition, then
//   log rho = clamp(log rho0 + CmJkT beta, -1.2, 13.8),  sigma = 1 / rho.
// Inputs are the Gram matrix (jkcmjkt_dcr2d), cmjkt (cmjkt_dcr2d) and cd,
// d_hat, logrho0 of occam; betak of occam receives beta.
//
// With cd = c0 s^2 and S = diag(s), A = S (H + 10^lambda c0 I) S with the
// scaled Gram matrix H = S^-1 G S^-1, and the singular values of A lie within
// the factors [min s^2, max s^2] of the eigenvalues of H + 10^lambda c0 I. A
// trial whose truncation drops nothing, as those bounds show, is the plain
// solve A^-1 d_hat:
// - when cd varies, a Cholesky solve of A, once bounds on the extreme
//   eigenvalues of H are shown (each by a Cholesky factorisation of H
//   shifted by it, once per Gram matrix); where they cannot be, as below;
// - else through one reduction of H to tridiagonal form T = Q^T H Q per
//   iteration, with its eigenvalues: S^-1 Q (T + 10^lambda c0 I)^-1 Q^T S^-1
//   d_hat, one tridiagonal solve.
// When cd is the same for every datum (S = I) the singular values of A are
// |mu_i + 10^lambda c0| and a truncating trial takes the eigenvectors of H it
// keeps (formed when first needed, as the eigenvectors of T; Q stays as the
// reflectors of the reduction). When cd varies a truncating trial decomposes
// its own symmetric system (singular values = absolute eigenvalues, the same
// truncation), without forming its eigenvectors: only d_hat and the
// coefficients meet them. The reduction of H is kept until the Gram matrix or
// cd changes.
namespace cal_model_update_lapack_dcr2d {

// Eigendecomposition of the scaled Gram matrix, kept between trials.
struct State {
    std::uint64_t generation = 0;              // Gram matrix generation it belongs to
    Array1<double> cd_seen;                    // cd it belongs to
    bool computed = false;                     // a decomposition was attempted for these
    bool usable = false;                       // G finite and symmetric, H decomposed
    bool symmetry_checked = false;             // symmetric is known for the Gram
    std::uint64_t symmetry_generation = 0;     // matrix of this generation
    std::int32_t symmetry_n = 0;               // and order:
    bool symmetric = false;                    // G finite and symmetric
    Array1<double> scale;                      // s, the scale of each datum
    symmetric_eigen::Factored h;               // reduction and eigenvalues of H
    Array1<double> d_hat_seen;                 // d_hat for which t was formed
    Array1<double> t;                          // (formed eigenvectors of H)^T S^-1 d_hat
    bool bound_known = false;                  // Ritz values of H are known
    std::uint64_t bound_generation = 0;        // for the Gram matrix of this
    Array1<double> bound_cd;                   // generation and this cd:
    double ritz_low = 0.0, ritz_high = 0.0;    // the extreme ones
    bool shown_known = false;                  // bounds on the eigenvalues of H
    std::uint64_t shown_generation = 0;        // were looked for, for the Gram
    Array1<double> shown_cd;                   // matrix of this generation and
                                               // this cd:
    bool shown = false;                        // found,
    double shown_low = 0.0, shown_high = 0.0;  // low < mu_1 <= mu_n < high
    symmetric_eigen::Factored trial;           // a trial's own decomposition; its
                                               // storage serves the next trial and
                                               // the Cholesky factorisations

    // The decompositions of the trials that go beside it in a pass.
    std::vector<symmetric_eigen::Factored> side_trials;

    // Drops the kept decomposition.
    void reset() { *this = State{}; }
};

// The one record of the process.
State& state();

// The update in use: the eigen path where it applies (Gram matrix finite and
// symmetric, cd positive, and for varying cd no truncation), else the
// eigendecomposition of the trial's symmetric system, else (Gram matrix not
// symmetric) the singular value decomposition. sigma gets one
// conductivity per inversion cell; a failed decomposition writes
// "Error Occuring at SVD" and gives all zeros.
void cal_doccam_svd_dcr2d(Array1<double>& sigma, double lambda, std::int32_t n);

// The update of one trial of a pass of the lambda search.
struct Trial_update {
    bool done = false;     // false: left to cal_doccam_svd_full_dcr2d
    Array1<double> sigma;  // one conductivity per inversion cell
    Array1<double> beta;   // what betak of occam would receive
};

// The updates of the trials lambdas[k] of one pass of the lambda search, as
// cal_doccam_svd_dcr2d gives them one after another, bit for bit, and without
// touching betak of occam: first the eigen path for each in turn, then the
// trials it does not serve decompose their own systems, on a busy machine
// several side by side on shares of the threads (set_side_by_side). A trial
// whose decomposition fails, or whose Gram matrix is not symmetric, is left
// not done, for the singular value decomposition.
void cal_doccam_pass_dcr2d(const std::vector<double>& lambdas, std::int32_t n, std::vector<Trial_update>& updates);

// How the trials of a pass that decompose their own systems run: side by
// side (at most three, none under an address-space limit) when no more than
// a quarter of the CPUs are free, else one by one (automatic, the default);
// or always side by side where there are threads for it, or never, for
// checking that the results do not depend on it.
enum class Side_by_side { automatic, always, never };
void set_side_by_side(Side_by_side mode);

// Always the singular value decomposition of G + 10^lambda diag(cd).
void cal_doccam_svd_full_dcr2d(Array1<double>& sigma, double lambda, std::int32_t n);

// The truncated solve through the eigendecomposition of the trial's system
// A = G + 10^lambda diag(cd), whose singular values are the absolute values of
// its eigenvalues when G is symmetric; false (sigma untouched) when G is not
// finite and symmetric or the decomposition fails.
bool cal_doccam_symmetric_dcr2d(Array1<double>& sigma, double lambda, std::int32_t n);

// Always the eigen path; false (sigma untouched) when it does not apply.
bool cal_doccam_eigen_dcr2d(Array1<double>& sigma, double lambda, std::int32_t n);

// LU solve of the same system, without truncation.
void cal_doccam_dcr2d(Array1<double>& sigma, double lambda, std::int32_t n);

// Coefficients of the truncated solve from the singular values s (descending)
// and t = U^T d_hat: c_i = t_i / s_i, ending at the first i > n div 4 with
// s_i / s_1 < 0.001 and skipping s_i <= 1e-12; all zero when s_1 <= 0.
void truncated_coefficients(const Array1<double>& s, const Array1<double>& t, Array1<double>& c);

}  // namespace cal_model_update_lapack_dcr2d
