#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Dcr2dphyTestSupport.hpp"
#include "core/base/fatal.hpp"
#include "core/forward/dcr2dphy.hpp"
#include "core/base/param_dcr2d.hpp"

using namespace dcr2dphy;
using namespace dcr2dphy_test;

namespace {

constexpr double kAir = 1e-6;
constexpr double kGround = 0.01;

class MeshTest : public ::testing::Test {
protected:
    void SetUp() override { reset_air(); }
    void TearDown() override { reset_air(); }
};

// Node-row counts of every column must match aerow; map inverts n.
template <class B>
void expect_earth_list_consistent(const B& b) {
    const auto& m = b.model;
    const std::int32_t nxn = static_cast<std::int32_t>(m.aerow.size());
    const std::int32_t nzn = static_cast<std::int32_t>(m.earth.map.size()) / nxn;
    std::int32_t count = 0;
    for (std::int32_t ix = 1; ix <= nxn; ++ix) {
        for (std::int32_t iz = 1; iz <= nzn; ++iz) {
            const std::int32_t e = m.earth.map(b.node(iz, ix));
            if (iz < m.aerow(ix)) {
                EXPECT_EQ(e, 0) << iz << "," << ix;
            } else {
                ++count;
                EXPECT_EQ(e, count);
                EXPECT_EQ(m.earth.n(e), b.node(iz, ix));
            }
        }
    }
    EXPECT_EQ(m.earth.count, count);
}

// ---------------------------------------------------------------------------
// Automatic mesh (one conductivity)
// ---------------------------------------------------------------------------

TEST_F(MeshTest, AutomaticRisingSegment) {
    // From node (row 10, column 4) up to (row 7, column 7) on 11 x 13 nodes.
    Built<Model_fwd_dcr2d> b;
    const Array1<double> c = values({kGround});
    const Array2<double> topo = topography({{3, 9}, {6, 6}});
    b.model.initialize(nodes(11), nodes(13), Approximation::hy, &c, &topo);

    const int cut[3][2] = {{9, 4}, {8, 5}, {7, 6}};
    for (const auto& rc : cut) {
        EXPECT_EQ(b.elem(rc[0], rc[1]), 3);
        EXPECT_EQ(b.val(rc[0], rc[1]), kGround);
        EXPECT_DOUBLE_EQ(b.sval(rc[0], rc[1]), kAir);
        for (int iz = 1; iz < rc[0]; ++iz) {
            EXPECT_DOUBLE_EQ(b.val(iz, rc[1]), kAir);
            EXPECT_DOUBLE_EQ(b.sval(iz, rc[1]), kAir);
        }
    }
    // Left end: column 4 copied into columns 1..3 above row 9, row 9 air, row 10 recorded.
    for (int ix = 1; ix <= 3; ++ix) {
        for (int iz = 1; iz <= 9; ++iz) EXPECT_DOUBLE_EQ(b.val(iz, ix), kAir) << iz << "," << ix;
        EXPECT_EQ(b.val(10, ix), kGround);
        EXPECT_EQ(b.elem(10, ix), 3);
        EXPECT_EQ(b.model.approx(b.node(10, ix)), 2);
        EXPECT_EQ(b.model.approx(b.node(11, ix + 1)), 2);
    }
    // Right end: rows 1..6 copied from column 6, row 7 the ground of cell (7, 6).
    for (int ix = 7; ix <= 10; ++ix) {
        for (int iz = 1; iz <= 6; ++iz) EXPECT_DOUBLE_EQ(b.val(iz, ix), kAir);
        EXPECT_EQ(b.val(7, ix), kGround);
        EXPECT_EQ(b.sval(7, ix), kGround);
        EXPECT_EQ(b.elem(7, ix), 3);
    }
    EXPECT_EQ(b.model.nfecell, 10);
    ASSERT_EQ(b.model.fecell.size(), 10);
    EXPECT_TRUE(std::is_sorted(b.model.fecell.begin(), b.model.fecell.end()));
    EXPECT_EQ(b.model.fecell(1), b.cell(10, 1));

    const Array1<std::int32_t> aerow = {10, 10, 10, 10, 9, 8, 7, 7, 7, 7, 7};
    EXPECT_EQ(b.model.aerow, aerow);
    EXPECT_NEAR(param_dcr2d::state().airresist, 1.0e6, 1e-3);
    EXPECT_EQ(b.model.earth.count, 62);
    expect_earth_list_consistent(b);
}

TEST_F(MeshTest, AutomaticFallingSegment) {
    Built<Model_fwd_dcr2d> b;
    const Array1<double> c = values({kGround});
    const Array2<double> topo = topography({{3, 6}, {6, 9}});
    b.model.initialize(nodes(11), nodes(13), Approximation::hy, &c, &topo);

    const int cut[3][2] = {{7, 4}, {8, 5}, {9, 6}};
    for (const auto& rc : cut) {
        EXPECT_EQ(b.elem(rc[0], rc[1]), 2);
        EXPECT_EQ(b.val(rc[0], rc[1]), kGround);
        EXPECT_DOUBLE_EQ(b.sval(rc[0], rc[1]), kAir);
    }
    for (int ix = 1; ix <= 3; ++ix) {  // left end: kind 2, ground from cell (7, 4)
        for (int iz = 1; iz <= 6; ++iz) EXPECT_DOUBLE_EQ(b.val(iz, ix), kAir);
        EXPECT_EQ(b.val(7, ix), kGround);
        EXPECT_EQ(b.sval(7, ix), kGround);
        EXPECT_EQ(b.elem(7, ix), 2);
    }
    for (int ix = 7; ix <= 10; ++ix) {  // right end: adjacent cell (9, 6)
        for (int iz = 1; iz <= 9; ++iz) EXPECT_DOUBLE_EQ(b.val(iz, ix), kAir) << iz << "," << ix;
        EXPECT_EQ(b.val(10, ix), kGround);
        EXPECT_EQ(b.elem(10, ix), 2);
    }
    EXPECT_EQ(b.model.aerow, (Array1<std::int32_t>{7, 7, 7, 7, 8, 9, 10, 10, 10, 10, 10}));
    expect_earth_list_consistent(b);
}

TEST_F(MeshTest, AutomaticFlatSegment) {
    Built<Model_fwd_dcr2d> b;
    const Array1<double> c = values({kGround});
    const Array2<double> topo = topography({{1, 3}, {5, 3}});
    b.model.initialize(nodes(11), nodes(13), Approximation::hy, &c, &topo);
    for (int ix = 1; ix <= 10; ++ix) {
        for (int iz = 1; iz <= 3; ++iz) EXPECT_DOUBLE_EQ(b.val(iz, ix), kAir) << iz << "," << ix;
        EXPECT_EQ(b.elem(4, ix), 3);
        EXPECT_EQ(b.val(4, ix), kGround);
        EXPECT_EQ(b.sval(4, ix), kGround);
    }
    // No cut cell: the air resistivity stays and the ground rows come from
    // the resistivity test.
    EXPECT_EQ(param_dcr2d::state().airresist, 1.0e6);
    for (int a : b.model.aerow) EXPECT_EQ(a, 4);
}

TEST_F(MeshTest, AutomaticFlatCaseAtTheRightEnd) {
    // The last segment runs back to the left and is skipped; the cell next to
    // the last point was never recorded.
    Built<Model_fwd_dcr2d> b;
    const Array1<double> c = values({kGround});
    const Array2<double> topo = topography({{6, 2}, {8, 2}, {2, 8}});
    testing::internal::CaptureStdout();
    b.model.initialize(nodes(11), nodes(13), Approximation::hy, &c, &topo);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, " FD Flat Case\n");
    EXPECT_EQ(b.model.nfecell, 8);  // two flat cells and six at the left end
    for (int ix = 3; ix <= 10; ++ix) {
        for (int iz = 1; iz <= 8; ++iz) EXPECT_EQ(b.val(iz, ix), b.val(iz, 2)) << iz << "," << ix;
    }
    EXPECT_EQ(b.elem(9, 5), 1);
}

