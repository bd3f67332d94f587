// The automatic inversion grid and the homogeneous start model on it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

#include "Dcr2dphyTestSupport.hpp"
#include "core/survey/dataio_dcr2d.hpp"
#include "core/forward/dcr2dphy.hpp"
#include "core/base/param_dcr2d.hpp"
#include "core/inversion/prior_model_dcr2d.hpp"
#include "core/survey/txrx_info_dcr2d.hpp"

using dataio_dcr2d::Main_data_dcr2d;
using dcr2dphy::nearest_row;
using i32 = std::int32_t;
namespace pm = prior_model_dcr2d;

namespace {

// Normalised depths of the deep layers, as the grid is to use them.
const std::vector<double> depth_table{0,      0.2,    0.4,    0.6,    0.8,    1.0,    1.35,   1.735,
                                      2.159,  2.624,  3.137,  3.7,    4.546,  5.814,  7.717,  10.57,
                                      14.851, 21.271, 30.902, 45.349, 67.019, 99.523, 148.28, 221.415};

class PriorModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        pm::state().reset();
        txrx_info_dcr2d::state().reset();
        param_dcr2d::state().nxgrid = 2;
        dcr2dphy_test::reset_air();
    }
    void TearDown() override {
        pm::state().reset();
        param_dcr2d::state().nxgrid = 2;
        dcr2dphy_test::reset_air();
    }
};

// A data set holding only the surface points (x, depth) and the spacing.
Main_data_dcr2d surface(const std::vector<std::pair<double, double>>& points, double spacing) {
    Main_data_dcr2d d;
    d.spacing = spacing;
    d.ntopo = static_cast<i32>(points.size());
    d.topo.allocate(d.ntopo, 4);
    for (i32 i = 1; i <= d.ntopo; ++i) {
        const auto& [x, z] = points[static_cast<std::size_t>(i - 1)];
        d.topo(i, 1) = x;
        d.topo(i, 2) = z;
        d.topo(i, 3) = x;
        d.topo(i, 4) = z;
    }
    return d;
}

Main_data_dcr2d flat_line(int n, double a) {
    std::vector<std::pair<double, double>> p;
    for (int i = 0; i < n; ++i) p.emplace_back(i * a, 0.0);
    return surface(p, a);
}

bool contains(const Array1<double>& list, double v, double tol = 1e-9) {
    for (const double x : list) {
        if (std::fabs(x - v) <= tol) return true;
    }
    return false;
}

i32 index_of(const Array1<double>& list, double v) {
    for (i32 k = 1; k <= list.size(); ++k) {
        if (std::fabs(list(k) - v) <= 1e-9) return k;
    }
    return 0;
}

void expect_ascending(const Array1<double>& a) {
    for (i32 k = 1; k < a.size(); ++k) EXPECT_LT(a(k), a(k + 1)) << k;
}

// The automatic grid of d, checked to be ascending without repeats.
std::pair<Array1<double>, Array1<double>> grid_of(const Main_data_dcr2d& d) {
    Array1<double> xs;
    Array1<double> zs;
    pm::create_grid_model_dcr2d(d, xs, zs);
    expect_ascending(xs);
    expect_ascending(zs);
    return {xs, zs};
}

TEST_F(PriorModelTest, FlatLineGivesTheRegularGrid) {
    for (const int n : {6, 48}) {
        const double a = 2.5;
        Main_data_dcr2d d = flat_line(n, a);
        pm::state().espacing = a;
        Array1<double> xs;
        Array1<double> zs;
        pm::create_grid_model_dcr2d(d, xs, zs);
        ASSERT_EQ(xs.size() - 1, 2 * n + 18) << n;
        ASSERT_EQ(zs.size() - 1, 23) << n;
        // Every electrode, the midpoints, and extension cells 0.5a, a, ..., 256a.
        for (int i = 0; i < 2 * n - 1; ++i) EXPECT_NEAR(xs(11 + i), i * 0.5 * a, 1e-12) << i;
        double width = 0.5 * a;
        for (int k = 1; k <= 10; ++k) {
            EXPECT_NEAR(xs(12 - k) - xs(11 - k), width, 1e-9) << k;
            EXPECT_NEAR(xs(2 * n + 9 + k) - xs(2 * n + 8 + k), width, 1e-9) << k;
            width *= 2.0;
        }
        EXPECT_NEAR(xs(11) - xs(1), 511.5 * a, 1e-9);
        for (int k = 1; k <= 24; ++k) EXPECT_NEAR(zs(k), depth_table[static_cast<std::size_t>(k - 1)] * a, 1e-9) << k;
    }
}

TEST_F(PriorModelTest, OneCellPerSegmentWithNxgridOne) {
    param_dcr2d::state().nxgrid = 1;
    Main_data_dcr2d d = flat_line(5, 1.0);
    Array1<double> xs;
    Array1<double> zs;
    pm::create_grid_model_dcr2d(d, xs, zs);
    EXPECT_EQ(xs.size(), 5 + 20);
}

