/*
 * Tests the survey records: the ids and source flags the Survey constructor sets, the geometric
 * factor and apparent resistivity taken from four electrode indices, point equality and hashing,
 * model cell counts, and JSON round trips with optional keys. A second group checks DataTools
 * converting electrode positions between distances along the ground and horizontal positions,
 * including the 65 degree clamp and rejected coordinates. A third group checks Survey::nums, which
 * splits a line into numbers, against separators, Fortran-style exponents and the token tables of
 * NumberTokens, which hold the numbers the solver accepts. Errors are compared by their text,
 * which engineMessage captures from the callable it runs.
 */
#include "engine/FormatTestSupport.hpp"
#include "orvel/DataTools.hpp"
#include "orvel/EngineError.hpp"
#include "orvel/ResistivityModel.hpp"
#include "orvel/Survey.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "support/NumberTokens.hpp"

using namespace orvel;
using nlohmann::json;
using orvel::test_support::engineMessage;

namespace {

// Builds a Wenner survey with spacing 1.0 and no measurements, passing the same points as both
// position lists.
Survey lineOf(std::vector<Point> electrodes) {
    return Survey("Line1", 1.0, ArrayCode::wenner, electrodes, electrodes, {});
}

// Four electrodes 1 m apart on level ground, so the Wenner spacing is 1.
Survey flatFour() { return lineOf({{0, 0}, {1, 0}, {2, 0}, {3, 0}}); }

}  // namespace

TEST(SurveyRecords, InitialiserSetsIdSourcesAndAbsentFlags) {
    const Survey a("L", 2.0, 3, {{0, 0}}, {{0, 0}}, {}, std::filesystem::path("/tmp/a.kpr"));
    const Survey b("L", 2.0, 3, {{0, 0}}, {{0, 0}}, {});
    // The id must be an uppercase version-4 UUID: the third group starts with 4 and the fourth
    // with 8, 9, A or B.
    EXPECT_THAT(a.id, ::testing::MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"));
    // Two surveys built from the same arguments still get different ids, so an id is made on each
    // construction.
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.source, std::filesystem::path("/tmp/a.kpr"));
    EXPECT_EQ(a.originalSource, a.source);
    EXPECT_FALSE(b.source.has_value());
    EXPECT_FALSE(b.originalSource.has_value());
    EXPECT_FALSE(a.alongSurface);
    EXPECT_FALSE(a.sourceUsesResistance || a.sourcePattern || a.sourceIncludesError);
}

TEST(SurveyRecords, WennerFactorIsPiTimesSpacing) {
    // Indices run C1, C2, P1, P2; here C1P1 = 1, C1P2 = 2, C2P1 = 2, C2P2 = 1, so pi / (1 - 0.5 -
    // 0.5 + 1) = pi.
    EXPECT_DOUBLE_EQ(flatFour().factor({0, 3, 1, 2}), std::numbers::pi);
    // The factor scales with the spacing and is signed.
    const Survey wide = lineOf({{0, 0}, {2, 0}, {4, 0}, {6, 0}});
    // Doubling every distance halves the denominator to 0.5, which gives 2 pi.
    EXPECT_DOUBLE_EQ(wide.factor({0, 3, 1, 2}), 2 * std::numbers::pi);
    // Swapping P1 and P2 gives 1/4 - 1/2 - 1/2 + 1/4 = -1/2, so the factor keeps its sign as -2
    // pi.
    EXPECT_DOUBLE_EQ(wide.factor({0, 3, 2, 1}), -2 * std::numbers::pi);
}

TEST(SurveyRecords, FactorUsesStoredPositionsAndStraightDistances) {
    // Along-surface positions are not converted for the factor.
    Survey s = lineOf({{0, 0}, {3, 4}, {6, 0}, {9, 4}});
    s.alongSurface = true;
    // r1 to r4 are the straight distances C1P1, C1P2, C2P1 and C2P2 between the stored points
    // (0,0), (3,4), (6,0) and (9,4).
    const double r1 = 6, r2 = std::hypot(9.0, 4.0), r3 = 5, r4 = 6;
    EXPECT_DOUBLE_EQ(s.factor({0, 1, 2, 3}), 0.0 + std::numbers::pi / (1 / r1 - 1 / r2 - 1 / r3 + 1 / r4));
}

