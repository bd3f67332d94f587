#include "orvel/ElectrodeGeometry.hpp"

#include "orvel/DataTools.hpp"
#include "orvel/EngineError.hpp"
#include "orvel/Survey.hpp"
#include "orvel/Text.hpp"

#include "engine/FailingFiles.hpp"
#include "support/Surveys.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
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

TEST(Terrain, DepthsAreTheSurveyedElevationsBelowTheHighest) {
    const std::vector<double> elevations = {100.25, 100.75, 100.8, 100.2, 100.5, -0.2, -2.3, 7.0, 3.74, 100.81};
    std::string file = "Terrain\n" + std::to_string(elevations.size()) + "\n";
    for (std::size_t i = 0; i < elevations.size(); ++i) {
        file += std::to_string(i) + ", " + text::shortest(elevations[i]) + "\n";
    }
    TestFolder folder;
    const std::vector<Point> points = DataTools::terrain(folder.write("line.trn", file));
    ASSERT_EQ(points.size(), elevations.size());
    for (std::size_t i = 0; i < elevations.size(); ++i) {
        EXPECT_EQ(points[i].x, double(i));
        EXPECT_EQ(points[i].z, 100.81 - elevations[i]) << "elevation " << elevations[i];
    }
}

TEST(Terrain, AFileListedFromTheFarEndReadsInLineOrder) {
    TestFolder folder;
    const std::vector<Point> forward = DataTools::terrain(folder.write("a.trn", "0,10\n1,10.5\n2,11.2\n3,10\n"));
    EXPECT_EQ(DataTools::terrain(folder.write("b.trn", "3,10\n2,11.2\n1,10.5\n0,10\n")), forward);
    EXPECT_EQ(forward, (std::vector<Point>{{0, 11.2 - 10}, {1, 11.2 - 10.5}, {2, 0}, {3, 11.2 - 10}}));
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
    EXPECT_EQ(points, (std::vector<Point>{{0.0, 11.1 - 10.0}, {1.0, 11.1 - 9.6}, {2.5, 0.0}}));
}

