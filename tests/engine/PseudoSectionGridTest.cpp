/*
 * Checks how PseudoSectionGrid turns a survey into rectangular cells around each reading's
 * pseudo-section point. On one depth level, cells meet half way between neighbouring centres and
 * outer cells reach half a gap beyond the last centre; levels split the depth gaps the same way,
 * and a lone cell is one spacing wide and one unit high. Readings without a positive value, a
 * factor or electrodes on the line give no cell, and a grid without cells keeps the default extent
 * and value range. Cells are ordered by depth, then by position, and a later reading at one point
 * replaces an earlier one.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/DataToolsSupport.hpp"
#include "orvel/PseudoSectionGrid.hpp"

using namespace orvel;
using support::flatLine;
using support::reading;
using support::wenner;
using Cell = PseudoSectionGrid::Cell;

// The default grid spans 0 to 1 in x and z, with values 1 to 10; both a survey without readings
// and one whose four readings are all unusable must give it.
TEST(PseudoSectionGrid, WithoutUsableDataHasTheDefaultExtent) {
    Survey line = flatLine(6);
    line.measurements = {Measurement({0, 3, 1, 2}, 0.0, 0.0),   // zero value
                         Measurement({0, 3, 1, 2}, -1.0, 0.0),  // negative value
                         Measurement({0, 3, 1}, 1.0, 0.0),      // no factor
                         Measurement({0, 3, 1, 9}, 1.0, 0.0)};  // electrode outside the line
    for (const Survey& s : {flatLine(6), line}) {
        const PseudoSectionGrid grid(s);
        EXPECT_TRUE(grid.cells.empty());
        EXPECT_EQ(grid, PseudoSectionGrid());
        EXPECT_EQ(grid.xMin, 0.0);
        EXPECT_EQ(grid.xMax, 1.0);
        EXPECT_EQ(grid.zMin, 0.0);
        EXPECT_EQ(grid.zMax, 1.0);
        EXPECT_EQ(grid.deepestCentre, 1.0);
        EXPECT_EQ(grid.valueMin, 1.0);
        EXPECT_EQ(grid.valueMax, 10.0);
    }
}

// Wenner with a = 2 on electrodes at 0, 2, 4 and 6 puts the centre at x = 3 and depth 2 * 0.519 =
// 1.038; without neighbours the cell spans x plus or minus one, half the spacing, and z plus or
// minus 0.5.
TEST(PseudoSectionGrid, SingleMeasurementGivesOneSpacingWideUnitHighCell) {
    Survey line = flatLine(4, 2.0);
    line.measurements = {reading(line, wenner(0, 1), 150.0)};
    const PseudoSectionGrid grid(line);
    ASSERT_EQ(grid.cells.size(), 1u);
    const Cell& c = grid.cells[0];
    EXPECT_DOUBLE_EQ(c.x0, 2.0);
    EXPECT_DOUBLE_EQ(c.x1, 4.0);
    EXPECT_DOUBLE_EQ(c.z0, 1.038 - 0.5);
    EXPECT_DOUBLE_EQ(c.z1, 1.038 + 0.5);
    EXPECT_DOUBLE_EQ(c.value, 150.0);
    EXPECT_DOUBLE_EQ(grid.deepestCentre, 1.038);
    EXPECT_DOUBLE_EQ(grid.valueMin, 150.0);
    EXPECT_DOUBLE_EQ(grid.valueMax, 150.0);
}

TEST(PseudoSectionGrid, CellsMeetHalfWayAndOuterCellsReachHalfAGap) {
    // Electrodes at -0.5, 0.5, ...: Wenner centres at 1, 2 and 4 on one level.
    std::vector<Point> electrodes;
    for (int k = 0; k < 8; ++k) electrodes.emplace_back(k - 0.5, 0.0);
    Survey line("Line", 1.0, ArrayCode::wenner, electrodes, electrodes, {});
    line.measurements = {reading(line, wenner(3, 1), 40.0), reading(line, wenner(0, 1), 10.0),
                         reading(line, wenner(1, 1), 20.0)};
    const PseudoSectionGrid grid(line);
    ASSERT_EQ(grid.cells.size(), 3u);
    const double z = 0.519;
    // Centres 1, 2 and 4 give boundaries 1.5 and 3.0, and outer edges half the adjacent gap out, 1
    // - 0.5 = 0.5 and 4 + 1 = 5; cells come out sorted by x though read as 40, 10, 20.
    EXPECT_EQ(grid.cells[0], (Cell{0.5, 1.5, z - 0.5, z + 0.5, 10.0}));
    EXPECT_EQ(grid.cells[1], (Cell{1.5, 3.0, z - 0.5, z + 0.5, 20.0}));
    EXPECT_EQ(grid.cells[2], (Cell{3.0, 5.0, z - 0.5, z + 0.5, 40.0}));
    EXPECT_DOUBLE_EQ(grid.xMin, 0.5);
    EXPECT_DOUBLE_EQ(grid.xMax, 5.0);
    EXPECT_DOUBLE_EQ(grid.valueMin, 10.0);
    EXPECT_DOUBLE_EQ(grid.valueMax, 40.0);
}

TEST(PseudoSectionGrid, LevelsAreSortedByDepthThenPosition) {
    Survey line = flatLine(7);
    line.measurements = {reading(line, wenner(0, 2), 300.0), reading(line, wenner(1, 1), 200.0),
                         reading(line, wenner(0, 1), 100.0)};
    const PseudoSectionGrid grid(line);
    ASSERT_EQ(grid.cells.size(), 3u);
    // Centres x 1.5, 2.5 (level 0.519) and 3.0 (level 1.038).
    EXPECT_DOUBLE_EQ(grid.cells[0].value, 100.0);
    EXPECT_DOUBLE_EQ(grid.cells[1].value, 200.0);
    EXPECT_DOUBLE_EQ(grid.cells[2].value, 300.0);
    const double gap = 1.038 - 0.519;
    // Levels 0.519 apart meet at their midpoint, and the section extends half that gap above the
    // top level and below the bottom one.
    EXPECT_DOUBLE_EQ(grid.zMin, 0.519 - gap / 2);
    EXPECT_DOUBLE_EQ(grid.zMax, 1.038 + gap / 2);
    EXPECT_DOUBLE_EQ(grid.deepestCentre, 1.038);
    EXPECT_DOUBLE_EQ(grid.cells[0].z1, grid.cells[2].z0);
    // xMin is 1.5 - 0.5, half the gap between the level-one centres 1.5 and 2.5.
    EXPECT_DOUBLE_EQ(grid.xMin, 1.0);
    EXPECT_DOUBLE_EQ(grid.xMax, 3.25);
}

TEST(PseudoSectionGrid, LaterMeasurementAtOnePointReplacesEarlierOne) {
    Survey line = flatLine(4);
    // {3, 0, 2, 1} uses the electrodes of wenner(0, 1) with currents and potentials exchanged, so
    // it lands on the same point and the later 250 replaces 100.
    line.measurements = {reading(line, wenner(0, 1), 100.0), reading(line, {3, 0, 2, 1}, 250.0)};
    const PseudoSectionGrid grid(line);
    ASSERT_EQ(grid.cells.size(), 1u);
    EXPECT_DOUBLE_EQ(grid.cells[0].value, 250.0);
}

TEST(PseudoSectionGrid, OwnGeometricFactorValuesTheCell) {
    Survey line = flatLine(4);
    Measurement m({0, 3, 1, 2}, 2.0, 0.0);
    // The stored factor 25 is used instead of the line's, so the cell value is 2 * 25 = 50.
    m.geometricFactor = 25.0;
    line.measurements = {m};
    const PseudoSectionGrid grid(line);
    ASSERT_EQ(grid.cells.size(), 1u);
    EXPECT_DOUBLE_EQ(grid.cells[0].value, 50.0);
}