TEST(SurveyRecords, FactorFailures) {
    // The fifth electrode repeats the second at (1, 0), so the valid indices are 0 to 4 and two
    // positions coincide.
    const Survey s = lineOf({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {1, 0}});
    const struct {
        std::vector<int> indices;
        const char* message;
    } cases[] = {
        {{0, 3, 1}, "Invalid electrode index"},
        {{0, 3, 1, 2, 4}, "Invalid electrode index"},
        {{0, 3, 1, 5}, "Invalid electrode index"},
        {{0, -1, 1, 2}, "Invalid electrode index"},
        {{1, 3, 4, 2}, "Coincident current/potential electrodes"},  // C1 and P1 both at x = 1
        {{1, 4, 0, 2}, "Zero geometric factor"},                    // C1 and C2 at one position
    };
    for (const auto& c : cases) {
        // The indices are printed so that a failing case can be told apart.
        EXPECT_EQ(engineMessage([&] { s.factor(c.indices); }), c.message) << ::testing::PrintToString(c.indices);
    }
}

TEST(SurveyRecords, ApparentPrefersTheMeasurementsOwnFactor) {
    const Survey s = lineOf({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {1, 0}});
    // The arguments after the indices are the resistance 2.0 and its error 0.1.
    Measurement coincident({1, 3, 4, 2}, 2.0, 0.1);
    EXPECT_EQ(engineMessage([&] { s.apparent(coincident); }), "Coincident current/potential electrodes");
    // With a stored factor the coincidence check is skipped: 7.5 times 2.0 gives 15.
    coincident.geometricFactor = 7.5;
    EXPECT_DOUBLE_EQ(s.apparent(coincident), 15.0);
    // With no stored factor, the computed factor pi times the resistance 2.0 gives 2 pi.
    EXPECT_DOUBLE_EQ(s.apparent(Measurement({0, 3, 1, 2}, 2.0, 0.1)), 2 * std::numbers::pi);
    // A negative factor times a negative resistance is a positive resistivity.
    EXPECT_DOUBLE_EQ(s.apparent(Measurement({0, 3, 2, 1}, -2.0, 0.1)), 2 * std::numbers::pi);
}

TEST(SurveyRecords, HorizontalElectrodesFallsBackToStoredPositions) {
    Survey s = lineOf({{0, 0}, {1.03, 0.5}, {2.06, 0.5}});
    // A survey that is not along the surface gives back its stored positions.
    EXPECT_EQ(s.horizontalElectrodes(), s.electrodes);
    s.alongSurface = true;
    // Along the surface, the positions go through the DataTools conversion.
    EXPECT_EQ(s.horizontalElectrodes(), DataTools::horizontal(s.electrodes));
    EXPECT_NE(s.horizontalElectrodes(), s.electrodes);
    s.electrodes = {{0, 0}, {0, 1}};  // rejected by the conversion
    // A failed conversion does not throw here; the stored positions come back instead.
    EXPECT_EQ(s.horizontalElectrodes(), s.electrodes);
}

TEST(SurveyRecords, PointEqualityAndHashTreatBothZerosAlike) {
    // Under IEEE rules -0.0 compares equal to 0.0, so the hash has to agree as well for unordered
    // containers to work.
    const Point a(0, -0.0), b(0, 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<Point>{}(a), std::hash<Point>{}(b));
    EXPECT_EQ(std::hash<Point>{}(Point(-0.0, 1)), std::hash<Point>{}(Point(0, 1)));
    EXPECT_NE(Point(1, 2), Point(2, 1));
    std::unordered_set<Point> set{{0, 0}, {0, -0.0}, {1, 0}, {0, 1}};
    // (0, 0) and (0, -0.0) collapse to one entry, leaving three.
    EXPECT_EQ(set.size(), 3u);
}

