/*
 * Tests the data-comparison tools on small hand-built surveys. It covers the order in which
 * DataTools::sorted lists measurements and the percentage difference between response and observed
 * apparent resistivities, with every input that difference refuses. It also covers the
 * geometric-mean repair value that neighbourAverage takes from a datum's profile and sounding
 * neighbours. Each error check compares the exact EngineError message through EXPECT_ENGINE_ERROR.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "engine/DataToolsSupport.hpp"
#include "orvel/DataComparison.hpp"

using namespace orvel;
using support::flatLine;
using support::reading;
using support::wenner;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Reduces measurements to their electrode lists, so an order check compares and prints only
// indices.
std::vector<std::vector<int>> electrodesOf(const std::vector<Measurement>& ms) {
    std::vector<std::vector<int>> out;
    for (const Measurement& m : ms) out.push_back(m.electrodes);
    return out;
}

}  // namespace

// Index 0 is C1 and index 2 is P1 here. {0, 3, 1, 2} leads with keys (0, 1), {0, 9, 3, 6} and {0,
// 1, 3, 4} tie at (0, 3) and keep their file order, and {2, 5, 3, 4} comes last.
TEST(Sorted, WennerOrdersByC1ThenP1AndKeepsTiesInFileOrder) {
    Survey s = flatLine(10);
    s.measurements = {Measurement({2, 5, 3, 4}, 1, 0), Measurement({0, 9, 3, 6}, 2, 0), Measurement({0, 3, 1, 2}, 3, 0),
                      Measurement({0, 1, 3, 4}, 4, 0)};
    const std::vector<Measurement> sorted = DataTools::sorted(s);
    EXPECT_EQ(electrodesOf(sorted),
              (std::vector<std::vector<int>>{{0, 3, 1, 2}, {0, 9, 3, 6}, {0, 1, 3, 4}, {2, 5, 3, 4}}));
    EXPECT_EQ(sorted[1].resistance, 2);  // C2 ignored: file order between 9 and 1
}

// With C2 as the second key, the two lists starting 1, 0 come before 1, 2, and between those two
// P1 decides, 4 before 5.
TEST(Sorted, DipoleDipoleAndGradientAlsoCompareC2) {
    for (int array : {ArrayCode::dipoleDipole, ArrayCode::gradient}) {
        Survey s = flatLine(10, 1.0, array);
        s.measurements = {Measurement({1, 2, 4, 5}, 1, 0), Measurement({1, 0, 5, 6}, 2, 0),
                          Measurement({1, 0, 4, 5}, 3, 0)};
        EXPECT_EQ(electrodesOf(DataTools::sorted(s)),
                  (std::vector<std::vector<int>>{{1, 0, 4, 5}, {1, 0, 5, 6}, {1, 2, 4, 5}}))
            << array;
    }
}

// The empty list comes first, then {3}, then the full list that shares its C1.
TEST(Sorted, ShortElectrodeListsDoNotBreakTheOrder) {
    Survey s = flatLine(10);
    s.measurements = {Measurement({3, 6, 4, 5}, 1, 0), Measurement({3}, 2, 0), Measurement({}, 3, 0)};
    EXPECT_EQ(electrodesOf(DataTools::sorted(s)), (std::vector<std::vector<int>>{{}, {3}, {3, 6, 4, 5}}));
}

TEST(DataDifference, IsZeroAgainstItselfAndTenForTenPercentAbove) {
    Survey observed = flatLine(12);
    observed.measurements = support::wennerReadings(observed, 3, 100.0);
    // Scaling two data makes the readings unequal, so the checks below do not rest on one repeated
    // value.
    observed.measurements[2].resistance *= 1.7;
    observed.measurements[4].resistance *= -0.3;  // negative values are compared too
    EXPECT_EQ(DataTools::dataDifferencePercent(observed, observed), 0.0);

    Survey response = observed;
    for (Measurement& m : response.measurements) m.resistance *= 1.1;
    // Every response datum is 10 % above its observed one, so each relative difference is 10 % and
    // so is their root mean square.
    EXPECT_NEAR(DataTools::dataDifferencePercent(response, observed), 10.0, 1e-9);
    // The pair is pooled datum by datum: N differences of 10 % and N of 0 give sqrt(100 N / 2N),
    // about 7.07, not the mean of the two survey results, 5.
    EXPECT_NEAR(DataTools::dataDifferencePercent(std::vector<Survey>{response, observed},
                                                 std::vector<Survey>{observed, observed}),
                std::sqrt(100.0 * observed.measurements.size() / (2.0 * observed.measurements.size())), 1e-9);
}

// The difference is taken between apparent resistivities, resistance times factor, so a stored
// factor on one side alone moves the result by the same 20 %.
TEST(DataDifference, UsesEachSurveysOwnFactors) {
    Survey observed = flatLine(4);
    observed.measurements = {Measurement({0, 3, 1, 2}, 1.0, 0.0)};
    Survey response = observed;
    response.measurements[0].geometricFactor = 1.2 * std::numbers::pi;  // same resistance, factor 20 % larger
    EXPECT_NEAR(DataTools::dataDifferencePercent(response, observed), 20.0, 1e-9);
}

TEST(DataDifference, RefusesSurveysThatDoNotPairUp) {
    Survey a = flatLine(8);
    a.measurements = support::wennerReadings(a, 2, 100.0);
    Survey fewer = a;
    fewer.measurements.pop_back();
    Survey moved = a;
    moved.measurements[1].electrodes = {1, 7, 3, 5};
    Survey empty = flatLine(8);

    // Two empty lists have equal counts, yet they are refused with the same message as unequal
    // counts.
    EXPECT_ENGINE_ERROR(DataTools::dataDifferencePercent(std::vector<Survey>{}, std::vector<Survey>{}),
                        "Response and observed survey counts differ");
    EXPECT_ENGINE_ERROR(DataTools::dataDifferencePercent(std::vector<Survey>{a}, std::vector<Survey>{a, a}),
                        "Response and observed survey counts differ");
    EXPECT_ENGINE_ERROR(DataTools::dataDifferencePercent(fewer, a), "Response and observed data counts differ");
    // Datum 1 keeps its place in the list but reads other electrodes, so data pair by position and
    // must share their electrodes.
    EXPECT_ENGINE_ERROR(DataTools::dataDifferencePercent(moved, a),
                        "Response and observed measurement geometry differs");
    // A survey without measurements passes the pairing checks and fails only because nothing is
    // left to compare.
    EXPECT_ENGINE_ERROR(DataTools::dataDifferencePercent(empty, empty), "No measurements to compare");
}

TEST(DataDifference, RefusesValuesThatCannotBeCompared) {
    Survey observed = flatLine(4);
    observed.measurements = {Measurement({0, 3, 1, 2}, 1.0, 0.0)};
    Survey zero = observed;
    zero.measurements[0].resistance = 0.0;
    Survey notANumber = observed;
    notANumber.measurements[0].resistance = kNaN;
    Survey coincident = observed;
    // Moving electrode 1 onto electrode 0 puts the datum's P1 on its C1, so no factor can be
    // formed.
    coincident.electrodes[1] = coincident.electrodes[0];
    Survey extreme = observed;
    extreme.measurements[0].resistance = 1e300;
    Survey tiny = observed;
    tiny.measurements[0].resistance = 1e-300;

    const std::string invalid = "Cannot calculate data difference for invalid apparent resistivity";
    // Zero on the observed side and NaN on either side are refused; negative values are accepted,
    // as the first difference test shows.
    EXPECT_ENGINE_ERROR(DataTools::dataDifferencePercent(observed, zero), invalid);
    EXPECT_ENGINE_ERROR(DataTools::dataDifferencePercent(notANumber, observed), invalid);
    EXPECT_ENGINE_ERROR(DataTools::dataDifferencePercent(observed, notANumber), invalid);
    EXPECT_ENGINE_ERROR(DataTools::dataDifferencePercent(observed, coincident),
                        "Coincident current/potential electrodes");
    // 1e300 against 1e-300 is a ratio of 1e600, beyond double range, so each value passes on its
    // own yet the difference is refused.
    EXPECT_ENGINE_ERROR(DataTools::dataDifferencePercent(extreme, tiny), "Invalid data difference");
}

TEST(NeighbourAverage, TakesTheGeometricMeanOfTheNearestRing) {
    // A cross: the datum at (2, 2) with its column and row.
    const std::vector<Point> points = {{2, 1}, {2, 2}, {2, 3}, {1, 2}, {3, 2}};
    // Datum index 1 sits at (2, 2); its four ring-1 neighbours hold 10, 1000, 10 and 1000, whose
    // geometric mean is (10^8)^(1/4) = 100.
    EXPECT_DOUBLE_EQ(DataTools::neighbourAverage({10, 5, 1000, 10, 1000}, points, 1), std::pow(10.0, 2.0));
    // -1 and 0 are dropped as invalid, leaving sqrt(10 × 1000) = 100.
    EXPECT_DOUBLE_EQ(DataTools::neighbourAverage({10, 5, 1000, -1, 0}, points, 1), 100.0);
}

TEST(NeighbourAverage, WidensTheRingUntilAValidValueIsFound) {
    // A column at x = 0 and a row at z = 1 through the datum (index 0).
    const std::vector<Point> points = {{0, 1}, {0, 2}, {0, 3}, {1, 1}, {2, 1}, {3, 1}, {-1, 1}};
    // Ring 1 holds only invalid values (zero, negative, NaN); ring 2 holds 10 and 1000.
    const std::vector<double> values = {7, 0, 10, kNaN, 1000, 5, -3};
    // From (0, 1), ring 1 is (0, 2), (1, 1) and (-1, 1) with 0, NaN and -3. Ring 2 is (0, 3) and
    // (2, 1) with 10 and 1000, giving sqrt(10000) = 100.
    EXPECT_DOUBLE_EQ(DataTools::neighbourAverage(values, points, 0), 100.0);
    // Ring 3 is the first one with a value when ring 2 is invalid too.
    const std::vector<double> far = {7, 0, -10, kNaN, kNaN, 8, -3};
    // Ring 2 now holds -10 and NaN, so only (3, 1) at ring 3, with 8, remains.
    EXPECT_DOUBLE_EQ(DataTools::neighbourAverage(far, points, 0), 8.0);
}

TEST(NeighbourAverage, LocatesTheDatumByItsValue) {
    // Two entries of the column carry the datum's value: the shallower one is taken
    // as the datum, so its neighbours are those of z = 1.
    const std::vector<Point> points = {{0, 3}, {0, 1}, {0, 2}, {0, 4}};
    // Value -1 sits at z = 3 and z = 1. Taking z = 1 gives the single ring-1 neighbour z = 2 with
    // 40, whereas z = 3 would pair 40 with 90 for 60.
    EXPECT_DOUBLE_EQ(DataTools::neighbourAverage({-1, -1, 40, 90}, points, 0), 40.0);
}

TEST(NeighbourAverage, FailsWithoutNeighbours) {
    const std::vector<Point> points = {{0, 1}, {0, 2}, {1, 1}};
    // The neighbours exist but hold -1 and 0, so no ring yields a valid value; the next call has
    // no neighbour at all.
    EXPECT_ENGINE_ERROR(DataTools::neighbourAverage({5, -1, 0}, points, 0),
                        "No valid profile or sounding neighbour for data repair");
    EXPECT_ENGINE_ERROR(DataTools::neighbourAverage({5}, {{0, 1}}, 0),
                        "No valid profile or sounding neighbour for data repair");
    const std::string unidentified = "Cannot identify repair neighbours";
    // The datum cannot be located when its value is NaN, its point has a NaN coordinate, its index
    // is out of range, or values and points differ in number.
    EXPECT_ENGINE_ERROR(DataTools::neighbourAverage({kNaN, 3, 4}, points, 0), unidentified);
    EXPECT_ENGINE_ERROR(DataTools::neighbourAverage({5, 3, 4}, {{kNaN, 1}, {0, 2}, {1, 1}}, 0), unidentified);
    EXPECT_ENGINE_ERROR(DataTools::neighbourAverage({5, 3, 4}, {{0, kNaN}, {0, 2}, {1, 1}}, 0), unidentified);
    EXPECT_ENGINE_ERROR(DataTools::neighbourAverage({5, 3, 4}, points, 3), unidentified);
    EXPECT_ENGINE_ERROR(DataTools::neighbourAverage({5, 3}, points, 0), unidentified);
    EXPECT_ENGINE_ERROR(DataTools::neighbourAverage({}, {}, 0), unidentified);
}

TEST(NeighbourAverage, NaNDepthsInTheColumnSortLast) {
    const std::vector<Point> points = {{0, 1}, {0, kNaN}, {0, 2}, {0, kNaN}, {0, 3}};
    // The datum is 20 at z = 2. Sorted last, the NaN rows with value 1 stay out of ring 1, which
    // is z = 1 and z = 3, giving sqrt(10 × 30).
    EXPECT_DOUBLE_EQ(DataTools::neighbourAverage({10, 1, 20, 1, 30}, points, 2), std::sqrt(10.0 * 30.0));
}
