#include "orvel/ElectrodeGeometry.hpp"

#include "orvel/DataTools.hpp"
#include "orvel/EngineError.hpp"
#include "orvel/Survey.hpp"

#include "engine/FailingFiles.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

using namespace orvel;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

namespace {

Survey surveyOf(std::size_t electrodeCount, std::vector<Measurement> measurements = {}) {
    std::vector<Point> electrodes;
    for (std::size_t i = 0; i < electrodeCount; ++i) electrodes.emplace_back(double(i), 0.0);
    Survey s("Line1", 1.0, 1, electrodes, electrodes, std::move(measurements));
    return s;
}

Measurement wenner(int a, int b, int m, int n) { return Measurement({a, b, m, n}, 0.5, 0.01); }

}  // namespace

// ---------------------------------------------------------------- terrain ---

TEST(Terrain, ElevationsAreRoundedToHalfMetresBeforeTakingDepths) {
    struct Case {
        double elevation;
        double rounded;
    };
    const std::vector<Case> cases = {
        {100.25, 100.5}, {100.75, 100.5}, {100.8, 101.0}, {100.2, 100.0}, {100.5, 100.5},
        {-0.2, 0.0},     {-2.3, -2.5},    {-2.1, -2.0},   {7.0, 7.0},     {3.74, 3.5},
    };
    std::string file = "Terrain\n" + std::to_string(cases.size()) + "\n";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%zu, %.17g\n", i, cases[i].elevation);
        file += line;
    }
    TestFolder folder;
    const std::vector<Point> points = DataTools::terrain(folder.write("line.trn", file));
    ASSERT_EQ(points.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(points[i].x, double(i));
        EXPECT_EQ(points[i].z, 101.0 - cases[i].rounded) << "elevation " << cases[i].elevation;
    }
}

TEST(Terrain, OnlyCommaLinesThatAreNotCommentsAreRecords) {
    TestFolder folder;
    const auto path = folder.write("line.trn",
                                   "My line\r\n"           // title
                                   "4\r\n"                 // a count, no comma
                                   "; 9, 9\r\n"            // comment
                                   "  0.0 , 10.0, 99\r\n"  // extra numbers ignored
                                   "5,\r\n"                // one number only: skipped
                                   "\t1.0,9.6\r\n"
                                   "\r\n"
                                   "2.5  ,  11.1d0\n");  // D exponents accepted
    const std::vector<Point> points = DataTools::terrain(path);
    EXPECT_EQ(points, (std::vector<Point>{{0.0, 1.0}, {1.0, 1.5}, {2.5, 0.0}}));
}

TEST(Terrain, FailuresCarryTheirMessages) {
    TestFolder folder;
    expectFailures(folder, "bad.trn",
                   {
                       {"0 10\n1 11\n2 12\n", "TRN has no electrode positions"},  // blanks only, no commas
                       {"0,10\n", "TRN has no electrode positions"},
                       {"", "TRN has no electrode positions"},
                       {"x,elevation\n0,10\n1,11\n", "Invalid number: x"},
                       {"0,10\n1,inf\n", "Invalid number: inf"},
                       // Positions that go back or repeat reorder the electrodes.
                       {"0,10\n2,11\n1,12\n", "TRN x positions do not increase"},
                       {"0,10\n1,11\n1,12\n", "TRN x positions do not increase"},
                   },
                   [](const auto& path) { DataTools::terrain(path); });
    EXPECT_THROW(DataTools::terrain(folder.path() / "missing.trn"), std::filesystem::filesystem_error);
}

TEST(ApplyTerrain, ReplacesPositionsAndDropsStoredFactors) {
    TestFolder folder;
    const auto path = folder.write("line.trn", "0,10\n1,10.5\n2,11\n3,10\n");
    Survey survey = surveyOf(4, {wenner(0, 3, 1, 2)});
    survey.measurements[0].geometricFactor = 42.0;
    survey.alongSurface = true;
    const Survey original = survey;

    const Survey result = DataTools::applyTerrain(survey, path);
    const std::vector<Point> expected = {{0, 1}, {1, 0.5}, {2, 0}, {3, 1}};
    EXPECT_EQ(result.electrodes, expected);
    EXPECT_EQ(result.topography, expected);
    EXPECT_FALSE(result.alongSurface);  // no line "2" in the file
    EXPECT_FALSE(result.measurements[0].geometricFactor.has_value());
    EXPECT_EQ(result.measurements[0].electrodes, original.measurements[0].electrodes);
    EXPECT_EQ(result.measurements[0].resistance, original.measurements[0].resistance);
    EXPECT_EQ(result.id, original.id);
    EXPECT_EQ(result.name, original.name);
    EXPECT_EQ(survey, original);  // the input is untouched
}