TEST_F(MeshTest, AutomaticSurfaceInTopRowFillsNoAir) {
    Built<Model_fwd_dcr2d> b;
    const Array1<double> c = values({kGround});
    const Array2<double> topo = topography({{0, 0}, {2, 0}, {4, 2}, {6, 2}});
    b.model.initialize(nodes(7), nodes(5), Approximation::hy, &c, &topo);
    EXPECT_EQ(b.val(1, 1), kGround);
    EXPECT_EQ(b.val(1, 2), kGround);
    EXPECT_EQ(b.elem(1, 3), 2);
    EXPECT_DOUBLE_EQ(b.sval(1, 3), kAir);
    EXPECT_EQ(b.model.aerow(1), 1);
    EXPECT_EQ(b.model.aerow(3), 1);
    EXPECT_EQ(b.model.aerow(4), 2);
    expect_earth_list_consistent(b);
}

TEST_F(MeshTest, AutomaticMeshRejectsBadTopography) {
    const Array1<double> c = values({kGround});
    {
        Built<Model_fwd_dcr2d> b;
        const Array2<double> off = topography({{0, 2}, {2.5, 2}});
        // Refused where the run can still return: orvelert_run reports it.
        try {
            b.model.initialize(nodes(7), nodes(5), Approximation::hy, &c, &off);
            ADD_FAILURE() << "a topography point between the nodes must be refused";
        } catch (const Refusal& refusal) {
            EXPECT_STREQ(refusal.what(),
                         "The model's grid does not fit this survey's electrodes or ground: "
                         "Topography point on no grid node: x = 2.5, z = 2");
        }
    }
    {
        Built<Model_fwd_dcr2d> b;
        const Array2<double> one = topography({{2, 2}});
        ORVEL_EXPECT_FATAL(b.model.initialize(nodes(7), nodes(5), Approximation::hy, &c, &one),
                           "at least two topography points");
    }
    {
        Built<Model_fwd_dcr2d> b;
        const Array2<double> steep = topography({{0, 4}, {1, 0}});  // four rows in one column
        ORVEL_EXPECT_FATAL(b.model.initialize(nodes(7), nodes(5), Approximation::hy, &c, &steep),
                           "does not follow the sloping topography from x = 0, z = 4 to x = 1, z = 0: "
                           "1 cell columns for 4 cell rows");
    }
    {
        Built<Model_fwd_dcr2d> b;
        const Array2<double> back = topography({{1, 3}, {5, 3}, {2, 3}, {6, 3}});  // overlapping segments
        ORVEL_EXPECT_FATAL(b.model.initialize(nodes(11), nodes(13), Approximation::hy, &c, &back),
                           "Topography positions are not increasing");
    }
    {
        Built<Model_fwd_dcr2d> b;
        ORVEL_EXPECT_FATAL(b.model.initialize(nodes(7), nodes(5), Approximation::hy, &c), "needs the topography");
    }
}

