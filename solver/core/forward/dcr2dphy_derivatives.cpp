// Module dcr2dphy: conductivity derivatives of the stencil, gathered per cell.

#include "core/forward/dcr2dphy.hpp"

#include <cmath>

#include "core/forward/dcr2dphy_internal.hpp"

namespace dcr2dphy {

// ---------------------------------------------------------------------------
// Conductivity derivatives of the stencil
// ---------------------------------------------------------------------------

namespace {

// Row of grid node g in the per-node arrays: the node itself on the flat grid,
// its earth-node number (0 for air) on the earth nodes.
i32 row_of(const Earth_node* node, i32 g) { return node == nullptr ? g : node->map(g); }

// Both link derivatives of a row (0: an air node, no row).
void zero_links(Array2<double>& links, i32 row) {
    // Air nodes have no row of their own, so the caller may pass a zero row and nothing is
    // written.
    if (row == 0) return;
    links(row, 1) = 0.0;
    links(row, 2) = 0.0;
}

// Link, link-part-of-centre and area derivatives over `rows` rows.
void link_derivatives(const Earth_node* node, i32 rows) {
    Physics_state& st = state();
    // Built once per state: while dcl exists the routine returns, so all six arrays are reused
    // until the state is reset. dall must already hold `rows` rows, so fd_dall_cal or
    // fd_dall_earth_cal has to run first.
    if (st.dcl.allocated()) return;
    const Array2<i32>& n2d = node_map(module_grid());
    st.dcl.allocate(rows, 2, 0.0);
    st.dcr.allocate(rows, 2, 0.0);
    st.dct.allocate(rows, 2, 0.0);
    st.dcb.allocate(rows, 2, 0.0);
    st.dcp.allocate(rows, 4, 0.0);
    st.da.allocate(rows, 4, 0.0);

#pragma omp parallel for schedule(static)
    for (i32 n = 1; n <= rows; ++n) {
        // In dall, column 1 is the spacing up, 2 down, 3 left and 4 right. Slot 1 of the left link
        // belongs to the upper-left cell and slot 2 to the lower-left one. Example: dz_u = 2 and
        // dx_l = 4 give dcl(n, 1) = -(2 * 0.5) / 4 = -0.25.
        st.dcl(n, 1) = -(st.dall(n, 1) * 0.5) / st.dall(n, 3);
        st.dcl(n, 2) = -(st.dall(n, 2) * 0.5) / st.dall(n, 3);
        st.dcr(n, 1) = -(st.dall(n, 2) * 0.5) / st.dall(n, 4);
        st.dcr(n, 2) = -(st.dall(n, 1) * 0.5) / st.dall(n, 4);
    }
    // No link leaves the grid sideways.
#pragma omp parallel for schedule(static)
    for (i32 iz = 1; iz <= st.nozs; ++iz) {
        // Runs before the dcp loop so that the centre parts of side nodes leave out the links they
        // do not have.
        zero_links(st.dcl, row_of(node, n2d(iz, 1)));
        zero_links(st.dcr, row_of(node, n2d(iz, st.noxs)));
    }
#pragma omp parallel for schedule(static)
    for (i32 n = 1; n <= rows; ++n) {
        // For the top link, slot 1 is the upper-left cell and slot 2 the upper-right one. For the
        // bottom link, slot 1 is the lower-left cell and slot 2 the lower-right one.
        st.dct(n, 1) = -(st.dall(n, 3) * 0.5) / st.dall(n, 1);
        st.dct(n, 2) = -(st.dall(n, 4) * 0.5) / st.dall(n, 1);
        st.dcb(n, 1) = -(st.dall(n, 3) * 0.5) / st.dall(n, 2);
        st.dcb(n, 2) = -(st.dall(n, 4) * 0.5) / st.dall(n, 2);
    }
    // Nor through the top or the bottom.
    for (i32 ix = 1; ix <= st.noxs; ++ix) {
        zero_links(st.dct, row_of(node, n2d(1, ix)));
        zero_links(st.dcb, row_of(node, n2d(st.nozs, ix)));
    }
#pragma omp parallel for schedule(static)
    for (i32 n = 1; n <= rows; ++n) {
        // Quadrant order is 1 upper-left, 2 lower-left, 3 lower-right, 4 upper-right. Each centre
        // part is minus the two links that touch that quadrant's cell, so a row's derivative sums
        // to zero before the k^2 and boundary terms.
        st.dcp(n, 1) = -st.dcl(n, 1) - st.dct(n, 1);
        st.dcp(n, 2) = -st.dcl(n, 2) - st.dcb(n, 1);
        st.dcp(n, 3) = -st.dcb(n, 2) - st.dcr(n, 1);
        st.dcp(n, 4) = -st.dcr(n, 2) - st.dct(n, 2);
    }
#pragma omp parallel for schedule(static)
    for (i32 n = 1; n <= rows; ++n) {
        // Quarter of the cell area next to the node in each quadrant. With dx_l = 4 and dz_u = 2,
        // da(n, 1) = 4 * 2 * 0.25 = 2.
        st.da(n, 1) = st.dall(n, 3) * st.dall(n, 1) * 0.25;
        st.da(n, 2) = st.dall(n, 3) * st.dall(n, 2) * 0.25;
        st.da(n, 3) = st.dall(n, 4) * st.dall(n, 2) * 0.25;
        st.da(n, 4) = st.dall(n, 4) * st.dall(n, 1) * 0.25;
    }
}

// Derivatives of the whole centre entry per wavenumber, with the boundary terms
// by node category.
void centre_derivatives(const Earth_node* node) {
    Physics_state& st = state();
    const i32 rows = static_cast<i32>(st.dall.rows());
    const Array2<i32>& n2d = node_map(module_grid());
    // Allocates without checking, so a second call would overwrite; the two public callers return
    // early while dcpm exists. It reads fdindex, alpha, zatax and zataz, which must be built
    // before this runs.
    st.dcpm.allocate(st.kmax, rows, 4, 0.0);
    for (i32 ik = 1; ik <= st.kmax; ++ik) {
        const double k2 = st.k(ik) * st.k(ik);
#pragma omp parallel for schedule(static)
        for (i32 ix = 1; ix <= st.noxs; ++ix) {
            for (i32 iz = 1; iz <= st.nozs; ++iz) {
                const i32 n = row_of(node, n2d(iz, ix));
                // A grid node that is not an earth node has no row.
                if (n == 0) continue;
                const double a = st.alpha(n, ik);
                const double dz_u = st.dall(n, 1);
                const double dz_d = st.dall(n, 2);
                const double dx_l = st.dall(n, 3);
                const double dx_r = st.dall(n, 4);
                double t[5];
                // Each quadrant's centre derivative starts as the link part plus k^2 times that
                // quadrant's area.
                for (int c = 1; c <= 4; ++c) t[c] = st.dcp(n, c) + k2 * st.da(n, c);
                // The boundary term for an outer edge goes to the quadrant whose cell holds that
                // edge. Example: a bottom node's left edge lies in its upper-left cell, slot 1.
                switch (st.fdindex(n)) {
                    case node_class::bottom:
                        t[1] += a * dx_l * std::cos(st.zataz(n)) * 0.5;
                        t[4] += a * dx_r * std::cos(st.zataz(n)) * 0.5;
                        break;
                    case node_class::left:
                        t[3] += a * dz_d * std::cos(st.zatax(n)) * 0.5;
                        t[4] += a * dz_u * std::cos(st.zatax(n)) * 0.5;
                        break;
                    case node_class::right:
                        t[1] += a * dz_u * std::cos(st.zatax(n)) * 0.5;
                        t[2] += a * dz_d * std::cos(st.zatax(n)) * 0.5;
                        break;
                    // Top corners get only the side-edge term, with no cosine. Plain top and
                    // interior nodes fall through to the default case and get no boundary term.
                    case node_class::top_left:
                        t[3] += a * dz_d * 0.5;
                        break;
                    case node_class::top_right:
                        t[2] += a * dz_d * 0.5;
                        break;
                    // A bottom corner has a single cell, so both its bottom-edge and side-edge
                    // terms go into that one quadrant.
                    case node_class::bottom_left:
                        t[4] += a * dx_r * std::cos(st.zataz(n)) * 0.5;
                        t[4] += a * dz_u * std::cos(st.zatax(n)) * 0.5;
                        break;
                    case node_class::bottom_right:
                        t[1] += a * dx_l * std::cos(st.zataz(n)) * 0.5;
                        t[1] += a * dz_u * std::cos(st.zatax(n)) * 0.5;
                        break;
                    default:
                        break;
                }
                for (int c = 1; c <= 4; ++c) st.dcpm(ik, n, c) = t[c];
            }
        }
    }
}

// Gathers the twelve derivative entries of every inversion element: per corner
// (TL, BL, BR, TR) two links and the corner's own diagonal.
void gather_element_derivatives(const Model_inv_dcr2d& m, const Earth_node* node) {
    Physics_state& st = state();
    const i32 nelem = static_cast<i32>(m.g2u.size());
    // Sized by the wavenumbers the centre derivatives were built for, so the
    // gather never runs past the array whatever the wavenumber count.
    const i32 nk = static_cast<i32>(st.dcpm.size(1));
    const i32 nz = st.nozs;
    // The column map is built only on the first gather. The values are rewritten on every call.
    if (!st.dcm_dcr2d.allocated()) {
        st.dcm_dcr2d.allocate(nk, 12, nelem, 0.0);
        st.idcm_dcr2d.allocate(12, nelem, 0);
#pragma omp parallel for schedule(static)
        for (i32 e = 1; e <= nelem; ++e) {
            if (m.g2u(e) == 0) continue;
            const i32 tl = st.indextl(e), bl = st.indexbl(e), br = st.indexbr(e), tr = st.indextr(e);
            // Nodes are numbered column by column, so +1 is the node below and +nz the node to the
            // right. For each corner the list holds its two neighbours within the cell, then the
            // corner itself. Example: for TL these are tl+1 = bl, tl+nz = tr, then tl.
            const i32 cols[12] = {tl + 1, tl + nz, tl, bl - 1, bl + nz, bl, br - 1, br - nz, br, tr + 1, tr - nz, tr};
            // On the earth nodes, a column that is an air node is stored as 0.
            for (int j = 0; j < 12; ++j) st.idcm_dcr2d(j + 1, e) = row_of(node, cols[j]);
        }
    }
    for (i32 ik = 1; ik <= nk; ++ik) {
#pragma omp parallel for schedule(static)
        for (i32 e = 1; e <= nelem; ++e) {
            // Cells outside every inversion cell keep zeros in both arrays.
            if (m.g2u(e) == 0) continue;
            const i32 tl = row_of(node, st.indextl(e));
            const i32 bl = row_of(node, st.indexbl(e));
            const i32 br = row_of(node, st.indexbr(e));
            const i32 tr = row_of(node, st.indextr(e));
            if (tl != 0) {
                // The cell is the lower-right quadrant of its TL corner. It is the upper-right
                // quadrant of BL, the upper-left of BR and the lower-left of TR, so each corner
                // reads its links and dcpm slot for that quadrant.
                st.dcm_dcr2d(ik, 1, e) = st.dcb(tl, 2);
                st.dcm_dcr2d(ik, 2, e) = st.dcr(tl, 1);
                st.dcm_dcr2d(ik, 3, e) = st.dcpm(ik, tl, 3);
            }
            if (bl != 0) {
                st.dcm_dcr2d(ik, 4, e) = st.dct(bl, 2);
                st.dcm_dcr2d(ik, 5, e) = st.dcr(bl, 2);
                st.dcm_dcr2d(ik, 6, e) = st.dcpm(ik, bl, 4);
            }
            if (br != 0) {
                st.dcm_dcr2d(ik, 7, e) = st.dct(br, 1);
                st.dcm_dcr2d(ik, 8, e) = st.dcl(br, 1);
                st.dcm_dcr2d(ik, 9, e) = st.dcpm(ik, br, 1);
            }
            if (tr != 0) {
                st.dcm_dcr2d(ik, 10, e) = st.dcb(tr, 1);
                st.dcm_dcr2d(ik, 11, e) = st.dcl(tr, 2);
                st.dcm_dcr2d(ik, 12, e) = st.dcpm(ik, tr, 2);
            }
        }
    }
}

// Grid, counts and wavenumbers of the derivative drivers.
void prepare_derivatives(const Model_inv_dcr2d& m, const Array1<double>& kin) {
    Physics_state& st = state();
    // Points the module at the model's grid for the stencil routines that follow.
    st.grid = m.get_grid();
    const Gr2d_dcr_new& g = module_grid();
    st.noxs = g.get_nx_node2d();
    st.nozs = g.get_nz_node2d();
    st.numnp = g.get_number_node2d();
    // kin is taken only while the state holds no wavenumbers. Otherwise k and kmax stay as an
    // earlier solve or call set them, until reset() clears them.
    if (!st.k.allocated()) {
        st.kmax = static_cast<i32>(kin.size());
        st.k = kin;
    }
}

}  // namespace

// On the flat grid there is one row per grid node.
void fd_coefficient_derivative_cal() { link_derivatives(nullptr, state().numnp); }

// On the earth nodes there is one row per earth node; air nodes are skipped through map.
void fd_coefficient_derivative_earth_cal(const Earth_node& node) { link_derivatives(&node, node.count); }

void fd_cp_coefficient_derivative_cal() {
    // fd_index_cal is called here as well, so fdindex exists even when this routine runs on its
    // own; it does nothing if fdindex is already built.
    if (state().dcpm.allocated()) return;
    fd_index_cal();
    centre_derivatives(nullptr);
}

void fd_cp_coefficient_derivative_earth_cal(const Earth_node& node, const Array1<i32>& aerow) {
    if (state().dcpm.allocated()) return;
    fd_index_earth_cal(node, aerow);
    centre_derivatives(&node);
}

void dcr2d_fd_coefficient_derivative_cal(const Model_inv_dcr2d& m, const Array1<double>& kin) {
    // The order is required: the geometry arrays (index, spacings, angles, alpha) feed the link
    // and centre derivatives. element2node must fill the corner indices before the gather. Each
    // step does nothing while its array exists.
    prepare_derivatives(m, kin);
    fd_index_cal();
    fd_dall_cal();
    fd_zata_cal();
    fd_alpha_cal();
    fd_coefficient_derivative_cal();
    fd_cp_coefficient_derivative_cal();
    element2node(m);
    gather_element_derivatives(m, nullptr);
}

void dcr2d_fd_coefficient_derivative_earth_cal(const Model_inv_dcr2d& m, const Array1<double>& kin,
                                               const Earth_node& node, const Array1<i32>& aerow) {
    prepare_derivatives(m, kin);
    // This is the same sequence as the flat driver, but every per-node array is indexed by
    // earth-node number.
    fd_index_earth_cal(node, aerow);
    fd_dall_earth_cal(node);
    fd_zata_earth_cal(node, aerow);
    fd_alpha_earth_cal(node, aerow);
    fd_coefficient_derivative_earth_cal(node);
    fd_cp_coefficient_derivative_earth_cal(node, aerow);
    element2node(m);
    gather_element_derivatives(m, &node);
}

}  // namespace dcr2dphy
