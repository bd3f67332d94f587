// The sensitivity mask: summed absolute sensitivities per square metre, NaN
// where no inversion cell exists, written through the mask writer.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "Dcr2dphyTestSupport.hpp"
#include "core/forward/dcr2dphy.hpp"
#include "core/forward/jkmask_dcr2d.hpp"
#include "support/TestFolder.hpp"
#include "orvel/ModelMask.hpp"

using namespace dcr2dphy;
using namespace dcr2dphy_test;
using i32 = std::int32_t;

namespace {

// Three cell columns of 2, 1 and 2 m and two cell rows of 0.5 and 1 m; cell
// (row 2, column 2) is kept fixed.
struct Small : Built<Model_inv_dcr2d> {
    Small() {
        const Array1<double> xs = values({0, 2, 3, 5});
        const Array1<double> zs = values({0, 0.5, 1.5});
        const Array1<double> c(6, 0.01);
        model.initialize(xs, zs, param_dcr2d::Approximation::fd, &c);
        Array1<i32> g2u;
        cal_update_model_dcr(model, g2u);
        // Zeroing the middle cell of the lower row takes it out of the inversion; the loop after
        // it renumbers the remaining cells 1, 2, ... so the inversion indices have no gap and ninv
        // is 5.
        g2u(cell(2, 2)) = 0;
        i32 next = 0;
        for (i32 e = 1; e <= g2u.size(); ++e) {
            if (g2u(e) != 0) g2u(e) = ++next;
        }
        model.initialize_model_inv_dcr2d(&g2u);
    }
};

TEST(JkMask, SumsAbsoluteSensitivitiesPerSquareMetre) {
    Small b;
    const i32 ninv = b.model.get_inv_n_cell();
    ASSERT_EQ(ninv, 5);
    // There are two data columns and only two cells get sensitivities; the other inversion cells
    // keep zero and so give a mask value of 0, not NaN.
    Array2<double> jkt(ninv, 2, 0.0);
    const i32 top_left = b.model.g2u(b.cell(1, 1));  // 2 m x 0.5 m
    // The top left cell is 2 m by 0.5 m, which is 1 square metre, so |1| + |2| = 3 gives 3 per
    // square metre.
    jkt(top_left, 1) = 1.0;
    jkt(top_left, 2) = 2.0;
    const i32 bottom_right = b.model.g2u(b.cell(2, 3));  // 2 m x 1 m
    // The bottom right cell is 2 square metres, and |1| + |-1| = 2 over 2 gives 1, so signs of
    // different data do not cancel.
    jkt(bottom_right, 1) = 1.0;
    jkt(bottom_right, 2) = -1.0;
    const Array2<double> mask = jkmask_dcr2d::jk_mask(jkt, b.model);
    // The mask is laid out like the grid, with one row per cell row (2) and one column per cell
    // column (3).
    ASSERT_EQ(mask.rows(), 2);
    ASSERT_EQ(mask.cols(), 3);
    EXPECT_DOUBLE_EQ(mask(1, 1), 3.0);
    EXPECT_DOUBLE_EQ(mask(2, 3), 1.0);
    EXPECT_TRUE(std::isnan(mask(2, 2)));  // the fixed cell
    EXPECT_EQ(mask(1, 2), 0.0);

    TestFolder folder;
    const auto file = folder.path() / "Jk_Homo.mask";
    // Blanks are appended to the file name, yet the file is read back under the plain name, so the
    // writer must drop trailing blanks.
    jkmask_dcr2d::cal_jk_mask(jkt, file.string() + "   ", b.model);
    const orvel::ModelMask read = orvel::ModelMask::read(file);
    // The values run column by column, two rows each: index 0 is column 1 row 1, index 3 is column
    // 2 row 2, and index 5 is column 3 row 2.
    ASSERT_EQ(read.values().size(), 6u);
    EXPECT_DOUBLE_EQ(read.values()[0], 3.0);  // column 1, row 1
    EXPECT_EQ(read.values()[3], 0.0);         // column 2, row 2: NaN reads as 0
    EXPECT_DOUBLE_EQ(read.values()[5], 1.0);
    EXPECT_EQ(read.x(), (std::vector<double>{0, 2, 3, 5}));
}

TEST(JkMask, AirCellsAreMaskedAndGroundCellsNormalised) {
    // It is called before and after so that the air setup of this relief model does not carry into
    // other tests.
    reset_air();
    Built<Model_inv_dcr2d> b;
    const Array1<double> c = values({0.01});
    // The surface lies at depth 3 at x = 1 and at 1 from x = 3, so over this grid of unit cells
    // some cells lie above ground and get no inversion index.
    const Array2<double> topo = topography({{1, 3}, {3, 1}, {5, 1}});
    b.model.initialize(nodes(7), nodes(6), param_dcr2d::Approximation::hy, &c, &topo);
    Array1<i32> g2u;
    cal_update_model_dcr(b.model, g2u);
    b.model.initialize_model_inv_dcr2d(&g2u);
    const i32 ninv = b.model.get_inv_n_cell();
    Array2<double> jkt(ninv, 1, 0.0);
    // The negative values of -0.5 u check that absolute values are taken, so each unit cell's mask
    // is 0.5 u.
    for (i32 u = 1; u <= ninv; ++u) jkt(u, 1) = -0.5 * u;
    const Array2<double> mask = jkmask_dcr2d::jk_mask(jkt, b.model);
    i32 air = 0;
    for (i32 ix = 1; ix <= 6; ++ix) {
        for (i32 iz = 1; iz <= 5; ++iz) {
            const i32 u = b.model.g2u(b.cell(iz, ix));
            if (u == 0) {
                ++air;
                EXPECT_TRUE(std::isnan(mask(iz, ix)));
            } else {
                EXPECT_DOUBLE_EQ(mask(iz, ix), 0.5 * u);  // unit cells
            }
        }
    }
    EXPECT_GT(air, 0);
    reset_air();
}

}  // namespace
