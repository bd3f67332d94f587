/*
 * Checks the finite-difference stencil steps of dcr2dphy that read and write the shared
 * Physics_state returned by state(). setup points that state at a grid with conductivities and
 * wavenumbers; flat_stencil and earth_stencil then run the index, spacing, angle, alpha, c_all,
 * coefficient and centre steps in a fixed order, the earth chain indexing its arrays by earth-node
 * number instead of grid node. Tests compare boundary codes, spacings, angles and assembled
 * coefficients with hand-worked values, the earth chain with the flat one on flat ground, the
 * stored derivatives with the change of the assembled stencil under a conductivity bump, and
 * results across OpenMP thread counts.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>
#include <numbers>
#include <utility>

#include "Dcr2dphyTestSupport.hpp"
#include "core/forward/bessel.hpp"
#include "core/forward/dcr2dphy.hpp"

using namespace dcr2dphy;
using namespace dcr2dphy_test;
using grid2d_dcr::Gr2d_dcr_new;

namespace {

using i32 = std::int32_t;

// Module state for a solve on grid g.
void setup(Gr2d_dcr_new& g, const Array1<double>& conductivity, const Array1<double>& wavenumbers) {
    // reset comes first because the fd steps keep pieces that already exist
    // (PiecesAreNotRebuiltWhileTheyExist), so without it a new grid, conductivity or wavenumber
    // list would not reach the coefficients; kmax is the number of wavenumbers.
    Physics_state& st = state();
    st.reset();
    st.grid = &g;
    st.noxs = g.get_nx_node2d();
    st.nozs = g.get_nz_node2d();
    st.numnp = g.get_number_node2d();
    st.cond = conductivity;
    st.k = wavenumbers;
    st.kmax = static_cast<i32>(wavenumbers.size());
}

void flat_stencil(i32 ik) {
    fd_index_cal();
    fd_dall_cal();
    fd_zata_cal();
    fd_alpha_cal();
    fd_call_cal();
    fd_coefficient_cal();
    // Writes the centre column of c_matrix for wavenumber ik only; the other steps do not depend
    // on ik.
    fd_cp_coefficient_cal(ik);
}

void earth_stencil(i32 ik, const Earth_node& node, const Array1<i32>& aerow) {
    // Same chain for the earth nodes: rows are earth-node numbers from node.map, and aerow gives
    // each node column's first ground row.
    fd_index_earth_cal(node, aerow);
    fd_dall_earth_cal(node);
    fd_zata_earth_cal(node, aerow);
    fd_alpha_earth_cal(node, aerow);
    fd_call_earth_cal(node, aerow);
    fd_coefficient_earth_cal(node);
    fd_cp_coefficient_earth_cal(ik, node, aerow);
}

class StencilTest : public ::testing::Test {
protected:
    // The grids here are tiny; two threads still run every parallel loop
    // without paying for a full team per region on a busy machine.
    void SetUp() override {
        // The caller's thread count is saved here and restored in TearDown.
        threads_ = omp_get_max_threads();
        omp_set_num_threads(2);
        reset_air();
        state().reset();
    }
    void TearDown() override {
        state().reset();
        omp_set_num_threads(threads_);
    }

private:
    int threads_ = 1;
};

// A model with one inversion cell per element on the given nodes.
void build(Built<Model_inv_dcr2d>& b, const Array1<double>& xs, const Array1<double>& zs, const Array1<double>& c) {
    // One inversion cell per element, no update map.
    b.model.initialize(xs, zs, Approximation::fd, &c);
    b.model.initialize_model_inv_dcr2d();
}

// Earth-node list from the first ground row of every node column.
void set_interface(Built<Model_inv_dcr2d>& b, const Array1<i32>& aerow) {
    // create_list_of_earth_node numbers the nodes at or below each column's aerow row; nodes above
    // map to 0.
    b.model.aerow = aerow;
    create_list_of_earth_node(b.model, b.grid.get_nx_node2d(), b.grid.get_nz_node2d());
}

// ---------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------

TEST_F(StencilTest, BoundaryClassesFlat) {
    Gr2d_dcr_new g;
    g.initialize(nodes(4), nodes(3));
    setup(g, Array1<double>(6, 1.0), values({1.0}));
    fd_index_cal();
    // Codes in column order, 3 nodes per column: corners 31, 51, 32, 52, left side 6, right side
    // 7, top 2, bottom 4, interior 1.
    EXPECT_EQ(state().fdindex, (Array1<i32>{31, 6, 51, 2, 1, 4, 2, 1, 4, 32, 7, 52}));
}

TEST_F(StencilTest, SpacingsFlat) {
    Gr2d_dcr_new g;
    g.initialize(values({0, 1, 3, 6}), values({0, 2, 5}));
    setup(g, Array1<double>(6, 1.0), values({1.0}));
    // dall holds the spacing above, below, left and right of each node, and a side off the grid
    // stores 1: corner 1 at (0, 0) gets 1, 2, 1, 1 and corner 12 at (6, 5) gets 3, 1, 3, 1.
    fd_dall_cal();
    const i32 tl = 1, br = 12;
    EXPECT_EQ(state().dall(tl, 1), 1.0);
    EXPECT_EQ(state().dall(tl, 2), 2.0);
    EXPECT_EQ(state().dall(tl, 3), 1.0);
    EXPECT_EQ(state().dall(tl, 4), 1.0);
    EXPECT_EQ(state().dall(br, 1), 3.0);
    EXPECT_EQ(state().dall(br, 2), 1.0);
    EXPECT_EQ(state().dall(br, 3), 3.0);
    EXPECT_EQ(state().dall(br, 4), 1.0);
    EXPECT_EQ(state().dall(5, 1), 2.0);  // node (2, 2)
    EXPECT_EQ(state().dall(5, 2), 3.0);
    EXPECT_EQ(state().dall(5, 3), 1.0);
    EXPECT_EQ(state().dall(5, 4), 2.0);
}

TEST_F(StencilTest, AnglesFlat) {
    Gr2d_dcr_new g;
    g.initialize(nodes(5), values({0, 1, 3}));
    setup(g, Array1<double>(8, 1.0), values({1.0}));
    fd_zata_cal();
    // Maps (row, column) to node number.
    const auto& n2d = g.get_node_mapping_grid2d_dcr("2dto1d");
    EXPECT_EQ(state().zataz(n2d(3, 3)), 0.0);  // straight below the reference point
    // The reference point lies above column 3 at depth 0; zataz is the arctangent of horizontal
    // over vertical offset and zatax its complement, so node (3, 1), 2 across and 3 down, gets
    // atan(2/3).
    EXPECT_DOUBLE_EQ(state().zataz(n2d(3, 1)), std::atan(2.0 / 3.0));
    EXPECT_DOUBLE_EQ(state().zatax(n2d(2, 1)), std::atan(1.0 / 2.0));
    EXPECT_DOUBLE_EQ(state().zatax(n2d(3, 5)), std::atan(3.0 / 2.0));
    EXPECT_EQ(state().zatax(n2d(1, 1)), 0.0);
    EXPECT_EQ(state().zataz(n2d(1, 1)), 0.0);
    EXPECT_DOUBLE_EQ(state().zatax(n2d(3, 1)), std::numbers::pi / 2 - state().zataz(n2d(3, 1)));
}

TEST_F(StencilTest, MixedBoundaryCoefficient) {
    // Top corners lie 5 m from the surface midpoint: k * r = 50 and 60.
    Gr2d_dcr_new g;
    g.initialize(values({0, 5, 10}), values({0, 1, 2}));
    setup(g, Array1<double>(4, 1.0), values({10.0, 12.0}));
    fd_alpha_cal();
    // alpha is k times K1(kr)/K0(kr); the top-left corner lies 5 from the surface midpoint, so
    // with k = 10 the argument is 50.
    EXPECT_DOUBLE_EQ(state().alpha(1, 1), 10.0 * bessel::besselk(1, 50.0) / bessel::besselk(0, 50.0));
    // With kr = 60 the ratio is not formed and alpha is k itself, as for the bottom-left corner
    // below.
    EXPECT_EQ(state().alpha(1, 2), 12.0);
    EXPECT_EQ(state().alpha(5, 1), 0.0);   // interior node
    EXPECT_EQ(state().alpha(4, 1), 0.0);   // inner top-row node
    EXPECT_EQ(state().alpha(3, 1), 10.0);  // bottom-left corner: k * sqrt(29) > 50
    // The bottom middle node lies 2 below the midpoint: kr = 20.
    EXPECT_DOUBLE_EQ(state().alpha(6, 1), 10.0 * bessel::besselk(1, 20.0) / bessel::besselk(0, 20.0));  // bottom middle
}

TEST_F(StencilTest, PiecesAreNotRebuiltWhileTheyExist) {
    Gr2d_dcr_new g;
    g.initialize(values({0, 5, 10}), values({0, 1, 2}));
    setup(g, Array1<double>(4, 1.0), values({12.0}));
    fd_alpha_cal();
    state().k = values({1.0});
    // alpha already exists, so the new wavenumber is ignored and alpha keeps 12.
    fd_alpha_cal();
    EXPECT_EQ(state().alpha(1, 1), 12.0);
}

TEST_F(StencilTest, EarthGeometryBelowTheInterface) {
    Built<Model_inv_dcr2d> b;
    build(b, nodes(5), values({0, 1, 3, 4, 6}), Array1<double>(16, 0.1));
    // Columns 2 and 3 start in rows 1 and 3; the rest in row 2.
    set_interface(b, Array1<i32>{2, 1, 3, 2, 2});
    setup(b.grid, Array1<double>(16, 0.1), values({0.5}));
    const Earth_node& node = b.model.earth;
    fd_index_earth_cal(node, b.model.aerow);
    fd_dall_earth_cal(node);
    fd_zata_earth_cal(node, b.model.aerow);
    ASSERT_EQ(state().fdindex.size(), node.count);
    auto e = [&](int iz, int ix) { return node.map(b.node(iz, ix)); };
    // Nodes above the interface map to 0 and get no earth number.
    EXPECT_EQ(e(1, 3), 0);
    EXPECT_EQ(e(2, 3), 0);
    EXPECT_EQ(state().fdindex(e(3, 3)), 2);
    EXPECT_EQ(state().dall(e(3, 3), 1), 2.0);  // dz(2): spacing to the air node above
    EXPECT_EQ(state().fdindex(e(1, 2)), 2);
    EXPECT_EQ(state().dall(e(1, 2), 1), 1.0);  // grid row 1
    // Edge columns starting in row 2: their top node is a side node, as in
    // the boundary terms of the coefficients.
    EXPECT_EQ(state().fdindex(e(2, 1)), 6);
    EXPECT_EQ(state().fdindex(e(3, 1)), 6);
    EXPECT_EQ(state().fdindex(e(5, 1)), 51);
    EXPECT_EQ(state().fdindex(e(2, 5)), 7);
    EXPECT_EQ(state().fdindex(e(5, 3)), 4);
    EXPECT_EQ(state().fdindex(e(3, 2)), 1);
    // Reference point: surface node of column 5 / 2 = 2, at depth zs(1) = 0.
    EXPECT_DOUBLE_EQ(state().zatax(e(3, 1)), std::atan(3.0 / 1.0));
    EXPECT_EQ(state().zataz(e(5, 2)), 0.0);
    // Node (5, 5) is 3 across and 6 down: zataz = atan(3/6).
    EXPECT_DOUBLE_EQ(state().zataz(e(5, 5)), std::atan(3.0 / 6.0));
}

TEST_F(StencilTest, EarthSideAngleZeroAtReferenceDepth) {
    Built<Model_inv_dcr2d> b;
    build(b, nodes(5), nodes(5), Array1<double>(16, 0.1));
    set_interface(b, Array1<i32>{2, 3, 1, 1, 1});  // reference node (row 3, column 2)
    setup(b.grid, Array1<double>(16, 0.1), values({0.5}));
    fd_zata_earth_cal(b.model.earth, b.model.aerow);
    // Nodes at the reference depth have zatax 0.
    EXPECT_EQ(state().zatax(b.model.earth.map(b.node(3, 1))), 0.0);
    EXPECT_EQ(state().zatax(b.model.earth.map(b.node(3, 5))), 0.0);
    Array1<double> nd;
    // Distances from the reference node: (5, 5) is 3 across and 2 down, giving sqrt(13), and (3,
    // 1) is 1 across.
    cal_node_distance_earth(b.model.earth, b.model.aerow, nd);
    EXPECT_DOUBLE_EQ(nd(b.model.earth.map(b.node(5, 5))), std::sqrt(9.0 + 4.0));
    EXPECT_DOUBLE_EQ(nd(b.model.earth.map(b.node(3, 1))), 1.0);
}

TEST_F(StencilTest, ElementCorners) {
    Built<Model_inv_dcr2d> b;
    // 2 columns by 10 rows; nodes are numbered down columns of 11.
    build(b, nodes(3), nodes(11), Array1<double>(20, 0.1));
    setup(b.grid, Array1<double>(20, 0.1), values({0.5}));
    element2node(b.model);
    // Element 5 (column 1, row 5) has top-left node 5, bottom-left 6 and its right corners 11
    // further on.
    EXPECT_EQ(state().indextl(5), 5);
    EXPECT_EQ(state().indexbl(5), 6);
    EXPECT_EQ(state().indextr(5), 16);
    EXPECT_EQ(state().indexbr(5), 17);
    EXPECT_EQ(state().indextl(12), 13);  // column 2, row 2
    EXPECT_EQ(state().indexbr(12), 25);
}

// ---------------------------------------------------------------------------
// Coefficients on a uniform grid
// ---------------------------------------------------------------------------

class UniformStencil : public StencilTest {
protected:
    // Every element has conductivity sigma and side h; SetUp assembles for the first wavenumber,
    // 0.3.
    static constexpr double sigma = 0.1;
    static constexpr double h = 2.0;
    Gr2d_dcr_new g;
    void SetUp() override {
        StencilTest::SetUp();
        g.initialize(nodes(5, h), nodes(5, h));
        setup(g, Array1<double>(16, sigma), values({0.3, 0.7}));
        flat_stencil(1);
    }
    i32 node(int iz, int ix) const { return g.get_node_mapping_grid2d_dcr("2dto1d")(iz, ix); }
    // c_matrix columns are left, top, centre, bottom and right.
    void expect_row(i32 n, std::initializer_list<double> want) const {
        int j = 1;
        for (double w : want) {
            EXPECT_NEAR(state().c_matrix(n, j), w, 1e-14) << "node " << n << " column " << j;
            ++j;
        }
    }
};

TEST_F(UniformStencil, InteriorNode) {
    const i32 n = node(3, 3);
    // Each link coefficient averages the two cells beside it; the centre is cp + k^2 *
    // a_parameter, with a_parameter = sigma * h^2 from four quarter cells.
    EXPECT_DOUBLE_EQ(state().cl(n), -sigma);
    EXPECT_DOUBLE_EQ(state().cp(n), 4 * sigma);
    EXPECT_DOUBLE_EQ(state().a_parameter(n), sigma * h * h);
    const double k2 = 0.3 * 0.3;
    expect_row(n, {-sigma, -sigma, 4 * sigma + k2 * sigma * h * h, -sigma, -sigma});
}

TEST_F(UniformStencil, TopRowNode) {
    // Top-row nodes get half the area, side links at half weight and no boundary term.
    const i32 n = node(1, 3);
    EXPECT_EQ(state().ct(n), 0.0);
    EXPECT_DOUBLE_EQ(state().cb(n), -sigma);
    EXPECT_DOUBLE_EQ(state().cp(n), 2 * sigma);
    EXPECT_DOUBLE_EQ(state().a_parameter(n), sigma * h * h / 2);
    const double k2 = 0.3 * 0.3;
    expect_row(n, {-sigma / 2, 0.0, 2 * sigma + k2 * sigma * h * h / 2, -sigma, -sigma / 2});
}

TEST_F(UniformStencil, TopLeftCorner) {
    // A corner gets a quarter of the area plus half the boundary term alpha * sigma * h, with no
    // angle factor.
    const i32 n = node(1, 1);
    EXPECT_EQ(state().cl(n), 0.0);
    EXPECT_EQ(state().ct(n), 0.0);
    EXPECT_DOUBLE_EQ(state().cp(n), sigma);
    EXPECT_DOUBLE_EQ(state().a_parameter(n), sigma * h * h / 4);
    const double k2 = 0.3 * 0.3;
    expect_row(
        n, {0.0, 0.0, sigma + k2 * sigma * h * h / 4 + 0.5 * state().alpha(n, 1) * sigma * h, -sigma / 2, -sigma / 2});
}

TEST_F(UniformStencil, LeftColumnNode) {
    // Side nodes get the full boundary term scaled by cos(zatax).
    const i32 n = node(3, 1);
    const double k2 = 0.3 * 0.3;
    expect_row(n, {0.0, -sigma / 2,
                   2 * sigma + k2 * sigma * h * h / 2 + state().alpha(n, 1) * sigma * h * std::cos(state().zatax(n)),
                   -sigma / 2, -sigma});
}

TEST_F(UniformStencil, CentreFollowsTheWavenumber) {
    Array2<double> before = state().c_matrix;
    // Rerunning only the centre step with ik = 2 changes column 3 and nothing else.
    fd_cp_coefficient_cal(2);
    const double k2 = 0.7 * 0.7;
    EXPECT_NEAR(state().c_matrix(node(3, 3), 3), 4 * sigma + k2 * sigma * h * h, 1e-14);
    for (i32 n = 1; n <= state().numnp; ++n) {
        for (int j : {1, 2, 4, 5}) EXPECT_EQ(state().c_matrix(n, j), before(n, j));
    }
}

TEST_F(UniformStencil, CoefficientsStayUntilReleased) {
    const Array2<double> before = state().c_matrix;
    // Coefficients already exist, so the rebuild ignores the new conductivity until state().reset.
    state().cond.fill(5.0);
    fd_call_cal();
    fd_coefficient_cal();
    fd_cp_coefficient_cal(1);
    EXPECT_EQ(state().c_matrix, before);
}

TEST_F(StencilTest, ZeroConductivityCellDropsItsShare) {
    Gr2d_dcr_new g;
    g.initialize(nodes(5), nodes(5));
    Array1<double> c(16, 0.1);
    const i32 upper_left = g.get_element_mapping_grid2d_dcr("2dto1d")(2, 2);
    // Node (3, 3) touches four cells; one is set to zero.
    c(upper_left) = 0.0;
    setup(g, c, values({0.3}));
    flat_stencil(1);
    const i32 n = g.get_node_mapping_grid2d_dcr("2dto1d")(3, 3);  // its cell 1 is zero
    // Links beside the zero cell fall to -0.05, the average of 0 and 0.1; the area term sums sigma
    // over the quarter cells: 3 * 0.1 * 0.25 = 0.075.
    EXPECT_DOUBLE_EQ(state().cl(n), -0.05);
    EXPECT_DOUBLE_EQ(state().ct(n), -0.05);
    EXPECT_DOUBLE_EQ(state().cr(n), -0.1);
    EXPECT_DOUBLE_EQ(state().cb(n), -0.1);
    EXPECT_DOUBLE_EQ(state().a_parameter(n), 0.75 * 0.1);
}

// ---------------------------------------------------------------------------
// Earth-node coefficients
// ---------------------------------------------------------------------------

TEST_F(StencilTest, EarthVariantOnFlatGroundEqualsFlatVariant) {
    Built<Model_inv_dcr2d> b;
    Array1<double> c(20);
    for (int e = 1; e <= 20; ++e) c(e) = 0.01 * e;
    build(b, values({0, 1, 3, 4, 7, 8}), values({0, 2, 3, 5, 6}), c);
    // Every column starts in row 1, so every node is an earth node with map(n) = n and the two
    // chains must agree.
    set_interface(b, Array1<i32>(6, 1));
    setup(b.grid, c, values({0.2, 0.9}));
    flat_stencil(2);
    const Array2<double> call_flat = state().c_all;
    const Array2<double> flat = state().c_matrix;
    const Array1<double> cp_flat = state().cp;
    // Clears the pieces of the flat run before the earth chain builds its own.
    setup(b.grid, c, values({0.2, 0.9}));
    earth_stencil(2, b.model.earth, b.model.aerow);
    EXPECT_EQ(state().c_all, call_flat);
    EXPECT_EQ(state().cp, cp_flat);
    for (i32 n = 1; n <= state().numnp; ++n) {
        ASSERT_EQ(b.model.earth.map(n), n);
        for (int j : {1, 2, 4, 5}) EXPECT_EQ(state().c_matrix(n, j), flat(n, j));
    }
}

TEST_F(StencilTest, EarthTopNodeBelowAir) {
    Built<Model_inv_dcr2d> b;
    const Array1<double> c(16, 0.1);
    build(b, nodes(5), nodes(5), c);
    // Columns 1 and 3 start in row 3, the others in row 1.
    set_interface(b, Array1<i32>{3, 1, 3, 1, 1});
    setup(b.grid, c, values({0.4}));
    earth_stencil(1, b.model.earth, b.model.aerow);
    const Earth_node& node = b.model.earth;
    EXPECT_EQ(state().c_all.rows(), node.count);
    const i32 e = node.map(b.node(3, 3));
    // Cells 1 and 4 are the cells of element row 2, above the interface.
    EXPECT_DOUBLE_EQ(state().ct(e), -0.1);
    EXPECT_EQ(state().c_matrix(e, 2), state().ct(e));
    // 4 * 0.1 from four ground cells.
    EXPECT_DOUBLE_EQ(state().cp(e), 0.4);
    // Left column starts in row 3: its top earth node gets the side term.
    const i32 left = node.map(b.node(3, 1));
    const double side = (state().c_all(left, 5) + state().c_all(left, 8)) * state().alpha(left, 1) *
                        std::cos(state().zatax(left)) * 0.5;
    // 0.16 is k^2 for k = 0.4.
    EXPECT_NEAR(state().c_matrix(left, 3), state().cp(left) + 0.16 * state().a_parameter(left) + side, 1e-15);
    // Right column starts in row 1: corner term only at its top node.
    const i32 right = node.map(b.node(1, 5));
    EXPECT_NEAR(
        state().c_matrix(right, 3),
        state().cp(right) + 0.16 * state().a_parameter(right) + state().c_all(right, 4) * state().alpha(right, 1) * 0.5,
        1e-15);
}

// ---------------------------------------------------------------------------
// Derivatives
// ---------------------------------------------------------------------------

TEST_F(StencilTest, DerivativeColumnsAndUniformValues) {
    Built<Model_inv_dcr2d> m;
    const Array1<double> c(6, 0.1);
    const Array1<i32> g2u = {1, 2, 0, 3, 4, 5};
    // 3 columns by 2 rows with h = 2; element 3 is left out of the map.
    m.model.initialize(nodes(4, 2.0), nodes(3, 2.0), Approximation::fd, &c);
    m.model.initialize_model_inv_dcr2d(&g2u);
    dcr2d_fd_coefficient_derivative_cal(m.model, values({0.5, 0.25}));
    EXPECT_EQ(state().kmax, 2);
    // idcm_dcr2d(j, e) holds four groups of three slots for the top-left, bottom-left,
    // bottom-right and top-right corners: two neighbouring corners, then the corner itself, which
    // also names the row; element 1's corners are nodes 1, 2, 5 and 4.
    const int corner_columns[12] = {2, 4, 1, 1, 5, 2, 4, 2, 5, 5, 1, 4};
    for (int j = 1; j <= 12; ++j) EXPECT_EQ(state().idcm_dcr2d(j, 1), corner_columns[j - 1]);
    for (int j = 1; j <= 12; ++j) {
        // Element 3 has no cell, so its slots and derivatives are all 0.
        EXPECT_EQ(state().idcm_dcr2d(j, 3), 0);
        EXPECT_EQ(state().dcm_dcr2d(1, j, 3), 0.0);
        EXPECT_EQ(state().dcm_dcr2d(2, j, 3), 0.0);
    }
    // Node (2, 2) is interior: every link derivative -0.5, dcp 1, da h^2/4.
    const i32 n = 5;
    for (int c = 1; c <= 2; ++c) {
        EXPECT_EQ(state().dcl(n, c), -0.5);
        EXPECT_EQ(state().dcr(n, c), -0.5);
        EXPECT_EQ(state().dct(n, c), -0.5);
        EXPECT_EQ(state().dcb(n, c), -0.5);
    }
    for (int c = 1; c <= 4; ++c) {
        EXPECT_EQ(state().dcp(n, c), 1.0);
        EXPECT_EQ(state().da(n, c), 1.0);
        // dcpm(ik, n, c) = dcp + k^2 * da with k = 0.5 and da = h^2/4 = 1.
        EXPECT_DOUBLE_EQ(state().dcpm(1, n, c), 1.0 + 0.25 * 4.0 * 0.25);
    }
    // Links that would leave the grid.
    for (i32 iz = 1; iz <= 3; ++iz) {
        EXPECT_EQ(state().dcl(iz, 1), 0.0);
        EXPECT_EQ(state().dcr(9 + iz, 2), 0.0);
    }
    for (i32 ix = 1; ix <= 4; ++ix) {
        EXPECT_EQ(state().dct(3 * ix - 2, 1), 0.0);
        EXPECT_EQ(state().dcb(3 * ix, 2), 0.0);
    }
    // Corners: the top-left corner term has no angle factor, the bottom-left
    // corner gets two terms in its one cell.
    EXPECT_DOUBLE_EQ(state().dcpm(1, 1, 3),
                     state().dcp(1, 3) + 0.25 * state().da(1, 3) + state().alpha(1, 1) * 2.0 * 0.5);
    EXPECT_DOUBLE_EQ(state().dcpm(1, 3, 4), state().dcp(3, 4) + 0.25 * state().da(3, 4) +
                                                state().alpha(3, 1) * 2.0 * std::cos(state().zataz(3)) * 0.5 +
                                                state().alpha(3, 1) * 2.0 * std::cos(state().zatax(3)) * 0.5);

    // A second call with other wavenumbers only rewrites the same values.
    const Array3<double> before = state().dcm_dcr2d;
    dcr2d_fd_coefficient_derivative_cal(m.model, values({9.0, 9.0}));
    EXPECT_EQ(state().dcm_dcr2d, before);
}

// Derivative entries of element e as (row, column) -> value; rows and columns
// as stored (grid nodes or earth nodes), entries with a 0 left out.
std::map<std::pair<i32, i32>, double> stored_derivatives(i32 e, i32 ik) {
    std::map<std::pair<i32, i32>, double> d;
    for (int j = 1; j <= 12; ++j) {
        // The row of slot j is the last slot of its group, 3 * ((j + 2) / 3): slots 1 to 3 read
        // slot 3, slots 4 to 6 read slot 6.
        const i32 row = state().idcm_dcr2d(3 * ((j + 2) / 3), e);
        const i32 col = state().idcm_dcr2d(j, e);
        if (row == 0 || col == 0) continue;
        d[{row, col}] = state().dcm_dcr2d(ik, j, e);
    }
    return d;
}

struct Mismatch {
    i32 element;
    i32 row;  // grid node
    i32 col;  // grid node
    double assembled;
    double stored;
};

// Compares, for every element and wavenumber, the change of the assembled
// coefficients when the element's conductivity grows by one with the stored
// derivatives. The stencil is linear in the conductivities, so the two agree
// to rounding. Returns the entries that disagree.
std::vector<Mismatch> derivative_check(Built<Model_inv_dcr2d>& b, const Array1<double>& c,
                                       const Array1<double>& wavenumbers, bool earth) {
    const i32 nelem = b.grid.get_number_element2d();
    const i32 nz = b.grid.get_nz_node2d();
    const i32 nx = b.grid.get_nx_node2d();
    const i32 nk = static_cast<i32>(wavenumbers.size());
    const Earth_node& node = b.model.earth;
    // In the earth case stored rows are earth numbers, and 0 marks an air node.
    auto row_of = [&](i32 g) { return earth ? node.map(g) : g; };

    setup(b.grid, c, wavenumbers);
    if (earth) {
        dcr2d_fd_coefficient_derivative_earth_cal(b.model, wavenumbers, node, b.model.aerow);
    } else {
        dcr2d_fd_coefficient_derivative_cal(b.model, wavenumbers);
    }
    // Copies are taken because each assemble calls setup, which resets state(); they are put back
    // before each read.
    const Array3<double> dcm = state().dcm_dcr2d;
    const Array2<i32> idcm = state().idcm_dcr2d;

    auto assemble = [&](const Array1<double>& cc, i32 ik) {
        setup(b.grid, cc, wavenumbers);
        if (earth) {
            earth_stencil(ik, node, b.model.aerow);
        } else {
            flat_stencil(ik);
        }
        return state().c_matrix;
    };

    std::vector<Mismatch> out;
    for (i32 ik = 1; ik <= nk; ++ik) {
        const Array2<double> base = assemble(c, ik);
        double scale = 0.0;
        // The largest coefficient magnitude sets the scale of the tolerance.
        for (double v : base) scale = std::max(scale, std::fabs(v));
        for (i32 e = 1; e <= nelem; ++e) {
            Array1<double> bumped = c;
            // The stencil is linear in conductivity, so a bump of 1 moves each entry by exactly
            // its derivative.
            bumped(e) += 1.0;
            const Array2<double> moved = assemble(bumped, ik);
            state().dcm_dcr2d = dcm;
            state().idcm_dcr2d = idcm;
            const auto stored = stored_derivatives(e, ik);
            for (i32 ix = 1; ix <= nx; ++ix) {
                for (i32 iz = 1; iz <= nz; ++iz) {
                    // Grid node number in column order.
                    const i32 g = (ix - 1) * nz + iz;
                    const i32 r = row_of(g);
                    if (r == 0) continue;
                    // Ordered like the c_matrix columns 1 to 5, slot 0 unused; 0 marks a neighbour
                    // off the grid.
                    const i32 neighbour[6] = {0, ix > 1 ? g - nz : 0, iz > 1 ? g - 1 : 0,
                                              g, iz < nz ? g + 1 : 0, ix < nx ? g + nz : 0};
                    for (int j = 1; j <= 5; ++j) {
                        if (neighbour[j] == 0) continue;
                        const i32 col = row_of(neighbour[j]);
                        if (col == 0) continue;  // the assembly drops couplings to air
                        const double assembled = moved(r, j) - base(r, j);
                        const auto it = stored.find({r, col});
                        const double want = it == stored.end() ? 0.0 : it->second;
                        if (std::fabs(assembled - want) > 1e-12 * std::max(1.0, scale)) {
                            out.push_back({e, g, neighbour[j], assembled, want});
                        }
                    }
                }
            }
        }
    }
    return out;
}

Array1<double> varied_conductivity(i32 n) {
    Array1<double> c(n);
    // e = 1 gives 0.01 + 0.003 * 7 = 0.031; values run from 0.01 to 0.04 and repeat every 11
    // elements.
    for (i32 e = 1; e <= n; ++e) c(e) = 0.01 + 0.003 * ((e * 7) % 11);
    return c;
}

TEST_F(StencilTest, DerivativesMatchTheStencil) {
    // Flat grid, earth nodes on flat ground, earth nodes whose inner columns
    // start below row 1 (their top node has no boundary term in either form),
    // and edge columns that start below row 1 (their top node has the side's
    // boundary term over both cells beside it, not the corner's).
    struct Case {
        const char* name;
        bool earth;
        // Used only when earth is true.
        Array1<i32> aerow;
    };
    const Case cases[] = {
        {"flat", false, {}},
        {"earth, flat ground", true, Array1<i32>(6, 1)},
        {"earth, inner columns below row 1", true, Array1<i32>{1, 2, 3, 2, 2, 1}},
        {"earth, edge columns below row 1", true, Array1<i32>{2, 1, 1, 1, 1, 3}},
    };
    for (const Case& t : cases) {
        Built<Model_inv_dcr2d> b;
        const Array1<double> c = varied_conductivity(20);
        build(b, values({0, 1, 3, 4, 7, 8}), values({0, 2, 3, 5, 6}), c);
        if (t.earth) set_interface(b, t.aerow);
        const auto bad = derivative_check(b, c, values({0.05, 0.3, 1.2}), t.earth);
        for (const auto& m : bad) {
            ADD_FAILURE() << t.name << ": element " << m.element << " row " << m.row << " column " << m.col
                          << ": assembled " << m.assembled << ", stored " << m.stored;
        }
    }
}

TEST_F(StencilTest, EarthDerivativesSkipAirCorners) {
    Built<Model_inv_dcr2d> b;
    const Array1<double> c = varied_conductivity(20);
    build(b, values({0, 1, 3, 4, 7, 8}), values({0, 2, 3, 5, 6}), c);
    // Columns 2 and 3 start in row 2.
    set_interface(b, Array1<i32>{1, 2, 2, 1, 1, 1});
    setup(b.grid, c, values({0.3}));
    dcr2d_fd_coefficient_derivative_earth_cal(b.model, values({0.3}), b.model.earth, b.model.aerow);
    const i32 e = b.cell(1, 2);  // top corners (1, 2) and (1, 3) are air
    for (int j : {1, 2, 3, 10, 11, 12}) EXPECT_EQ(state().dcm_dcr2d(1, j, e), 0.0) << j;
    EXPECT_EQ(state().idcm_dcr2d(3, e), 0);
    EXPECT_EQ(state().idcm_dcr2d(4, e), 0);      // BL row, column TL (air)
    EXPECT_EQ(state().idcm_dcr2d(7, e), 0);      // BR row, column TR (air)
    EXPECT_NE(state().dcm_dcr2d(1, 4, e), 0.0);  // the BL group is filled
    EXPECT_NE(state().dcm_dcr2d(1, 6, e), 0.0);
    EXPECT_NE(state().dcm_dcr2d(1, 9, e), 0.0);
    EXPECT_EQ(state().idcm_dcr2d(6, e), b.model.earth.map(b.node(2, 2)));
}

TEST_F(StencilTest, ResultsDoNotDependOnTheThreadCount) {
    Built<Model_inv_dcr2d> b;
    const Array1<double> c = varied_conductivity(20);
    build(b, values({0, 1, 3, 4, 7, 8}), values({0, 2, 3, 5, 6}), c);
    set_interface(b, Array1<i32>{1, 2, 3, 2, 2, 1});
    // Builds both chains and both derivative sets for t threads; the tuples are compared with ==,
    // so 1 and 4 threads must give identical values, not merely close ones.
    auto run = [&](int t) {
        omp_set_num_threads(t);
        setup(b.grid, c, values({0.1, 0.4}));
        earth_stencil(2, b.model.earth, b.model.aerow);
        dcr2d_fd_coefficient_derivative_earth_cal(b.model, values({0.1, 0.4}), b.model.earth, b.model.aerow);
        auto earth = std::make_pair(state().c_matrix, state().dcm_dcr2d);
        setup(b.grid, c, values({0.1, 0.4}));
        flat_stencil(2);
        dcr2d_fd_coefficient_derivative_cal(b.model, values({0.1, 0.4}));
        return std::make_tuple(earth.first, earth.second, state().c_matrix, state().dcm_dcr2d);
    };
    const auto one = run(1);
    // Four threads override the fixture's two for this run; TearDown restores the saved count.
    const auto four = run(4);
    EXPECT_TRUE(one == four);
}

}  // namespace
