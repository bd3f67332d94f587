// Module dcr2dphy: finite-element pieces of split cells and the constants of
// the wavenumber transform.

#include "core/forward/dcr2dphy.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include "core/forward/dcr2dphy_internal.hpp"

namespace dcr2dphy {

// ---------------------------------------------------------------------------
// Finite-element pieces of split cells
// ---------------------------------------------------------------------------

const std::array<double, 8> k_ref = {0.0100191499, 0.0961319787, 0.101458177, 0.189791636,
                                     0.50429717,   0.786306211,  1.3129793,   1.97520393};
const std::array<double, 8> g_ref = {0.0205845911, 0.637489791, -0.621186137, 0.167781685,
                                     0.222301411,  0.23436284,  0.162692691,  1.22197461};

namespace {

// Local vertex numbers (1 top-left, 2 bottom-left, 3 bottom-right, 4 top-right)
// of the upper and lower triangle of a split cell.
struct Local_triangles {
    std::array<i32, 3> upper;
    std::array<i32, 3> lower;
};

Local_triangles local_triangles(i32 kind) {
    if (kind == cell_kind::split_tl_br) return {{1, 3, 4}, {1, 2, 3}};
    return {{1, 2, 4}, {4, 2, 3}};
}

bool is_split(i32 kind) { return kind == cell_kind::split_tl_br || kind == cell_kind::split_bl_tr; }

// The split cells' conductivity threshold: 0.01 as a single-precision value.
const double contrast_threshold = static_cast<double>(0.01f);

}  // namespace

std::array<i32, 4> cell_corner_nodes(const Gr2d_dcr_new& g, i32 ie) {
    const Array2<i32>& e1d = g.get_element_mapping_grid2d_dcr("1dto2d");
    const i32 ix = e1d(ie, 1);
    const i32 iz = e1d(ie, 2);
    const i32 nz = g.get_nz_node2d();
    const i32 top_left = iz + (ix - 1) * nz;
    return {top_left, top_left + 1, top_left + 1 + nz, top_left + nz};
}

void split_cell_triangles(const Gr2d_dcr_new& g, i32 ie, i32 kind, std::array<i32, 3>& t1, std::array<i32, 3>& t2) {
    if (!is_split(kind)) return;
    const std::array<i32, 4> n = cell_corner_nodes(g, ie);
    const Local_triangles local = local_triangles(kind);
    for (int v = 0; v < 3; ++v) {
        t1[static_cast<std::size_t>(v)] = n[static_cast<std::size_t>(local.upper[static_cast<std::size_t>(v)] - 1)];
        t2[static_cast<std::size_t>(v)] = n[static_cast<std::size_t>(local.lower[static_cast<std::size_t>(v)] - 1)];
    }
}

void node_index(std::array<i32, 4>& n, i32 ie) { n = cell_corner_nodes(module_grid(), ie); }

void fe_node_index(std::array<i32, 3>& t1, std::array<i32, 3>& t2, i32 ie, i32 kind) {
    split_cell_triangles(module_grid(), ie, kind, t1, t2);
}

void compute_fe_jindex(i32 node, Array1<i32>& jindex) {
    const Gr2d_dcr_new& g = module_grid();
    const Array2<i32>& n1d = g.get_node_mapping_grid2d_dcr("1dto2d");
    const i32 ix = n1d(node, 1);
    const i32 iz = n1d(node, 2);
    const i32 nz = g.get_nz_node2d();
    const i32 nx = g.get_nx_node2d();
    const i32 n = node;
    std::vector<i32> list;
    if (iz == 1) {
        if (ix == 1) {
            list = {n, n + nz, n + nz + 1, n + 1};
        } else if (ix == nx) {
            list = {n - nz, n, n + 1, n - nz + 1};
        } else {
            list = {n - nz, n, n + nz, n + nz + 1, n + 1, n - nz + 1};
        }
    } else if (iz == nz) {
        if (ix == 1) {
            list = {n - 1, n - 1 + nz, n + nz, n};
        } else if (ix == nx) {
            list = {n - nz - 1, n - 1, n, n - nz};
        } else {
            list = {n - nz - 1, n - 1, n + nz - 1, n + nz, n, n - nz};
        }
    } else if (ix == 1) {
        list = {n - 1, n - 1 + nz, n + nz, n + nz + 1, n + 1, n};
    } else if (ix == nx) {
        list = {n - nz - 1, n - 1, n, n + 1, n - nz + 1, n - nz};
    } else {
        list = {n - nz - 1, n - 1, n + nz - 1, n + nz, n + nz + 1, n + 1, n - nz + 1, n - nz, n};
    }
    jindex = Array1<i32>(std::move(list));
}

void compute_fe_dist_angle(std::array<double, 2>& r, std::array<double, 2>& d, std::array<double, 2>& c, i32 ie,
                           const Array1<double>& xs, const Array1<double>& zs, double x0, const Gr2d_dcr_new& g) {
    const Array2<i32>& e1d = g.get_element_mapping_grid2d_dcr("1dto2d");
    const i32 ix = e1d(ie, 1);
    const i32 iz = e1d(ie, 2);
    const i32 nxe = g.get_nx_element2d();
    const i32 nze = g.get_nz_element2d();
    if (ix == 1 || ix == nxe) {
        const double x = ix == 1 ? xs(1) : xs(ix + 1);
        const double zc = (zs(iz) + zs(iz + 1)) / 2.0;
        const double dx = x - x0;
        r[0] = std::sqrt(zc * zc + dx * dx);
        d[0] = zs(iz + 1) - zs(iz);
        c[0] = std::fabs(dx) / r[0];
    }
    if (iz == nze) {
        const double xc = (xs(ix) + xs(ix + 1)) / 2.0 - x0;
        const double zb = zs(iz + 1);
        r[1] = std::sqrt(zb * zb + xc * xc);
        d[1] = xs(ix + 1) - xs(ix);
        c[1] = zb / r[1];
    }
}

namespace {

// The vertex (0..2) whose two edges run along the x and z grid lines, or -1.
int right_angle_vertex(const double (&x)[3], const double (&z)[3]) {
    for (int v = 0; v < 3; ++v) {
        const int a = (v + 1) % 3;
        const int b = (v + 2) % 3;
        const bool along_x_then_z = z[a] == z[v] && x[b] == x[v];
        const bool along_z_then_x = x[a] == x[v] && z[b] == z[v];
        if (along_x_then_z || along_z_then_x) return v;
    }
    return -1;
}

}  // namespace

Triangle_matrices triangle_element_matrices(const std::array<i32, 3>& t, const Gr2d_dcr_new& g) {
    const Array2<i32>& n1d = g.get_node_mapping_grid2d_dcr("1dto2d");
    const Array1<double>& xs = g.get_x_grid2d();
    const Array1<double>& zs = g.get_z_grid2d();
    double x[3];
    double z[3];
    double row[3];  // the depth of each vertex's node row
    for (int v = 0; v < 3; ++v) {
        const i32 node = t[static_cast<std::size_t>(v)];
        x[v] = xs(n1d(node, 1));
        z[v] = g.node_z(node);
        row[v] = zs(n1d(node, 2));
    }
    const double cc[3] = {x[2] - x[1], x[0] - x[2], x[1] - x[0]};
    const double bb[3] = {z[2] - z[1], z[0] - z[2], z[1] - z[0]};
    const double area = std::fabs(cc[1] * bb[0] - cc[0] * bb[1]) / 2.0;
    Triangle_matrices m{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m.K[i][j] = (bb[i] * bb[j] + cc[i] * cc[j]) / (4.0 * area);
    }
    // The mass is lumped on the diagonal as the five-point stencil lumps it:
    // each vertex takes the part of the triangle inside its quarter of the
    // cell. Every triangle is half a grid cell, its right angle at the vertex
    // whose two edges run along the grid lines: that vertex takes half the
    // area, the other two a quarter each, so a cell of two triangles gives
    // each corner the quarter the finite-difference rows give it and the two
    // kinds of rows agree where the cell lies wholly in one medium. A
    // triangle with a node moved onto the ground keeps the shares of its
    // vertices in the grid, of its own area, rather than a third each: its
    // rows then still match the five-point rows beside it.
    const int right = right_angle_vertex(x, row);
    for (int i = 0; i < 3; ++i) m.M[i][i] = right < 0 ? area / 3.0 : (i == right ? area / 2.0 : area / 4.0);
    return m;
}

namespace {

void allocate_rows(Derivative_matrix& m, i32 ncell) {
    // Rows of an earlier call that found no cells hold nothing and may be redone.
    if (m.tl.size() > 0 || m.tr.size() > 0 || m.bl.size() > 0 || m.br.size() > 0 || m.nindex.size() > 0) {
        runtime_stop("compute_fe_da_dc: derivative rows already hold data");
    }
    m.tl.allocate(ncell, 4, 0.0);
    m.tr.allocate(ncell, 4, 0.0);
    m.bl.allocate(ncell, 4, 0.0);
    m.br.allocate(ncell, 4, 0.0);
    m.nindex.allocate(ncell, 4, 0);
    m.ncell = ncell;
}

// The row part that holds the row of local node v.
Array2<double>& row_part(Derivative_matrix& m, i32 v) {
    switch (v) {
        case 1:
            return m.tl;
        case 2:
            return m.bl;
        case 3:
            return m.br;
        default:
            return m.tr;
    }
}

}  // namespace

void compute_fe_da_dc(Derivative_matrix& da, Derivative_matrix& dc, const Model_inv_dcr2d& model) {
    if (da.ncell != 0 && dc.ncell != 0) return;
    const i32 ncell = model.nfecell;
    allocate_rows(da, ncell);
    allocate_rows(dc, ncell);

    const Gr2d_dcr_new* g = model.get_grid();
    if (g == nullptr) runtime_stop("compute_fe_da_dc: model has no grid");
    Array1<double> lsigma;
    Array1<double> usigma;
    model.get_fe_lower_con_model(lsigma);
    model.get_fe_upper_con_model(usigma);
    const bool has_earth = model.earth.count != 0;

    for (i32 q = 1; q <= ncell; ++q) {
        const i32 ie = model.fecell(q);
        const i32 kind = model.elem(ie);
        if (kind == cell_kind::rectangle) continue;
        const std::array<i32, 4> n = cell_corner_nodes(*g, ie);
        for (i32 j = 1; j <= 4; ++j) {
            const i32 e = has_earth ? model.earth.map(n[static_cast<std::size_t>(j - 1)]) : 0;
            da.nindex(q, j) = e;
            dc.nindex(q, j) = e;
        }
        std::array<i32, 3> t1{};
        std::array<i32, 3> t2{};
        split_cell_triangles(*g, ie, kind, t1, t2);
        const Local_triangles local = local_triangles(kind);

        auto add_triangle = [&](const std::array<i32, 3>& t, const std::array<i32, 3>& v) {
            const Triangle_matrices m = triangle_element_matrices(t, *g);
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    const i32 vi = v[static_cast<std::size_t>(i)];
                    const i32 vj = v[static_cast<std::size_t>(j)];
                    row_part(da, vi)(q, vj) += m.K[i][j];
                    row_part(dc, vi)(q, vj) += m.M[i][j];
                }
            }
        };
        // A cut cell whose upper triangle lies in the air contributes only its
        // lower (ground) triangle.
        const bool air_above = std::fabs(usigma(ie) - lsigma(ie)) / lsigma(ie) > contrast_threshold;
        if (!air_above) add_triangle(t1, local.upper);
        add_triangle(t2, local.lower);
    }
}

