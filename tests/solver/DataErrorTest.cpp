// Error floors of the inversion data and the removal of data levels.

#include <gtest/gtest.h>

#include "core/inversion/compute_data_error_dcr2d.hpp"
#include "core/inversion/exclude_data_dcr2d.hpp"

namespace {

namespace cde = compute_data_error_dcr2d;
using dataio_dcr2d::Main_data_dcr2d;

// n data of value 200, error 1, levels 1, 2, 3, 1, 2, 3, ...
Main_data_dcr2d data_set(int n) {
    // Each field gets one entry per datum; tx_index row 1 and rx_index row 2 carry the datum's own
    // number, so the packing test can tell which datum ends up in each column.
    Main_data_dcr2d d;
    d.ndata = n;
    d.val = Array1<double>(n, 200.0);
    d.err = Array1<double>(n, 1.0);
    d.geo_k = Array1<double>(n, 1.0);
    d.level.allocate(n);
    d.tx_index.allocate(2, n);
    d.rx_index.allocate(2, n);
    for (int i = 1; i <= n; ++i) {
        d.level(i) = 1 + (i - 1) % 3;
        d.tx_index(1, i) = i;
        d.rx_index(2, i) = 100 + i;
        // This overwrites the 1.0 above: datum i gets factor 10 i, e.g. 30 for datum 3.
        d.geo_k(i) = 10.0 * i;
    }
    return d;
}

TEST(DataErrorTest, UniformFloorOnlyRaises) {
    const Main_data_dcr2d d = data_set(2);
    Main_data_dcr2d r = d;
    r.err(2) = 3.0;
    // With 1.0 on values of 200 the floor is 2: datum 1 rises from 1 to 2, and datum 2's 3 already
    // lies above it.
    cde::cal_error_perror_uniform_dcr2d(d, r, 1.0);
    EXPECT_DOUBLE_EQ(r.err(1), 2.0);
    EXPECT_DOUBLE_EQ(r.err(2), 3.0);
}

TEST(DataErrorTest, LevelFloorAfterTheUniformFloor) {
    const Main_data_dcr2d d = data_set(6);
    Main_data_dcr2d r = d;
    cde::cal_error_perror_uniform_dcr2d(d, r, 1.0);
    cde::cal_error_perror_level_dcr2d(d, r, Array2<double>::from_rows({{2.0, 10.0}, {7.0, 50.0}, {2.0, 5.0}}));
    // Only level-2 data end above the uniform floor, at 20; levels 1 and 3 keep 2.
    for (int i = 1; i <= 6; ++i) EXPECT_DOUBLE_EQ(r.err(i), d.level(i) == 2 ? 20.0 : 2.0) << i;
}

TEST(DataErrorTest, DataFloorCoversTheRowsGiven) {
    const Main_data_dcr2d d = data_set(8);
    Main_data_dcr2d r = d;
    Array2<double> perror(5, 2, 10.0);
    // Five rows raise data 1 to 5 to 20; data 6 to 8 have no row and keep their error of 1.
    cde::cal_error_perror_data_dcr2d(d, r, perror);
    for (int i = 1; i <= 8; ++i) EXPECT_DOUBLE_EQ(r.err(i), i <= 5 ? 20.0 : 1.0);
    // More rows than data: the extra rows are ignored.
    Main_data_dcr2d small = data_set(2), rs = small;
    cde::cal_error_perror_data_dcr2d(small, rs, perror);
    EXPECT_DOUBLE_EQ(rs.err(2), 20.0);
}

TEST(DataErrorTest, EmptyRecordChangesNothing) {
    Main_data_dcr2d d;
    d.ndata = 0;
    Main_data_dcr2d r = d;
    cde::cal_error_perror_uniform_dcr2d(d, r, 5.0);
    cde::cal_error_perror_data_dcr2d(d, r, Array2<double>(3, 2, 1.0));
    // With no data, neither call allocates the error array.
    EXPECT_FALSE(r.err.allocated());
}

TEST(DataErrorTest, DeviationFloor) {
    const Main_data_dcr2d d = data_set(2);
    Main_data_dcr2d r = d;
    r.val(1) = 15.0;  // times geometric factor 10: 150, a quarter below 200
    cde::cal_error_grid_dcr2d(d, r, 200.0);
    EXPECT_DOUBLE_EQ(r.err(1), 200.0 * 0.25);
}

TEST(DataErrorTest, ExcludedLevelsArePacked) {
    Main_data_dcr2d d = data_set(7);
    // Mask {1, 0, 1} drops level 2, which is data 2 and 5; data 1, 3, 4, 6 and 7 are packed in
    // order.
    exclude_data_dcr2d::exclude_data_dcr2d_level(d, Array1<double>{1.0, 0.0, 1.0});
    ASSERT_EQ(d.ndata, 5);
    EXPECT_EQ(d.level, (Array1<std::int32_t>{1, 3, 1, 3, 1}));
    EXPECT_EQ(d.geo_k, (Array1<double>{10.0, 30.0, 40.0, 60.0, 70.0}));
    EXPECT_EQ(d.val.size(), 5);
    EXPECT_EQ(d.err.size(), 5);
    ASSERT_EQ(d.tx_index.cols(), 5);
    // Column 2 now holds datum 3 and column 5 datum 7, hence receiver 107.
    EXPECT_EQ(d.tx_index(1, 2), 3);
    EXPECT_EQ(d.rx_index(2, 5), 107);
}

}  // namespace
