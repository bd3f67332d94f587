// DAT files written by other programs (shared data folder, not part of the project).

#include "engine/FormatTestSupport.hpp"
#include "orvel/Survey.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace orvel;
using namespace orvel::test_support;

namespace {

#define REQUIRE_SHARED_FILE(name) \
    if (!std::filesystem::exists(shared_data_file(name))) GTEST_SKIP() << "no shared data: " << name

// The value column of the data rows [first, first + count) of a file (lines
// counted from 1), read with a plain stream after turning commas into blanks.
std::vector<double> fileValues(const std::string& name, int first, int count, int column) {
    std::ifstream in(shared_data_file(name));
    std::string line;
    std::vector<double> values;
    for (int n = 1; std::getline(in, line) && n < first + count; ++n) {
        if (n < first) continue;
        std::replace(line.begin(), line.end(), ',', ' ');
        std::istringstream row(line);
        double v = 0;
        for (int k = 0; k <= column; ++k) row >> v;
        values.push_back(v);
    }
    return values;
}

// The survey's apparent resistivities must be the file's positive values, in order.
void expectApparentValues(const Survey& s, std::vector<double> values) {
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return !(v > 0); }), values.end());
    ASSERT_EQ(s.measurements.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_NEAR(s.apparent(s.measurements[i]), values[i], 1e-12 * values[i]) << "datum " << i;
    }
}

// Written back in both formats, the survey reads as the same data: DAT keeps
// every apparent resistivity on the horizontal electrode positions (on a level
// line the stored ones, and then the resistances too), KPR keeps the apparent
// resistivities to its four decimals.
void expectRoundTrips(const Survey& s) {
    const bool level = std::all_of(s.electrodes.begin(), s.electrodes.end(),
                                   [&](const Point& p) { return p.z == s.electrodes.front().z; });
    TestFolder folder;
    s.writeDAT(folder / "back.dat");
    s.writeKPR(folder / "back.kpr");
    const Survey dat = Survey::read(folder / "back.dat", 5);
    const Survey kpr = Survey::read(folder / "back.kpr", 5);
    ASSERT_EQ(dat.measurements.size(), s.measurements.size());
    ASSERT_EQ(kpr.measurements.size(), s.measurements.size());
    EXPECT_EQ(dat.electrodes, level ? s.electrodes : s.horizontalElectrodes());
    for (std::size_t i = 0; i < s.measurements.size(); ++i) {
        const double a = s.apparent(s.measurements[i]);
        if (level) {
            EXPECT_EQ(dat.measurements[i].resistance, s.measurements[i].resistance) << "datum " << i;
        }
        EXPECT_NEAR(dat.apparent(dat.measurements[i]), a, 1e-12 * a) << "datum " << i;
        EXPECT_NEAR(kpr.apparent(kpr.measurements[i]), a, 1e-4 + 1e-12 * a);
    }
}

}  // namespace

TEST(RealDatFiles, WennerBlocksWithCrLfAndTrailingZeroLines) {
    REQUIRE_SHARED_FILE("resipy_wenner_blocks.dat");
    const Survey s = Survey::read(shared_data_file("resipy_wenner_blocks.dat"), 5);
    EXPECT_EQ(s.name, "Blocks");
    EXPECT_EQ(s.array, ArrayCode::wenner);
    EXPECT_EQ(s.spacing, 1.0);
    EXPECT_TRUE(s.alongSurface);
    EXPECT_EQ(s.electrodes.size(), 101u);
    EXPECT_EQ(s.electrodes.front(), Point(0, 0));
    EXPECT_EQ(s.electrodes.back(), Point(100, 0));
    expectApparentValues(s, fileValues("resipy_wenner_blocks.dat", 7, 1648, 2));
    expectRoundTrips(s);
}

