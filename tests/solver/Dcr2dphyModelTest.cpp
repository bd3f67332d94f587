/*
 * Exercises Model_fwd_dcr2d and Model_inv_dcr2d through Built<>, which pairs a model with the grid
 * record the model points at. Each test calls initialize with node coordinates, an Approximation
 * (fd, fe or hy), optional conductivities and optional topography, then checks the arrays that
 * call fills: val per element, approx per node, the elem kinds, sval, fecell, aerow and the
 * earth-node list. Inversion tests first run the forward initialize and then
 * initialize_model_inv_dcr2d, with no map, with a g2u map, or with a map plus an x range and depth
 * that merge deep elements into wider cells. The fixture calls reset_air in both SetUp and
 * TearDown.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "Dcr2dphyTestSupport.hpp"
#include "core/forward/dcr2dphy.hpp"

using namespace dcr2dphy;
using namespace dcr2dphy_test;

namespace {

class ModelTest : public ::testing::Test {
protected:
    void SetUp() override { reset_air(); }
    void TearDown() override { reset_air(); }
};

// ---------------------------------------------------------------------------
// Forward model initialisation and bindings
// ---------------------------------------------------------------------------

TEST_F(ModelTest, FdWithOneConductivity) {
    // nodes(4) by nodes(3) give 3 columns by 2 rows, so 6 elements and 12 nodes: val gets 6
    // entries, approx 12, and the single conductivity is spread over all 6 elements.
    Built<Model_fwd_dcr2d> b;
    // Set before initialize to show that initialize puts info back to "LIN".
    b.model.info = "LOG";
    const Array1<double> c = values({0.01});
    b.model.initialize(nodes(4), nodes(3), Approximation::fd, &c);
    EXPECT_EQ(b.model.initialized, 1);
    EXPECT_EQ(b.model.get_info(), "LIN");
    ASSERT_EQ(b.model.val.size(), 6);
    for (double v : b.model.val) EXPECT_EQ(v, 0.01);
    ASSERT_EQ(b.model.approx.size(), 12);
    for (int a : b.model.approx) EXPECT_EQ(a, 1);
    for (int e : b.model.elem) EXPECT_EQ(e, 1);
    // Under fd no cut-cell list, lower-triangle values, air rows or earth nodes are built.
    EXPECT_EQ(b.model.nfecell, 0);
    EXPECT_FALSE(b.model.sval.allocated());
    EXPECT_FALSE(b.model.aerow.allocated());
    EXPECT_EQ(b.model.earth.count, 0);
    EXPECT_EQ(b.model.get_grid(), &b.grid);
}

// Under fe, sval starts as a copy of val, one entry per element, and both approx and elem switch
// to kind 2; no cut-cell list is made.
TEST_F(ModelTest, FeCopiesConductivityToUpperTriangles) {
    Built<Model_fwd_dcr2d> b;
    const Array1<double> c = values({1, 2, 3, 4, 5, 6});
    b.model.initialize(nodes(4), nodes(3), Approximation::fe, &c);
    EXPECT_EQ(b.model.sval, b.model.val);
    EXPECT_EQ(b.model.sval(4), 4.0);
    for (int a : b.model.approx) EXPECT_EQ(a, 2);
    for (int e : b.model.elem) EXPECT_EQ(e, 2);
    EXPECT_FALSE(b.model.fecell.allocated());
}

// hy without conductivity or topography allocates sval and a 6-entry fecell but builds no air row
// or earth nodes, and the noxs and nozs planted in state() stay untouched; with topography (next
// test) they become the node counts 7 and 6.
TEST_F(ModelTest, HyWithoutConductivityPreparesNoTerrain) {
    Built<Model_fwd_dcr2d> b;
    state().noxs = 77;
    state().nozs = 88;
    b.model.initialize(nodes(4), nodes(3), Approximation::hy);
    EXPECT_TRUE(b.model.sval.allocated());
    EXPECT_EQ(b.model.fecell.size(), 6);
    for (int e : b.model.elem) EXPECT_EQ(e, 1);
    for (int a : b.model.approx) EXPECT_EQ(a, 1);
    EXPECT_FALSE(b.model.aerow.allocated());
    EXPECT_EQ(b.model.earth.count, 0);
    EXPECT_EQ(state().noxs, 77);
    EXPECT_EQ(state().nozs, 88);
}

TEST_F(ModelTest, HyBuilderFollowsTheConductivityArgument) {
    // Same surface, same (uniform) conductivity: one value takes the automatic
    // builder, which fills the air; one value per cell the assigned builder,
    // which leaves the cells above the surface alone.
    const Array2<double> topo = topography({{0, 2}, {2, 2}, {3, 1}, {6, 1}});
    Built<Model_fwd_dcr2d> one;
    const Array1<double> c1 = values({0.01});
    one.model.initialize(nodes(7), nodes(6), Approximation::hy, &c1, &topo);
    Built<Model_fwd_dcr2d> per;
    // One value per element: 6 columns times 5 rows.
    const Array1<double> cn(6 * 5, 0.01);
    per.model.initialize(nodes(7), nodes(6), Approximation::hy, &cn, &topo);
    // The automatic builder writes 1e-6 into elements above the surface, while the per-element
    // builder keeps the given 0.01 there.
    EXPECT_DOUBLE_EQ(one.val(1, 1), 1e-6);
    EXPECT_DOUBLE_EQ(one.val(2, 1), 1e-6);
    EXPECT_EQ(per.val(1, 1), 0.01);
    EXPECT_EQ(per.val(2, 1), 0.01);
    EXPECT_EQ(state().noxs, 7);
    EXPECT_EQ(state().nozs, 6);
    EXPECT_GT(one.model.earth.count, 0);
    EXPECT_GT(per.model.earth.count, 0);
}

TEST_F(ModelTest, GettersCopyAndKeepArgumentsWhenEmpty) {
    Built<Model_fwd_dcr2d> b;
    const Array1<double> c = values({0.01, 0.02, 0.04, 0.05});
    b.model.initialize(nodes(3), nodes(3), Approximation::fd, &c);
    Array1<double> out = values({9});
    // out starts with one entry and comes back with val's four, so the getter sizes its argument
    // to fit.
    b.model.get_conductivity_model(out);
    EXPECT_EQ(out, c);
    // Without fe data the lower-triangle getter returns val.
    b.model.get_fe_lower_con_model(out);
    EXPECT_EQ(out, c);
    // Resistivity is 1/conductivity: 1/0.01 = 100 and 1/0.05 = 20.
    b.model.get_resistivity_model(out);
    EXPECT_DOUBLE_EQ(out(1), 100.0);
    EXPECT_DOUBLE_EQ(out(4), 20.0);

    Array1<std::int32_t> list = {7, 7};
    std::int32_t count = 5;
    // No cut cells: count becomes 0 and the list keeps what the caller passed in.
    b.model.get_fecell(list, count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(list, (Array1<std::int32_t>{7, 7}));

    Array1<std::int32_t> rows = {3};
    // fd builds no air row, so rows keeps its content.
    b.model.get_air_earth_row(rows);
    EXPECT_EQ(rows, Array1<std::int32_t>{3});

    Earth_node node;
    node.count = 4;
    node.n = Array1<std::int32_t>{1};
    // The earth-node getter likewise sets count to 0 but leaves node.n as passed.
    b.model.get_earth_node(node);
    EXPECT_EQ(node.count, 0);
    EXPECT_EQ(node.n, Array1<std::int32_t>{1});

    Array1<std::int32_t> kinds;
    b.model.get_elem(kinds);
    EXPECT_EQ(kinds, b.model.elem);
}

TEST_F(ModelTest, Setters) {
    Built<Model_fwd_dcr2d> b;
    const Array1<double> c = values({0.1});
    // Two elements (2 columns by 1 row) under fe, so sval starts at 0.1 in both.
    b.model.initialize(nodes(3), nodes(2), Approximation::fe, &c);
    b.model.set_conductivity_model_vector(values({0.2, 0.3}), Approximation::fd);
    EXPECT_EQ(b.model.val(2), 0.3);
    EXPECT_EQ(b.model.sval(2), 0.1);  // only "fe" keeps sval in step
    // Resistivities 4 and 5 become conductivities 0.25 and 0.2, written to val and, with the fe
    // flag, to sval as well.
    b.model.set_resistivity_model_vector(values({4, 5}), Approximation::fe);
    EXPECT_DOUBLE_EQ(b.model.val(1), 0.25);
    EXPECT_DOUBLE_EQ(b.model.sval(2), 0.2);
    b.model.set_conductivity_model_scalar(0.7);
    EXPECT_EQ(b.model.val(2), 0.7);
    // 1/50 = 0.02 in every element.
    b.model.set_resistivity_model_scalar(50);
    EXPECT_DOUBLE_EQ(b.model.val(1), 0.02);
}

TEST_F(ModelTest, WrongVectorLengthStops) {
    Built<Model_fwd_dcr2d> b;
    const Array1<double> c = values({0.1});
    b.model.initialize(nodes(3), nodes(2), Approximation::fd, &c);
    // ORVEL_EXPECT_FATAL takes a regular expression: anchored with ^ and $ here, the message must
    // match in full, while the second check only needs to find it. Three values for two elements
    // stop both the setter and initialize.
    ORVEL_EXPECT_FATAL(b.model.set_conductivity_model_vector(values({1, 2, 3}), Approximation::fd),
                       "^ Error: number of model parameter is not consistant\n$");
    const Array1<double> wrong = values({1, 2, 3});
    Built<Model_fwd_dcr2d> other;
    ORVEL_EXPECT_FATAL(other.model.initialize(nodes(3), nodes(2), Approximation::fd, &wrong),
                       "Error: number of model parameter is not consistant");
}

TEST_F(ModelTest, CopyOwnsItsConductivitiesAndSharesTheGrid) {
    Built<Model_fwd_dcr2d> b;
    const Array1<double> c = values({0.01});
    b.model.initialize(nodes(3), nodes(3), Approximation::fd, &c);
    {
        // The copy holds the same grid pointer but its own val, so writing and then releasing the
        // copy leaves the original's 0.01 and the grid's 4 elements in place.
        Model_fwd_dcr2d copy = b.model;
        EXPECT_EQ(copy.grid, b.model.grid);
        copy.val(1) = 0.5;
        copy.deall_model_fwd_dcr2d();
    }
    EXPECT_EQ(b.model.val(1), 0.01);
    EXPECT_EQ(b.grid.get_number_element2d(), 4);
}

TEST_F(ModelTest, ReleaseKeepsTerrainArrays) {
    Built<Model_fwd_dcr2d> b;
    const Array1<double> c = values({0.01});
    const Array2<double> topo = topography({{0, 2}, {2, 2}, {3, 1}, {6, 1}});
    b.model.initialize(nodes(7), nodes(6), Approximation::hy, &c, &topo);
    // Release frees the forward arrays and clears grid and initialized, but sval, fecell, aerow
    // and the earth list survive it.
    b.model.deall_model_fwd_dcr2d();
    EXPECT_FALSE(b.model.val.allocated());
    EXPECT_EQ(b.model.grid, nullptr);
    EXPECT_EQ(b.model.initialized, 0);
    EXPECT_FALSE(b.model.approx.allocated());
    EXPECT_FALSE(b.model.elem.allocated());
    EXPECT_EQ(b.grid.get_number_node2d(), 42);  // the caller's grid is not the model's to free
    EXPECT_TRUE(b.model.sval.allocated());
    EXPECT_TRUE(b.model.fecell.allocated());
    EXPECT_TRUE(b.model.aerow.allocated());
    EXPECT_GT(b.model.earth.count, 0);

    // A released record can be built again, also with another approximation.
    b.model.grid = &b.grid;
    // grid was cleared by the release, so it is pointed back at the Built grid above; an fd
    // rebuild then drops the terrain data that release kept.
    b.model.initialize(nodes(3), nodes(3), Approximation::fd, &c);
    EXPECT_FALSE(b.model.sval.allocated());
    EXPECT_FALSE(b.model.aerow.allocated());
    EXPECT_EQ(b.model.earth.count, 0);
    EXPECT_EQ(b.model.nfecell, 0);
}

// ---------------------------------------------------------------------------
// Inversion cells
// ---------------------------------------------------------------------------

TEST_F(ModelTest, InversionCellsNeedAnInitialisedModel) {
    Model_inv_dcr2d m;
    // Parentheses are escaped because the expected message is a regular expression.
    ORVEL_EXPECT_FATAL(m.initialize_model_inv_dcr2d(),
                       "^ Please initialize forward model before initialize inverse model!!!\n"
                       " By using obj%model_fwd_dcr2d%initialize\\(xS, zS, cond\\) command\n$");
}

TEST_F(ModelTest, OneCellPerElementRowByRow) {
    Built<Model_inv_dcr2d> b;
    // Elements are numbered down each column and cells across each row: element 2 (row 2, column
    // 1) is cell 4, which gives g2u 1, 4, 2, 5, 3, 6.
    const Array1<double> c = values({1, 2, 3, 4, 5, 6});  // 3 columns x 2 rows, column order
    b.model.initialize(nodes(4), nodes(3), Approximation::fd, &c);
    b.model.initialize_model_inv_dcr2d();
    ASSERT_EQ(b.model.get_inv_n_cell(), 6);
    // Cell 2 is row 1, column 2: element 3.
    EXPECT_EQ(b.model.inv(2).count, 1);
    EXPECT_EQ(b.model.inv(2).fwd_id, Array1<std::int32_t>{3});
    EXPECT_EQ(b.model.inv(2).value, 3.0);
    EXPECT_EQ(b.model.g2u, (Array1<std::int32_t>{1, 4, 2, 5, 3, 6}));
}

TEST_F(ModelTest, PlainMapConstruction) {
    Built<Model_inv_dcr2d> b;
    const Array1<double> c = values({1, 2, 3, 4, 5, 6});
    b.model.initialize(nodes(4), nodes(3), Approximation::fd, &c);
    // A 0 keeps an element out of every cell; n_cell is the largest number used, 3.
    const Array1<std::int32_t> map = {2, 0, 1, 2, 3, 0};
    b.model.initialize_model_inv_dcr2d(&map);
    ASSERT_EQ(b.model.n_cell, 3);
    EXPECT_EQ(b.model.g2u, map);
    EXPECT_EQ(b.model.inv(1).fwd_id, Array1<std::int32_t>{3});
    EXPECT_EQ(b.model.inv(1).value, 3.0);
    // Two elements with one number: one cell, column order, value of the last.
    EXPECT_EQ(b.model.inv(2).count, 2);
    EXPECT_EQ(b.model.inv(2).fwd_id, (Array1<std::int32_t>{1, 4}));
    EXPECT_EQ(b.model.inv(2).value, 4.0);

    Array1<std::int32_t> upd;
    // get_isupdated marks with 1 each element whose g2u entry is nonzero.
    b.model.get_isupdated(upd);
    EXPECT_EQ(upd, (Array1<std::int32_t>{1, 0, 1, 1, 1, 0}));
    Array1<std::int32_t> copy;
    b.model.get_update_mapping(copy);
    EXPECT_EQ(copy, map);
    // The overload without arguments returns a reference to g2u itself.
    EXPECT_EQ(&b.model.get_update_mapping(), &b.model.g2u);
}

TEST_F(ModelTest, MergedConstructionOnSmallGrid) {
    // 6 columns, 3 element rows; x range (2, 4) gives ileft 2 and iright 5, the
    // depth 1.5 makes row 3 the only deep row.
    Built<Model_inv_dcr2d> b;
    Array1<double> c(18);
    // c(e) = e, so each value names its own element.
    for (int e = 1; e <= 18; ++e) c(e) = e;
    b.model.initialize(nodes(7), nodes(4), Approximation::fd, &c);
    const Array1<double> xr = values({2.0, 4.0});
    const double zc = 1.5;
    b.model.initialize_model_inv_dcr2d(nullptr, &xr, &zc);
    // Rows 1 and 2 keep 12 single cells; row 3 has column 1 alone (13), columns 2-3 and 4-5 merged
    // (14 and 15) and column 6 alone (16).
    ASSERT_EQ(b.model.n_cell, 16);
    for (int ix = 1; ix <= 6; ++ix) {
        EXPECT_EQ(b.model.g2u(b.cell(1, ix)), ix);
        EXPECT_EQ(b.model.g2u(b.cell(2, ix)), 6 + ix);
    }
    EXPECT_EQ(b.model.g2u(b.cell(3, 1)), 13);
    EXPECT_EQ(b.model.inv(14).fwd_id, (Array1<std::int32_t>{b.cell(3, 2), b.cell(3, 3)}));
    EXPECT_EQ(b.model.inv(14).value, c(b.cell(3, 3)));  // the rightmost element
    EXPECT_EQ(b.model.inv(15).fwd_id, (Array1<std::int32_t>{b.cell(3, 4), b.cell(3, 5)}));
    EXPECT_EQ(b.model.g2u(b.cell(3, 6)), 16);
}

TEST_F(ModelTest, MergingGrowsWithDepth) {
    // ncols = 8 and four deep rows: factors 2, 4, 8, 8.
    Built<Model_inv_dcr2d> b;
    const Array1<double> c = values({0.01});
    // nodes(11) by nodes(7) give 10 columns by 6 rows, 60 elements; the range (2, 8) covers the 8
    // columns 2 to 9, and depth 1.5 makes rows 3 to 6 deep.
    b.model.initialize(nodes(11), nodes(7), Approximation::fd, &c);
    Array1<std::int32_t> g2u;
    // With one uniform ground value every element gets a cell number of its own.
    cal_update_model_dcr(b.model, g2u);
    const Array1<double> xr = values({2.0, 8.0});
    const double zc = 1.5;
    b.model.initialize_model_inv_dcr2d(&g2u, &xr, &zc);
    // The 32 block elements (8 columns by 4 rows) become 4 + 2 + 1 + 1 cells and the other 28 stay
    // single: 36 cells.
    ASSERT_EQ(b.model.n_cell, 60 - 32 + 4 + 2 + 1 + 1);
    // Indexed by row, with rows 0 to 2 unused; the factor doubles from row to row and stops at 8,
    // the block width.
    const int expected_factor[] = {0, 1, 1, 2, 4, 8, 8};
    for (int r = 3; r <= 6; ++r) {
        const int first = b.model.g2u(b.cell(r, 2));
        EXPECT_EQ(b.model.inv(first).count, expected_factor[r]) << "row " << r;
        int groups = 0;
        for (int ix = 2; ix <= 9; ++ix) {
            // A new group starts wherever the cell number differs from the element to the left.
            if (ix == 2 || b.model.g2u(b.cell(r, ix)) != b.model.g2u(b.cell(r, ix - 1))) ++groups;
        }
        EXPECT_EQ(groups, 8 / expected_factor[r]);
        // Columns 1 and 10 lie outside the range and stay single cells.
        EXPECT_EQ(b.model.inv(b.model.g2u(b.cell(r, 1))).count, 1);
        EXPECT_EQ(b.model.inv(b.model.g2u(b.cell(r, 10))).count, 1);
    }
    // Every element lies in exactly the cell g2u names.
    for (int e = 1; e <= 60; ++e) {
        const auto& cell = b.model.inv(b.model.g2u(e));
        bool found = false;
        for (int t = 1; t <= cell.count; ++t) found = found || cell.fwd_id(t) == e;
        EXPECT_TRUE(found) << e;
    }
}

TEST_F(ModelTest, UnmappedBlockElementFallsBackToPlainMap) {
    Built<Model_inv_dcr2d> merged;
    Built<Model_inv_dcr2d> plain;
    const Array1<double> c = values({0.01});
    merged.model.initialize(nodes(7), nodes(4), Approximation::fd, &c);
    plain.model.initialize(nodes(7), nodes(4), Approximation::fd, &c);
    Array1<std::int32_t> g2u;
    cal_update_model_dcr(merged.model, g2u);
    // One block element left out of the map makes the merged build yield exactly what the plain
    // build yields from the same map.
    g2u(merged.cell(3, 3)) = 0;
    const Array1<double> xr = values({2.0, 4.0});
    const double zc = 1.5;
    merged.model.initialize_model_inv_dcr2d(&g2u, &xr, &zc);
    plain.model.initialize_model_inv_dcr2d(&g2u);
    EXPECT_EQ(merged.model.n_cell, plain.model.n_cell);
    EXPECT_EQ(merged.model.g2u, plain.model.g2u);
}

TEST_F(ModelTest, MergedRegionWithoutGridLineStops) {
    Built<Model_inv_dcr2d> b;
    const Array1<double> c = values({0.01});
    b.model.initialize(nodes(7), nodes(4), Approximation::fd, &c);
    // -1 lies left of every node line of this grid and depth 10 below the deepest, each stopping
    // the merged build with its own message.
    const Array1<double> wide = values({-1.0, 4.0});
    const double zc = 1.5;
    ORVEL_EXPECT_FATAL(b.model.initialize_model_inv_dcr2d(nullptr, &wide, &zc), "No grid line lies left");
    const Array1<double> xr = values({2.0, 4.0});
    const double deep = 10.0;
    ORVEL_EXPECT_FATAL(b.model.initialize_model_inv_dcr2d(nullptr, &xr, &deep), "No grid line lies below");
}

TEST_F(ModelTest, InversionValuesReachTheCells) {
    Built<Model_inv_dcr2d> b;
    // 3 columns by 2 rows, alternating air-valued 1e-6 and ground 0.01.
    const Array1<double> c = values({1e-6, 0.01, 1e-6, 0.01, 1e-6, 0.01});
    b.model.initialize(nodes(4), nodes(3), Approximation::fd, &c);
    Array1<std::int32_t> g2u;
    cal_update_model_dcr(b.model, g2u);
    // Air elements get 0, ground elements the numbers 1, 2, 3 in element order.
    EXPECT_EQ(g2u, (Array1<std::int32_t>{0, 1, 0, 2, 0, 3}));
    b.model.initialize_model_inv_dcr2d(&g2u);
    // The three inversion values land in the ground elements; air stays at 1e-6.
    b.model.set_conductivity_model_vector_inv(values({0.1, 0.2, 0.3}));
    Array1<double> out;
    b.model.get_conductivity_model_inv(out);
    EXPECT_EQ(out, values({0.1, 0.2, 0.3}));
    b.model.get_conductivity_model(out);
    EXPECT_EQ(out, values({1e-6, 0.1, 1e-6, 0.2, 1e-6, 0.3}));
    EXPECT_EQ(b.model.sval, out);  // no cut cells: sval follows val
    b.model.set_conductivity_model_vector_inv(values({0.01, 0.2, 0.3}));
    b.model.get_resistivity_model_inv(out);
    EXPECT_DOUBLE_EQ(out(1), 100.0);
    EXPECT_EQ(b.model.get_inv_n_cell(), 3);
    ORVEL_EXPECT_FATAL(b.model.set_conductivity_model_vector_inv(values({1, 2})),
                       "Error: number of model parameter is not consistant");
    // The scalar inversion setter writes every element, air included.
    b.model.set_conductivity_model_scalar_inv(0.5);
    b.model.get_conductivity_model(out);
    for (double v : out) EXPECT_EQ(v, 0.5);
}

TEST_F(ModelTest, InversionSetterKeepsAirSideOfCutCells) {
    Built<Model_inv_dcr2d> b;
    const Array1<double> c = values({0.01});
    const Array2<double> topo = topography({{0, 2}, {2, 2}, {3, 1}, {6, 1}});
    b.model.initialize(nodes(7), nodes(6), Approximation::hy, &c, &topo);
    ASSERT_GT(b.model.nfecell, 0);
    const std::int32_t cut = b.cell(2, 3);  // rising cut cell
    ASSERT_EQ(b.elem(2, 3), 3);
    ASSERT_DOUBLE_EQ(b.model.sval(cut), 1e-6);
    Array1<std::int32_t> g2u;
    cal_update_model_dcr(b.model, g2u);
    ASSERT_EQ(g2u(b.cell(1, 1)), 0);
    b.model.initialize_model_inv_dcr2d(&g2u);
    // An air cell outside the inversion keeps its upper conductivity.
    b.model.sval(b.cell(1, 1)) = 2e-6;
    // Every inversion cell gets 0.05.
    Array1<double> v(b.model.n_cell, 0.05);
    b.model.set_conductivity_model_vector_inv(v);
    EXPECT_EQ(b.model.val(cut), 0.05);
    // Ground cells get sval = val; a cut cell keeps the air conductivity of its
    // upper triangle, so the ground surface stays where the mesh put it.
    EXPECT_EQ(b.model.sval(cut), 1e-6);
    EXPECT_EQ(b.sval(5, 5), 0.05);
    EXPECT_EQ(b.sval(1, 1), 2e-6);
}

// ---------------------------------------------------------------------------
// Copies and update cells
// ---------------------------------------------------------------------------

TEST_F(ModelTest, CopyOfHybridModel) {
    Built<Model_inv_dcr2d> src;
    const Array1<double> c = values({0.01});
    const Array2<double> topo = topography({{0, 2}, {2, 2}, {3, 1}, {6, 1}});
    src.model.initialize(nodes(7), nodes(6), Approximation::hy, &c, &topo);
    src.model.info = "LOG";
    src.model.rms = 3.5;
    Array1<std::int32_t> g2u;
    cal_update_model_dcr(src.model, g2u);
    src.model.initialize_model_inv_dcr2d(&g2u);

    Built<Model_inv_dcr2d> hy;
    // The hy copy takes val into separate storage together with elem, approx, sval, aerow, the
    // earth nodes and the inversion map, but resets info to "LIN" and rms to 0 and carries no
    // cut-cell list.
    duplicate_model_inv_dcr2d(src.model, hy.model, Approximation::hy);
    EXPECT_EQ(hy.model.val, src.model.val);
    EXPECT_NE(hy.model.val.data(), src.model.val.data());
    EXPECT_EQ(hy.model.elem, src.model.elem);
    EXPECT_EQ(hy.model.approx, src.model.approx);
    EXPECT_EQ(hy.model.sval, src.model.sval);
    EXPECT_EQ(hy.model.aerow, src.model.aerow);
    EXPECT_EQ(hy.model.earth.count, src.model.earth.count);
    EXPECT_EQ(hy.model.earth.map, src.model.earth.map);
    EXPECT_EQ(hy.model.get_info(), "LIN");
    EXPECT_EQ(hy.model.rms, 0.0);
    Array1<std::int32_t> list;
    std::int32_t count = -1;
    hy.model.get_fecell(list, count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(hy.model.n_cell, src.model.n_cell);
    EXPECT_EQ(hy.model.g2u, src.model.g2u);
    EXPECT_EQ(hy.model.inv(3).fwd_id, src.model.inv(3).fwd_id);
    EXPECT_EQ(hy.model.inv(3).value, 0.0);  // values come through the setters

    Built<Model_inv_dcr2d> fd;
    // An fd copy keeps elem but builds no sval, aerow or earth nodes.
    duplicate_model_inv_dcr2d(src.model, fd.model, Approximation::fd);
    EXPECT_EQ(fd.model.elem, src.model.elem);
    EXPECT_FALSE(fd.model.sval.allocated());
    EXPECT_FALSE(fd.model.aerow.allocated());
    EXPECT_EQ(fd.model.earth.count, 0);

    Built<Model_inv_dcr2d> fe;
    // The member duplicate copies the forward part only: fe keeps sval, drops aerow and makes no
    // inversion cells.
    src.model.duplicate(fe.model, Approximation::fe);
    EXPECT_EQ(fe.model.sval, src.model.sval);
    EXPECT_FALSE(fe.model.aerow.allocated());
    EXPECT_EQ(fe.model.n_cell, 0);  // the forward copy leaves the cells alone

    // Copying into an initialised target reuses the target's grid record.
    duplicate_model_inv_dcr2d(src.model, fe.model, Approximation::fd);
    EXPECT_EQ(fe.model.grid, &fe.grid);
    // The target's grid now holds the source's 30 elements (6 by 5).
    EXPECT_EQ(fe.grid.get_number_element2d(), 30);
    EXPECT_FALSE(fe.model.sval.allocated());
    EXPECT_EQ(fe.model.n_cell, src.model.n_cell);
}

TEST_F(ModelTest, CopyOfModelWithoutCells) {
    Built<Model_inv_dcr2d> src;
    const Array1<double> c = values({0.01});
    src.model.initialize(nodes(3), nodes(3), Approximation::fd, &c);
    Built<Model_inv_dcr2d> dst;
    // A source without inversion cells gives a target without them, even under hy.
    duplicate_model_inv_dcr2d(src.model, dst.model, Approximation::hy);
    EXPECT_EQ(dst.model.n_cell, 0);
    EXPECT_FALSE(dst.model.g2u.allocated());
    EXPECT_FALSE(dst.model.inv.allocated());
}

TEST_F(ModelTest, UpdateLocations) {
    Built<Model_inv_dcr2d> b;
    const Array1<double> c = values({0.01});
    b.model.initialize(nodes(4), nodes(3), Approximation::fd, &c);
    ascii_updatefile_dcr2d::Model_update_dcr2d where;
    where.nlocation = 3;
    where.location = Array2<double>::from_rows({{0.5, 0.5}, {2.5, 1.5}, {0.2, 0.7}});
    Array1<std::int32_t> g2u;
    cal_update_model_dcr(b.model, g2u, &where);
    EXPECT_EQ(g2u(b.cell(1, 1)), 3);  // the later location in the same cell wins
    EXPECT_EQ(g2u(b.cell(2, 3)), 2);
    // Elements that hold no location get 0.
    EXPECT_EQ(g2u(b.cell(1, 2)), 0);
    ascii_updatefile_dcr2d::Model_update_dcr2d outside;
    outside.nlocation = 2;
    outside.location = Array2<double>::from_rows({{0.5, 0.5}, {9.0, 0.5}});
    // x = 9.0 lies beyond the last node column.
    ORVEL_EXPECT_FATAL(cal_update_model_dcr(b.model, g2u, &outside), "Update location outside the model grid");
}

TEST_F(ModelTest, UpdateCellsWithoutLocationsSkipAir) {
    Built<Model_inv_dcr2d> b;
    // 1/(1e6 - 1) is just above 1e-6, yet its element still counts as air and gets 0.
    const double edge = 1.0 / (1.0e6 - 1.0);
    const Array1<double> c = values({edge, 0.01, 1e-6, 0.02});
    b.model.initialize(nodes(3), nodes(3), Approximation::fd, &c);
    Array1<std::int32_t> g2u;
    cal_update_model_dcr(b.model, g2u);
    EXPECT_EQ(g2u, (Array1<std::int32_t>{0, 1, 0, 2}));
    // With every element at 1e-6 no element gets a cell.
    b.model.set_conductivity_model_scalar(1e-6);
    cal_update_model_dcr(b.model, g2u);
    EXPECT_EQ(g2u, (Array1<std::int32_t>{0, 0, 0, 0}));
}

}  // namespace
