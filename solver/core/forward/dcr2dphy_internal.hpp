/*
 * Inline lookups for the dcr2dphy implementation files: the grid's mappings between 2D and 1D node
 * and cell numbering, the grid and conductivities of the module state or of a model, and a
 * position label for messages. The grid and conductivity lookups stop the run with a message when
 * the grid or the values are absent.
 */
#pragma once

// Shared by the implementation files of module dcr2dphy only: the grid and
// model lookups every topic uses.

#include <string>
#include <utility>

#include "core/forward/dcr2dphy.hpp"
#include "core/base/fatal.hpp"
#include "core/base/fixed_format_io.hpp"
#include "core/base/param_dcr2d.hpp"

namespace dcr2dphy {

using i32 = std::int32_t;

inline const Array2<i32>& node_map(const Gr2d_dcr_new& g) { return g.get_node_mapping_grid2d_dcr("2dto1d"); }
inline const Array2<i32>& cell_map(const Gr2d_dcr_new& g) { return g.get_element_mapping_grid2d_dcr("2dto1d"); }
inline const Array2<i32>& cell_columns_rows(const Gr2d_dcr_new& g) {
    return g.get_element_mapping_grid2d_dcr("1dto2d");
}

inline Gr2d_dcr_new& module_grid() {
    Physics_state& st = state();
    if (st.grid == nullptr) runtime_stop("dcr2dphy: no grid set for the stencil");
    return *st.grid;
}

inline Gr2d_dcr_new& grid_of(const Model_fwd_dcr2d& m) {
    if (m.grid == nullptr) runtime_stop("dcr2dphy: model has no grid");
    return *m.grid;
}

inline const Array1<double>& values_of(const Model_fwd_dcr2d& m) {
    if (!m.val.allocated()) runtime_stop("dcr2dphy: model has no conductivities");
    return m.val;
}

// Runs the same allocation check through the const overload, then casts the result back; m itself
// is non-const.
inline Array1<double>& values_of(Model_fwd_dcr2d& m) {
    return const_cast<Array1<double>&>(values_of(std::as_const(m)));
}

// The reciprocal of the configured air resistivity: airresist = 1e8 gives 1e-8.
inline double air_conductivity() { return 1.0 / param_dcr2d::state().airresist; }

inline std::string position_text(double x, double z) {
    return "x = " + fixed_format_io::shortest(x) + ", z = " + fixed_format_io::shortest(z);
}

}  // namespace dcr2dphy
