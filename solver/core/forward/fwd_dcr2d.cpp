// Role: transform state. Electrode rows, unit sources, potentials and the wavenumber sum.

#include "core/forward/fwd_dcr2d.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/survey/data_factor_dcr2d.hpp"
#include "core/forward/dcr2dphy.hpp"
#include "core/base/fatal.hpp"
#include "core/base/fixed_format_io.hpp"
#include "core/survey/rxtypes_dcr2d.hpp"
#include "core/survey/txtypes_dcr2d.hpp"

namespace fwd_dcr2d {

using i32 = std::int32_t;

Forward_state& state() {
    static Forward_state s;
    return s;
}

namespace {

std::string electrode_text(i32 id, double x, double z) {
    return "Electrode " + std::to_string(id) + " at x = " + fixed_format_io::shortest(x) +
           " m, z = " + fixed_format_io::shortest(z) + " m";
}

// The model file whose grid the electrodes were sought in, when there is one.
std::string model_named() {
    const std::string& file = state().model_file;
    return file.empty() ? std::string() : " (model file " + file + ")";
}

// Electrode positions come from survey files written to the centimetre; a
// node within a micrometre is the electrode's node.
constexpr double node_tolerance = 1e-6;

// Row of the solve at an electrode position. The model must have a node there:
// its column is the node column within the tolerance (the grid's own lookup
// would take the column left of a point between two columns), its row the
// grid's node row at that depth. For the ground-node numbering the node must
// lie in the ground.
i32 electrode_row(i32 id, double x, double z, const grid2d_dcr::Gr2d_dcr_new& grid, const dcr2dphy::Earth_node& earth) {
    const Array1<double>& xs = grid.get_x_grid2d();
    i32 node = 0;
    for (std::ptrdiff_t i = 1; i <= xs.size() && node == 0; ++i) {
        if (std::fabs(xs(i) - x) <= node_tolerance) node = grid.position_to_node_index(xs(i), z);
    }
    if (node == 0) fatal_stop(electrode_text(id, x, z) + " lies on no node of the model grid" + model_named());
    if (earth.count == 0) return node;
    const i32 row = earth.map(node);
    if (row == 0) fatal_stop(electrode_text(id, x, z) + " lies above the ground surface of the model" + model_named());
    return row;
}

void check_electrode(i32 id) {
    const i32 noelec = state().noelec;
    if (id < 1 || id > noelec) {
        fatal_stop("Electrode number " + std::to_string(id) + " outside 1.." + std::to_string(noelec) +
                   " of the data set");
    }
}

}  // namespace

void global_index_electrode_cal_dcr2d(const dataio_dcr2d::Main_data_dcr2d& data) {
    if (data.model == nullptr) runtime_stop("forward calculation: the data set has no model");
    const grid2d_dcr::Gr2d_dcr_new* grid = data.model->get_grid();
    if (grid == nullptr) runtime_stop("forward calculation: the model has no grid");
    Forward_state& st = state();
    st.noelec = data.nelectrode;
    const i32 noelec = st.noelec;

    dcr2dphy::Earth_node earth;
    data.model->get_earth_node(earth);
    const auto& tx = txtypes_dcr2d::state().txdict_dcr2d;
    const auto& rx = rxtypes_dcr2d::state().rxdict_dcr2d;

    // The rows follow from the electrode positions and the mesh alone, so they
    // are recomputed on every call and replace the kept ones only when they differ.
    Array1<i32> rows(noelec, 0);
    for (std::ptrdiff_t i = 1; i <= tx.size(); ++i) {
        const auto& entry = tx(i);
        check_electrode(entry.id);
        rows(entry.id) = electrode_row(entry.id, entry.location[0], entry.location[1], *grid, earth);
    }
    if (noelec > tx.size()) {
        for (std::ptrdiff_t i = 1; i <= rx.size(); ++i) {
            const auto& entry = rx(i);
            check_electrode(entry.id);
            if (rows(entry.id) != 0) continue;
            rows(entry.id) = electrode_row(entry.id, entry.location[0], entry.location[1], *grid, earth);
        }
    }
    if (st.gie_dcr2d.allocated() && st.gie_dcr2d == rows) return;
    st.gie_dcr2d = std::move(rows);
    st.rows_changed = true;
}

void create_source_rows_dcr2d(Array1<i32>& rows, i32 columns) {
    rows.allocate(columns, 0);
    const Forward_state& st = state();
    const i32 noelec = st.noelec;
    const i32 kmax = noelec > 0 ? columns / noelec : 0;
    const auto& tx = txtypes_dcr2d::state().txdict_dcr2d;
    const auto& rx = rxtypes_dcr2d::state().rxdict_dcr2d;
    auto place = [&](i32 e) {
        for (i32 i = 1; i <= kmax; ++i) rows(e + (i - 1) * noelec) = st.gie_dcr2d(e);
    };
    for (std::ptrdiff_t i = 1; i <= tx.size(); ++i) place(tx(i).id);
    if (tx.size() < noelec) {
        for (std::ptrdiff_t i = 1; i <= rx.size(); ++i) {
            const i32 e = rx(i).id;
            if (rows(e) == 0) place(e);
        }
    }
}

void compute_apparent_resistance_dcr2d(dataio_dcr2d::Main_data_dcr2d& response, const Array1<double>& g) {
    const Forward_state& st = state();
    const i32 noelec = st.noelec;
    const i32 ndata = response.ndata;
    const i32 ncur = response.ncurrent;
    const i32 npot = response.npotential;
    response.val.fill(0.0);
    // Within one datum the terms are added wavenumber by wavenumber, and within
    // a wavenumber in the order of the source electrode's number, then of the
    // current slot, then of the potential slot.
    std::vector<i32> slots(static_cast<std::size_t>(std::max(ncur, 0)));
    for (i32 d = 1; d <= ndata; ++d) {
        for (i32 j = 1; j <= ncur; ++j) check_electrode(response.tx_index(j, d));
        for (i32 m = 1; m <= npot; ++m) check_electrode(response.rx_index(m, d));
    }
    for (std::ptrdiff_t i = 1; i <= g.size(); ++i) {
        const i32 block = static_cast<i32>(i - 1) * noelec;
        for (i32 d = 1; d <= ndata; ++d) {
            for (i32 j = 1; j <= ncur; ++j) slots[static_cast<std::size_t>(j - 1)] = j;
            std::stable_sort(slots.begin(), slots.end(),
                             [&](i32 a, i32 b) { return response.tx_index(a, d) < response.tx_index(b, d); });
            double sum = response.val(d);
            for (const i32 j : slots) {
                const i32 e = response.tx_index(j, d);
                for (i32 m = 1; m <= npot; ++m) {
                    sum += g(i) * data_factor_dcr2d::compute_sign(j, m) *
                           st.potential_dcr2d(st.gie_dcr2d(response.rx_index(m, d)), block + e);
                }
            }
            response.val(d) = sum;
        }
    }
}

}  // namespace fwd_dcr2d
