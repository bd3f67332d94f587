/*
 * Builds the parts of the line operators of the model covariance. These are the centre distances
 * per cell, kappa growing with depth below the first inversion cell of each column, and the
 * tridiagonal diffusion matrix of one line. Also holds the shared operator record and the size
 * test that decides whether dense inverses are kept.
 */
#include "core/inversion/model_inv_parameters_dcr2d.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/base/fatal.hpp"
#include "core/base/maths.hpp"

namespace model_inv_parameters_dcr2d {

using i32 = std::int32_t;

State& state() {
    static State s;
    return s;
}

void cleanup_diffusion_matrices() {
    state().diffu_ud.deallocate();
    state().diffu_lr.deallocate();
}

bool dense_operators_fit(std::int64_t nx, std::int64_t nz, bool relief) {
    if (relief) return false;
    // An empty grid counts as fitting.
    if (nx <= 0 || nz <= 0) return true;
    // long double keeps the cubic products from overflowing. For nx = nz = 100: 2 * (1,000,000 +
    // 1,000,000) = 4,000,000 doubles, within the limit.
    const long double doubles = 2.0L * (static_cast<long double>(nx) * nz * nz + static_cast<long double>(nz) * nx * nx);
    return doubles <= static_cast<long double>(dense_operator_limit);
}

void require_three_cells(const char* line_kind, i32 index, i32 cells) {
    if (cells < 3) {
        fatal_stop(std::string("Model covariance: grid ") + line_kind + " " + std::to_string(index) + " has " +
                   std::to_string(cells) + " cells; at least 3 are needed");
    }
}

void cal_distance_1d_dcr2d(const Array1<double>& d, Array2<double>& w) {
    const i32 n = static_cast<i32>(d.size());
    w.allocate(n, 2, 0.0);
    // Fewer than three cells leave w all zero, because the end rows need cells 3 and n - 2.
    if (n < 3) return;
    for (i32 i = 2; i <= n - 1; ++i) {
        w(i, 1) = (d(i - 1) + d(i)) / 2.0;
        w(i, 2) = (d(i) + d(i + 1)) / 2.0;
    }
    w(1, 1) = (d(1) + d(2)) / 2.0;
    // This reaches the centre of cell 3. With d = 1, 2, 3 the centres lie at 0.5, 2 and 4.5, and
    // w(1, 2) = 2 + (1 + 3) / 2 = 4.
    w(1, 2) = d(2) + (d(1) + d(3)) / 2.0;
    w(n, 1) = (d(n - 1) + d(n)) / 2.0;
    w(n, 2) = d(n - 1) + (d(n - 2) + d(n)) / 2.0;
}

void cal_distance_b2b_dcr2d(const grid2d_dcr::Gr2d_dcr_new& grid, Array2<double>& width, Array2<double>& height) {
    cal_distance_1d_dcr2d(grid.get_dx_grid2d(), width);
    cal_distance_1d_dcr2d(grid.get_dz_grid2d(), height);
}

void cal_kappa_dcr2d(const grid2d_dcr::Gr2d_dcr_new& grid, const Array1<i32>& isupdated, double spacing,
                     Array2<double>& kappa) {
    const i32 nx = grid.get_nx_element2d(), nz = grid.get_nz_element2d();
    const Array1<double>& zs = grid.get_z_grid2d();
    const Array1<double>& dz = grid.get_dz_grid2d();
    const Array2<i32>& e2d = grid.get_element_mapping_grid2d_dcr("2dto1d");
    const double a = spacing, limit = spacing / state().diffusion_parameter;
    kappa.allocate(nz, nx, a * a);
    for (i32 ix = 1; ix <= nx; ++ix) {
        double top = maths::nan_rsp();
        bool found = false;
        i32 k = 0;
        for (i32 iz = 1; iz <= nz; ++iz) {
            if (isupdated(e2d(iz, ix)) == 0) continue;
            // top is set at the first inversion cell of the column. Non-inversion cells are
            // skipped, so they keep the shallow value.
            if (!found) top = zs(iz);
            const double depth = zs(iz) + dz(iz) / 2.0 - top;
            // A centre at the limit itself stays shallow at any scale of the line.
            if (maths::clearly_above(depth, limit)) {
                ++k;
                // k = 1 gives 0.9 and k = 8 gives 0.2; every deeper cell stays at 0.2.
                const double f = std::max(1.0 - 0.1 * k, 0.2);
                kappa(iz, ix) = (depth * f) * (depth * f);
            }
            found = true;
        }
    }
    // Quartering turns spacing^2 into (spacing/2)^2 and (depth f)^2 into (depth f/2)^2.
    for (double& v : kappa) v *= 0.25;
}

Array2<double> cal_line_matrix_dcr2d(const Array1<double>& kappa, const Array2<double>& w) {
    const i32 n = static_cast<i32>(kappa.size());
    if (n < 3 || w.rows() != n) runtime_stop("cal_line_matrix_dcr2d: a line needs 3 cells and its distances");
    // Centred coefficients of the interior cells towards their left and right
    // neighbours; each neighbour pair takes the mean of what its cells give it.
    Array1<double> coupling(n - 1, 0.0);
    Array1<double> givers(n - 1, 0.0);
    for (i32 i = 2; i <= n - 1; ++i) {
        const double hl = w(i, 1), hr = w(i, 2);
        // hl and hr are the distances to the left and right centres. On a uniform line with hl =
        // hr = d, each term is 2k / (d * 2d) = k / d^2.
        coupling(i - 1) += 2.0 * kappa(i) / (hl * (hl + hr));
        givers(i - 1) += 1.0;
        coupling(i) += 2.0 * kappa(i) / (hr * (hl + hr));
        givers(i) += 1.0;
    }
    Array2<double> a(n, n, 0.0);
    for (i32 i = 1; i <= n; ++i) a(i, i) = 1.0;
    for (i32 f = 1; f <= n - 1; ++f) {
        // The end pairs have one giver and the interior pairs two; for n >= 3 no pair has zero.
        const double c = coupling(f) / givers(f);
        // Adding c to both diagonals and -c beside them keeps every row sum at 1 and the matrix
        // symmetric.
        a(f, f) += c;
        a(f + 1, f + 1) += c;
        a(f, f + 1) = -c;
        a(f + 1, f) = -c;
    }
    return a;
}

}  // namespace model_inv_parameters_dcr2d
