#include "core/sen_lapack_dcr2d.hpp"

#include <cmath>
#include <string>

#include "core/data_factor_dcr2d.hpp"
#include "core/dcr2dphy.hpp"
#include "core/fatal.hpp"
#include "core/fwd_dcr2d.hpp"
#include "core/fwd_lapack_dcr2d.hpp"
#include "core/sen_dcr2d.hpp"

namespace sen_lapack_dcr2d {

using i32 = std::int32_t;
using dataio_dcr2d::Main_data_dcr2d;

namespace {

bool has_negative_factor(const Main_data_dcr2d& data) {
    for (const double k : data.geo_k) {
        if (!std::isnan(k) && k < 0.0) return true;
    }
    return false;
}

// Stencil derivatives of the current model. The stencil module is cleared
// first so that every piece is built for this model's grid, inversion cells
// and wavenumbers.
void matrix_derivatives(const dcr2dphy::Model_inv_dcr2d& model, const Array1<double>& k) {
    dcr2dphy::state().reset();
    dcr2dphy::Earth_node earth;
    model.get_earth_node(earth);
    if (earth.count == 0) {
        dcr2dphy::dcr2d_fd_coefficient_derivative_cal(model, k);
        return;
    }
    Array1<i32> aerow;
    model.get_air_earth_row(aerow);
    dcr2dphy::dcr2d_fd_coefficient_derivative_earth_cal(model, k, earth, aerow);
}

void full_jacobian(Main_data_dcr2d& data) {
    const dcr2dphy::Model_inv_dcr2d& model = *data.model;
    const i32 ninv = model.get_inv_n_cell();
    const i32 ndata = data.ndata;
    Array2<double>& jkt = sen_dcr2d::state().jkt;
    if (!jkt.allocated() || jkt.rows() != ninv || jkt.cols() != ndata) jkt.allocate(ninv, ndata);

    fwd_lapack_dcr2d::dcr2dfwd_lapack(data);
    const Array2<double>& potential = fwd_dcr2d::state().potential_dcr2d;
    const i32 noelec = fwd_dcr2d::state().noelec;
    const i32 nk = static_cast<i32>(dcr2dphy::k_ref.size());
    Array1<double> k(nk);
    Array1<double> g(nk);
    for (i32 i = 1; i <= nk; ++i) {
        k(i) = dcr2dphy::k_ref[static_cast<std::size_t>(i - 1)] / data.spacing;
        g(i) = dcr2dphy::g_ref[static_cast<std::size_t>(i - 1)] / data.spacing;
    }
    jkt.fill(0.0);

    matrix_derivatives(model, k);
    sen_dcr2d::compute_dcphi_full_dcr2d(data, potential, nk, noelec);
    const sen_dcr2d::Dcphi_dcr2d_full& M = sen_dcr2d::state().dcphi_dcr2d_full;

    // dR_d / d sigma_c = sum over wavenumbers of g(i) times, for every current
    // slot j and potential slot m, s(j) s(m) adjoint_p^T (dA/dsigma_c phi_e),
    // the adjoint field of a unit source at p being -phi_p. The signs factor
    // into a dipole source and a dipole receiver, so each slot needs one
    // receiver sum and one source sum. Slots are those the data set's array
    // has (one current or potential electrode for pole arrays), as in the
    // response.
    const i32 ncur = data.ncurrent;
    const i32 npot = data.npotential;
    const std::ptrdiff_t rows = potential.rows();
#pragma omp parallel for schedule(dynamic, 1)
    for (i32 d = 1; d <= ndata; ++d) {
        double* out = jkt.column(d);
        for (i32 i = 1; i <= nk; ++i) {
            const double* src[2] = {nullptr, nullptr};
            double ssign[2] = {0.0, 0.0};
            const double* rcv[2] = {nullptr, nullptr};
            double rsign[2] = {0.0, 0.0};
            for (i32 j = 1; j <= ncur; ++j) {
                src[j - 1] = M.val.column((i - 1) * noelec + data.tx_index(j, d));
                ssign[j - 1] = data_factor_dcr2d::compute_sign(j, 1);
            }
            for (i32 m = 1; m <= npot; ++m) {
                rcv[m - 1] = potential.column((i - 1) * noelec + data.rx_index(m, d));
                rsign[m - 1] = data_factor_dcr2d::compute_sign(1, m);
            }
            const double gi = g(i);
            for (i32 c = 1; c <= ninv; ++c) {
                const i32 t0 = M.first(c);
                const i32 t1 = t0 + M.nslot(c);
                double sum = 0.0;
                for (i32 t = t0; t < t1; ++t) {
                    const i32 node = M.index(t);
                    if (node == 0) continue;
                    if (node > rows) runtime_stop("sen_lapack_dcr2d: node outside the potentials");
                    double adjoint = 0.0;
                    for (i32 m = 0; m < npot; ++m) adjoint -= rsign[m] * rcv[m][node - 1];
                    double source = 0.0;
                    for (i32 j = 0; j < ncur; ++j) source += ssign[j] * src[j][t - 1];
                    sum += adjoint * source;
                }
                out[c - 1] += gi * sum;
            }
        }
    }

    // d/d ln rho_c = -sigma_c d/d sigma_c, and d ln v = dv / v. A set with a
    // negative factor holds apparent resistivities v = R K while the sum
    // above is the resistance's derivative, so K comes back in.
    const bool scaled = has_negative_factor(data);
#pragma omp parallel for schedule(static)
    for (i32 d = 1; d <= ndata; ++d) {
        double* out = jkt.column(d);
        const double v = data.val(d);
        for (i32 c = 1; c <= ninv; ++c) out[c - 1] = -(model.inv(c).value * out[c - 1]) / v;
        if (scaled) {
            for (i32 c = 1; c <= ninv; ++c) out[c - 1] *= data.geo_k(d);
        }
    }
    sen_dcr2d::clear_sensitivity_cache();
}

void rank_one_update(const Main_data_dcr2d& data) {
    const dcr2dphy::Model_inv_dcr2d& model = *data.model;
    sen_dcr2d::Sensitivity_state& state = sen_dcr2d::state();
    Array2<double>& jkt = state.jkt;
    const i32 ninv = model.get_inv_n_cell();
    const i32 ndata = data.ndata;
    if (!jkt.allocated()) fatal_stop("The Jacobian update needs a full Jacobian first");
    if (jkt.rows() != ninv || jkt.cols() != ndata || state.logrho_i.size() != ninv || state.logr_i.size() != ndata) {
        runtime_stop("sen_lapack_dcr2d: the Jacobian, its reference point and the model or data differ in size");
    }
    Array1<double> rho(ninv);
    model.get_resistivity_model_inv(rho);
    Array1<double> dm(ninv);
    double n = 0.0;
    for (i32 c = 1; c <= ninv; ++c) {
        dm(c) = std::log(rho(c)) - state.logrho_i(c);
        n += dm(c) * dm(c);
    }
    // Without a model change there is no direction to update along.
    if (n == 0.0) return;
#pragma omp parallel for schedule(static)
    for (i32 d = 1; d <= ndata; ++d) {
        double* col = jkt.column(d);
        double jdm = 0.0;
        for (i32 c = 1; c <= ninv; ++c) jdm += dm(c) * col[c - 1];
        const double r = (std::log(data.val(d)) - state.logr_i(d) - jdm) / n;
        for (i32 c = 1; c <= ninv; ++c) col[c - 1] += r * dm(c);
    }
}

}  // namespace

void compute_sensitivity_lapack_dcr2d(Main_data_dcr2d& data, i32 mode) {
    if (data.model == nullptr) runtime_stop("sen_lapack_dcr2d: the data set has no model");
    if (mode == 0) {
        full_jacobian(data);
    } else {
        rank_one_update(data);
    }
}

}  // namespace sen_lapack_dcr2d