TEST(RealDatFiles, DipoleDipoleWithCommasAndTabs) {
    REQUIRE_SHARED_FILE("chiapas_nah2_dd_waterborne.dat");
    const Survey s = Survey::read(shared_data_file("chiapas_nah2_dd_waterborne.dat"), 5);
    EXPECT_EQ(s.name, "Irgendein Text");
    EXPECT_EQ(s.array, ArrayCode::dipoleDipole);
    EXPECT_EQ(s.spacing, 5.0);
    expectApparentValues(s, fileValues("chiapas_nah2_dd_waterborne.dat", 7, 87, 3));
    // The first row: centre 112.384108, a = 5, n = 1: C2 at centre - 7.5.
    const auto& m = s.measurements[0];
    EXPECT_DOUBLE_EQ(s.electrodes[static_cast<std::size_t>(m.electrodes[1])].x, 112.384108 - 7.5);
    EXPECT_DOUBLE_EQ(s.electrodes[static_cast<std::size_t>(m.electrodes[3])].x, 112.384108 - 7.5 + 15);
    // A level line: the topography stays on the electrodes and ends at the last one.
    EXPECT_EQ(s.topography, s.electrodes);
    expectRoundTrips(s);
}

TEST(RealDatFiles, GeneralMultigradientDropsNegativeData) {
    REQUIRE_SHARED_FILE("resipy_general_multigradient.dat");
    const Survey s = Survey::read(shared_data_file("resipy_general_multigradient.dat"), 5);
    EXPECT_EQ(s.array, ArrayCode::gradient);
    EXPECT_EQ(s.spacing, 2.0);
    EXPECT_EQ(s.sourceUsesResistance, false);  // line 6 reads 0
    EXPECT_TRUE(s.alongSurface);               // line 8 reads 2
    EXPECT_EQ(s.electrodes.size(), 61u);
    expectApparentValues(s, fileValues("resipy_general_multigradient.dat", 10, 742, 9));
    EXPECT_EQ(s.measurements.size(), 740u);
    expectRoundTrips(s);
}

TEST(RealDatFiles, GeneralWennerSchlumbergerWithTabsAndElevations) {
    REQUIRE_SHARED_FILE("resipy_general_ws_topoz.dat");
    const Survey s = Survey::read(shared_data_file("resipy_general_ws_topoz.dat"), 5);
    EXPECT_EQ(s.name.substr(0, 18), "MQ10mWS47eTopo.bin");
    EXPECT_EQ(s.array, ArrayCode::wennerSchlumberger);
    EXPECT_EQ(s.spacing, 10.0);
    EXPECT_EQ(s.electrodes.size(), 47u);
    // Elevations became depths below the highest electrode.
    const auto [low, high] = std::minmax_element(s.electrodes.begin(), s.electrodes.end(),
                                                 [](const Point& a, const Point& b) { return a.z < b.z; });
    EXPECT_EQ(low->z, 0.0);
    EXPECT_GT(high->z, 0.0);
    // Electrodes at x = 0 and 30 stand at 13 and 13.03 m in the file.
    EXPECT_EQ(s.electrodes[0].x, 0.0);
    EXPECT_EQ(s.electrodes[3].x, 30.0);
    EXPECT_NEAR(s.electrodes[0].z - s.electrodes[3].z, 0.03, 1e-12);
    expectApparentValues(s, fileValues("resipy_general_ws_topoz.dat", 10, 540, 9));
    expectRoundTrips(s);
}

TEST(RealDatFiles, TopographyWithATypeLineIsRejected) {
    REQUIRE_SHARED_FILE("resipy_dd_topo.dat");
    // The block starts with a type line ("2") before the count: the reader
    // takes the type line for the count and the count for a point, and says
    // so rather than guessing.
    const std::string message = engineMessage([] { Survey::read(shared_data_file("resipy_dd_topo.dat"), 5); });
    EXPECT_EQ(message,
              "Invalid topography (resipy_dd_topo.dat, line 599: line 598 (2) is read as the number of topography "
              "points, and line 599 (61) as its first point; a type line before the count is not read)");
}