TEST_F(PriorModelTest, SinglePointGivesExtensionsAndDeepLayers) {
    Main_data_dcr2d d = surface({{3.0, 1.5}}, 2.0);
    Array1<double> xs;
    Array1<double> zs;
    const Array1<double> sgrid{0.7, 1.5, 400.0};
    pm::create_grid_model_dcr2d(d, xs, zs, &sgrid);
    EXPECT_EQ(xs.size(), 21);
    EXPECT_DOUBLE_EQ(xs(11), 3.0);
    // 24 depths from the point down, plus the file's 0.7 and 400 (1.5 exists).
    EXPECT_EQ(zs.size(), 26);
    for (int k = 1; k <= 24; ++k) EXPECT_TRUE(contains(zs, 1.5 + depth_table[static_cast<std::size_t>(k - 1)] * 2.0));
    EXPECT_TRUE(contains(zs, 0.7, 0.0));
    EXPECT_TRUE(contains(zs, 400.0, 0.0));
}

TEST_F(PriorModelTest, SteepSegmentBetweenDiagonalNeighboursIsSubdividedByItsSlope) {
    // Slopes of 45 degrees (half as many cells again as nxgrid, as on any
    // ground with relief), 60 degrees (6) and 70 degrees (7), and the surface
    // can walk down the rows it crosses: a row at most per column.
    struct Case {
        double angle;
        int m;
    };
    for (const Case c : {Case{45.0, 3}, Case{45.5, 4}, Case{60.0, 6}, Case{70.0, 7}}) {
        pm::state().reset();
        const double dz = 2.0 * std::tan(c.angle * std::numbers::pi / 180.0);
        const auto [xs, zs] = grid_of(surface({{0.0, 0.0}, {2.0, dz}}, 2.0));
        for (int k = 1; k < c.m; ++k) EXPECT_TRUE(contains(xs, k * 2.0 / c.m)) << c.angle << " " << k;
        EXPECT_GE(index_of(xs, 2.0) - index_of(xs, 0.0), c.m) << c.angle;
        EXPECT_LE(nearest_row(zs, dz) - nearest_row(zs, 0.0), index_of(xs, 2.0) - index_of(xs, 0.0)) << c.angle;
    }
}

// Every surface point has its column, and every sloping segment at least a
// column for each row the surface crosses on it.
TEST_F(PriorModelTest, SlopingLineHasAColumnForEveryRowItsSegmentsCross) {
    Main_data_dcr2d d =
        surface({{0, 0}, {1, 0}, {2, 0.3}, {3, 1.1}, {4, 1.2}, {5, 2.5}, {6, 2.5}, {7, 1.0}, {8, 0.9}}, 1.0);
    const auto [xs, zs] = grid_of(d);
    for (i32 i = 1; i < d.ntopo; ++i) {
        const i32 ixa = index_of(xs, d.topo(i, 1)), ixb = index_of(xs, d.topo(i + 1, 1));
        ASSERT_TRUE(ixa != 0 && ixb != 0) << i;
        EXPECT_LE(std::abs(nearest_row(zs, d.topo(i + 1, 2)) - nearest_row(zs, d.topo(i, 2))), ixb - ixa)
            << "segment " << i;
    }
    // Below the deepest point the deep layers follow.
    for (int k = 1; k <= 24; ++k) EXPECT_TRUE(contains(zs, 2.5 + depth_table[static_cast<std::size_t>(k - 1)]));
}

// Ground with relief, however little, gets half as many columns again as
// nxgrid between neighbouring electrodes; level ground keeps nxgrid.
TEST_F(PriorModelTest, ReliefGetsMoreColumnsBetweenElectrodes) {
    struct Case {
        const char* name;
        double rise;  // per electrode, m
        int nx;
        int columns;
    };
    for (const Case c : {Case{"level", 0.0, 2, 2}, Case{"pegs 1 cm", 0.01, 2, 3}, Case{"slope 20 %", 0.2, 2, 3},
                         Case{"slope 20 % at -nx 4", 0.2, 4, 6}}) {
        pm::state().reset();
        param_dcr2d::state().nxgrid = c.nx;
        std::vector<std::pair<double, double>> p;
        for (int i = 0; i < 8; ++i) p.emplace_back(i * 1.0, c.rise * (c.rise < 0.05 ? i % 2 : i));
        const auto [xs, zs] = grid_of(surface(p, 1.0));
        for (int i = 0; i < 7; ++i) EXPECT_EQ(index_of(xs, i + 1.0) - index_of(xs, i), c.columns) << c.name << " " << i;
    }
}