TEST_F(MeshTest, SkippedSegmentRecordsNothing) {
    Built<Model_fwd_dcr2d> b;
    const Array1<double> c = values({kGround});
    // The middle segment runs from x = 5 back to x = 4 and is skipped.
    const Array2<double> topo = topography({{1, 3}, {5, 3}, {4, 5}, {8, 5}});
    b.model.initialize(nodes(11), nodes(13), Approximation::hy, &c, &topo);
    // The two other segments are walked, each cell recorded once. (Where the
    // line folds back, the ground of one segment's columns holds the other's
    // end point, and the walks follow it down and up; the automatic grid
    // refuses such a line before it comes here.)
    EXPECT_EQ(b.model.fecell.size(), b.model.nfecell);
    EXPECT_GE(b.model.nfecell, 11);
    EXPECT_EQ(b.elem(4, 5), 3);
    EXPECT_EQ(b.elem(6, 5), 3);
}

// ---------------------------------------------------------------------------
// Assigned mesh (one value per cell)
// ---------------------------------------------------------------------------

// 10 x 8 cells with distinct conductivities: air-like values in the rows
// above the surface (the first `air_rows[ix]` rows of column ix), ground below.
Array1<double> numbered_cells(const std::array<int, 11>& air_rows) {
    Array1<double> c(80);
    for (int ix = 1; ix <= 10; ++ix) {
        for (int iz = 1; iz <= 8; ++iz) {
            const int e = (ix - 1) * 8 + iz;
            c(e) = iz <= air_rows[ix] ? kAir * (1.0 + 0.01 * e) : 0.001 * e;
        }
    }
    return c;
}

