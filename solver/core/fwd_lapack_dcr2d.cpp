/*
 * Runs the 2-D DC forward calculation for a data set. It scales the reference wavenumbers and
 * weights by the electrode spacing, then builds or reuses the forcing term held in the shared
 * forward state. The potentials are solved from a copy of that forcing term, one column per
 * electrode and wavenumber, and are then turned into data values. When any geometric factor is
 * negative, every value is multiplied by its factor.
 */
#include "core/fwd_lapack_dcr2d.hpp"

#include <cmath>
#include <cstdint>

#include "core/dcr2dphy.hpp"
#include "core/dcr2dphy_lapack.hpp"
#include "core/fatal.hpp"
#include "core/fwd_dcr2d.hpp"

namespace fwd_lapack_dcr2d {

using i32 = std::int32_t;

void dcr2dfwd_lapack(dataio_dcr2d::Main_data_dcr2d& data) {
    if (data.model == nullptr) runtime_stop("forward calculation: the data set has no model");
    dcr2dphy::Model_inv_dcr2d& model = *data.model;
    const grid2d_dcr::Gr2d_dcr_new* g = model.get_grid();
    if (g == nullptr) runtime_stop("forward calculation: the model has no grid");
    const i32 nodes = g->get_number_node2d();
    fwd_dcr2d::Forward_state& state = fwd_dcr2d::state();
    fwd_dcr2d::global_index_electrode_cal_dcr2d(data);

    const double spacing = data.spacing;
    if (!(spacing > 0.0) || !std::isfinite(spacing)) {
        fatal_stop("The electrode spacing of the data set must be a positive number");
    }
    const i32 kmax = static_cast<i32>(dcr2dphy::k_ref.size());
    Array1<double> k(kmax);
    Array1<double> weights(kmax);
    // Both tables are divided by the spacing, so a spacing of 2 halves every wavenumber and
    // weight.
    for (i32 i = 1; i <= kmax; ++i) {
        k(i) = dcr2dphy::k_ref[static_cast<std::size_t>(i - 1)] / spacing;
        weights(i) = dcr2dphy::g_ref[static_cast<std::size_t>(i - 1)] / spacing;
    }

    dcr2dphy::Earth_node earth;
    model.get_earth_node(earth);
    // A zero earth-node count falls back to every grid node.
    const i32 rows = earth.count != 0 ? earth.count : nodes;
    // For example, 48 electrodes and 4 wavenumbers give 192 columns.
    const i32 columns = state.noelec * kmax;

    Array2<double>& forcing = state.forcing_term;
    Array2<double>& potential = state.potential_dcr2d;
    const bool same_shape = forcing.allocated() && forcing.rows() == rows && forcing.cols() == columns;
    // The forcing term is rebuilt only on a new shape or when rows_changed is set; otherwise the
    // earlier one is reused.
    if (forcing.allocated() && (!same_shape || state.rows_changed)) forcing.deallocate();
    if (potential.allocated() && (potential.rows() != rows || potential.cols() != columns)) potential.deallocate();
    if (!forcing.allocated()) {
        forcing.allocate(rows, columns, 0.0);
        fwd_dcr2d::create_forcing_term_dcr2d(forcing);
    }
    state.rows_changed = false;
    // The solves overwrite their right-hand sides with the potentials.
    potential = forcing;

    dcr2dphy_lapack::compute_potential_dcr2d(potential, model, k, state.approx);
    fwd_dcr2d::compute_apparent_resistance_dcr2d(data, weights);

    // A set with a negative geometric factor keeps apparent resistivities.
    bool negative = false;
    // NaN geometric factors are skipped, so they never mark the set negative.
    for (std::ptrdiff_t d = 1; d <= data.geo_k.size(); ++d) {
        if (!std::isnan(data.geo_k(d)) && data.geo_k(d) < 0.0) negative = true;
    }
    if (negative) {
        for (i32 d = 1; d <= data.ndata; ++d) data.val(d) = data.val(d) * data.geo_k(d);
    }
}

}  // namespace fwd_lapack_dcr2d
