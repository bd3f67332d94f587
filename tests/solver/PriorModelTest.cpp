// The automatic inversion grid and the homogeneous start model on it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
    // ground with relief),
    // 60 degrees (6) and 70 degrees (7): the two surface points are diagonal
    // neighbours of the first grid.
    struct Case {
        double angle;
        int m;
    };
    for (const Case c : {Case{45.0, 3}, Case{45.5, 4}, Case{60.0, 6}, Case{70.0, 7}}) {
        pm::state().reset();
        const double dz = 2.0 * std::tan(c.angle * std::numbers::pi / 180.0);
        const auto [xs, zs] = grid_of(surface({{0.0, 0.0}, {2.0, dz}}, 2.0));
        for (int k = 1; k < c.m; ++k) {
            EXPECT_TRUE(contains(xs, k * 2.0 / c.m)) << c.angle << " " << k;
            EXPECT_TRUE(contains(zs, k * dz / c.m)) << c.angle << " " << k;
        }
        // The cells along the slope form a staircase of m steps.
        EXPECT_EQ(index_of(xs, 2.0) - index_of(xs, 0.0), c.m) << c.angle;
        EXPECT_EQ(index_of(zs, dz) - index_of(zs, 0.0), c.m) << c.angle;
    }
}

TEST_F(PriorModelTest, SlopingLineEndsAsAStaircaseAlongEverySegment) {
    Main_data_dcr2d d =
        surface({{0, 0}, {1, 0}, {2, 0.3}, {3, 1.1}, {4, 1.2}, {5, 2.5}, {6, 2.5}, {7, 1.0}, {8, 0.9}}, 1.0);
    const auto [xs, zs] = grid_of(d);
    for (i32 i = 1; i < d.ntopo; ++i) {
        const i32 ixa = index_of(xs, d.topo(i, 1)), ixb = index_of(xs, d.topo(i + 1, 1));
        const i32 iza = index_of(zs, d.topo(i, 2)), izb = index_of(zs, d.topo(i + 1, 2));
        ASSERT_TRUE(ixa != 0 && ixb != 0 && iza != 0 && izb != 0) << i;
        if (d.topo(i, 2) != d.topo(i + 1, 2)) {
            EXPECT_EQ(ixb - ixa, std::abs(izb - iza)) << "segment " << i;
        }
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

// The layers under every electrode, below the ground beside it, keep to the
// default layering hung from that electrode (within half a layer), whatever
// lies deeper: a line beside a remote 2 mm or 3.3 m below it, a gentle plane
// out to remotes far below the line. A line beside a remote a centimetre
// above it keeps the layers of a level line: no row a centimetre thick.
TEST_F(PriorModelTest, LayersStartUnderEveryElectrode) {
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
    for (const Case& c :
         {Case{"remote 2 mm lower", with({{-82.0, 0.002}, {93.0, 0.0}})},
          Case{"remote 3.3 m lower", with({{-82.0, 0.002}, {93.0, 3.3}})}, Case{"0.5 % plane, remotes 2 km out", plane},
          Case{"remote 1 cm higher", with({{-500.0, -0.01}, {511.0, -0.01}})}}) {
        pm::state().reset();
        const auto [xs, zs] = grid_of(surface(c.points, 1.0));
        for (std::size_t i = 0; i < c.points.size(); ++i) {
            const auto [x, z] = c.points[i];
            double beside = z;
            if (i > 0) beside = std::max(beside, c.points[i - 1].second);
            if (i + 1 < c.points.size()) beside = std::max(beside, c.points[i + 1].second);
            for (std::size_t k = 1; k < depth_table.size(); ++k) {
                if (z + depth_table[k - 1] < beside) continue;
                bool node = false;
                for (const double level : zs)
                    node = node || (level > z + depth_table[k - 1] + 1e-9 &&
                                    level <= z + depth_table[k] + 0.5 * (depth_table[k] - depth_table[k - 1]) + 1e-9);
                EXPECT_TRUE(node) << c.name << ": under " << x << " between " << depth_table[k - 1] << " and "
                                  << depth_table[k];
            }
        }
        if (c.points.front().second == -0.01) {
            for (int k = 1; k < 6; ++k) EXPECT_FALSE(contains(zs, 0.2 * k - 0.01, 1e-6)) << k;
        }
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