TEST(Terrain, FailuresCarryTheirMessages) {
    TestFolder folder;
    expectFailures(folder, "bad.trn",
                   {
                       // Blanks only, no commas: no line is a record.
                       {"0 10\n1 11\n2 12\n",
                        "TRN has no electrode positions (bad.trn: no line holds a position "
                        "and an elevation separated by a comma)"},
                       {"Title\n0,10\n",
                        "TRN has no electrode positions (bad.trn, line 2 is its only position; a line needs two)"},
                       {"",
                        "TRN has no electrode positions (bad.trn: no line holds a position and an elevation "
                        "separated by a comma)"},
                       {"x,elevation\n0,10\n1,11\n", "Invalid number: x (bad.trn, line 1)"},
                       {"0,10\n1,inf\n", "Invalid number: inf (bad.trn, line 2)"},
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

TEST(ApplyTerrain, AlongSurfacePositionsFollowTheSurveyedGround) {
    // 48 electrodes taped every a metres along ground that climbs 0.6 a over
    // two steps of every three and is level on the third: a climbing step is
    // 0.8 a long horizontally (a 3-4-5 slope), a level one a.
    for (double a : {0.5, 2.0}) {
        std::vector<double> elevations = {100.0};
        std::string file = "Line\n2\n0, 100\n";
        for (int k = 1; k < 48; ++k) {
            elevations.push_back(elevations.back() + (k % 3 == 0 ? 0.0 : 0.6 * a));
            file += text::shortest(k * a) + ", " + text::shortest(elevations.back()) + "\n";
        }
        TestFolder folder;
        const Survey result = DataTools::applyTerrain(support::flatLine(48, a), folder.write("line.trn", file));
        ASSERT_TRUE(result.alongSurface);
        double x = 0.0;
        for (int k = 0; k < 48; ++k) {
            if (k > 0) x += k % 3 == 0 ? a : 0.8 * a;
            EXPECT_EQ(result.electrodes[k].z, elevations.back() - elevations[k]) << a << ", electrode " << k + 1;
            EXPECT_NEAR(result.topography[k].x, x, 1e-9) << a << ", electrode " << k + 1;
        }
    }
}

TEST(ApplyTerrain, NeedsOneRowPerElectrode) {
    TestFolder folder;
    const auto path = folder.write("line.trn", "0,10\n1,10\n2,10\n");
    EXPECT_THAT([&] { DataTools::applyTerrain(surveyOf(4), path); },
                ThrowsMessage<EngineError>(StrEq("TRN needs one row per electrode (line.trn: 3 positions for 4 "
                                                 "electrodes)")));
}

// A line taped along the surface keeps its topography block as its file gave
// it; the ground of a terrain or UTM file replaces that ground, and no block
// of the former one stays behind to stand for the new.
TEST(ApplyTerrain, NoAlongSurfaceBlockOfTheFormerGroundStays) {
    TestFolder folder;
    const Survey taped = Survey::read(
        folder.write("line.kpr",
                     "Survey Type: DCR2D\nProfile Name: L\nArray Type: wenner\nElectrode Spacing: 1\n"
                     "Number of Data: 1\nNumber of Electrode: 4\nRHO Type: resistivity\n"
                     "Position Type: along surface\nData Pattern: EC1 EP1 EP2 EC2 RHO\n\nElectrode Position\n"
                     "1 0 0\n2 1 0\n3 2 0\n4 3 0\n\nList\n1 2 3 4 100\n5\n-1 0\n0 0\n1.5 0.5\n2.5 0.2\n3 0\n"),
        3);
    ASSERT_FALSE(taped.topographyAlongSurface.empty());
    const Survey terrain = DataTools::applyTerrain(taped, folder.write("line.trn", "2\n0,10\n1,10.5\n2,11\n3,10\n"));
    EXPECT_TRUE(terrain.alongSurface);
    EXPECT_TRUE(terrain.topographyAlongSurface.empty());
    const Survey utm = DataTools::applyUTM(
        taped, folder.write("line.csv", "Easting,Northing,Elevation\n0,0,100\n3,4,100\n6,8,99.5\n9,12,99\n"));
    EXPECT_TRUE(utm.topographyAlongSurface.empty());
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
    // Depths below the highest elevation, as surveyed.
    EXPECT_EQ(p[0].z, 0.0);
    EXPECT_EQ(p[1].z, 10.2 - 9.9);
    EXPECT_EQ(p[2].z, 10.2 - 9.0);
    EXPECT_EQ(p[3].z, 10.2 - 10.0);
    EXPECT_EQ(p[4].z, 10.2 - 8.1);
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

TEST(Utm, RecordsAreListsOfNumbersSeparatedByCommasOrBlanks) {
    TestFolder folder;
    const std::vector<Point> expected = {{0, 0}, {5, 10.5 - 9.25}};
    for (const char* records : {"0 0 10.5\n3 4 9.25\n", "0\t0\t10.5\n3\t4\t9.25\n", "0, 0 10.5\n3 ,4,  9.25\n"}) {
        const auto path = folder.write("line.csv", std::string("Easting,Northing,Elevation\n") + records);
        EXPECT_EQ(DataTools::utm(path), expected) << records;
    }
}

TEST(Utm, FailuresCarryTheirMessages) {
    TestFolder folder;
    expectFailures(
        folder, "bad.csv",
        {
            {"", "Empty UTM CSV (bad.csv: no line)"},
            {"\n\r\n\n", "Empty UTM CSV (bad.csv: no line)"},
            {"Easting,Northing,Height\n0,0,1\n1,1,1\n",
             "UTM CSV requires Easting, Northing, Elevation (bad.csv, line 1: no Elevation column among names "
             "separated by commas)"},
            {"\nEasting Northing Elevation\n0 0 1\n1 1 1\n",
             "UTM CSV requires Easting, Northing, Elevation (bad.csv, line 2: no Easting, Northing, Elevation "
             "column among names separated by commas)"},
            {"Easting,Northing,Elevation\n", "Invalid UTM records (bad.csv: no record below the header)"},
            {"Easting,Northing,Elevation\n0,0,1\n",
             "Invalid UTM records (bad.csv, line 2 is its only record; a line needs two)"},
            {"Easting,Northing,Elevation\n0,0,1\n1,1\n",
             "Invalid UTM records (bad.csv, line 3: no Elevation in column 3)"},
            {"Easting,Northing,Elevation\n0,0,1\n1,1,1\n   \n",  // a record of blanks
             "Invalid UTM records (bad.csv, line 4: no Easting in column 1)"},
            {"Point,Easting,Northing,Elevation\n1,0,0,1\n2,,1,1\n",  // the empty cell keeps its column
             "Invalid UTM records (bad.csv, line 3: no Easting in column 2)"},
            {"Easting,Northing,Elevation\n0,0,1\n1,1,abc\n", "Invalid number: abc (bad.csv, line 3)"},
            {"Easting,Northing,Elevation,Note\n0,0,1,x\n1,1,1,y\n", "Invalid number: x (bad.csv, line 2)"},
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

namespace {

// UTM text of 48 electrodes on a straight bearing (3-4-5 in easting and
// northing), the k-th at horizontal distance d(k) and elevation h(k).
template <class Distance, class Elevation>
std::string utmLine(Distance d, Elevation h) {
    std::string text = "Easting,Northing,Elevation\n";
    for (int k = 0; k < 48; ++k) {
        text += text::shortest(500000.0 + 0.6 * d(k)) + "," + text::shortest(4000000.0 + 0.8 * d(k)) + "," +
                text::shortest(h(k)) + "\n";
    }
    return text;
}

// The geometric factor of four electrodes from their surveyed coordinates.
double surveyedFactor(const std::vector<std::array<double, 3>>& at, const std::vector<int>& e) {
    auto r = [&](int a, int b) { return std::hypot(at[a][0] - at[b][0], at[a][1] - at[b][1], at[a][2] - at[b][2]); };
    return std::numbers::pi / (1 / r(e[0], e[2]) - 1 / r(e[0], e[3]) - 1 / r(e[1], e[2]) + 1 / r(e[1], e[3]));
}

}  // namespace

TEST(ApplyUtm, FactorsFollowTheSurveyedGroundAtAnySpacing) {
    for (double a : {0.5, 2.0}) {
        const Survey line = support::wennerLine("Line", 48, a);
        TestFolder folder;
        // A straight ramp rising 10 m with the electrodes a apart along it: the
        // Wenner factor of n spacings is pi n a, as on level ground (to the
        // nanometres that coordinates of 4000 km keep).
        const double rise = 10.0 / 47;
        const double step = std::sqrt(a * a - rise * rise);
        const Survey ramp = DataTools::applyUTM(
            line, folder.write("ramp.csv",
                               utmLine([&](int k) { return k * step; }, [&](int k) { return 100.0 + k * rise; })));
        for (const Measurement& m : ramp.measurements) {
            const double n = m.electrodes[2] - m.electrodes[0];
            EXPECT_NEAR(*m.geometricFactor, std::numbers::pi * n * a, 1e-8 * n * a) << a;
        }
        // Ground that steepens towards the end: each factor is the one of the
        // surveyed coordinates, and the depths are the surveyed elevations.
        std::vector<std::array<double, 3>> at;
        const std::string curve =
            utmLine([&](int k) { return k * 0.9 * a; }, [&](int k) { return 100.0 + 10.0 * std::pow(k / 47.0, 2.0); });
        for (const std::string& row : text::splitLines(curve)) {
            const std::vector<double> v = Survey::nums(row.starts_with("E") ? "" : row);
            if (v.size() == 3) at.push_back({v[0], v[1], v[2]});
        }
        const Survey curved = DataTools::applyUTM(line, folder.write("curve.csv", curve));
        for (int k = 0; k < 48; ++k) EXPECT_EQ(curved.electrodes[k].z, at.back()[2] - at[k][2]) << a << " " << k;
        for (const Measurement& m : curved.measurements) {
            const double expected = surveyedFactor(at, m.electrodes);
            EXPECT_NEAR(*m.geometricFactor, expected, 1e-12 * expected) << a;
        }
    }
}

TEST(ApplyUtm, UsesEastingAndNorthingNotTheUnrolledLine) {
    TestFolder folder;
    // C1 and C2 on the E axis, P1 and P2 on their bisector: the factor's
    // denominator vanishes in three dimensions although the unrolled line is fine.
    const auto path = folder.write("square.csv", "Easting,Northing,Elevation\n0,0,5\n2,0,5\n1,1,5\n1,3,5\n");
    const Survey survey = surveyOf(4, {wenner(0, 1, 2, 3)});
    EXPECT_THAT([&] { DataTools::applyUTM(survey, path); },
                ThrowsMessage<EngineError>(StrEq("Invalid UTM geometric factor (square.csv: datum 1 on lines 2, "
                                                 "3, 4 and 5 measures no potential difference over a uniform "
                                                 "earth)")));
}

TEST(ApplyUtm, FailuresCarryTheirMessages) {
    TestFolder folder;
    const auto path = folder.write("line.csv", "Easting,Northing,Elevation\n0,0,5\n1,0,5\n1,0,5\n3,0,5\n6,0,5\n");
    struct Case {
        Survey survey;
        const char* message;
    };
    const std::vector<Case> cases = {
        {surveyOf(4), "UTM needs one row per electrode (line.csv: 5 records for 4 electrodes)"},
        // Electrodes 1 and 2 share one place; the x of the unrolled line differs.
        {surveyOf(5, {wenner(0, 4, 1, 3), wenner(1, 3, 2, 0)}),
         "Coincident UTM electrodes (line.csv: datum 2 has a current and a potential electrode at one place, lines "
         "3 and 4)"},
        {surveyOf(5, {wenner(0, 4, 1, 3), Measurement({0, 3, 1}, 1.0, 0.1)}), "Invalid electrode index"},
        {surveyOf(5, {wenner(0, 5, 1, 3)}), "Invalid electrode index"},
        {surveyOf(5, {wenner(0, 4, -1, 3)}), "Invalid electrode index"},
    };
    for (const Case& c : cases) {
        EXPECT_THAT([&] { DataTools::applyUTM(c.survey, path); }, ThrowsMessage<EngineError>(StrEq(c.message)));
    }
}
