#pragma once

// Small builders shared by the dcr2dphy tests.

#include <unistd.h>

#include <cstdint>
#include <initializer_list>

#include "core/base/array1.hpp"
#include "core/forward/dcr2dphy.hpp"
#include "core/base/param_dcr2d.hpp"
#include "support/FatalStop.hpp"

namespace dcr2dphy_test {

// Node coordinates 0, h, 2h, ... (n values).
inline Array1<double> nodes(int n, double h = 1.0) {
    Array1<double> a(n);
    for (int i = 1; i <= n; ++i) a(i) = (i - 1) * h;
    return a;
}

inline Array1<double> values(std::initializer_list<double> v) { return Array1<double>(v); }

// Topography table from (x, z) pairs.
inline Array2<double> topography(std::initializer_list<std::initializer_list<double>> rows) {
    return Array2<double>::from_rows(rows);
}

// A model together with the grid record it refers to. The model's
// conductivities are released with the model, as the callers of the model do.
template <class Model>
struct Built {
    grid2d_dcr::Gr2d_dcr_new grid;
    Model model;
    Built() { model.grid = &grid; }
    Built(const Built&) = delete;
    Built& operator=(const Built&) = delete;
    ~Built() {
        if (model.initialized != 0) model.deall_model_fwd_dcr2d();
    }
    // Cell number of (row, column).
    std::int32_t cell(std::int32_t iz, std::int32_t ix) const {
        return grid.get_element_mapping_grid2d_dcr("2dto1d")(iz, ix);
    }
    std::int32_t node(std::int32_t iz, std::int32_t ix) const {
        return grid.get_node_mapping_grid2d_dcr("2dto1d")(iz, ix);
    }
    double val(std::int32_t iz, std::int32_t ix) const { return model.val(cell(iz, ix)); }
    double sval(std::int32_t iz, std::int32_t ix) const { return model.sval(cell(iz, ix)); }
    std::int32_t elem(std::int32_t iz, std::int32_t ix) const { return model.elem(cell(iz, ix)); }
};

// Air resistivity at load; the hybrid builders change it.
inline void reset_air() { param_dcr2d::state().reset(); }

}  // namespace dcr2dphy_test
