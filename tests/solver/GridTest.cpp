/*
 * Checks the rectangular grid, both in its base form and in the extended form that adds node and
 * element numbering, node distances from the surface midpoint, point location, comparison and
 * duplication. Nodes are numbered from one down each column: the node in row j of column i is (i -
 * 1)(nz + 1) + j, and the "2dto1d" and "1dto2d" maps translate both ways. Comparison, bad mapping
 * modes and the info call report through printed messages, so several tests capture standard
 * output. Most tests use small_grid.
 */
#include "core/base/base_grids.hpp"
#include "core/base/grid2d_dcr.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using base_grids::Base_grid2d;
using grid2d_dcr::Gr2d_dcr_new;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Three x nodes and two z nodes give one row of two cells and six nodes.
Gr2d_dcr_new small_grid() {
    Gr2d_dcr_new g;
    g.initialize({0.0, 1.0, 2.0}, {0.0, 1.0});
    return g;
}

}  // namespace

TEST(Grid, CountsAndCellSizes) {
    Base_grid2d g;
    EXPECT_EQ(g.initialized, 0);
    // Four x nodes and three z nodes give 3 x 2 cells, 12 nodes and 6 elements; the cell sizes are
    // the node differences 1, 2, 3 and 0.5, 1.
    g.initialize({0.0, 1.0, 3.0, 6.0}, {0.0, 0.5, 1.5});
    EXPECT_EQ(g.initialized, 1);
    EXPECT_EQ(g.get_nx_element2d(), 3);
    EXPECT_EQ(g.get_nz_element2d(), 2);
    EXPECT_EQ(g.get_nx_node2d(), 4);
    EXPECT_EQ(g.get_nz_node2d(), 3);
    EXPECT_EQ(g.get_number_node2d(), 12);
    EXPECT_EQ(g.get_number_element2d(), 6);
    EXPECT_EQ(g.get_dx_grid2d(), (Array1<double>{1.0, 2.0, 3.0}));
    EXPECT_EQ(g.get_dz_grid2d(), (Array1<double>{0.5, 1.0}));
    Array1<double> x;
    g.get_x_grid2d(x);
    EXPECT_EQ(x, (Array1<double>{0.0, 1.0, 3.0, 6.0}));
    // Releasing resets the flag and the counts and frees the node arrays; a second release is
    // harmless.
    g.deallocate_grid2d();
    EXPECT_EQ(g.initialized, 0);
    EXPECT_EQ(g.get_number_node2d(), 0);
    EXPECT_FALSE(g.xs.allocated());
    g.deallocate_grid2d();  // releasing a fresh grid is harmless
}

TEST(Grid, NumberingRunsDownEachColumn) {
    const Gr2d_dcr_new g = small_grid();
    EXPECT_EQ(g.get_nx_element2d(), 2);
    EXPECT_EQ(g.get_nz_element2d(), 1);
    EXPECT_EQ(g.get_number_node2d(), 6);
    EXPECT_EQ(g.get_number_element2d(), 2);
    // e2d is indexed (row, column), so element (1, 2) is the cell of column 2.
    const auto& e2d = g.get_element_mapping_grid2d_dcr("2dto1d");
    EXPECT_EQ(e2d(1, 1), 1);
    EXPECT_EQ(e2d(1, 2), 2);
    // n2d(j, i) counts down each column first: (2, 1) is node 2 and (1, 2) is node 3.
    const auto& n2d = g.get_node_mapping_grid2d_dcr("2dto1d");
    EXPECT_EQ(n2d(1, 1), 1);
    EXPECT_EQ(n2d(2, 1), 2);
    EXPECT_EQ(n2d(1, 2), 3);
    // n1d(k, 1) gives node k's column and n1d(k, 2) its row, so node 3 lies in column 2, row 1.
    const auto& n1d = g.get_node_mapping_grid2d_dcr("1dto2d");
    EXPECT_EQ(n1d(3, 1), 2);
    EXPECT_EQ(n1d(3, 2), 1);
    const auto& e1d = g.get_element_mapping_grid2d_dcr("1dto2d");
    EXPECT_EQ(e1d(2, 1), 2);
    EXPECT_EQ(e1d(2, 2), 1);
}