TEST_F(MeshTest, AssignedRisingSegment) {
    Built<Model_fwd_dcr2d> b;
    const Array1<double> c = numbered_cells({0, 5, 5, 4, 3, 3, 3, 3, 3, 3, 3});
    const Array2<double> topo = topography({{2, 5}, {4, 3}});
    b.model.initialize(nodes(11), nodes(9), Approximation::hy, &c, &topo);
    EXPECT_EQ(b.elem(5, 3), 3);
    EXPECT_EQ(b.elem(4, 4), 3);
    EXPECT_EQ(b.sval(5, 3), c(b.cell(4, 3)));
    EXPECT_EQ(b.sval(4, 4), c(b.cell(3, 4)));
    for (int e = 1; e <= 80; ++e) EXPECT_EQ(b.model.val(e), c(e));  // no conductivity changes
    EXPECT_EQ(b.sval(3, 4), c(b.cell(3, 4)));
    for (int ix = 1; ix <= 2; ++ix) EXPECT_EQ(b.elem(6, ix), 3);
    for (int ix = 5; ix <= 10; ++ix) {
        EXPECT_EQ(b.elem(4, ix), 3);
        EXPECT_EQ(b.sval(4, ix), b.val(4, ix));
    }
    EXPECT_EQ(b.model.aerow(3), 6);
    EXPECT_EQ(b.model.aerow(4), 5);
    EXPECT_DOUBLE_EQ(param_dcr2d::state().airresist, 2.0 / (c(b.cell(4, 3)) + c(b.cell(3, 4))));
}

TEST_F(MeshTest, AssignedFallingSegmentFromTopRow) {
    Built<Model_fwd_dcr2d> b;
    const Array1<double> c = numbered_cells({0, 0, 0, 0, 1, 2, 2, 2, 2, 2, 2});
    const Array2<double> topo = topography({{2, 0}, {4, 2}});
    b.model.initialize(nodes(11), nodes(9), Approximation::hy, &c, &topo);
    EXPECT_EQ(b.elem(1, 3), 2);
    EXPECT_EQ(b.elem(2, 4), 2);
    EXPECT_EQ(b.sval(1, 3), c(b.cell(1, 4)));
    EXPECT_EQ(b.sval(2, 4), c(b.cell(1, 4)));
}

TEST_F(MeshTest, AssignedSinglePointGivesOnlyTheEnds) {
    Built<Model_fwd_dcr2d> b;
    Array1<double> c(80, kGround);
    for (int ix = 1; ix <= 10; ++ix) {
        c((ix - 1) * 8 + 1) = kAir;
        c((ix - 1) * 8 + 2) = kAir;
    }
    const Array2<double> topo = topography({{3, 2}});  // node (row 3, column 4)
    b.model.initialize(nodes(11), nodes(9), Approximation::hy, &c, &topo);
    EXPECT_EQ(b.model.nfecell, 10);
    for (int ix = 1; ix <= 10; ++ix) {
        EXPECT_EQ(b.elem(3, ix), 3);
        EXPECT_EQ(b.sval(3, ix), b.val(3, ix));
    }
    EXPECT_EQ(param_dcr2d::state().airresist, 1.0e6);
    for (int a : b.model.aerow) EXPECT_EQ(a, 3);
    expect_earth_list_consistent(b);
}