// Rows follow the ground, not each electrode's own layering: from the
// highest ground to the lowest they lie less than a third of a spacing apart
// at the depths where electrodes stand a spacing apart (0.15 where the
// columns are a third of a spacing, more beside the wider end cells), and no
// two closer than 0.05 spacings (no row a centimetre thick beside a remote a
// centimetre higher or 2 mm lower); below the lowest ground the layers of a
// level line follow.
TEST_F(PriorModelTest, RowsFollowTheGroundWithoutSlivers) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> points;
    };
    std::vector<std::pair<double, double>> line;
    for (int i = 0; i < 12; ++i) line.emplace_back(i * 1.0, 0.0);
    const auto with = [&](std::vector<std::pair<double, double>> ends) {
        ends.insert(ends.begin() + 1, line.begin(), line.end());
        return ends;
    };
    std::vector<std::pair<double, double>> plane;
    for (const double x : {-2000.0, 0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 2011.0}) plane.emplace_back(x, 10.0 - 0.005 * x);
    std::vector<std::pair<double, double>> hill;
    for (int i = 0; i < 24; ++i)
        hill.emplace_back(i * 1.0, 2.0 - 2.0 * std::pow(std::sin(i * std::numbers::pi / 23), 2));
    for (const Case& c :
         {Case{"remote 2 mm lower", with({{-82.0, 0.002}, {93.0, 0.0}})},
          Case{"remote 3.3 m lower", with({{-82.0, 0.002}, {93.0, 3.3}})}, Case{"0.5 % plane, remotes 2 km out", plane},
          Case{"remote 1 cm higher", with({{-500.0, -0.01}, {511.0, -0.01}})}, Case{"2 m hill", hill}}) {
        pm::state().reset();
        const auto [xs, zs] = grid_of(surface(c.points, 1.0));
        double top = INFINITY, bottom = -INFINITY;
        for (const auto& [x, z] : c.points) top = std::min(top, z), bottom = std::max(bottom, z);
        for (i32 j = 1; j < static_cast<i32>(zs.size()); ++j) {
            EXPECT_GE(zs(j + 1) - zs(j), 0.05 - 1e-9) << c.name << " at " << zs(j);
            const bool beside_electrodes = std::any_of(c.points.begin(), c.points.end(), [&](const auto& p) {
                return p.first >= 0.0 && p.first <= 11.0 && zs(j) >= p.second - 0.3 && zs(j) <= p.second + 0.3;
            });
            if (zs(j + 1) <= bottom && beside_electrodes) {
                EXPECT_LT(zs(j + 1) - zs(j), 1.0 / 3.0) << c.name << " at " << zs(j);
            }
        }
        // Ground within half a row of the top is level to the rows.
        const double hung = bottom - top < 0.05 ? top : bottom;
        for (int k = 1; k <= 24; ++k)
            EXPECT_TRUE(contains(zs, hung + depth_table[static_cast<std::size_t>(k - 1)])) << c.name << " " << k;
        EXPECT_DOUBLE_EQ(zs(1), top) << c.name;
    }
}

// Ground surveyed between the electrodes that rises above the highest of
// them (ripple crests on a hilltop, the electrodes in its hollows) has rows
// from its highest point down: the mesh holds a surface node within the
// cells of its row, and with the top row on the highest electrode the crests
// were cut to it (a 7 cm ripple of 0.9 m on a hill under electrodes 1.5 m
// apart read 6.5 % off an independent solution).
TEST_F(PriorModelTest, RowsReachTheSurveyedGroundBetweenTheElectrodes) {
    const auto ground = [](double x) {
        return 1.0 - 0.5 * std::sin(x / 1.8 * std::numbers::pi / 11) +
               0.07 * std::sin(2.0 * std::numbers::pi * x / 0.9 + 0.5 * std::numbers::pi);
    };
    std::vector<std::pair<double, double>> electrodes;
    for (int i = 0; i < 12; ++i) electrodes.emplace_back(i * 1.8, ground(i * 1.8));
    Main_data_dcr2d d = surface(electrodes, 1.8);
    const i32 n = 133;
    d.ground.allocate(n, 2);
    double top = INFINITY, bottom = -INFINITY;
    for (i32 k = 1; k <= n; ++k) {
        d.ground(k, 1) = 0.15 * (k - 1);
        d.ground(k, 2) = ground(0.15 * (k - 1));
        top = std::min(top, d.ground(k, 2));
        bottom = std::max(bottom, d.ground(k, 2));
    }
    double highest_electrode = INFINITY;
    for (const auto& [x, z] : electrodes) highest_electrode = std::min(highest_electrode, z);
    ASSERT_LT(top, highest_electrode - 0.1);
    const auto [xs, zs] = grid_of(d);
    EXPECT_NEAR(zs(1), top, 1e-9);
}

