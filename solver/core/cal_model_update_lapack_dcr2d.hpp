#pragma once

#include <cstdint>

#include "core/array1.hpp"

// Occam model update for one trial lambda (log10 of the regularisation
// weight): solve (G + 10^lambda diag(cd)) beta = d_hat in data space by a
// truncated singular value decomposition, then
//   log rho = clamp(log rho0 + CmJkT beta, -1.2, 13.8),  sigma = 1 / rho.
// Inputs are the Gram matrix (jkcmjkt_dcr2d), cmjkt (cmjkt_dcr2d) and cd,
// d_hat, logrho0 of occam; betak of occam receives beta.
//
// When cd is the same for every datum, A = G + c I has the eigenvectors of
// G and the singular values |mu_i + c|, so one symmetric eigendecomposition of
// G serves every trial of an iteration and a trial costs a few matrix-vector
// products. The decomposition is kept until the Gram matrix changes.
namespace cal_model_update_lapack_dcr2d {

// Eigendecomposition of the Gram matrix, kept between trials.
struct State {
    std::uint64_t generation = 0;  // Gram matrix generation it belongs to
    bool computed = false;         // a decomposition was attempted for that generation
    bool usable = false;           // G finite, symmetric and decomposed
    Array2<double> q;              // eigenvectors, column by column
    Array1<double> mu;             // eigenvalues, ascending
    Array1<double> d_hat_seen;     // d_hat for which t was formed
    Array1<double> t;              // q^T d_hat

    // Drops the kept decomposition.
    void reset() { *this = State{}; }
};

// The one record of the process.
State& state();

// The update in use: the eigen path when cd is constant and the Gram matrix
// symmetric, else the singular value decomposition. sigma gets one
// conductivity per inversion cell; a failed decomposition writes
// "Error Occuring at SVD" and gives all zeros.
void cal_doccam_svd_dcr2d(Array1<double>& sigma, double lambda, std::int32_t n);

// Always the singular value decomposition of G + 10^lambda diag(cd).
void cal_doccam_svd_full_dcr2d(Array1<double>& sigma, double lambda, std::int32_t n);

// Always the eigen path; false (sigma untouched) when it does not apply.
bool cal_doccam_eigen_dcr2d(Array1<double>& sigma, double lambda, std::int32_t n);

// LU solve of the same system, without truncation.
void cal_doccam_dcr2d(Array1<double>& sigma, double lambda, std::int32_t n);

// Coefficients of the truncated solve from the singular values s (descending)
// and t = U^T d_hat: c_i = t_i / s_i, ending at the first i > n div 4 with
// s_i / s_1 < 0.001 and skipping s_i <= 1e-12; all zero when s_1 <= 0.
void truncated_coefficients(const Array1<double>& s, const Array1<double>& t, Array1<double>& c);

}  // namespace cal_model_update_lapack_dcr2d
