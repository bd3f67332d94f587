#include "core/forward/sen_lapack_dcr2d.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/survey/data_factor_dcr2d.hpp"
#include "core/forward/dcr2dphy.hpp"
#include "core/base/fatal.hpp"
#include "core/forward/fwd_dcr2d.hpp"
#include "core/forward/fwd_lapack_dcr2d.hpp"
#include "core/base/parallel_guard.hpp"
#include "core/forward/sen_dcr2d.hpp"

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
    Array1<double> k;
    Array1<double> g;
    fwd_dcr2d::transform_dcr2d(data, k, g);
    const i32 nk = static_cast<i32>(k.size());
    jkt.fill(0.0);
    // Without inversion cells the Jacobian has no rows: the forward
    // calculation gives the response alone.
    if (ninv == 0) {
        fwd_lapack_dcr2d::dcr2dfwd_lapack(data);
        return;
    }

    // dR_d / d sigma_c = sum over wavenumbers of g(i) times, for every current
    // slot j and potential slot m, s(j) s(m) adjoint_p^T (dA/dsigma_c phi_e),
    // the adjoint field of a unit source at p being -phi_p. The signs factor
    // into a dipole source and a dipole receiver (slot 1 with sign +1, slot 2
    // with -1), so each slot needs one receiver sum and one source sum. Slots
    // are those the data set's array has (one current or potential electrode
    // for pole arrays), as in the response.
    const i32 ncur = data.ncurrent;
    const i32 npot = data.npotential;
    if (ncur < 1 || ncur > 2 || npot < 1 || npot > 2) {
        runtime_stop("sen_lapack_dcr2d: data with other than one or two current and potential electrodes");
    }

    // Data that share their current electrodes share the source sum: they are
    // handled together, so its values are formed and read once per group.
    std::vector<i32> order(static_cast<std::size_t>(ndata));
    for (i32 d = 1; d <= ndata; ++d) order[static_cast<std::size_t>(d - 1)] = d;
    auto source_of = [&](i32 d) { return std::pair{data.tx_index(1, d), ncur == 2 ? data.tx_index(2, d) : 0}; };
    std::stable_sort(order.begin(), order.end(), [&](i32 a, i32 b) { return source_of(a) < source_of(b); });
    std::vector<std::size_t> group{0};
    for (std::size_t q = 1; q < order.size(); ++q) {
        if (source_of(order[q]) != source_of(order[q - 1])) group.push_back(q);
    }
    group.push_back(order.size());
    const i32 ngroup = static_cast<i32>(group.size()) - 1;
    const double ss2 = ncur == 2 ? data_factor_dcr2d::compute_sign(2, 1) : 0.0;
    const double rs2 = npot == 2 ? data_factor_dcr2d::compute_sign(1, 2) : 0.0;

    // The potentials of every node for as many wavenumbers at a time as
    // threads solve them, each batch's products and sums taken before the
    // next batch is solved; the products one wavenumber at a time. The
    // Jacobian sums over the wavenumbers in their order, each datum's column
    // as a sum over all of them at once.
    const i32 batch = std::clamp(omp_get_max_threads(), i32{1}, std::max(nk, i32{1}));
    bool derivatives = false;
    std::vector<i32> gather;
    const auto contract = [&](i32 from, i32 last, const Array2<double>& potential) {
        const i32 noelec = fwd_dcr2d::state().noelec;
        if (!derivatives) {
            matrix_derivatives(model, k);
            derivatives = true;
        }
        for (i32 i = from; i <= last; ++i) {
            sen_dcr2d::compute_dcphi_full_dcr2d(data, potential, nk, noelec, i, from);
            const sen_dcr2d::Dcphi_dcr2d_full& M = sen_dcr2d::state().dcphi_dcr2d_full;
            if (i == 1) {
                // Row of the potentials gathered at each slot (0-based). A free
                // slot reads row 0: its value is 0, so it adds nothing.
                const std::ptrdiff_t rows = potential.rows();
                gather.assign(static_cast<std::size_t>(M.index.size()), 0);
                for (i32 t = 1; t <= M.index.size(); ++t) {
                    const i32 node = M.index(t);
                    if (node < 0 || node > rows) runtime_stop("sen_lapack_dcr2d: node outside the potentials");
                    gather[static_cast<std::size_t>(t - 1)] = node == 0 ? 0 : node - 1;
                }
            }
            const i32* gidx = gather.data();
            const std::size_t nslots = gather.size();
            // Each call lays the slots out again, the same way: the layout's
            // arrays are taken afresh.
            const i32* first = M.first.data();
            const i32* nslot = M.nslot.data();
            Parallel_guard guard;
#pragma omp parallel
            {
                std::vector<double> source;
                guard.run([&] { source.resize(nslots); });
#pragma omp for schedule(dynamic, 1)
                for (i32 q = 0; q < ngroup; ++q) {
                    if (guard.failed()) continue;
                    const i32 lead = order[group[static_cast<std::size_t>(q)]];
                    // A missing second slot repeats the first with weight 0.
                    const i32 block = (i - from) * noelec;
                    const double* s1 = M.val.column(data.tx_index(1, lead));
                    const double* s2 = ncur == 2 ? M.val.column(data.tx_index(2, lead)) : s1;
                    for (std::size_t t = 0; t < nslots; ++t) source[t] = s1[t] + ss2 * s2[t];
                    const double gi = g(i);
                    for (std::size_t p = group[static_cast<std::size_t>(q)];
                         p < group[static_cast<std::size_t>(q) + 1]; ++p) {
                        const i32 d = order[p];
                        double* out = jkt.column(d);
                        const double* r1 = potential.column(block + data.rx_index(1, d));
                        const double* r2 = npot == 2 ? potential.column(block + data.rx_index(2, d)) : r1;
                        for (i32 c = 0; c < ninv; ++c) {
                            const i32 t0 = first[c] - 1;
                            const i32 t1 = t0 + nslot[c];
                            double sum = 0.0;
                            for (i32 t = t0; t < t1; ++t) {
                                const i32 node = gidx[t];
                                sum += -(r1[node] + rs2 * r2[node]) * source[static_cast<std::size_t>(t)];
                            }
                            out[c] += gi * sum;
                        }
                    }
                }
            }
            guard.rethrow();
        }
    };
    fwd_lapack_dcr2d::dcr2dfwd_lapack_in_batches(data, batch, contract);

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
    // The products go: the update and the next Jacobian's forward
    // calculation take their memory in turn.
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