TEST(ApplyTerrain, LineTwoMarksAlongSurfaceAndLevelsTheTopography) {
    TestFolder folder;
    const auto path = folder.write("line.trn", "Title\n  2  \n0,10\n1,10.5\n2,11\n3,10\n");
    const Survey result = DataTools::applyTerrain(surveyOf(4), path);
    const std::vector<Point> points = {{0, 1}, {1, 0.5}, {2, 0}, {3, 1}};
    EXPECT_TRUE(result.alongSurface);
    EXPECT_EQ(result.electrodes, points);
    EXPECT_EQ(result.topography, DataTools::horizontal(points));
    EXPECT_NE(result.topography, points);
}

TEST(ApplyTerrain, UnlevellablePositionsKeepTheRawTopography) {
    TestFolder folder;
    // A step of 3 m up over 1 m along the surface cannot be levelled; the
    // positions are used as they are.
    const auto path = folder.write("line.trn", "2\n0,10\n1,10\n2,13\n3,13\n");
    const Survey result = DataTools::applyTerrain(surveyOf(4), path);
    EXPECT_TRUE(result.alongSurface);
    EXPECT_EQ(result.topography, result.electrodes);
}

TEST(ApplyTerrain, NeedsOneRowPerElectrode) {
    TestFolder folder;
    const auto path = folder.write("line.trn", "0,10\n1,10\n2,10\n");
    EXPECT_THAT([&] { DataTools::applyTerrain(surveyOf(4), path); },
                ThrowsMessage<EngineError>(StrEq("TRN needs one row per electrode")));
}

// -------------------------------------------------------------------- UTM ---

TEST(Utm, StepsAccumulateWithZeroDifferencesLengthened) {
    TestFolder folder;
    const auto path = folder.write("line.csv",
                                   "Easting,Northing,Elevation\n"
                                   "500000,4000000,10.2\n"
                                   "500003,4000004,9.9\n"    // 3-4-5 step
                                   "500003,4000004,9.0\n"    // same place
                                   "500006,4000004,10.0\n"   // east only
                                   "500006,4000001,8.1\n");  // north only
    const std::vector<Point> p = DataTools::utm(path);
    ASSERT_EQ(p.size(), 5u);
    const double tiny = std::sqrt(2.0) * 0.0001;
    EXPECT_EQ(p[0].x, 0.0);
    EXPECT_DOUBLE_EQ(p[1].x, 5.0);
    EXPECT_NEAR(p[2].x - p[1].x, tiny, 1e-12);
    EXPECT_NEAR(p[3].x - p[2].x, std::sqrt(9.0 + 1e-8), 1e-12);
    EXPECT_NEAR(p[4].x - p[3].x, std::sqrt(9.0 + 1e-8), 1e-12);
    // Depths below the highest elevation (10.2), rounded after subtracting:
    // 0, 0.3 -> 0.5 (rounding the elevations first would give 0), 1.2 -> 1.0,
    // 0.2 -> 0, 2.1 -> 2.0.
    EXPECT_EQ(p[0].z, 0.0);
    EXPECT_EQ(p[1].z, 0.5);
    EXPECT_EQ(p[2].z, 1.0);
    EXPECT_EQ(p[3].z, 0.0);
    EXPECT_EQ(p[4].z, 2.0);
}

TEST(Utm, HeaderNamesMatchInAnyCaseAndPosition) {
    TestFolder folder;
    const auto path = folder.write("line.csv",
                                   " Point , EASTING,NORTHING\t,Elevation ,Remark\r\n"
                                   "1,10,20,5.0,7\r\n"
                                   "2,13,24,5.0,7\r\n"
                                   "\r\n\r\n");  // empty lines at the end are dropped
    EXPECT_EQ(DataTools::utm(path), (std::vector<Point>{{0, 0}, {5, 0}}));
}

TEST(Utm, EmptyCellsKeepTheirColumn) {
    TestFolder folder;
    // The empty remark cell does not shift northing and elevation to the left.
    const auto path = folder.write("line.csv",
                                   "Easting,Remark,Northing,Elevation\n"
                                   "0,,0,10\n"
                                   "3,,4,9\n");
    EXPECT_EQ(DataTools::utm(path), (std::vector<Point>{{0, 0}, {5, 1}}));
}