TEST(SurveyRecords, ModelCellCounts) {
    // Each count is one less than the number of coordinates on its axis, so a default model
    // reports -1.
    EXPECT_EQ(ResistivityModel().nx(), -1);
    EXPECT_EQ(ResistivityModel().nz(), -1);
    // Three x coordinates make 2 columns and two z coordinates make 1 row.
    const ResistivityModel m({0, 1, 2}, {0, 1}, {10, 20});
    EXPECT_EQ(m.nx(), 2);
    EXPECT_EQ(m.nz(), 1);
}

TEST(SurveyRecords, SurveyJsonRoundTripAndOptionalKeys) {
    // The name holds non-ASCII bytes; the fourth Measurement argument is the IP value.
    Survey s("Line \xC3\xA9", 2.5, 7, {{0, 0}, {2.5, 0.25}}, {{0, 0}}, {Measurement({0, 1, 0, 1}, 1.5, 0.1, 3.0)},
             std::filesystem::path("/data/my line.kpr"));
    s.measurements[0].geometricFactor = 12.0;
    s.sourcePattern = std::vector<std::string>{"EC1", "rho"};
    s.sourceUsesResistance = true;
    s.alongSurface = true;
    s.topographyAlongSurface = {{0, 0.5}};
    s.sourceEncoding = "windows-1252";
    const json j = s;
    // The path is written as a file URI, with its space percent-encoded.
    EXPECT_EQ(j.at("source"), "file:///data/my%20line.kpr");
    EXPECT_EQ(j.at("sourceEncoding"), "windows-1252");
    EXPECT_EQ(j.at("id"), s.id);
    // sourceIncludesError is false here, and its key is left out of the JSON.
    EXPECT_FALSE(j.contains("sourceIncludesError"));
    EXPECT_EQ(j.at("measurements")[0].at("ip"), 3.0);
    EXPECT_EQ(j.at("measurements")[0].at("geometricFactor"), 12.0);
    EXPECT_EQ(j.get<Survey>().sourceEncoding, "windows-1252");
    EXPECT_EQ(j.get<Survey>(), s);

    // Each optional key that is removed reads back as absent or empty rather than failing.
    json bare = j;
    bare.erase("sourcePattern");
    bare.erase("source");
    bare.erase("topographyAlongSurface");
    bare.erase("sourceEncoding");
    bare["measurements"][0].erase("ip");
    bare["measurements"][0].erase("geometricFactor");
    const Survey back = bare.get<Survey>();
    EXPECT_FALSE(back.sourcePattern.has_value());
    EXPECT_FALSE(back.source.has_value());
    EXPECT_TRUE(back.topographyAlongSurface.empty());
    EXPECT_FALSE(back.sourceEncoding.has_value());
    EXPECT_FALSE(back.measurements[0].ip.has_value());
    EXPECT_FALSE(back.measurements[0].geometricFactor.has_value());

    // alongSurface is required, the id must be UUID-shaped, and electrode indices must be
    // integers.
    json noFlag = j;
    noFlag.erase("alongSurface");
    EXPECT_THROW(noFlag.get<Survey>(), json::exception);
    json badId = j;
    badId["id"] = "not-a-uuid";
    EXPECT_THROW(badId.get<Survey>(), json::exception);
    json fractional = j;
    fractional["measurements"][0]["electrodes"][0] = 0.5;
    EXPECT_THROW(fractional.get<Survey>(), json::exception);
}