// A slope with more cell columns than rows runs along a row where the node
// there lies nearer the straight ground than the node a row further: one row
// of descent over four columns steps down at the third, where the ground is
// three quarters of the way down (at the second it is halfway: no nearer, so
// it stays); three rows of rise over four columns keep to a row once, where
// the ground lies halfway between two. Rows and columns as many take a
// diagonal each; a row more than columns would need a wall of cells.
TEST_F(MeshTest, SlopesWithMoreColumnsThanRowsRunAlongTheNearestRows) {
    const Array1<double> x = nodes(11), z = nodes(9);
    EXPECT_EQ(dcr2dphy::surface_moves(x, z, 2, 3, 6, 4), (std::vector<std::int32_t>{0, 0, 1, 0}));
    EXPECT_EQ(dcr2dphy::surface_moves(x, z, 2, 6, 6, 3), (std::vector<std::int32_t>{-1, 0, -1, -1}));
    EXPECT_EQ(dcr2dphy::surface_moves(x, z, 2, 3, 5, 6), (std::vector<std::int32_t>{1, 1, 1}));
    EXPECT_TRUE(dcr2dphy::surface_moves(x, z, 2, 3, 4, 6).empty());
    const Array1<double> c = numbered_cells({0, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3});
    Built<Model_fwd_dcr2d> b;
    const Array2<double> gentle = topography({{1, 2}, {5, 3}});
    b.model.initialize(nodes(11), nodes(9), Approximation::hy, &c, &gentle);
    expect_earth_list_consistent(b);
}

// Surveyed ground between two points on one row that dips two rows and comes
// back (a hollow between two electrodes) takes the surface down and up
// again, a diagonal at each row it crosses; a crest the same way up; a hollow
// between two points a row apart still reaches the end point's row. A walk
// that only ever went towards the end point's row stayed on the row and cut
// the hollow off.
TEST_F(MeshTest, HollowsAndCrestsBetweenTwoPointsAreFollowedDownAndUp) {
    const Array1<double> x = nodes(11), z = nodes(9);
    // Node rows at depths 0..8 (row r at depth r - 1); columns at 0..10; the
    // walk from column 2 takes at each next column the row nearest the ground.
    const auto ground = [](std::initializer_list<double> depths) {
        std::vector<double> g{0.0};  // 1-based
        g.insert(g.end(), depths.begin(), depths.end());
        return g;
    };
    const std::vector<double> hollow = ground({3, 3, 3.9, 5, 5, 5, 4.1, 3, 3, 3, 3});
    EXPECT_EQ(dcr2dphy::surface_moves(x, z, 2, 4, 9, 4, &hollow), (std::vector<std::int32_t>{1, 1, 0, 0, -1, -1, 0}));
    const std::vector<double> crest = ground({3, 3, 2, 1, 1, 2, 3, 3, 3, 3, 3});
    EXPECT_EQ(dcr2dphy::surface_moves(x, z, 2, 4, 8, 4, &crest), (std::vector<std::int32_t>{-1, -1, 0, 1, 1, 0}));
    const std::vector<double> lower = ground({3, 3, 4, 5, 5, 4, 4, 4, 4, 4, 4});
    EXPECT_EQ(dcr2dphy::surface_moves(x, z, 2, 4, 8, 5, &lower), (std::vector<std::int32_t>{1, 1, 0, -1, 0, 0}));
    // With a column too few to come back, the walk goes down only as far as
    // it can still return.
    EXPECT_EQ(dcr2dphy::surface_moves(x, z, 2, 4, 5, 4, &hollow), (std::vector<std::int32_t>{1, 0, -1}));
}