void compute_fe_dk(const Model_inv_dcr2d& model, const Array1<double>& kin, Array3<double>& dktlm,
                   Array3<double>& dktrm, Array3<double>& dkbrm, Array3<double>& dkblm, Array2<i32>& nindex) {
    if (dktlm.allocated()) return;
    Derivative_matrix da;
    Derivative_matrix dc;
    compute_fe_da_dc(da, dc, model);
    const i32 nk = static_cast<i32>(kin.size());
    const i32 ncell = da.ncell;
    dktlm.allocate(nk, ncell, 4, 0.0);
    dktrm.allocate(nk, ncell, 4, 0.0);
    dkblm.allocate(nk, ncell, 4, 0.0);
    dkbrm.allocate(nk, ncell, 4, 0.0);
    for (i32 ik = 1; ik <= nk; ++ik) {
        const double k2 = kin(ik) * kin(ik);
        for (i32 q = 1; q <= ncell; ++q) {
            for (i32 j = 1; j <= 4; ++j) {
                dktlm(ik, q, j) = da.tl(q, j) + k2 * dc.tl(q, j);
                dktrm(ik, q, j) = da.tr(q, j) + k2 * dc.tr(q, j);
                dkblm(ik, q, j) = da.bl(q, j) + k2 * dc.bl(q, j);
                dkbrm(ik, q, j) = da.br(q, j) + k2 * dc.br(q, j);
            }
        }
    }
    nindex = da.nindex;
}

}  // namespace dcr2dphy
