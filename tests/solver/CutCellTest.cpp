// Geometry of split cells, triangle element matrices and the conductivity
// derivatives of the split cells' blocks.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Dcr2dphyTestSupport.hpp"
#include "ForwardTestSupport.hpp"
#include "core/forward/dcr2dphy.hpp"

using namespace dcr2dphy;
using namespace dcr2dphy_test;
using i32 = std::int32_t;

namespace {

using CutCellTest = forward_test::ForwardStateTest;

// A plain grid set as the module grid: nx x nz nodes, unit spacing.
struct ModuleGrid {
    grid2d_dcr::Gr2d_dcr_new g;
    ModuleGrid(int nx, int nz) {
        g.initialize_grid2d_dcr(nodes(nx), nodes(nz));
        dcr2dphy::state().grid = &g;
    }
    i32 node(i32 iz, i32 ix) const { return g.get_node_mapping_grid2d_dcr("2dto1d")(iz, ix); }
    i32 cell(i32 iz, i32 ix) const { return g.get_element_mapping_grid2d_dcr("2dto1d")(iz, ix); }
};

std::vector<i32> list_of(const Array1<i32>& a) { return std::vector<i32>(a.begin(), a.end()); }

TEST_F(CutCellTest, CornerNodesAndTrianglesOfACell) {
    ModuleGrid m(4, 3);  // 3 node rows
    const i32 ie = m.cell(2, 2);
    std::array<i32, 4> n{};
    node_index(n, ie);
    EXPECT_EQ(n, (std::array<i32, 4>{m.node(2, 2), m.node(3, 2), m.node(3, 3), m.node(2, 3)}));

    std::array<i32, 3> t1{};
    std::array<i32, 3> t2{};
    fe_node_index(t1, t2, ie, 2);
    EXPECT_EQ(t1, (std::array<i32, 3>{n[0], n[2], n[3]}));
    EXPECT_EQ(t2, (std::array<i32, 3>{n[0], n[1], n[2]}));
    fe_node_index(t1, t2, ie, 3);
    EXPECT_EQ(t1, (std::array<i32, 3>{n[0], n[1], n[3]}));
    EXPECT_EQ(t2, (std::array<i32, 3>{n[3], n[1], n[2]}));

    // A finite-difference cell is not split: the outputs stay as passed.
    std::array<i32, 3> u1{-1, -2, -3};
    std::array<i32, 3> u2{-4, -5, -6};
    fe_node_index(u1, u2, ie, 1);
    EXPECT_EQ(u1, (std::array<i32, 3>{-1, -2, -3}));
    EXPECT_EQ(u2, (std::array<i32, 3>{-4, -5, -6}));
}

TEST_F(CutCellTest, NeighbourhoodListsByPosition) {
    ModuleGrid m(4, 4);
    const i32 nz = 4;
    struct Case {
        i32 iz, ix;
        std::vector<i32> offsets;  // entries minus the node number
    };
    const Case cases[] = {
        {1, 1, {0, nz, nz + 1, 1}},
        {1, 4, {-nz, 0, 1, -nz + 1}},
        {1, 2, {-nz, 0, nz, nz + 1, 1, -nz + 1}},
        {4, 1, {-1, -1 + nz, nz, 0}},
        {4, 4, {-nz - 1, -1, 0, -nz}},
        {4, 3, {-nz - 1, -1, nz - 1, nz, 0, -nz}},
        {2, 1, {-1, -1 + nz, nz, nz + 1, 1, 0}},
        {3, 4, {-nz - 1, -1, 0, 1, -nz + 1, -nz}},
        {2, 2, {-nz - 1, -1, nz - 1, nz, nz + 1, 1, -nz + 1, -nz, 0}},
    };
    Array1<i32> jindex;
    for (const Case& c : cases) {
        const i32 n = m.node(c.iz, c.ix);
        compute_fe_jindex(n, jindex);
        std::vector<i32> expected;
        for (i32 o : c.offsets) expected.push_back(n + o);
        EXPECT_EQ(list_of(jindex), expected) << "node row " << c.iz << ", column " << c.ix;
    }
}

TEST_F(CutCellTest, OuterEdgesOfBoundaryCells) {
    ModuleGrid m(5, 4);  // cells 4 x 3, unit size
    const Array1<double>& xs = m.g.get_x_grid2d();
    const Array1<double>& zs = m.g.get_z_grid2d();
    const double x0 = 2.0;
    std::array<double, 2> r{};
    std::array<double, 2> d{};
    std::array<double, 2> c{};

    // Bottom-left corner cell: its left edge in slot 1, its bottom edge in slot 2.
    compute_fe_dist_angle(r, d, c, m.cell(3, 1), xs, zs, x0, m.g);
    EXPECT_DOUBLE_EQ(r[0], std::sqrt(2.5 * 2.5 + 2.0 * 2.0));
    EXPECT_DOUBLE_EQ(d[0], 1.0);
    EXPECT_DOUBLE_EQ(c[0], 2.0 / r[0]);
    EXPECT_DOUBLE_EQ(r[1], std::sqrt(3.0 * 3.0 + 1.5 * 1.5));
    EXPECT_DOUBLE_EQ(d[1], 1.0);
    EXPECT_DOUBLE_EQ(c[1], 3.0 / r[1]);

    // Bottom-right corner cell: right edge at x = 4.
    r = d = c = {};
    compute_fe_dist_angle(r, d, c, m.cell(3, 4), xs, zs, x0, m.g);
    EXPECT_DOUBLE_EQ(r[0], std::sqrt(2.5 * 2.5 + 2.0 * 2.0));
    EXPECT_DOUBLE_EQ(r[1], std::sqrt(9.0 + 1.5 * 1.5));

    // An inner cell has no outer edge: nothing is written.
    r = d = c = {7.0, 7.0};
    compute_fe_dist_angle(r, d, c, m.cell(2, 2), xs, zs, x0, m.g);
    EXPECT_EQ(r, (std::array<double, 2>{7.0, 7.0}));
    EXPECT_EQ(c, (std::array<double, 2>{7.0, 7.0}));

    // One column of cells: a first-column cell is a left-edge cell only.
    ModuleGrid one(2, 3);
    r = d = c = {};
    compute_fe_dist_angle(r, d, c, one.cell(1, 1), one.g.get_x_grid2d(), one.g.get_z_grid2d(), 5.0, one.g);
    EXPECT_DOUBLE_EQ(r[0], std::sqrt(0.25 + 25.0));
    EXPECT_DOUBLE_EQ(c[0], 5.0 / r[0]);
}

TEST_F(CutCellTest, TriangleMatricesOfARightTriangle) {
    ModuleGrid m(3, 3);
    const std::array<i32, 3> t{m.node(1, 1), m.node(2, 1), m.node(1, 2)};
    const Triangle_matrices tm = triangle_element_matrices(t, m.g);
    // Unit right triangle with the right angle at the first vertex: the mass
    // is lumped, half the area at the right angle, a quarter at each other.
    const double K[3][3] = {{1.0, -0.5, -0.5}, {-0.5, 0.5, 0.0}, {-0.5, 0.0, 0.5}};
    const double M[3] = {0.25, 0.125, 0.125};
    for (int i = 0; i < 3; ++i) {
        double row = 0.0;
        for (int j = 0; j < 3; ++j) {
            EXPECT_DOUBLE_EQ(tm.K[i][j], K[i][j]);
            EXPECT_DOUBLE_EQ(tm.M[i][j], i == j ? M[i] : 0.0);
            row += tm.K[i][j];
        }
        EXPECT_DOUBLE_EQ(row, 0.0);
    }
}

// The two triangles of a cell, split either way, on a grid of uneven cells:
// their stiffness is the five-point stencil's (no coupling across the
// diagonal, -dz/dx along x, -dx/dz along z, as the finite-difference rows
// have it) and their lumped mass gives each corner a quarter of the cell,
// the masses summing to its area, as the finite-difference rows lump it.
TEST_F(CutCellTest, TheTwoTrianglesOfACellAreTheFivePointCell) {
    grid2d_dcr::Gr2d_dcr_new g;
    g.initialize_grid2d_dcr(Array1<double>(std::vector<double>{100.0, 100.1, 100.35, 101.0}),
                            Array1<double>(std::vector<double>{0.0, 0.05, 0.125, 0.4}));
    const Array1<double>& xs = g.get_x_grid2d();
    const Array1<double>& zs = g.get_z_grid2d();
    const Array2<i32>& e2d = g.get_element_mapping_grid2d_dcr("2dto1d");
    for (const i32 kind : {cell_kind::split_tl_br, cell_kind::split_bl_tr}) {
        for (const auto& [iz, ix] : std::vector<std::pair<i32, i32>>{{1, 1}, {2, 3}, {3, 2}}) {
            SCOPED_TRACE(std::to_string(kind) + ": " + std::to_string(iz) + ", " + std::to_string(ix));
            const i32 ie = e2d(iz, ix);
            const std::array<i32, 4> corner = cell_corner_nodes(g, ie);
            std::array<i32, 3> t1{};
            std::array<i32, 3> t2{};
            split_cell_triangles(g, ie, kind, t1, t2);
            double K[4][4] = {};
            double M[4] = {};
            for (const auto& t : {t1, t2}) {
                const Triangle_matrices tm = triangle_element_matrices(t, g);
                for (int i = 0; i < 3; ++i) {
                    const auto a = std::find(corner.begin(), corner.end(), t[i]) - corner.begin();
                    for (int j = 0; j < 3; ++j) {
                        const auto b = std::find(corner.begin(), corner.end(), t[j]) - corner.begin();
                        K[a][b] += tm.K[i][j];
                        if (i != j) {
                            EXPECT_EQ(tm.M[i][j], 0.0);
                        }
                    }
                    M[a] += tm.M[i][i];
                }
            }
            const double dx = xs(ix + 1) - xs(ix);
            const double dz = zs(iz + 1) - zs(iz);
            // Corners 0 top-left, 1 bottom-left, 2 bottom-right, 3 top-right.
            const double along_x = -dz / dx / 2.0;
            const double along_z = -dx / dz / 2.0;
            const double five_point[4][4] = {{-along_x - along_z, along_z, 0.0, along_x},
                                             {along_z, -along_x - along_z, along_x, 0.0},
                                             {0.0, along_x, -along_x - along_z, along_z},
                                             {along_x, 0.0, along_z, -along_x - along_z}};
            double area = 0.0;
            for (int a = 0; a < 4; ++a) {
                for (int b = 0; b < 4; ++b) EXPECT_NEAR(K[a][b], five_point[a][b], 1e-12 * (dx / dz + dz / dx));
                EXPECT_NEAR(M[a], dx * dz / 4.0, 1e-15);
                area += M[a];
            }
            EXPECT_NEAR(area, dx * dz, 1e-15);
        }
    }
}

// A hybrid model with per-cell conductivities whose surface rises across the
// grid, so that the cut cells carry air above the surface.
struct RisingModel : Built<Model_inv_dcr2d> {
    RisingModel() {
        const Array1<double> xs = nodes(7);
        const Array1<double> zs = nodes(6);
        Array1<double> c(6 * 5, 0.01);
        grid.initialize_grid2d_dcr(xs, zs);
        // Air above the surface: depth 3 left of x = 1, rising to depth 1 at x = 3.
        // Cells (3, 2) and (2, 3) are cut by it.
        for (i32 ix = 1; ix <= 6; ++ix) {
            const i32 first_ground_row = ix == 1 ? 4 : ix == 2 ? 3 : 2;
            for (i32 iz = 1; iz < first_ground_row; ++iz) {
                c(cell(iz, ix)) = 1e-6;
            }
        }
        const Array2<double> topo = topography({{1, 3}, {3, 1}});
        model.initialize(xs, zs, Approximation::hy, &c, &topo);
    }
};

TEST_F(CutCellTest, DerivativeRowsOfSplitCellsSumToZero) {
    RisingModel b;
    ASSERT_GT(b.model.nfecell, 0);
    Derivative_matrix da;
    Derivative_matrix dc;
    compute_fe_da_dc(da, dc, b.model);
    EXPECT_EQ(da.ncell, b.model.nfecell);
    for (i32 q = 1; q <= da.ncell; ++q) {
        for (const Array2<double>* part : {&da.tl, &da.tr, &da.bl, &da.br}) {
            double sum = 0.0;
            for (i32 j = 1; j <= 4; ++j) sum += (*part)(q, j);
            EXPECT_NEAR(sum, 0.0, 1e-14) << "cell position " << q;
        }
        // The corners' earth-node numbers: a node above the surface has none.
        std::array<i32, 4> n{};
        dcr2dphy::state().grid = b.model.grid;
        node_index(n, b.model.fecell(q));
        for (i32 j = 1; j <= 4; ++j) {
            EXPECT_EQ(da.nindex(q, j), b.model.earth.map(n[static_cast<std::size_t>(j - 1)]));
        }
    }
    // A second call keeps the filled records.
    const Array2<double> before = da.tl;
    compute_fe_da_dc(da, dc, b.model);
    EXPECT_EQ(da.tl, before);
}

TEST_F(CutCellTest, UpperTriangleCountsOnlyBelowTheContrastThreshold) {
    RisingModel b;
    const i32 q = 1;
    const i32 ie = b.model.fecell(q);
    ASSERT_EQ(b.model.elem(ie), 3);  // upper triangle (TL, BL, TR), lower (TR, BL, BR)
    auto top_left_row = [&](double upper, double lower) {
        b.model.val(ie) = lower;
        b.model.sval(ie) = upper;
        Derivative_matrix da;
        Derivative_matrix dc;
        compute_fe_da_dc(da, dc, b.model);
        double norm = 0.0;
        for (i32 j = 1; j <= 4; ++j) norm += std::fabs(da.tl(q, j)) + std::fabs(dc.tl(q, j));
        return norm;
    };
    // Exactly 0.01 lies above the single-precision threshold: lower triangle only,
    // and the top-left node is not in the lower triangle.
    EXPECT_EQ(top_left_row(101.0, 100.0), 0.0);
    EXPECT_GT(top_left_row(1.0099999997, 1.0), 0.0);
    EXPECT_GT(top_left_row(1.0, 1.0), 0.0);
}

TEST_F(CutCellTest, WavenumberRowsCombineStiffnessAndMass) {
    RisingModel b;
    Derivative_matrix da;
    Derivative_matrix dc;
    compute_fe_da_dc(da, dc, b.model);

    Array3<double> tl, tr, br, bl;
    Array2<i32> nindex;
    const Array1<double> k = values({0.0, 0.5});
    compute_fe_dk(b.model, k, tl, tr, br, bl, nindex);
    ASSERT_EQ(tl.size(1), 2);
    ASSERT_EQ(tl.size(2), da.ncell);
    for (i32 q = 1; q <= da.ncell; ++q) {
        for (i32 j = 1; j <= 4; ++j) {
            EXPECT_EQ(tl(1, q, j), da.tl(q, j));
            EXPECT_DOUBLE_EQ(tr(2, q, j), da.tr(q, j) + 0.25 * dc.tr(q, j));
            EXPECT_DOUBLE_EQ(bl(2, q, j), da.bl(q, j) + 0.25 * dc.bl(q, j));
            EXPECT_DOUBLE_EQ(br(2, q, j), da.br(q, j) + 0.25 * dc.br(q, j));
            EXPECT_EQ(nindex(q, j), da.nindex(q, j));
        }
    }
    // Built once: other wavenumbers do not change the kept rows.
    const Array3<double> kept = tl;
    compute_fe_dk(b.model, values({3.0}), tl, tr, br, bl, nindex);
    EXPECT_EQ(tl, kept);
}

TEST_F(CutCellTest, ModelWithoutSplitCellsGivesEmptyRows) {
    Built<Model_inv_dcr2d> b;
    const Array1<double> c = values({0.01});
    b.model.initialize(nodes(4), nodes(3), Approximation::fd, &c);
    Derivative_matrix da;
    Derivative_matrix dc;
    compute_fe_da_dc(da, dc, b.model);
    EXPECT_EQ(da.ncell, 0);
    EXPECT_EQ(dc.tl.size(), 0);
    compute_fe_da_dc(da, dc, b.model);  // nothing held: may be done again
    Array3<double> tl, tr, br, bl;
    Array2<i32> nindex;
    compute_fe_dk(b.model, values({1.0}), tl, tr, br, bl, nindex);
    EXPECT_TRUE(tl.allocated());
    EXPECT_EQ(tl.size(), 0);
}

}  // namespace