TEST(SurveyRecords, PointAndModelJson) {
    // The integral z is written as -2.0, the way the library writes doubles.
    EXPECT_EQ(json(Point(1.5, -2)).dump(), R"({"x":1.5,"z":-2.0})");
    // A point missing z cannot be read.
    EXPECT_THROW(json::parse(R"({"x":1})").get<Point>(), json::exception);
    const ResistivityModel m({0, 1}, {0, 2}, {100});
    // rms is written only when a value was given.
    EXPECT_FALSE(json(m).contains("rms"));
    EXPECT_EQ(json(m).get<ResistivityModel>(), m);
    const ResistivityModel withRms({0, 1}, {0, 2}, {100}, 0.25);
    EXPECT_EQ(json(withRms).at("rms"), 0.25);
    EXPECT_EQ(json(withRms).get<ResistivityModel>(), withRms);
}

// Along-surface positions ------------------------------------------------------

TEST(AlongSurface, SinglePointAndEmptyListAreReturnedUnchanged) {
    // With fewer than two points there is no step to convert.
    EXPECT_EQ(DataTools::horizontal({{0.37, 5}}), (std::vector<Point>{{0.37, 5}}));
    EXPECT_TRUE(DataTools::horizontal({}).empty());
}

TEST(AlongSurface, LevelLineIsItsOwnHorizontalLine) {
    // Summing the differences again would only add rounding: the points stay
    // where they are, 0.03, 1.03, 2.03 among them.
    for (const std::vector<Point>& level : std::vector<std::vector<Point>>{
             {{0.03, 1}, {1.03, 1}, {2.03, 1}}, {{0, 0}, {0.25, 0}, {0.5, 0}}, {{0, 0}, {-0.25, 0}}}) {
        EXPECT_EQ(DataTools::horizontal(level), level);
    }
}

TEST(AlongSurface, EachStepIsItsHorizontalLengthUnrounded) {
    // A level stretch before the slope keeps its steps; the slope of 3 m over
    // 5 m along the ground is 4 m horizontally. Nothing moves to a 0.1 m grid.
    const auto out = DataTools::horizontal({{0.03, 0}, {1.03, 0}, {2.28, 0}, {7.28, 3}});
    // The first x is kept exactly; each later x adds the horizontal length of its step: 1.0, then
    // 1.25, then 4 for 5 m along with a 3 m rise, giving 6.28.
    EXPECT_EQ(out[0].x, 0.03);
    EXPECT_DOUBLE_EQ(out[1].x, 1.03);
    EXPECT_DOUBLE_EQ(out[2].x, 2.28);
    EXPECT_DOUBLE_EQ(out[3].x, 6.28);
}

TEST(AlongSurface, SlopeShortensTheStep) {
    // A 3-4-5 triangle: 5 m along the slope climbing 3 m is 4 m horizontally.
    const auto out = DataTools::horizontal({{0, 10}, {5, 13}, {10, 10}});
    EXPECT_DOUBLE_EQ(out[1].x, 4.0);
    EXPECT_DOUBLE_EQ(out[2].x, 8.0);
    // Elevations pass through unchanged; only x is converted.
    EXPECT_EQ(out[1].z, 13);
    EXPECT_EQ(out[2].z, 10);
}

TEST(AlongSurface, TheDistancesAlongTheGroundComeBackFromTheHorizontalLine) {
    // Taped profiles with centimetre distances: a 3-4-5 hill, a hilltop half a
    // metre off the electrodes, a riser steeper than 65 degrees (which the
    // conversion takes as 65 degrees steep, so its shortest distance comes
    // back), and a level line, which stays as it is.
    const std::vector<std::vector<Point>> taped = {
        {{0, 10}, {5, 13}, {10, 10}},
        {{-0.5, 250.12}, {0.5, 250.51}, {1.5, 250.87}, {2, 251.2}, {2.5, 250.9}, {3.5, 250.33}},
        {{0, 0}, {1, 0}, {2, 0.95}, {3, 0.95}},
        {{0.03, 1}, {1.03, 1}, {2.03, 1}},
    };
    for (const std::vector<Point>& points : taped) {
        // horizontal followed by alongSurface must give back the taped distances and keep every
        // elevation.
        const std::vector<Point> back = DataTools::alongSurface(DataTools::horizontal(points));
        ASSERT_EQ(back.size(), points.size());
        for (std::size_t i = 0; i < points.size(); ++i) EXPECT_EQ(back[i].z, points[i].z);
        // The riser case is picked out by its third elevation.
        if (points[2].z == 0.95) {
            // 0.95 m up over 1 m along: back as the 65 degree step, 0.95 / sin 65.
            EXPECT_NEAR(back[2].x - back[1].x, 0.95 / std::sin(65 * std::numbers::pi / 180), 1e-6);
            // Converting the rebuilt distances again lands on the same horizontal line, so the
            // clamp is stable.
            const std::vector<Point> again = DataTools::horizontal(back), first = DataTools::horizontal(points);
            for (std::size_t i = 0; i < points.size(); ++i) EXPECT_NEAR(again[i].x, first[i].x, 1e-6);
            continue;
        }
        EXPECT_EQ(back, points);
    }
    EXPECT_TRUE(DataTools::alongSurface({}).empty());
}

