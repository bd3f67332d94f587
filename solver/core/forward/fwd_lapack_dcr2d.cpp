// Role: transform. The response of a data set, summed over the wavenumbers of the cosine transform.

#include "core/forward/fwd_lapack_dcr2d.hpp"

#include <omp.h>

#include <cmath>
#include <cstdint>

#include "core/forward/dcr2dphy.hpp"
#include "core/forward/dcr2dphy_lapack.hpp"
#include "core/base/fatal.hpp"
#include "core/forward/fwd_dcr2d.hpp"

namespace fwd_lapack_dcr2d {

using i32 = std::int32_t;

void dcr2dfwd_lapack(dataio_dcr2d::Main_data_dcr2d& data, bool all_nodes) {
    if (data.model == nullptr) runtime_stop("forward calculation: the data set has no model");
    dcr2dphy::Model_inv_dcr2d& model = *data.model;
    const grid2d_dcr::Gr2d_dcr_new* g = model.get_grid();
    if (g == nullptr) runtime_stop("forward calculation: the model has no grid");
    const i32 nodes = g->get_number_node2d();
    fwd_dcr2d::Forward_state& state = fwd_dcr2d::state();
    fwd_dcr2d::global_index_electrode_cal_dcr2d(data);

    Array1<double> k;
    Array1<double> weights;
    fwd_dcr2d::transform_dcr2d(data, k, weights);
    const i32 kmax = static_cast<i32>(k.size());

    dcr2dphy::Earth_node earth;
    model.get_earth_node(earth);
    const i32 rows = all_nodes ? (earth.count != 0 ? earth.count : nodes) : state.noelec;
    const i32 columns = state.noelec * kmax;

    Array1<i32>& sources = state.source_row;
    Array2<double>& potential = state.potential_dcr2d;
    if (!sources.allocated() || sources.size() != columns || state.rows_changed) {
        fwd_dcr2d::create_source_rows_dcr2d(sources, columns);
    }
    state.rows_changed = false;
    // The solves take the unit sources as they are and write every potential
    // once, each wavenumber's on the thread that solves it: a new array is
    // neither cleared nor touched here, so its pages are first touched by the
    // threads that use them.
    if (!potential.allocated() || potential.rows() != rows || potential.cols() != columns ||
        state.electrode_rows == all_nodes) {
        potential.deallocate();
        potential.allocate_for_overwrite(rows, columns);
    }
    state.electrode_rows = !all_nodes;

    dcr2dphy_lapack::compute_potential_dcr2d(potential, model, k, state.approx, &sources,
                                             all_nodes ? nullptr : &state.gie_dcr2d);
    fwd_dcr2d::compute_apparent_resistance_dcr2d(data, weights);

    // A set with a negative geometric factor keeps apparent resistivities.
    bool negative = false;
    for (std::ptrdiff_t d = 1; d <= data.geo_k.size(); ++d) {
        if (!std::isnan(data.geo_k(d)) && data.geo_k(d) < 0.0) negative = true;
    }
    if (negative) {
        for (i32 d = 1; d <= data.ndata; ++d) data.val(d) = data.val(d) * data.geo_k(d);
    }
}

memory_budget::Run_size run_size(const dataio_dcr2d::Main_data_dcr2d& data) {
    if (data.model == nullptr) runtime_stop("forward calculation: the data set has no model");
    const dcr2dphy::Model_inv_dcr2d& model = *data.model;
    const grid2d_dcr::Gr2d_dcr_new* g = model.get_grid();
    if (g == nullptr) runtime_stop("forward calculation: the model has no grid");
    const param_dcr2d::Approximation approx = fwd_dcr2d::state().approx;
    memory_budget::Run_size size;
    size.grid_columns = g->get_nx_element2d();
    size.grid_rows = g->get_nz_element2d();
    size.system_rows = model.earth.count != 0 ? model.earth.count : g->get_number_node2d();
    size.general_band = approx != param_dcr2d::Approximation::fd;
    size.finite_element_boundary = approx == param_dcr2d::Approximation::fe;
    size.electrodes = data.nelectrode;
    Array1<double> k;
    Array1<double> weights;
    fwd_dcr2d::transform_dcr2d(data, k, weights);
    size.wavenumbers = static_cast<std::int64_t>(k.size());
    size.threads = omp_get_max_threads();
    return size;
}

}  // namespace fwd_lapack_dcr2d