TEST(Utm, FailuresCarryTheirMessages) {
    TestFolder folder;
    expectFailures(
        folder, "bad.csv",
        {
            {"", "Empty UTM CSV"},
            {"\n\r\n\n", "Empty UTM CSV"},
            {"Easting,Northing,Height\n0,0,1\n1,1,1\n", "UTM CSV requires Easting, Northing, Elevation"},
            {"Easting Northing Elevation\n0 0 1\n1 1 1\n", "UTM CSV requires Easting, Northing, Elevation"},
            {"Easting,Northing,Elevation\n0,0,1\n", "Invalid UTM records"},
            {"Easting,Northing,Elevation\n0,0,1\n1,1\n", "Invalid UTM records"},
            {"Easting,Northing,Elevation\n0,0,1\n1,1,1\n   \n", "Invalid UTM records"},      // a record of blanks
            {"Point,Easting,Northing,Elevation\n1,0,0,1\n2,,1,1\n", "Invalid UTM records"},  // empty easting
            {"Easting,Northing,Elevation\n0,0,1\n1,1 2,1\n", "Invalid UTM records"},         // two numbers in one cell
            {"Easting,Northing,Elevation\n0,0,1\n1,1,abc\n", "Invalid number: abc"},
            {"Easting,Northing,Elevation,Note\n0,0,1,x\n1,1,1,y\n", "Invalid number: x"},
            // Coordinates no survey can have, which would overflow the steps.
            {"Easting,Northing,Elevation\n0,0,1\n1e308,0,1\n", "bad.csv, line 3: easting beyond 1e7 m"},
            {"Easting,Northing,Elevation\n0,0,1.7e308\n1,0,-1.7e308\n", "bad.csv, line 2: elevation beyond 1e7 m"},
        },
        [](const auto& path) { DataTools::utm(path); });
}

TEST(ApplyUtm, StraightLineFactorsEqualThoseOfTheUnrolledPositions) {
    TestFolder folder;
    // A straight line at 3-4-5 steps: the horizontal distances equal the x
    // differences, so the three-dimensional factor equals the survey's own.
    const auto path = folder.write("line.csv",
                                   "Easting,Northing,Elevation\n"
                                   "0,0,100\n3,4,100\n6,8,99.5\n9,12,99\n12,16,98\n");
    Survey survey = surveyOf(5, {wenner(0, 3, 1, 2), wenner(1, 4, 2, 3), wenner(0, 1, 2, 4)});
    survey.measurements[0].geometricFactor = 1234.0;
    survey.alongSurface = true;
    const Survey result = DataTools::applyUTM(survey, path);

    const std::vector<Point> expected = {{0, 0}, {5, 0}, {10, 0.5}, {15, 1}, {20, 2}};
    EXPECT_EQ(result.electrodes, expected);
    EXPECT_EQ(result.topography, expected);
    EXPECT_FALSE(result.alongSurface);
    for (const Measurement& m : result.measurements) {
        ASSERT_TRUE(m.geometricFactor.has_value());
        EXPECT_NEAR(*m.geometricFactor, result.factor(m.electrodes), 1e-9 * std::abs(*m.geometricFactor));
    }
    // Nearly a flat Wenner of 5 m spacing: pi / (1/5 - 1/10 - 1/10 + 1/5) = 5 pi,
    // changed a little by the slope of the third and fourth electrode.
    EXPECT_NEAR(*result.measurements[0].geometricFactor, 5 * std::numbers::pi, 0.1);
    EXPECT_TRUE(survey.measurements[0].geometricFactor == 1234.0);
}

TEST(ApplyUtm, UsesEastingAndNorthingNotTheUnrolledLine) {
    TestFolder folder;
    // C1 and C2 on the E axis, P1 and P2 on their bisector: the factor's
    // denominator vanishes in three dimensions although the unrolled line is fine.
    const auto path = folder.write("square.csv", "Easting,Northing,Elevation\n0,0,5\n2,0,5\n1,1,5\n1,3,5\n");
    const Survey survey = surveyOf(4, {wenner(0, 1, 2, 3)});
    EXPECT_THAT([&] { DataTools::applyUTM(survey, path); },
                ThrowsMessage<EngineError>(StrEq("Invalid UTM geometric factor")));
}

TEST(ApplyUtm, FailuresCarryTheirMessages) {
    TestFolder folder;
    const auto path = folder.write("line.csv", "Easting,Northing,Elevation\n0,0,5\n1,0,5\n1,0,5\n3,0,5\n6,0,5\n");
    struct Case {
        Survey survey;
        const char* message;
    };
    const std::vector<Case> cases = {
        {surveyOf(4), "UTM needs one row per electrode"},
        // Electrodes 1 and 2 share one place; the x of the unrolled line differs.
        {surveyOf(5, {wenner(0, 4, 1, 3), wenner(1, 3, 2, 0)}), "Coincident UTM electrodes"},
        {surveyOf(5, {wenner(0, 4, 1, 3), Measurement({0, 3, 1}, 1.0, 0.1)}), "Invalid electrode index"},
        {surveyOf(5, {wenner(0, 5, 1, 3)}), "Invalid electrode index"},
        {surveyOf(5, {wenner(0, 4, -1, 3)}), "Invalid electrode index"},
    };
    for (const Case& c : cases) {
        EXPECT_THAT([&] { DataTools::applyUTM(c.survey, path); }, ThrowsMessage<EngineError>(StrEq(c.message)));
    }
}