TEST(Grid, NumberingFormulasOnALargerGrid) {
    Gr2d_dcr_new g;
    // Each column holds nz + 1 = 5 nodes; for example, column 2, row 3 is node 5 + 3 = 8.
    g.initialize({0.0, 1.0, 2.0, 3.0}, {0.0, 1.0, 2.0, 4.0, 8.0});
    const std::int32_t nz = g.get_nz_element2d();
    for (std::int32_t i = 1; i <= g.get_nx_node2d(); ++i) {
        for (std::int32_t j = 1; j <= g.get_nz_node2d(); ++j) {
            const std::int32_t k = (i - 1) * (nz + 1) + j;
            EXPECT_EQ(g.n2d(j, i), k);
            EXPECT_EQ(g.n1d(k, 1), i);
            EXPECT_EQ(g.n1d(k, 2), j);
        }
    }
    // e1d and e2d are inverses: element k's (row, column) maps back to k.
    for (std::int32_t k = 1; k <= g.get_number_element2d(); ++k) EXPECT_EQ(g.e2d(g.e1d(k, 2), g.e1d(k, 1)), k);
}

TEST(Grid, NodeDistancesFromTheSurfaceMidpoint) {
    const Gr2d_dcr_new g = small_grid();
    // Distances are measured from the midpoint of the top node row, here at x = 1.
    const auto& nd = g.get_node_distance_grid2d_dcr();
    ASSERT_EQ(nd.size(), 6);
    // Nodes 1, 3, 5 are the top row at x = 0, 1, 2; nodes 2, 4, 6 lie at z = 1.
    EXPECT_DOUBLE_EQ(nd(1), 1.0);
    EXPECT_DOUBLE_EQ(nd(3), 0.0);
    EXPECT_DOUBLE_EQ(nd(5), 1.0);
    EXPECT_DOUBLE_EQ(nd(2), std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(nd(4), 1.0);
    EXPECT_DOUBLE_EQ(nd(6), std::sqrt(2.0));
    // The first row ignores its own z.
    Gr2d_dcr_new h;
    // The midpoint is x = 2; the top row counts as depth 0 although it lies at 3, yet node 2 uses
    // its own z = 5, giving sqrt(4 + 25).
    h.initialize({0.0, 4.0}, {3.0, 5.0});
    EXPECT_DOUBLE_EQ(h.nd(1), 2.0);
    EXPECT_DOUBLE_EQ(h.nd(2), std::sqrt(4.0 + 25.0));
}

TEST(Grid, PositionToNode) {
    const Gr2d_dcr_new g = small_grid();
    // x snaps to the node column on its left, but z must match a node row, so z = 0.5 finds
    // nothing.
    EXPECT_EQ(g.position_to_node_index(1.0, 0.0), 3);
    EXPECT_EQ(g.position_to_node_index(1.5, 0.0), 3);   // the node on its left
    EXPECT_EQ(g.position_to_node_index(1.0, 0.5), 0);   // no node row at 0.5
    // The last node column, points left of the grid and NaN all give 0.
    EXPECT_EQ(g.position_to_node_index(2.0, 0.0), 0);   // the last node column
    EXPECT_EQ(g.position_to_node_index(-0.1, 0.0), 0);  // left of the grid
    // A z within 5e-9 of a row still matches, while one 2e-8 off does not.
    EXPECT_EQ(g.position_to_node_index(0.0, 1.0 + 5e-9), 2);
    EXPECT_EQ(g.position_to_node_index(0.0, 1.0 + 2e-8), 0);
    EXPECT_EQ(g.position_to_node_index(std::nan(""), 0.0), 0);
}

TEST(Grid, PositionToCell) {
    const Gr2d_dcr_new g = small_grid();
    EXPECT_EQ(g.position_to_element_index(0.5, 0.5), 1);
    // A point on a shared x node goes to the cell on its right; the top edge belongs to the cell
    // and the bottom edge does not.
    EXPECT_EQ(g.position_to_element_index(1.0, 0.5), 2);  // on an x node: the cell to the right
    EXPECT_EQ(g.position_to_element_index(-0.1, 0.5), 0);
    EXPECT_EQ(g.position_to_element_index(2.0, 0.5), 0);
    EXPECT_EQ(g.position_to_element_index(0.5, 0.0), 1);  // top edge belongs to the cell
    EXPECT_EQ(g.position_to_element_index(0.5, 1.0), 0);  // bottom edge does not
    // z decreasing with the index (elevations): zs(k+1) < z <= zs(k).
    Gr2d_dcr_new up;
    // With z falling as the index grows, a cell k takes zs(k+1) < z <= zs(k), so the lowest node z
    // = 0 falls outside.
    up.initialize({0.0, 1.0}, {10.0, 5.0, 0.0});
    EXPECT_EQ(up.position_to_element_index(0.5, 11.0), 0);  // above the top node
    EXPECT_EQ(up.position_to_element_index(0.5, 10.0), 1);
    EXPECT_EQ(up.position_to_element_index(0.5, 7.0), 1);
    EXPECT_EQ(up.position_to_element_index(0.5, 5.0), 2);
    EXPECT_EQ(up.position_to_element_index(0.5, 4.0), 2);
    EXPECT_EQ(up.position_to_element_index(0.5, 0.0), 0);
}

TEST(Grid, CompareReportsTheFirstDirectionThatDiffers) {
    const Gr2d_dcr_new g = small_grid();
    CaptureStdout();
    // Equal grids print nothing and compare true.
    EXPECT_TRUE(g.grid_compare_dcr2d(g));
    EXPECT_EQ(GetCapturedStdout(), "");

    Gr2d_dcr_new moved;
    // A shift of 1e-12 in z alone is enough to fail the comparison.
    moved.initialize({0.0, 1.0, 2.0}, {0.0, 1.0 + 1e-12});
    CaptureStdout();
    EXPECT_FALSE(g.grid_compare_dcr2d(moved));
    EXPECT_EQ(GetCapturedStdout(), " Grid in z direction are not consistant!!!\n");

    Gr2d_dcr_new both;
    // When both directions differ, only x is reported, since x is checked first.
    both.initialize({0.0, 1.0, 2.5}, {0.0, 2.0});
    CaptureStdout();
    EXPECT_FALSE(g.grid_compare_dcr2d(both));
    EXPECT_EQ(GetCapturedStdout(), " Grid in x direction are not consistant!!!\n");

    Gr2d_dcr_new fewer;
    // A different number of x nodes is reported as an x mismatch.
    fewer.initialize({0.0, 1.0}, {0.0, 1.0});
    CaptureStdout();
    EXPECT_FALSE(g.grid_compare_dcr2d(fewer));
    EXPECT_EQ(GetCapturedStdout(), " Grid in x direction are not consistant!!!\n");
}

TEST(Grid, MappingModesIgnoreCaseAndRejectOtherWords) {
    const Gr2d_dcr_new g = small_grid();
    // The returned reference is the member map itself, and the mode word matches in any case.
    EXPECT_EQ(&g.get_element_mapping_grid2d_dcr("2DTO1D"), &g.e2d);
    EXPECT_EQ(&g.get_node_mapping_grid2d_dcr("1Dto2d"), &g.n1d);
    CaptureStdout();
    // An unknown mode prints a prompt and returns an unallocated array rather than ending the run.
    const auto& none = g.get_node_mapping_grid2d_dcr("2d1d");
    EXPECT_EQ(GetCapturedStdout(), " ! Please specify mode: (1) 1dto2d or (2) 2dto1d\n");
    EXPECT_FALSE(none.allocated());
    Array2<std::int32_t> copy;
    // The two-argument form copies the map into the caller's array.
    g.get_element_mapping_grid2d_dcr(copy, "2dto1d");
    EXPECT_EQ(copy, g.e2d);
}

TEST(Grid, DuplicateDispatchesOnTheTarget) {
    const Gr2d_dcr_new g = small_grid();
    Gr2d_dcr_new target;
    target.initialize({5.0, 6.0}, {0.0, 1.0, 2.0});
    base_grids::Base_grid2d& as_base = target;
    // The call goes through a base reference yet rebuilds the target's extended maps and
    // distances, replacing its different grid.
    g.duplicate_grid2d(as_base);  // runs the extended release and initialisation
    EXPECT_EQ(target.xs, g.xs);
    EXPECT_EQ(target.n2d, g.n2d);
    EXPECT_EQ(target.nd, g.nd);
    Gr2d_dcr_new other;
    g.duplicate_grid2d_dcr(other);
    EXPECT_EQ(other.e1d, g.e1d);
    CaptureStdout();
    EXPECT_TRUE(other.grid_compare_dcr2d(g));
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST(Grid, InfoPrintsCountsAndNodes) {
    Base_grid2d g;
    CaptureStdout();
    g.info_grid2d();
    // An uninitialised grid prints only this notice.
    EXPECT_EQ(GetCapturedStdout(), " Grid is not initialed\n");
    g.initialize({0.0, 1.0}, {0.0});
    CaptureStdout();
    g.info_grid2d();
    const std::string out = GetCapturedStdout();
    // rfind at position 0 checks that the output begins with the count line.
    EXPECT_EQ(out.rfind(" Number of grid            1  x            2\n", 0), 0u) << out;
    EXPECT_NE(out.find(" ! Vertical Grid ============================\n"), std::string::npos);
    EXPECT_NE(out.find(" ! Horizontal Grid ==========================\n"), std::string::npos);
    EXPECT_NE(out.find("           2   1.0000000000000000     \n"), std::string::npos);
}
