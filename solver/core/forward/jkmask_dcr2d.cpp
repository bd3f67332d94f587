/*
 * Turns a transposed Jacobian into a sensitivity image of the section: each inversion cell gets
 * the sum of absolute sensitivities over all data, divided by its ground area. jk_mask then
 * spreads those values onto every grid cell through the grid's element mappings and the model's
 * update mapping. cal_jk_mask computes the mask and hands it to the mask-file writer with the
 * grid's node coordinates.
 */
#include "core/forward/jkmask_dcr2d.hpp"

#include <cmath>
#include <cstdint>

#include "core/forward/ascii_dcr2d_jac_jacfile.hpp"
#include "core/base/constants.hpp"
#include "core/base/fatal.hpp"

namespace jkmask_dcr2d {

using i32 = std::int32_t;

Array2<double> jk_mask(const Array2<double>& jkt, const dcr2dphy::Model_inv_dcr2d& model) {
    // Initialized here so that rsp_nan is set before it is read in the second loop.
    constants::initialize_constants();
    const grid2d_dcr::Gr2d_dcr_new* g = model.get_grid();
    if (g == nullptr) runtime_stop("jkmask_dcr2d: the model has no grid");
    const Array1<double>& xs = g->get_x_grid2d();
    const Array1<double>& zs = g->get_z_grid2d();
    const i32 nx = g->get_nx_element2d();
    const i32 nz = g->get_nz_element2d();
    const Array2<i32>& e2d = g->get_element_mapping_grid2d_dcr("2dto1d");
    const Array2<i32>& e1d = g->get_element_mapping_grid2d_dcr("1dto2d");
    const Array1<i32>& g2u = model.get_update_mapping();
    const bool has_aerow = model.aerow.allocated() && model.aerow.size() > 0;
    const i32 ninv = static_cast<i32>(jkt.rows());
    // Row c is taken to be inversion cell c, so the counts must agree.
    if (ninv != model.get_inv_n_cell()) runtime_stop("jkmask_dcr2d: the Jacobian does not match the model");

    // Summed absolute sensitivity per square metre of each inversion cell.
    // The area is summed per inversion cell, so a cell of several grid cells
    // is divided once, by its whole area.
    Array1<double> jk1d(ninv, 0.0);
#pragma omp parallel for schedule(static)
    for (i32 c = 1; c <= ninv; ++c) {
        double sum = 0.0;
        for (i32 d = 1; d <= jkt.cols(); ++d) sum += std::fabs(jkt(c, d));
        double area = 0.0;
        const auto& cell = model.inv(c);
        for (i32 k = 1; k <= cell.count; ++k) {
            const i32 e = cell.fwd_id(k);
            const i32 ix = e1d(e, 1);
            const i32 iz = e1d(e, 2);
            // Grid cells above their column's air-earth row add no area.
            if (has_aerow && iz < model.aerow(ix)) continue;
            area += (xs(ix + 1) - xs(ix)) * (zs(iz + 1) - zs(iz));
        }
        // A cell with no ground area keeps its undivided sum. Example: a sum of 4 over two 1 m by
        // 0.5 m cells gives 4 / 1 = 4.
        jk1d(c) = area > 0.0 ? sum / area : sum;
    }

    Array2<double> mask(nz, nx);
#pragma omp parallel for schedule(static)
    for (i32 ix = 1; ix <= nx; ++ix) {
        for (i32 iz = 1; iz <= nz; ++iz) {
            // Grid cell (iz, ix) becomes its element number, then its inversion cell; 0 means the
            // cell is in no inversion cell.
            const i32 u = g2u(e2d(iz, ix));
            mask(iz, ix) = u == 0 ? constants::state().rsp_nan : jk1d(u);
        }
    }
    return mask;
}

void cal_jk_mask(const Array2<double>& jkt, std::string_view jacfile, const dcr2dphy::Model_inv_dcr2d& model) {
    const Array2<double> mask = jk_mask(jkt, model);
    const grid2d_dcr::Gr2d_dcr_new* g = model.get_grid();
    ascii_dcr2d_jac_jacfile::write_dcr2d_maskfile(mask, g->get_x_grid2d(), g->get_z_grid2d(), jacfile);
}

}  // namespace jkmask_dcr2d