TEST(AlongSurface, ALineOnAConstantSlopeKeepsItsTrueLength) {
    // 48 electrodes taped along a 14 degree slope, elevations computed as a
    // surveyor would: the horizontal line is 47 ds cos(14 deg) long at every
    // spacing, each step ds cos(14 deg), downhill as uphill.
    const double slope = 14 * std::numbers::pi / 180;
    for (const auto& [ds, length] : {std::pair{0.25, 11.4}, {1.0, 45.6}, {5.0, 228.0}}) {
        for (const double sign : {1.0, -1.0}) {
            std::vector<Point> taped;
            // Point k is k ds along the tape, at an elevation of k ds sin 14 degrees, rising or
            // falling with sign.
            for (int k = 0; k < 48; ++k) taped.emplace_back(k * ds, sign * k * ds * std::sin(slope));
            const auto out = DataTools::horizontal(taped);
            for (int k = 1; k < 48; ++k) EXPECT_NEAR(out[k].x - out[k - 1].x, ds * std::cos(slope), 1e-12 * ds);
            EXPECT_NEAR(out.back().x - out.front().x, 47 * ds * std::cos(slope), 1e-12 * ds);
            // For example, 47 times 0.25 times cos 14 degrees is about 11.40, within 0.05 of 11.4.
            EXPECT_NEAR(out.back().x, length, 0.05) << ds;
        }
    }
}

TEST(AlongSurface, StepsOfSixtyFiveDegreesOrSteeperAreClamped) {
    const double degree = std::numbers::pi / 180;
    // Below the clamp a step is d cos(slope), also for a step taped backwards.
    const double dz60 = 10 * std::sin(60 * degree);
    // At 60 degrees the step is 10 cos 60 = 5, with no clamp applied.
    EXPECT_NEAR(DataTools::horizontal({{0, 0}, {10, dz60}})[1].x, 10 * std::cos(60 * degree), 1e-12);
    EXPECT_NEAR(DataTools::horizontal({{0, 0}, {-10, dz60}})[1].x, -10 * std::cos(60 * degree), 1e-12);
    // A 70 degree step counts as 65 degrees steep: its rise over tan(65 deg),
    // longer than d cos(70 deg); a rise equal to the distance as well.
    for (const double angle : {70.0, 90.0}) {
        const double dz = 10 * std::sin(angle * degree);
        for (const double sign : {1.0, -1.0}) {
            const auto out = DataTools::horizontal({{0, 0}, {10, sign * dz}});
            // At 70 degrees the rise 9.40 over tan 65 (about 2.14) gives about 4.38, where 10 cos
            // 70 gives about 3.42.
            EXPECT_NEAR(out[1].x, dz / std::tan(65 * degree), 1e-12) << angle;
            // At 90 degrees the clamp still gives about 4.66 instead of 0.
            EXPECT_GT(out[1].x, 10 * std::cos(angle * degree) + 1e-3) << angle;
        }
    }
}

