#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "engine/DataToolsSupport.hpp"
#include "orvel/Survey.hpp"

using namespace orvel;
using support::flatLine;

namespace {

Measurement datum(std::vector<int> electrodes) { return Measurement(std::move(electrodes), 1.0, 0.01); }

Survey lineAt(std::vector<Point> electrodes, double spacing = 1.0, int array = ArrayCode::wenner) {
    return Survey("Line", spacing, array, electrodes, electrodes, {});
}

}  // namespace

// Median depths of investigation over a half-space as tabulated in the
// geophysical literature (Edwards 1977), for unit electrode spacing.
struct DepthCase {
    const char* name;
    int array;
    std::vector<int> electrodes;
    double x;
    double z;
};

void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

class PseudoDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(PseudoDepth, MatchesTabulatedMedianDepth) {
    const DepthCase& c = GetParam();
    const Point p = flatLine(12, 1.0, c.array).pseudo(datum(c.electrodes));
    EXPECT_DOUBLE_EQ(p.x, c.x);
    EXPECT_DOUBLE_EQ(p.z, c.z);
}

INSTANTIATE_TEST_SUITE_P(Arrays, PseudoDepth,
                         ::testing::Values(DepthCase{"WennerA1", 1, {0, 3, 1, 2}, 1.5, 0.519},
                                           DepthCase{"SchlumbergerN1", 7, {0, 3, 1, 2}, 1.5, 0.519},
                                           DepthCase{"SchlumbergerN2", 7, {0, 5, 2, 3}, 2.5, 0.925},
                                           DepthCase{"SchlumbergerN3", 7, {0, 7, 3, 4}, 3.5, 1.318},
                                           DepthCase{"DipoleDipoleN1", 3, {1, 0, 2, 3}, 1.5, 0.416},
                                           DepthCase{"DipoleDipoleN2", 3, {1, 0, 3, 4}, 2.0, 0.697},
                                           DepthCase{"DipoleDipoleN3", 3, {1, 0, 4, 5}, 2.5, 0.962},
                                           DepthCase{"DipoleDipoleN6", 3, {1, 0, 7, 8}, 4.0, 1.730}),
                         [](const ::testing::TestParamInfo<DepthCase>& info) { return std::string(info.param.name); });

TEST(Pseudo, DepthScalesWithTheLayout) {
    // Over a half-space the depth of investigation is proportional to the
    // electrode separation.
    const Point p = flatLine(12, 2.0).pseudo(datum({0, 3, 1, 2}));
    EXPECT_DOUBLE_EQ(p.x, 3.0);
    EXPECT_DOUBLE_EQ(p.z, 1.038);
}

TEST(Pseudo, GradientDepthLiesWhereTheResponseHalves) {
    const Point p = flatLine(12, 1.0, ArrayCode::gradient).pseudo(datum({0, 10, 4, 5}));
    EXPECT_DOUBLE_EQ(p.x, 4.75);
    // f(z) of the layout against half its surface value: the rounded depth lies
    // within half a millimetre of the crossing.
    const double a = 0, b = 10, m = 4, n = 5;
    auto f = [&](double z) {
        auto g = [&](double d) { return 1.0 / std::sqrt(d * d + 4 * z * z); };
        return g(a - m) - g(a - n) - g(b - m) + g(b - n);
    };
    const double half = f(0) / 2;
    EXPECT_LE((f(p.z - 0.0005) - half) * (f(p.z + 0.0005) - half), 0.0);
}

TEST(Pseudo, UnplaceableMeasurementsGiveNaN) {
    const Survey line = flatLine(4);
    for (const std::vector<int>& e : {std::vector<int>{0, 3, 1}, {0, 4, 1, 2}, {-1, 3, 1, 2}, {0, 3, 1, 2, 0}}) {
        const Point p = line.pseudo(datum(e));
        EXPECT_TRUE(std::isnan(p.x) && std::isnan(p.z)) << e.size();
    }
    // C1 and P1 at one position.
    const Point p = lineAt({{0, 0}, {0, 0}, {2, 0}, {3, 0}}).pseudo(datum({0, 3, 1, 2}));
    EXPECT_TRUE(std::isnan(p.x) && std::isnan(p.z));
}

TEST(Pseudo, ElevationsReplacePositionsByMultiplesOfTheSpacing) {
    // Gap pair (1, 2); the last pair (2, 3) is not examined. Positions 1, 2, 4, 5.
    const Point raised = lineAt({{0, 1}, {1, 1}, {3.5, 1}, {4.5, 1}}).pseudo(datum({0, 3, 1, 2}));
    EXPECT_DOUBLE_EQ(raised.x, 3.0);
    // The same electrodes on a flat line keep their stored x.
    const Point flat = lineAt({{0, 0}, {1, 0}, {3.5, 0}, {4.5, 0}}).pseudo(datum({0, 3, 1, 2}));
    EXPECT_DOUBLE_EQ(flat.x, 2.25);
    // A wide last pair alone is no gap: positions 0, 1, 2, 3 (Wenner, a = 1).
    const Point lastWide = lineAt({{0, 1}, {1, 1}, {2, 1}, {9, 1}}).pseudo(datum({0, 3, 1, 2}));
    EXPECT_DOUBLE_EQ(lastWide.x, 1.5);
    EXPECT_DOUBLE_EQ(lastWide.z, 0.519);
    // Elevations summing to zero or less count as a flat line.
    const Point depths = lineAt({{0, -1}, {1, 0}, {3.5, 0}, {4.5, 0}}).pseudo(datum({0, 3, 1, 2}));
    EXPECT_DOUBLE_EQ(depths.x, 2.25);
}

TEST(Pseudo, NoCrossingGivesThePlainMeanAndNaNDepth) {
    // A dipole-dipole layout labelled Wenner: the search stops at |C2 - C1|,
    // above the depth where the response halves.
    const Survey line = flatLine(12, 0.37);
    const Point p = line.pseudo(datum({0, 1, 6, 7}));
    EXPECT_DOUBLE_EQ(p.x, (0.0 + 0.37 + 6 * 0.37 + 7 * 0.37) / 4.0);
    EXPECT_TRUE(std::isnan(p.z));
}
