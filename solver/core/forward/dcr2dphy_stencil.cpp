// Module dcr2dphy: geometry and coefficients of the five-point stencil, on the
// whole grid and on the ground nodes.

#include "core/forward/dcr2dphy.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/forward/bessel.hpp"
#include "core/forward/dcr2dphy_internal.hpp"

namespace dcr2dphy {

// ---------------------------------------------------------------------------
// Stencil geometry
// ---------------------------------------------------------------------------

namespace {

// Earth-node number of node (iz, ix), 0 for an air node.
i32 earth_index(const Earth_node& node, const Array2<i32>& n2d, i32 iz, i32 ix) { return node.map(n2d(iz, ix)); }

// Earth-node number of a node that the interface rows say is in the ground.
i32 ground_index(const Earth_node& node, const Array2<i32>& n2d, i32 iz, i32 ix) {
    // Stops the run rather than returning 0, because callers use the result directly as a row
    // index into earth-node arrays.
    const i32 e = earth_index(node, n2d, iz, ix);
    if (e == 0) {
        runtime_stop("dcr2dphy: node row " + std::to_string(iz) + ", column " + std::to_string(ix) +
                     " is not in the earth-node list");
    }
    return e;
}

// Returns kj·K1(s)/K0(s) with s = kj·distance; above s = 50 it returns kj, the limit the Bessel
// ratio approaches for large arguments, without calling besselk. Example: kj = 0.01 and distance =
// 6000 give s = 60, so the result is 0.01.
double alpha_value(double kj, double distance) {
    const double s = kj * distance;
    if (s > 50.0) return kj;
    return kj * bessel::besselk(1, s) / bessel::besselk(0, s);
}

// The four spacings of node (iz, ix) into row `row` of dall; 1.0 towards a
// neighbour outside the grid.
void spacings_at(i32 row, i32 iz, i32 ix, const Array1<double>& dx, const Array1<double>& dz) {
    Physics_state& st = state();
    // Column 1 is the spacing upward, 2 downward, 3 leftward and 4 rightward. On a grid edge the
    // cells on that side contribute 0 to c_all, so the 1.0 keeps the coupling in links_at at 0
    // instead of dividing by a missing spacing.
    st.dall(row, 1) = iz == 1 ? 1.0 : dz(iz - 1);
    st.dall(row, 2) = iz == st.nozs ? 1.0 : dz(iz);
    st.dall(row, 3) = ix == 1 ? 1.0 : dx(ix - 1);
    st.dall(row, 4) = ix == st.noxs ? 1.0 : dx(ix);
}

// Node count from which the coefficient loops run on the process's threads:
// on smaller grids they take less time than waking the threads.
constexpr i32 parallel_nodes = 200'000;

// Reference point of the earth variant: the surface node of the middle column.
std::pair<double, double> earth_reference(const Array1<i32>& aerow) {
    const Gr2d_dcr_new& g = module_grid();
    // Integer division, so noxs = 101 gives column 50. The reference z is that column's node in
    // its interface row aerow(mc).
    const i32 mc = state().noxs / 2;
    return {g.get_x_grid2d()(mc), g.node_z(node_map(g)(aerow(mc), mc))};
}

}  // namespace

// Gives every grid node one of nine position classes: corner, edge or interior. The array is
// indexed by node number, and the early return makes a repeated call keep the first result.
void fd_index_cal() {
    Physics_state& st = state();
    if (st.fdindex.allocated()) return;
    const Array2<i32>& n2d = node_map(module_grid());
    st.fdindex.allocate(st.numnp, 0);
    for (i32 ix = 1; ix <= st.noxs; ++ix) {
        for (i32 iz = 1; iz <= st.nozs; ++iz) {
            i32 code;
            if (iz == 1) {
                code = ix == 1 ? node_class::top_left : ix == st.noxs ? node_class::top_right : node_class::top;
            } else if (iz == st.nozs) {
                code = ix == 1         ? node_class::bottom_left
                       : ix == st.noxs ? node_class::bottom_right
                                       : node_class::bottom;
            } else {
                code = ix == 1 ? node_class::left : ix == st.noxs ? node_class::right : node_class::interior;
            }
            st.fdindex(n2d(iz, ix)) = code;
        }
    }
}

// Ground-only classes, indexed by earth number. Nodes default to interior, and the top ground node
// of each inner column is classed as top whatever its depth. The bottom-row pass runs last, so a
// column whose interface row is nozs ends up classed as bottom (or bottom_left/bottom_right on the
// edges).
void fd_index_earth_cal(const Earth_node& node, const Array1<i32>& aerow) {
    Physics_state& st = state();
    if (st.fdindex.allocated()) return;
    const Array2<i32>& n2d = node_map(module_grid());
    st.fdindex.allocate(node.count, node_class::interior);
    for (i32 ix = 2; ix <= st.noxs - 1; ++ix) st.fdindex(ground_index(node, n2d, aerow(ix), ix)) = node_class::top;
    // The top ground node of an edge column gets the corner's boundary term
    // only in row 1; further down it gets the side's, as the coefficients do.
    st.fdindex(ground_index(node, n2d, aerow(1), 1)) = aerow(1) == 1 ? node_class::top_left : node_class::left;
    // This starts below the interface row, so the node written just above keeps its own class.
    for (i32 iz = aerow(1) + 1; iz <= st.nozs - 1; ++iz) st.fdindex(ground_index(node, n2d, iz, 1)) = node_class::left;
    st.fdindex(ground_index(node, n2d, st.nozs, 1)) = node_class::bottom_left;
    st.fdindex(ground_index(node, n2d, aerow(st.noxs), st.noxs)) =
        aerow(st.noxs) == 1 ? node_class::top_right : node_class::right;
    for (i32 iz = aerow(st.noxs) + 1; iz <= st.nozs - 1; ++iz)
        st.fdindex(ground_index(node, n2d, iz, st.noxs)) = node_class::right;
    st.fdindex(ground_index(node, n2d, st.nozs, st.noxs)) = node_class::bottom_right;
    for (i32 ix = 2; ix <= st.noxs - 1; ++ix) st.fdindex(ground_index(node, n2d, st.nozs, ix)) = node_class::bottom;
}

// One row per grid node, four spacings each; the rows are filled by node number taken from the
// node map.
void fd_dall_cal() {
    Physics_state& st = state();
    if (st.dall.allocated()) return;
    const Gr2d_dcr_new& g = module_grid();
    const Array2<i32>& n2d = node_map(g);
    st.dall.allocate(st.numnp, 4, 0.0);
    for (i32 ix = 1; ix <= st.noxs; ++ix) {
        for (i32 iz = 1; iz <= st.nozs; ++iz) spacings_at(n2d(iz, ix), iz, ix, g.get_dx_grid2d(), g.get_dz_grid2d());
    }
}

// Rows are earth numbers, so air nodes get no row. The loop still visits every grid position and
// skips those whose earth number is 0.
void fd_dall_earth_cal(const Earth_node& node) {
    Physics_state& st = state();
    if (st.dall.allocated()) return;
    const Gr2d_dcr_new& g = module_grid();
    const Array2<i32>& n2d = node_map(g);
    st.dall.allocate(node.count, 4, 0.0);
    for (i32 ix = 1; ix <= st.noxs; ++ix) {
        for (i32 iz = 1; iz <= st.nozs; ++iz) {
            const i32 e = earth_index(node, n2d, iz, ix);
            if (e != 0) spacings_at(e, iz, ix, g.get_dx_grid2d(), g.get_dz_grid2d());
        }
    }
}

// Angles of the side and bottom boundary nodes as seen from the point (xc, 0), where xc is the
// middle of the x extent. zataz is measured from the vertical for bottom-row nodes; zatax is
// measured from the horizontal for side nodes. Example: xc = 0, a bottom node at x = 100 and z =
// 100 give atan(1) = π/4. Nodes left unset keep 0, so their cosine is 1.
void fd_zata_cal() {
    Physics_state& st = state();
    if (st.zatax.allocated() && st.zataz.allocated()) return;
    const Gr2d_dcr_new& g = module_grid();
    const Array2<i32>& n2d = node_map(g);
    const Array1<double>& xs = g.get_x_grid2d();
    const Array1<double>& zs = g.get_z_grid2d();
    st.zatax.allocate(st.numnp, 0.0);
    st.zataz.allocate(st.numnp, 0.0);
    const double xc = (xs(1) + xs(st.noxs)) / 2.0;
    for (i32 ix = 1; ix <= st.noxs; ++ix) {
        st.zataz(n2d(st.nozs, ix)) = std::atan(std::fabs(xc - xs(ix)) / std::fabs(zs(st.nozs)));
    }
    // Row 1 of the side columns is skipped; the top corners' terms in fd_cp_coefficient_cal use no
    // angle.
    for (i32 iz = 2; iz <= st.nozs; ++iz) {
        st.zatax(n2d(iz, 1)) = std::atan(std::fabs(zs(iz)) / std::fabs(xc - xs(1)));
        st.zatax(n2d(iz, st.noxs)) = std::atan(std::fabs(zs(iz)) / std::fabs(xc - xs(st.noxs)));
    }
}

// The same angles as fd_zata_cal, but taken from earth_reference's surface point instead of (xc,
// 0), so the vertical offsets are measured relative to zr. Positions whose earth number is 0 are
// skipped.
void fd_zata_earth_cal(const Earth_node& node, const Array1<i32>& aerow) {
    Physics_state& st = state();
    if (st.zatax.allocated() && st.zataz.allocated()) return;
    const Gr2d_dcr_new& g = module_grid();
    const Array2<i32>& n2d = node_map(g);
    const Array1<double>& xs = g.get_x_grid2d();
    const Array1<double>& zs = g.get_z_grid2d();
    st.zatax.allocate(node.count, 0.0);
    st.zataz.allocate(node.count, 0.0);
    const auto [xr, zr] = earth_reference(aerow);
    for (i32 ix = 1; ix <= st.noxs; ++ix) {
        const i32 e = earth_index(node, n2d, st.nozs, ix);
        if (e != 0) st.zataz(e) = std::atan(std::fabs(xr - xs(ix)) / std::fabs(zr - zs(st.nozs)));
    }
    for (i32 iz = 2; iz <= st.nozs; ++iz) {
        const i32 left = earth_index(node, n2d, iz, 1);
        if (left != 0) st.zatax(left) = std::atan(std::fabs(zr - zs(iz)) / std::fabs(xr - xs(1)));
        const i32 right = earth_index(node, n2d, iz, st.noxs);
        if (right != 0) st.zatax(right) = std::atan(std::fabs(zr - zs(iz)) / std::fabs(xr - xs(st.noxs)));
    }
}

// Distance from the earth reference point to each earth node on the two side columns and the
// bottom row, using each node's own z from the grid. Corner nodes are visited twice and get the
// same value. The early return leaves a caller-supplied, already allocated nd untouched.
void cal_node_distance_earth(const Earth_node& node, const Array1<i32>& aerow, Array1<double>& nd) {
    Physics_state& st = state();
    if (nd.allocated()) return;
    const Gr2d_dcr_new& g = module_grid();
    const Array2<i32>& n2d = node_map(g);
    const Array1<double>& xs = g.get_x_grid2d();
    nd.allocate(node.count, 0.0);
    const auto [xr, zr] = earth_reference(aerow);
    // Copies of the bindings: clang before 16 cannot capture structured bindings.
    auto set = [&, xr = xr, zr = zr](i32 iz, i32 ix) {
        const i32 e = earth_index(node, n2d, iz, ix);
        const double z = g.node_z(n2d(iz, ix));
        if (e != 0) nd(e) = std::sqrt((xs(ix) - xr) * (xs(ix) - xr) + (z - zr) * (z - zr));
    };
    for (i32 iz = 1; iz <= st.nozs; ++iz) set(iz, 1);
    for (i32 iz = 1; iz <= st.nozs; ++iz) set(iz, st.noxs);
    for (i32 ix = 1; ix <= st.noxs; ++ix) set(st.nozs, ix);
}

// One column per wavenumber k(j), filled only for the side and bottom boundary nodes; every other
// row stays 0. The distances come from the grid's own node-distance array, indexed by node number.
void fd_alpha_cal() {
    Physics_state& st = state();
    if (st.alpha.allocated()) return;
    const Gr2d_dcr_new& g = module_grid();
    const Array2<i32>& n2d = node_map(g);
    const Array1<double>& nd = g.get_node_distance_grid2d_dcr();
    st.alpha.allocate(st.numnp, st.kmax, 0.0);
    for (i32 j = 1; j <= st.kmax; ++j) {
        auto set = [&](i32 node_number) { st.alpha(node_number, j) = alpha_value(st.k(j), nd(node_number)); };
        for (i32 iz = 1; iz <= st.nozs; ++iz) set(n2d(iz, 1));
        for (i32 iz = 1; iz <= st.nozs; ++iz) set(n2d(iz, st.noxs));
        for (i32 ix = 1; ix <= st.noxs; ++ix) set(n2d(st.nozs, ix));
    }
}

// The distances are computed here into a fresh local, so they are always rebuilt; alpha is then
// filled for earth boundary nodes only.
void fd_alpha_earth_cal(const Earth_node& node, const Array1<i32>& aerow) {
    Physics_state& st = state();
    if (st.alpha.allocated()) return;
    const Array2<i32>& n2d = node_map(module_grid());
    Array1<double> nd;
    cal_node_distance_earth(node, aerow, nd);
    st.alpha.allocate(node.count, st.kmax, 0.0);
    for (i32 j = 1; j <= st.kmax; ++j) {
        auto set = [&](i32 iz, i32 ix) {
            const i32 e = earth_index(node, n2d, iz, ix);
            if (e != 0) st.alpha(e, j) = alpha_value(st.k(j), nd(e));
        };
        for (i32 iz = 1; iz <= st.nozs; ++iz) set(iz, 1);
        for (i32 iz = 1; iz <= st.nozs; ++iz) set(iz, st.noxs);
        for (i32 ix = 1; ix <= st.noxs; ++ix) set(st.nozs, ix);
    }
}

// Gives each cell kept by g2u the numbers of its four corner nodes. Left corners are the cell
// number plus ix−1 (top) or ix (bottom), and the right corners lie nozs further on. Cells with g2u
// equal to 0 are skipped.
void element2node(const Model_inv_dcr2d& m) {
    Physics_state& st = state();
    if (st.indextl.allocated()) return;
    const Gr2d_dcr_new& g = grid_of(m);
    const Array2<i32>& e2d = cell_map(g);
    const i32 nelem = g.get_number_element2d();
    st.indextl.allocate(nelem);
    st.indextr.allocate(nelem);
    st.indexbl.allocate(nelem);
    st.indexbr.allocate(nelem);
    for (i32 ix = 1; ix <= g.get_nx_element2d(); ++ix) {
        for (i32 iz = 1; iz <= g.get_nz_element2d(); ++iz) {
            const i32 e = e2d(iz, ix);
            if (m.g2u(e) == 0) continue;
            st.indextl(e) = e + ix - 1;
            st.indexbl(e) = e + ix;
            st.indextr(e) = e + ix - 1 + st.nozs;
            st.indexbr(e) = e + ix + st.nozs;
        }
    }
}

// ---------------------------------------------------------------------------
// Stencil coefficients
// ---------------------------------------------------------------------------

namespace {

// Conductivities of the (up to four) cells around node (iz, ix) into row `row`
// of c_all; a missing cell leaves its two columns 0.
void gather_cells(i32 row, i32 iz, i32 ix, const Array2<i32>& e2d) {
    // Each cell's conductivity is stored in two columns because scale_cell_columns multiplies the
    // pair by different spacings. For example, the upper-left cell's column 1 is scaled by the
    // upward spacing and its column 2 by the leftward spacing.
    Physics_state& st = state();
    if (iz > 1 && ix > 1) {  // 1 upper left
        const double s = st.cond(e2d(iz - 1, ix - 1));
        st.c_all(row, 1) = s;
        st.c_all(row, 2) = s;
    }
    if (iz < st.nozs && ix > 1) {  // 2 lower left
        const double s = st.cond(e2d(iz, ix - 1));
        st.c_all(row, 3) = s;
        st.c_all(row, 4) = s;
    }
    if (iz < st.nozs && ix < st.noxs) {  // 3 lower right
        const double s = st.cond(e2d(iz, ix));
        st.c_all(row, 5) = s;
        st.c_all(row, 6) = s;
    }
    if (iz > 1 && ix < st.noxs) {  // 4 upper right
        const double s = st.cond(e2d(iz - 1, ix));
        st.c_all(row, 7) = s;
        st.c_all(row, 8) = s;
    }
}

// Conductivity times the spacing across each cell's edge. The eight column
// scalings are independent; they run one after another on this thread.
void scale_cell_columns() {
    Physics_state& st = state();
    // Maps a c_all column to the dall column it is scaled by. Columns 1, 4, 5 and 8 get vertical
    // spacings (up, down, down, up), and columns 2, 3, 6 and 7 get horizontal spacings (left,
    // left, right, right). Entry 0 is unused.
    static constexpr int spacing_of_column[9] = {0, 1, 3, 3, 2, 2, 4, 4, 1};
    const i32 rows = static_cast<i32>(st.c_all.rows());
    for (int col = 1; col <= 8; ++col) {
        for (i32 n = 1; n <= rows; ++n) st.c_all(n, col) = st.c_all(n, col) * st.dall(n, spacing_of_column[col]);
    }
}

void allocate_coefficients(i32 rows) {
    Physics_state& st = state();
    st.cl.allocate(rows, 0.0);
    st.cr.allocate(rows, 0.0);
    st.ct.allocate(rows, 0.0);
    st.cb.allocate(rows, 0.0);
    st.cp.allocate(rows, 0.0);
    st.a_parameter.allocate(rows, 0.0);
    st.c_matrix.allocate(rows, 5, 0.0);
}

// The four couplings and the area term of row n.
void links_at(i32 n) {
    Physics_state& st = state();
    // Each coupling is minus the conductivity-weighted edge length shared by the two cells beside
    // the link, halved, divided by the link length. With uniform σ = 1 and every spacing 2: cl =
    // −(2+2)/2/2 = −1, and a_parameter = (4+4+4+4)/4 = 4, the conductivity-weighted sum of the
    // four quarter-cell areas.
    st.cl(n) = -((st.c_all(n, 1) + st.c_all(n, 4)) * 0.5) / st.dall(n, 3);
    st.cr(n) = -((st.c_all(n, 5) + st.c_all(n, 8)) * 0.5) / st.dall(n, 4);
    st.ct(n) = -((st.c_all(n, 2) + st.c_all(n, 7)) * 0.5) / st.dall(n, 1);
    st.cb(n) = -((st.c_all(n, 3) + st.c_all(n, 6)) * 0.5) / st.dall(n, 2);
    st.a_parameter(n) = (st.dall(n, 1) * st.c_all(n, 7) + st.dall(n, 1) * st.c_all(n, 2) +
                         st.dall(n, 2) * st.c_all(n, 3) + st.dall(n, 2) * st.c_all(n, 6)) *
                        0.25;
}

void centre_at(i32 n) {
    Physics_state& st = state();
    // Makes each row sum to zero before the k² term is added in fd_cp_coefficient_cal. In the
    // uniform example above, cp = 4.
    st.cp(n) = -(((st.cl(n) + st.cr(n)) + st.ct(n)) + st.cb(n));
}

// The fixed columns of row n for node (iz, ix): no entry towards a neighbour
// outside the grid.
void fixed_columns_at(i32 n, i32 iz, i32 ix) {
    Physics_state& st = state();
    // Column 1 is left, 2 top, 4 bottom and 5 right. Column 3, the centre, is written per
    // wavenumber in fd_cp_coefficient_cal.
    if (ix != 1) st.c_matrix(n, 1) = st.cl(n);
    if (iz != 1) st.c_matrix(n, 2) = st.ct(n);
    if (iz != st.nozs) st.c_matrix(n, 4) = st.cb(n);
    if (ix != st.noxs) st.c_matrix(n, 5) = st.cr(n);
}

// Mixed-boundary terms of the grid edges, added to the centre of row n.
void add_top_left(i32 n, double a) {
    Physics_state& st = state();
    // A top-left corner has only its lower-right cell, whose column 5 holds σ times the downward
    // spacing.
    st.c_matrix(n, 3) += st.c_all(n, 5) * a * 0.5;
}
void add_top_right(i32 n, double a) {
    Physics_state& st = state();
    st.c_matrix(n, 3) += st.c_all(n, 4) * a * 0.5;
}
void add_bottom(i32 n, double a) {
    Physics_state& st = state();
    // A bottom-row node has only the two cells above it, and columns 2 and 7 carry their
    // horizontal widths. The result is scaled by the cosine of the node's angle from the vertical.
    st.c_matrix(n, 3) += (st.c_all(n, 2) + st.c_all(n, 7)) * a * std::cos(st.zataz(n)) * 0.5;
}
void add_bottom_left(i32 n, double a) {
    Physics_state& st = state();
    st.c_matrix(n, 3) +=
        a * st.c_all(n, 7) * std::cos(st.zataz(n)) * 0.5 + a * st.c_all(n, 8) * std::cos(st.zatax(n)) * 0.5;
}
void add_bottom_right(i32 n, double a) {
    Physics_state& st = state();
    st.c_matrix(n, 3) +=
        a * st.c_all(n, 2) * std::cos(st.zataz(n)) * 0.5 + a * st.c_all(n, 1) * std::cos(st.zatax(n)) * 0.5;
}
void add_left(i32 n, double a) {
    Physics_state& st = state();
    // A left-edge node has only the cells to its right, and columns 5 and 8 carry their vertical
    // extents.
    st.c_matrix(n, 3) += (st.c_all(n, 5) + st.c_all(n, 8)) * a * std::cos(st.zatax(n)) * 0.5;
}
void add_right(i32 n, double a) {
    Physics_state& st = state();
    st.c_matrix(n, 3) += (st.c_all(n, 4) + st.c_all(n, 1)) * a * std::cos(st.zatax(n)) * 0.5;
}

}  // namespace

void fd_call_cal() {
    Physics_state& st = state();
    const Array2<i32>& n2d = node_map(module_grid());
    const Array2<i32>& e2d = cell_map(module_grid());
    if (st.c_all.allocated()) return;
    st.c_all.allocate(st.numnp, 8, 0.0);
#pragma omp parallel for schedule(static) if (st.numnp >= parallel_nodes)
    for (i32 ix = 1; ix <= st.noxs; ++ix) {
        for (i32 iz = 1; iz <= st.nozs; ++iz) gather_cells(n2d(iz, ix), iz, ix, e2d);
    }
    // Scaling must follow the gather because it reads whole columns.
    scale_cell_columns();
}

void fd_call_earth_cal(const Earth_node& node, const Array1<i32>& aerow) {
    Physics_state& st = state();
    const Array2<i32>& n2d = node_map(module_grid());
    const Array2<i32>& e2d = cell_map(module_grid());
    if (st.c_all.allocated()) return;
    st.c_all.allocate(node.count, 8, 0.0);
#pragma omp parallel for schedule(static) if (node.count >= parallel_nodes)
    for (i32 ix = 1; ix <= st.noxs; ++ix) {
        // Starts at the column's interface row, so air rows above it are not visited.
        for (i32 iz = std::max(aerow(ix), i32{1}); iz <= st.nozs; ++iz) {
            const i32 e = earth_index(node, n2d, iz, ix);
            if (e != 0) gather_cells(e, iz, ix, e2d);
        }
    }
    scale_cell_columns();
}

// Requires c_all and dall to be filled. Links must be complete before centre_at reads them, and
// both run before the fixed columns copy the links into c_matrix. Column 3 stays 0 until
// fd_cp_coefficient_cal runs.
void fd_coefficient_cal() {
    Physics_state& st = state();
    if (st.c_matrix.allocated()) return;
    const Array2<i32>& n2d = node_map(module_grid());
    allocate_coefficients(st.numnp);
    for (i32 n = 1; n <= st.numnp; ++n) links_at(n);
    for (i32 n = 1; n <= st.numnp; ++n) centre_at(n);
    for (i32 ix = 1; ix <= st.noxs; ++ix) {
        for (i32 iz = 1; iz <= st.nozs; ++iz) fixed_columns_at(n2d(iz, ix), iz, ix);
    }
}

void fd_coefficient_earth_cal(const Earth_node& node) {
    Physics_state& st = state();
    if (st.c_matrix.allocated()) return;
    const Array2<i32>& n2d = node_map(module_grid());
    const i32 count = node.count;
    allocate_coefficients(count);
#pragma omp parallel for schedule(static) if (count >= parallel_nodes)
    // Rows are independent here; centre_at runs after the whole parallel loop.
    for (i32 e = 1; e <= count; ++e) links_at(e);
    for (i32 e = 1; e <= count; ++e) centre_at(e);
    for (i32 ix = 1; ix <= st.noxs; ++ix) {
        for (i32 iz = 1; iz <= st.nozs; ++iz) {
            const i32 e = earth_index(node, n2d, iz, ix);
            if (e != 0) fixed_columns_at(e, iz, ix);
        }
    }
}

void fd_cp_coefficient_cal(i32 ik) {
    Physics_state& st = state();
    const Array2<i32>& n2d = node_map(module_grid());
    const double kk = st.k(ik);
    // Column 3 is overwritten for every node before the boundary terms are added, so calling this
    // for another wavenumber does not accumulate terms from earlier calls. It needs alpha, zatax
    // and zataz for index ik.
    for (i32 n = 1; n <= st.numnp; ++n) st.c_matrix(n, 3) = st.cp(n) + kk * kk * st.a_parameter(n);
    auto a = [&](i32 n) { return st.alpha(n, ik); };
    i32 n = n2d(1, 1);
    add_top_left(n, a(n));
    n = n2d(1, st.noxs);
    add_top_right(n, a(n));
    // Top-row nodes between the corners get no boundary term; the bottom-row pass excludes both
    // corners, which get their own terms below.
    for (i32 ix = 2; ix <= st.noxs - 1; ++ix) {
        n = n2d(st.nozs, ix);
        add_bottom(n, a(n));
    }
    n = n2d(st.nozs, 1);
    add_bottom_left(n, a(n));
    n = n2d(st.nozs, st.noxs);
    add_bottom_right(n, a(n));
    for (i32 iz = 2; iz <= st.nozs - 1; ++iz) {
        n = n2d(iz, 1);
        add_left(n, a(n));
    }
    for (i32 iz = 2; iz <= st.nozs - 1; ++iz) {
        n = n2d(iz, st.noxs);
        add_right(n, a(n));
    }
}

void fd_cp_coefficient_earth_cal(i32 ik, const Earth_node& node, const Array1<i32>& aerow) {
    Physics_state& st = state();
    const Array2<i32>& n2d = node_map(module_grid());
    const double kk = st.k(ik);
    // Same reset as the full-grid version, over earth rows only.
    for (i32 e = 1; e <= node.count; ++e) st.c_matrix(e, 3) = st.cp(e) + kk * kk * st.a_parameter(e);
    // Boundary terms only at earth nodes; the side passes start at the
    // interface row of the edge column.
    auto at = [&](i32 iz, i32 ix, void (*add)(i32, double)) {
        const i32 e = earth_index(node, n2d, iz, ix);
        if (e != 0) add(e, st.alpha(e, ik));
    };
    // A top corner is air when its column's interface row is below 1. Its earth number is then 0,
    // so it is skipped, and the column's top ground node is reached by the side pass instead,
    // matching its left or right class.
    at(1, 1, add_top_left);
    at(1, st.noxs, add_top_right);
    for (i32 ix = 2; ix <= st.noxs - 1; ++ix) at(st.nozs, ix, add_bottom);
    at(st.nozs, 1, add_bottom_left);
    at(st.nozs, st.noxs, add_bottom_right);
    // The side pass starts at row 2 at the earliest, so a corner at row 1 never receives both a
    // corner term and a side term.
    for (i32 iz = std::max(aerow(1), i32{2}); iz <= st.nozs - 1; ++iz) at(iz, 1, add_left);
    for (i32 iz = std::max(aerow(st.noxs), i32{2}); iz <= st.nozs - 1; ++iz) at(iz, st.noxs, add_right);
}

}  // namespace dcr2dphy
