// Role: transform. The response of a data set, summed over the wavenumbers of the cosine transform.

#include "core/forward/fwd_lapack_dcr2d.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/forward/dcr2dphy.hpp"
#include "core/forward/dcr2dphy_lapack.hpp"
#include "core/base/fatal.hpp"
#include "core/forward/fwd_dcr2d.hpp"

namespace fwd_lapack_dcr2d {

using i32 = std::int32_t;

namespace {

// What every forward calculation of a data set sets up: the electrode rows,
// the wavenumbers and weights, the rows of the solve and the unit sources.
struct Setup {
    Array1<double> k;
    Array1<double> weights;
    i32 kmax = 0;
    i32 system_rows = 0;  // ground nodes of an "hy" model, else all nodes
};

Setup set_up(dataio_dcr2d::Main_data_dcr2d& data) {
    if (data.model == nullptr) runtime_stop("forward calculation: the data set has no model");
    const dcr2dphy::Model_inv_dcr2d& model = *data.model;
    const grid2d_dcr::Gr2d_dcr_new* g = model.get_grid();
    if (g == nullptr) runtime_stop("forward calculation: the model has no grid");
    fwd_dcr2d::Forward_state& state = fwd_dcr2d::state();
    fwd_dcr2d::global_index_electrode_cal_dcr2d(data);
    Setup s;
    fwd_dcr2d::transform_dcr2d(data, s.k, s.weights);
    s.kmax = static_cast<i32>(s.k.size());
    dcr2dphy::Earth_node earth;
    model.get_earth_node(earth);
    s.system_rows = earth.count != 0 ? earth.count : g->get_number_node2d();
    const i32 columns = state.noelec * s.kmax;
    Array1<i32>& sources = state.source_row;
    if (!sources.allocated() || sources.size() != columns || state.rows_changed) {
        fwd_dcr2d::create_source_rows_dcr2d(sources, columns);
    }
    state.rows_changed = false;
    return s;
}

// The state's potential array shaped for `rows` rows and every column. The
// solves take the unit sources as they are and write every potential once,
// each wavenumber's on the thread that solves it: a new array is neither
// cleared nor touched here, so its pages are first touched by the threads
// that use them.
void shape_potentials(i32 rows, i32 columns, bool electrode_rows) {
    fwd_dcr2d::Forward_state& state = fwd_dcr2d::state();
    Array2<double>& potential = state.potential_dcr2d;
    if (!potential.allocated() || potential.rows() != rows || potential.cols() != columns ||
        state.electrode_rows != electrode_rows) {
        potential.deallocate();
        potential.allocate_for_overwrite(rows, columns);
    }
    state.electrode_rows = electrode_rows;
}

// The response from the potentials of the state.
void respond(dataio_dcr2d::Main_data_dcr2d& data, const Array1<double>& weights) {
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

}  // namespace

void dcr2dfwd_lapack(dataio_dcr2d::Main_data_dcr2d& data, bool all_nodes) {
    const Setup s = set_up(data);
    fwd_dcr2d::Forward_state& state = fwd_dcr2d::state();
    shape_potentials(all_nodes ? s.system_rows : state.noelec, state.noelec * s.kmax, !all_nodes);
    dcr2dphy_lapack::compute_potential_dcr2d(state.potential_dcr2d, *data.model, s.k, state.approx,
                                             &state.source_row, all_nodes ? nullptr : &state.gie_dcr2d);
    respond(data, s.weights);
}

void dcr2dfwd_lapack_in_batches(dataio_dcr2d::Main_data_dcr2d& data, i32 batch, const Batch_use& use) {
    const Setup s = set_up(data);
    fwd_dcr2d::Forward_state& state = fwd_dcr2d::state();
    const i32 noelec = state.noelec;
    shape_potentials(noelec, noelec * s.kmax, true);
    Array2<double>& kept = state.potential_dcr2d;
    const Array1<i32>& gie = state.gie_dcr2d;
    batch = std::max(batch, i32{1});
    Array2<double> nodes;
    for (i32 first = 1; first <= s.kmax; first += batch) {
        const i32 last = std::min(first + batch - 1, s.kmax);
        const i32 columns = (last - first + 1) * noelec;
        if (!nodes.allocated() || nodes.cols() != columns) {
            nodes.deallocate();
            nodes.allocate_for_overwrite(s.system_rows, columns);
        }
        dcr2dphy_lapack::compute_potential_dcr2d(nodes, *data.model, s.k, state.approx, &state.source_row, nullptr,
                                                 {first, last});
        // The electrodes' rows, as a calculation that keeps only those gives them.
        for (i32 c = 1; c <= columns; ++c) {
            const double* from = nodes.column(c);
            double* to = kept.column((first - 1) * noelec + c);
            for (i32 e = 1; e <= noelec; ++e) to[e - 1] = gie(e) > 0 ? from[gie(e) - 1] : 0.0;
        }
        use(first, last, nodes);
    }
    respond(data, s.weights);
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
    size.general_band = approx == param_dcr2d::Approximation::fe;
    size.finite_element_boundary = approx == param_dcr2d::Approximation::fe;
    size.hybrid = approx == param_dcr2d::Approximation::hy;
    size.electrodes = data.nelectrode;
    Array1<double> k;
    Array1<double> weights;
    fwd_dcr2d::transform_dcr2d(data, k, weights);
    size.wavenumbers = static_cast<std::int64_t>(k.size());
    size.threads = omp_get_max_threads();
    return size;
}

}  // namespace fwd_lapack_dcr2d