// Ground halfway between two node rows keeps the row the walk is on, and a
// surface point there stands on the shallower row, whatever the rounding of
// the depths: rows 0.3 m apart at (i - 1) 0.3 put 2.5 * 0.3 a rounding nearer
// the deeper row and 4.5 * 0.3 a rounding nearer the shallower one.
TEST_F(MeshTest, GroundHalfwayBetweenTwoRowsKeepsItsRow) {
    const double h = 0.3;
    const Array1<double> x = nodes(11), z = nodes(9, h);
    EXPECT_EQ(nearest_row(z, 2.5 * h), 3);
    EXPECT_EQ(nearest_row(z, 4.5 * h), 5);
    EXPECT_EQ(nearest_row(z, 2.6 * h), 4);
    EXPECT_EQ(nearest_row(z, std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(nearest_row(Array1<double>(0), 1.0), 0);
    struct Case {
        double between;   // ground depth between two rows
        std::int32_t on;  // the row the walk is on
    };
    for (const Case c : {Case{2.5 * h, 3}, Case{2.5 * h, 4}, Case{4.5 * h, 5}, Case{4.5 * h, 6}}) {
        SCOPED_TRACE(std::to_string(c.between) + " from row " + std::to_string(c.on));
        // From column 2 to column 6 on row `on`, the ground between them halfway to the next row.
        std::vector<double> ground(12, z(c.on));
        for (std::size_t ix = 3; ix <= 5; ++ix) ground[ix] = c.between;
        EXPECT_EQ(surface_moves(x, z, 2, c.on, 6, c.on, &ground), (std::vector<std::int32_t>{0, 0, 0, 0}));
    }
    struct Point {
        double depth;
        std::int32_t row;
    };
    for (const Point p : {Point{2.5 * h, 3}, Point{4.5 * h, 5}}) {
        SCOPED_TRACE(p.depth);
        reset_air();
        Built<Model_fwd_dcr2d> b;
        const Array1<double> c = values({kGround});
        const Array2<double> topo = topography({{2, p.depth}, {6, p.depth}});
        b.model.initialize(x, z, Approximation::hy, &c, &topo);
        for (const std::int32_t row : b.model.aerow) EXPECT_EQ(row, p.row);
    }
}

// Surface points between node rows stand on the nearer row, and the mesh
// moves every column's surface node onto the ground: the points' own depths,
// the surveyed ground between two points that lie on it (a bump between x =
// 5 and 8), straight between the others (1 to 5: the survey gives no ground
// there), and the end points' depths beyond the ends. Every cell wholly in
// the ground beside a moved node is a split cell whose corners are all
// finite-element nodes, so that no five-point stencil sees a moved node.
// Assigned conductivities (a model read back) give the same surface.
TEST_F(MeshTest, SurfaceNodesMoveOntoTheGround) {
    const Array2<double> topo = topography({{1, 2.3}, {5, 3.6}, {8, 2.0}});
    const Array2<double> surveyed =
        topography({{4.5, 3.5}, {5, 3.6}, {6, 3.1}, {6.5, 2.4}, {7, 2.3}, {8, 2.0}, {9, 2.0}});
    const auto expected = [](double x) {
        if (x <= 1) return 2.3;
        if (x <= 5) return 2.3 + (x - 1) * 1.3 / 4.0;
        if (x >= 8) return 2.0;
        const double xs[] = {5, 6, 6.5, 7, 8}, zs[] = {3.6, 3.1, 2.4, 2.3, 2.0};
        int k = 0;
        while (x > xs[k + 1]) ++k;
        return zs[k] + (x - xs[k]) * (zs[k + 1] - zs[k]) / (xs[k + 1] - xs[k]);
    };
    const Array1<double> x = nodes(21, 0.5), z = nodes(13, 0.5);
    for (const bool assigned : {false, true}) {
        SCOPED_TRACE(assigned ? "assigned" : "automatic");
        reset_air();
        Built<Model_fwd_dcr2d> b;
        Array1<double> c = values({kGround});
        if (assigned) {
            // The automatic model's cells, as a model file gives them back.
            Built<Model_fwd_dcr2d> first;
            first.model.initialize(x, z, Approximation::hy, &c, &topo, &surveyed);
            c = first.model.val;
            reset_air();
        }
        b.model.initialize(x, z, Approximation::hy, &c, &topo, &surveyed);
        expect_earth_list_consistent(b);
        ASSERT_TRUE(b.grid.has_moved_nodes());
        for (std::int32_t ix = 1; ix <= 21; ++ix) {
            const std::int32_t top = b.model.aerow(std::min(ix, 20));
            EXPECT_NEAR(b.grid.node_z(b.node(top, ix)), expected(x(ix)), 1e-12) << "column " << ix;
            for (std::int32_t iz = 1; iz <= 13; ++iz) {
                if (iz != top) {
                    EXPECT_EQ(b.grid.node_z(b.node(iz, ix)), z(iz)) << iz << "," << ix;
                }
            }
        }
        for (std::int32_t ix = 1; ix <= 20; ++ix) {
            for (std::int32_t iz = 1; iz <= 12; ++iz) {
                const std::int32_t corners[4] = {b.node(iz, ix), b.node(iz + 1, ix), b.node(iz, ix + 1),
                                                 b.node(iz + 1, ix + 1)};
                const bool ground = iz >= b.model.aerow(ix) && iz >= b.model.aerow(ix + 1);
                const bool moved = std::any_of(std::begin(corners), std::end(corners),
                                               [&](std::int32_t n) { return b.grid.dzn(n) != 0.0; });
                if (!ground || !moved) continue;
                EXPECT_NE(b.elem(iz, ix), cell_kind::rectangle) << iz << "," << ix;
                for (const std::int32_t n : corners)
                    EXPECT_EQ(b.model.approx(n), node_method::finite_element) << iz << "," << ix;
            }
        }
    }
}

// A model grid without the columns a slope needs (one column for three rows
// of rise) would put the surface in the wrong cells; the build stops instead.
TEST_F(MeshTest, AssignedMeshRejectsASlopeSteeperThanItsCells) {
    const Array1<double> c = numbered_cells({0, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3});
    {
        Built<Model_fwd_dcr2d> b;
        const Array2<double> steep = topography({{1, 5}, {2, 2}});
        ORVEL_EXPECT_FATAL(b.model.initialize(nodes(11), nodes(9), Approximation::hy, &c, &steep),
                           "1 cell columns for 3 cell rows");
    }
}

// ---------------------------------------------------------------------------
// Ground rows, pseudo finite-element cells, earth nodes
// ---------------------------------------------------------------------------

TEST_F(MeshTest, GroundRowsFromMarkedCells) {
    Built<Model_fwd_dcr2d> b;
    b.model.initialize(nodes(5), nodes(9), Approximation::hy);  // 4 columns, 8 rows, no mesh yet
    b.model.set_conductivity_model_vector(Array1<double>(32, kGround), Approximation::fe);
    auto mark = [&](int iz, int ix, int kind) {
        b.model.sval(b.cell(iz, ix)) = kAir;
        b.model.elem(b.cell(iz, ix)) = kind;
    };
    mark(2, 1, 3);
    mark(5, 1, 3);  // the lower of two marked cells decides
    mark(5, 2, 2);
    mark(5, 3, 3);
    for (int iz = 1; iz <= 3; ++iz) {
        b.model.val(b.cell(iz, 4)) = kAir;
        b.model.sval(b.cell(iz, 4)) = kAir;
    }
    air_earth_interface(b.model, 4, 8);
    EXPECT_EQ(b.model.aerow, (Array1<std::int32_t>{6, 5, 6, 4, 4}));
    EXPECT_NEAR(param_dcr2d::state().airresist, 1.0e6, 1e-3);
}

TEST_F(MeshTest, PseudoCellsStayInsideTheGrid) {
    Built<Model_fwd_dcr2d> b;
    b.model.initialize(nodes(6), nodes(6), Approximation::hy);  // 5 x 5 cells
    const Array2<std::int32_t>& e2d = b.grid.get_element_mapping_grid2d_dcr("2dto1d");
    add_pseudo_fe_element(b.model, e2d, 4, 3, 2);
    for (int ix = 2; ix <= 4; ++ix) {
        EXPECT_EQ(b.elem(3, ix), 2);
        EXPECT_EQ(b.elem(5, ix), 1);  // last row never reached
    }
    EXPECT_EQ(b.elem(4, 2), 2);
    EXPECT_EQ(b.elem(4, 4), 2);
    EXPECT_EQ(b.elem(4, 3), 1);  // the cell itself keeps its kind

    b.model.elem(b.cell(1, 1)) = 3;
    add_pseudo_fe_element(b.model, e2d, 2, 2, 2);
    EXPECT_EQ(b.elem(1, 1), 3);  // not a finite-difference cell: kept
    EXPECT_EQ(b.elem(2, 1), 2);
    EXPECT_EQ(b.elem(3, 1), 2);
    add_pseudo_fe_element(b.model, e2d, 2, 4, 3);
    EXPECT_EQ(b.elem(2, 5), 1);  // last column never reached
    EXPECT_EQ(b.elem(1, 4), 3);
    EXPECT_EQ(b.elem(2, 3), 2);  // already a finite-element cell
}

TEST_F(MeshTest, ColumnWithoutGroundStops) {
    Built<Model_fwd_dcr2d> b;
    b.model.initialize(nodes(4), nodes(4), Approximation::hy);
    b.model.aerow = Array1<std::int32_t>{1, 0, 2, 2};
    ORVEL_EXPECT_FATAL(create_list_of_earth_node(b.model, 4, 4), "No ground found in model column 2");
}

}  // namespace

namespace {

// Both builders walk the same segments. A ridge that spans the whole grid
// (rise, flat top, fall, flat) gives the assigned builder, fed the cells that
// the automatic one makes (air above the surface, ground below), the same
// mesh: kinds, node kinds, ground rows, ground nodes and both conductivities.
TEST_F(MeshTest, AssignedMeshOfTheAutomaticModelIsTheSame) {
    const Array2<double> topo = topography({{0, 4}, {3, 1}, {5, 1}, {8, 4}, {10, 4}});
    Built<Model_fwd_dcr2d> automatic;
    const Array1<double> c = values({kGround});
    automatic.model.initialize(nodes(11), nodes(9), Approximation::hy, &c, &topo);
    const double air = param_dcr2d::state().airresist;

    reset_air();
    Built<Model_fwd_dcr2d> assigned;
    Array1<double> cells = automatic.model.val;
    assigned.model.initialize(nodes(11), nodes(9), Approximation::hy, &cells, &topo);

    EXPECT_DOUBLE_EQ(param_dcr2d::state().airresist, air);
    EXPECT_EQ(assigned.model.elem, automatic.model.elem);
    EXPECT_EQ(assigned.model.approx, automatic.model.approx);
    EXPECT_EQ(assigned.model.aerow, automatic.model.aerow);
    EXPECT_EQ(assigned.model.earth.n, automatic.model.earth.n);
    EXPECT_EQ(assigned.model.earth.map, automatic.model.earth.map);
    EXPECT_EQ(assigned.model.fecell, automatic.model.fecell);
    EXPECT_EQ(assigned.model.sval, automatic.model.sval);
    EXPECT_EQ(assigned.model.val, automatic.model.val);
    // The surface: rows 5, 4, 3, 2, 2, 2, 3, 4, 5, 5, 5 down the node columns
    // (the left edge enters the ground at the depth of the first point).
    const std::array<std::int32_t, 11> rows{5, 4, 3, 2, 2, 2, 3, 4, 5, 5, 5};
    for (std::int32_t ix = 1; ix <= 11; ++ix) EXPECT_EQ(automatic.model.aerow(ix), rows[ix - 1]) << ix;
    expect_earth_list_consistent(automatic);
}

}  // namespace