// The grid on relief costs the cells of the same electrodes on level ground
// and the rows the relief needs: at most three times the level grid's cells
// for a 1.1 m hill under 48 electrodes 0.5 m apart, a 2.6 m valley under 45
// a metre apart and 96 electrodes 0.5 m apart on ground undulating by 1.8 m
// (slopes up to 9 degrees).
TEST_F(PriorModelTest, ReliefCostsAtMostThreeTimesTheLevelCells) {
    struct Case {
        const char* name;
        int count;
        double a;
        std::function<double(double)> ground;
    };
    for (const Case& c :
         {Case{"hill", 48, 0.5, [](double x) { return 1.1 * std::exp(-std::pow((x - 12.0) / 4.0, 2)); }},
          Case{"valley", 45, 1.0,
               [](double x) { return 2.6 - 2.6 * std::pow(std::sin(x * std::numbers::pi / 44.0), 2); }},
          Case{"undulating", 96, 0.5, [](double x) { return 0.9 + 0.9 * std::sin(x / 6.0); }}}) {
        std::vector<std::pair<double, double>> relief, level;
        for (int i = 0; i < c.count; ++i) {
            relief.emplace_back(i * c.a, c.ground(i * c.a));
            level.emplace_back(i * c.a, 0.0);
        }
        pm::state().reset();
        const auto [xr, zr] = grid_of(surface(relief, c.a));
        pm::state().reset();
        const auto [xl, zl] = grid_of(surface(level, c.a));
        const double cells = double(xr.size() - 1) * double(zr.size() - 1);
        const double flat = double(xl.size() - 1) * double(zl.size() - 1);
        EXPECT_LE(cells, 3.0 * flat) << c.name << ": " << xr.size() - 1 << " x " << zr.size() - 1;
    }
}

TEST_F(PriorModelTest, FallingTopographyIsFatalUnlessPositionsIncrease) {
    dcr2dphy_test::reset_air();
    Main_data_dcr2d d = surface({{0, 0}, {2, 0}, {1, 0}}, 1.0);
    Array1<double> xs;
    Array1<double> zs;
    ORVEL_EXPECT_FATAL(pm::create_grid_model_dcr2d(d, xs, zs), "must increase along the line");
}

// Two transfer resistances whose apparent resistivities are 10 and 1000 ohm-m.
Main_data_dcr2d two_data() {
    Main_data_dcr2d d = flat_line(4, 1.0);
    d.ndata = 2;
    d.val = Array1<double>{10.0 / 5.0, 1000.0 / 20.0};
    d.geo_k = Array1<double>{5.0, 20.0};
    d.positive_geo_k = 1;
    return d;
}

TEST_F(PriorModelTest, StartConductivity) {
    Main_data_dcr2d d = two_data();
    EXPECT_DOUBLE_EQ(pm::compute_initial_conductivity_dcr2d(d, "LIN", 100.0), 0.01);
    EXPECT_NEAR(pm::compute_initial_conductivity_dcr2d(d, "LIN", 0.0), 0.01, 1e-15);
    // Apparent resistivities (a negative factor, or a factor of 0) are used as they stand.
    Main_data_dcr2d rho = d;
    rho.positive_geo_k = 0;
    EXPECT_NEAR(pm::compute_initial_conductivity_dcr2d(rho, "LIN", 0.0), 1.0 / 10.0, 1e-15);
    Main_data_dcr2d zero = d;
    zero.geo_k(1) = 0.0;
    EXPECT_NEAR(pm::compute_initial_conductivity_dcr2d(zero, "LIN", 0.0), 1.0 / 10.0, 1e-15);
}

TEST_F(PriorModelTest, StartModelIsHomogeneousAndScalesTheAir) {
    struct Case {
        double rho0;
        double expected_rho;
        double expected_air;
    };
    for (const Case c : {Case{100.0, 100.0, 1e8}, Case{0.0, 100.0, 1e8}, Case{2000.0, 2000.0, 2e9}}) {
        dcr2dphy_test::reset_air();
        pm::state().reset();
        Main_data_dcr2d d = two_data();
        dcr2dphy_test::Built<dcr2dphy::Model_inv_dcr2d> b;
        double rho0 = c.rho0;
        pm::create_prior_model_dcr2d(d, b.model, param_dcr2d::Approximation::fd, rho0);
        EXPECT_NEAR(rho0, c.expected_rho, 1e-9);
        EXPECT_NEAR(param_dcr2d::state().airresist, c.expected_air, 1e-3);
        EXPECT_EQ(pm::state().espacing, 1.0);
        EXPECT_EQ(b.grid.get_nx_element2d(), 2 * 4 + 18);
        EXPECT_EQ(b.grid.get_nz_element2d(), 23);
        for (const double v : b.model.val) EXPECT_NEAR(v, 1.0 / c.expected_rho, 1e-15);
    }
}

}  // namespace