TEST(AlongSurface, Failures) {
    // A zero-length step, a rise of 5 over no distance, a rise of 1.5 over 1 m, and a NaN
    // elevation are all refused, while a rise equal to the distance passes.
    for (const auto& points : std::vector<std::vector<Point>>{
             {{0, 0}, {0, 0}}, {{0, 0}, {1, 0}, {1, 5}}, {{0, 0}, {1, 1.5}}, {{0, 0}, {1, std::nan("")}}}) {
        EXPECT_EQ(engineMessage([&] { DataTools::horizontal(points); }), "Invalid along-surface electrode coordinates");
    }
}

// Number splitting -------------------------------------------------------------

TEST(SurveyNums, SplitsAtWhiteSpaceAndCommas) {
    // Runs of commas and spaces count as one separator, and 4e2 reads as 400.
    EXPECT_EQ(Survey::nums("1 2.5\t-3,4e2 ,, 5"), (std::vector<double>{1, 2.5, -3, 400, 5}));
    // These byte sequences and a carriage return separate numbers as well.
    EXPECT_EQ(Survey::nums("1\xC2\xA0"
                           "2\xE3\x80\x80"
                           "3\r"),
              (std::vector<double>{1, 2, 3}));
    EXPECT_TRUE(Survey::nums("").empty());
    EXPECT_TRUE(Survey::nums(" \t ").empty());
}

TEST(SurveyNums, AcceptsFortranExponentsAndLeadingPlus) {
    // D and d work as exponent letters, and 1E-400 underflows to 0 instead of failing, unlike
    // 1e400.
    EXPECT_EQ(Survey::nums("1.5D+02 2d-1 +7 .5 5. 1E-400"), (std::vector<double>{150, 0.2, 7, 0.5, 5, 0}));
}

TEST(SurveyNums, AcceptsTheSolversLetterlessThreeDigitExponents) {
    // Fixed formats drop the exponent letter when the exponent needs three digits.
    EXPECT_EQ(Survey::nums("9.89102-301 -0.1234567890+101 0.1000000000-100 5.5E-301"),
              (std::vector<double>{9.89102e-301, -0.1234567890e101, 0.1e-100, 5.5e-301}));
}

// The solver reads the same survey files after the engine: both take exactly
// the same numbers and separators.
TEST(SurveyNums, ReadsNumbersAndSeparatorsAsTheSolverDoes) {
    // Each token either reads as its listed value between two others, or fails with a message
    // naming it.
    for (const number_tokens::Token& t : number_tokens::tokens()) {
        if (t.value) {
            EXPECT_EQ(Survey::nums("1 " + t.text + " 2"), (std::vector<double>{1, *t.value, 2})) << t.text;
        } else {
            EXPECT_EQ(engineMessage([&] { Survey::nums("1 " + t.text + " 2"); }), "Invalid number: " + t.text);
        }
    }
    // Each of these lines uses its own separators but must still give 1, 2, 3.
    for (const std::string& line : number_tokens::separated_lines())
        EXPECT_EQ(Survey::nums(line), (std::vector<double>{1, 2, 3})) << line;
    // The message names the first piece that fails, not the whole line.
    for (const number_tokens::BadLine& b : number_tokens::bad_lines())
        EXPECT_EQ(engineMessage([&] { Survey::nums(b.line); }), "Invalid number: " + b.piece);
}

TEST(SurveyNums, RejectsPiecesThatAreNotFiniteNumbers) {
    // Letterless exponents need exactly three digits, so 1-2, 1+20 and 1-1000 fail, and 9.9+999
    // fails because it overflows.
    for (const char* piece : {"abc", "inf", "nan", "-Infinity", "1e400", "1.2.3", "0x10", "+-1", "+", "1e", "D5", "1-2",
                              "1+20", "1-1000", "9.9+999", "1.5-30a"}) {
        EXPECT_EQ(engineMessage([&] { Survey::nums(std::string("1 ") + piece + " 2"); }),
                  std::string("Invalid number: ") + piece);
    }
}
