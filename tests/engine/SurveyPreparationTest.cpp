/*
 * Tests SurveyPreparation::merge and align, and DataTools::append, on small synthetic lines. merge
 * puts surveys of one spacing onto a shared, sorted electrode list and renumbers their readings.
 * append joins a second line onto the first at a 1-based electrode and averages repeated readings.
 * align gives surveys the same readings in the same order, either dropping readings missing
 * anywhere or estimating them. Helpers build shifted flat lines and a layered Wenner
 * pseudosection, and find or remove a reading by its electrode list.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "engine/DataToolsSupport.hpp"
#include "orvel/SurveyPreparation.hpp"
#include "support/TestFolder.hpp"

using namespace orvel;
using support::flatLine;
using support::reading;
using support::wenner;

namespace {

using Lists = std::vector<std::vector<int>>;

// The electrode lists of all readings, in order, are what the tests compare after renumbering or
// sorting.
Lists electrodesOf(const Survey& s) {
    Lists out;
    for (const Measurement& m : s.measurements) out.push_back(m.electrodes);
    return out;
}

// Shifts every electrode by x0 and copies the result as topography, so the topography follows the
// shifted line.
Survey lineFrom(double x0, int n, double spacing = 1.0) {
    Survey s = flatLine(n, spacing);
    for (Point& p : s.electrodes) p.x += x0;
    s.topography = s.electrodes;
    return s;
}

// Wenner readings up to level 4 on 16 electrodes with apparent resistivity
// 100 * 2^(level - 1): the value changes down each column and not along a row.
Survey layered() {
    // Level L allows k from 0 to 15 - 3L, giving 13, 10, 7 and 4 readings, 34 in all.
    Survey s = flatLine(16);
    for (int level = 1; level <= 4; ++level) {
        for (int k = 0; k + 3 * level < 16; ++k) {
            s.measurements.push_back(reading(s, wenner(k, level), 100.0 * std::pow(2.0, level - 1)));
        }
    }
    return s;
}

// Returns measurements.size() when no reading has these electrodes; tests compare against size()
// to check that a reading is absent.
std::size_t indexOf(const Survey& s, const std::vector<int>& electrodes) {
    for (std::size_t i = 0; i < s.measurements.size(); ++i) {
        if (s.measurements[i].electrodes == electrodes) return i;
    }
    return s.measurements.size();
}

// Takes the survey by value and returns it without the first reading that has these electrodes.
Survey without(Survey s, const std::vector<int>& electrodes) {
    s.measurements.erase(s.measurements.begin() + static_cast<std::ptrdiff_t>(indexOf(s, electrodes)));
    return s;
}

}  // namespace

// Lines at x 0 to 10 and 5 to 15 share x 0 to 15, so 16 electrodes. The second line's {0,3,1,2}
// lies at x 5, 8, 6, 7 and becomes {5,8,6,7}, while {7,10,8,9} becomes {12,15,13,14}; each survey
// keeps its own id and topography.
TEST(Merge, OverlappingLinesShareTheUnionOfTheirElectrodes) {
    Survey first = lineFrom(0.0, 11);
    first.measurements = {Measurement({0, 3, 1, 2}, 1.0, 0.1)};
    Survey second = lineFrom(5.0, 11);
    second.measurements = {Measurement({0, 3, 1, 2}, 2.0, 0.2), Measurement({7, 10, 8, 9}, 3.0, 0.3)};
    const std::vector<Survey> merged = SurveyPreparation::merge({first, second});
    ASSERT_EQ(merged.size(), 2u);
    for (const Survey& s : merged) {
        ASSERT_EQ(s.electrodes.size(), 16u);
        for (int k = 0; k < 16; ++k) EXPECT_EQ(s.electrodes[k], Point(k, 0));
    }
    EXPECT_EQ(electrodesOf(merged[0]), (Lists{{0, 3, 1, 2}}));
    EXPECT_EQ(electrodesOf(merged[1]), (Lists{{5, 8, 6, 7}, {12, 15, 13, 14}}));
    EXPECT_EQ(merged[1].measurements[1].resistance, 3.0);
    EXPECT_EQ(merged[1].topography, second.topography);
    EXPECT_EQ(merged[1].id, second.id);
}

// Spacings 1 and 2 are merged apart. The wide line's duplicate x = 2 is one electrode and its
// positions sort to 0, 2, 4, 6, so reading {3,0,4,1} at x 0, 6, 2, 4 becomes {0,3,1,2}.
TEST(Merge, SpacingsAreMergedSeparatelyAndPositionsSorted) {
    Survey one = lineFrom(0.0, 4);
    one.measurements = {Measurement({0, 3, 1, 2}, 1.0, 0.1)};
    Survey two("Wide", 2.0, ArrayCode::wenner, {{6, 0}, {4, 0}, {2, 0}, {0, 0}, {2, 0}}, {}, {});
    two.measurements = {Measurement({3, 0, 4, 1}, 1.0, 0.1)};
    const std::vector<Survey> merged = SurveyPreparation::merge({one, two});
    EXPECT_EQ(merged[0].electrodes, one.electrodes);
    EXPECT_EQ(merged[1].electrodes, (std::vector<Point>{{0, 0}, {2, 0}, {4, 0}, {6, 0}}));
    EXPECT_EQ(electrodesOf(merged[1]), (Lists{{0, 3, 1, 2}}));
}

TEST(Merge, AlongSurfaceKeepsRawPositionsOnlyWhenTheyPairOff) {
    Survey slope("Slope", 1.0, ArrayCode::wenner, {{0, 0}, {1, 0.5}, {2, 1}, {3, 1}}, {}, {});
    slope.alongSurface = true;
    slope.measurements = {Measurement({0, 3, 1, 2}, 1.0, 0.1)};
    const std::vector<Survey> same = SurveyPreparation::merge({slope, slope});
    EXPECT_TRUE(same[0].alongSurface);
    EXPECT_EQ(same[0].electrodes, slope.electrodes);

    // Raw positions differ but give the same horizontal positions: both last
    // steps are steeper than 65 degrees and count as 65 degrees steep.
    Survey a("A", 1.0, ArrayCode::wenner, {{0, 0}, {1, 0}, {2, 0}, {3, 0.95}}, {}, {});
    Survey b("B", 1.0, ArrayCode::wenner, {{0, 0}, {1, 0}, {2, 0}, {2.97, 0.95}}, {}, {});
    a.alongSurface = b.alongSurface = true;
    b.measurements = {Measurement({0, 3, 1, 2}, 1.0, 0.1)};
    // When the raw positions do not pair off, the merged survey takes a's horizontalElectrodes and
    // clears alongSurface.
    const std::vector<Survey> mixed = SurveyPreparation::merge({a, b});
    EXPECT_FALSE(mixed[1].alongSurface);
    EXPECT_EQ(mixed[1].electrodes, a.horizontalElectrodes());
    EXPECT_EQ(electrodesOf(mixed[1]), (Lists{{0, 3, 1, 2}}));
}

TEST(Merge, PositionsEqualToTheMicrometreAreOneElectrode) {
    // A line whose positions are computed as k * 0.1 (0.30000000000000004 for
    // k = 3) beside the same line typed, moved by the case's offset.
    const std::vector<double> typedX = {0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7};
    struct Case {
        double offset;
        std::size_t electrodes;
    };
    // Offsets of 0 and ±4e-7 still give 8 shared electrodes, while 6e-7 and 1e-5 give 16 separate
    // ones.
    for (const Case& c : std::vector<Case>{{0.0, 8}, {4e-7, 8}, {-4e-7, 8}, {6e-7, 16}, {1e-5, 16}}) {
        Survey computed = flatLine(8, 0.1);
        computed.measurements = {Measurement({0, 3, 1, 2}, 1.0, 0.1)};
        Survey typed = computed;
        for (std::size_t k = 0; k < typedX.size(); ++k) typed.electrodes[k].x = typedX[k] + c.offset;
        const std::vector<Survey> merged = SurveyPreparation::merge({computed, typed});
        EXPECT_EQ(merged[1].electrodes.size(), c.electrodes) << c.offset;
        if (c.electrodes == 8) {
            EXPECT_EQ(merged[1].electrodes, computed.electrodes) << "the first survey's positions are kept";
            EXPECT_EQ(electrodesOf(merged[1]), electrodesOf(computed));
        }
    }
}

// An empty list gives "No surveys". A reading using index 4 on a 4-electrode line, or index -1, is
// refused.
TEST(Merge, RefusesEmptyListsAndStrayIndices) {
    EXPECT_ENGINE_ERROR(SurveyPreparation::merge({}), "No surveys");
    for (const std::vector<int>& e : {std::vector<int>{0, 4, 1, 2}, {-1, 3, 1, 2}}) {
        Survey s = flatLine(4);
        s.measurements = {Measurement(e, 1.0, 0.1)};
        EXPECT_ENGINE_ERROR(SurveyPreparation::merge({flatLine(4), s}), "Invalid merge electrode");
    }
}

// {0,3,1,2} averages 10 and 14 to 12 and keeps the larger error 0.5. {1,4,2,3} averages 20 and 30
// to 25, takes error 0.4 and keeps the first survey's ip of 3.0, not 7.0. The name, id, electrodes
// and topography all come from the first survey.
TEST(Append, OverlayAveragesRepeatedReadingsAndKeepsTheLargerError) {
    Survey first = flatLine(8);
    first.measurements = {Measurement({0, 3, 1, 2}, 10.0, 0.5), Measurement({1, 4, 2, 3}, 20.0, 0.1)};
    Survey second = flatLine(8);
    second.name = "Second";
    second.measurements = {Measurement({1, 4, 2, 3}, 30.0, 0.4), Measurement({0, 3, 1, 2}, 14.0, 0.2)};
    second.measurements[0].ip = 7.0;
    first.measurements[1].ip = 3.0;
    const Survey joined = DataTools::append(first, second, 1);
    ASSERT_EQ(joined.measurements.size(), 2u);
    EXPECT_EQ(joined.measurements[0], Measurement({0, 3, 1, 2}, 12.0, 0.5));
    EXPECT_EQ(joined.measurements[1], Measurement({1, 4, 2, 3}, 25.0, 0.4, 3.0));
    EXPECT_EQ(joined.name, "Line");
    EXPECT_EQ(joined.id, first.id);
    EXPECT_EQ(joined.electrodes, first.electrodes);
    EXPECT_EQ(joined.topography, first.topography);
}

TEST(Append, ExtendsTheLineAtTheChosenElectrode) {
    Survey first = flatLine(11);
    first.measurements = {Measurement({5, 8, 6, 7}, 1.0, 0.1)};
    Survey second = lineFrom(100.0, 11);  // shifted onto x = 5 by the append
    second.topography = {{100, 0}, {105, 0.5}, {110, 0}};
    second.measurements = {Measurement({0, 3, 1, 2}, 3.0, 0.1), Measurement({7, 10, 8, 9}, 2.0, 0.1),
                           Measurement({7, 10, 8, 9}, 4.0, 0.3)};
    // Electrode 6 is x = 5, so the second line's first six electrodes fall on the first line's
    // last six and 11 + 11 - 6 = 16. Its {0,3,1,2} becomes {5,8,6,7} and averages 1.0 and 3.0 to
    // 2.0.
    const Survey joined = DataTools::append(first, second, 6);
    ASSERT_EQ(joined.electrodes.size(), 16u);
    EXPECT_EQ(joined.electrodes.back(), Point(15, 0));
    EXPECT_EQ(electrodesOf(joined), (Lists{{5, 8, 6, 7}, {12, 15, 13, 14}}));
    EXPECT_EQ(joined.measurements[0].resistance, 2.0);
    // Readings repeated within the additional survey are averaged in turn.
    EXPECT_EQ(joined.measurements[1].resistance, 3.0);
    EXPECT_EQ(joined.measurements[1].error, 0.3);
    // The second topography, shifted by -95, is (5,0), (10,0.5), (15,0); the expected list is the
    // first line's eleven points followed by the last two.
    std::vector<Point> topography;
    for (int k = 0; k <= 10; ++k) topography.emplace_back(k, 0);
    topography.emplace_back(10, 0.5);
    topography.emplace_back(15, 0);
    EXPECT_EQ(joined.topography, topography);
}

TEST(Append, ALineAppendedToItselfMeetsItsElectrodesAtAnySpacing) {
    // Every Wenner reading of 24 electrodes at x = k * a, appended to itself at
    // electrode 13: the additional line's first twelve electrodes fall on the
    // survey's last twelve, and its readings on them repeat the survey's.
    for (double a : {1.0, 0.1, 0.2, 0.3, 0.7, 0.05}) {
        const Survey line = support::wennerLine("Line", 24, a);
        const std::size_t repeated = support::wennerLine("Part", 12, a).measurements.size();
        const Survey joined = DataTools::append(line, line, 13);
        ASSERT_EQ(joined.electrodes.size(), 36u) << a;
        // Appending at electrode 13 gives 24 + 24 - 12 = 36 electrodes, and the readings of a
        // 12-electrode line are counted only once.
        EXPECT_EQ(joined.measurements.size(), 2 * line.measurements.size() - repeated) << a;
        for (std::size_t k = 1; k < joined.electrodes.size(); ++k) {
            // Positions built as k * a carry rounding, so the spacing is checked to a tolerance of
            // 1e-9 times a.
            EXPECT_NEAR(joined.electrodes[k].x - joined.electrodes[k - 1].x, a, 1e-9 * a) << a << " " << k;
        }
        // Over the uniform earth every reading, averaged or not, is 100 ohm-m.
        for (const Measurement& m : joined.measurements) EXPECT_NEAR(joined.apparent(m), 100.0, 1e-9) << a;
        // Saved and read again, the joined line keeps one electrode per place.
        TestFolder folder;
        joined.writeKPR(folder.path() / "joined.kpr");
        const Survey back = Survey::read(folder.path() / "joined.kpr", 3);
        EXPECT_EQ(back.electrodes.size(), 36u) << a;
        EXPECT_EQ(back.measurements.size(), joined.measurements.size()) << a;
    }
}

// On a 4-electrode line, electrodes 0 and 5 are out of range. A different array, spacing 2.0 or an
// empty second line gets the same message, and a reading on index 7 gets the merge message.
TEST(Append, RefusesBadElectrodeNumbersArraysAndSpacings) {
    const Survey first = flatLine(4);
    const std::string message = "Invalid append electrode or array";
    EXPECT_ENGINE_ERROR(DataTools::append(first, first, 0), message);
    EXPECT_ENGINE_ERROR(DataTools::append(first, first, 5), message);
    EXPECT_ENGINE_ERROR(DataTools::append(first, flatLine(4, 1.0, ArrayCode::dipoleDipole), 1), message);
    EXPECT_ENGINE_ERROR(DataTools::append(first, flatLine(4, 2.0), 1), message);
    EXPECT_ENGINE_ERROR(DataTools::append(first, flatLine(0), 1), message);
    Survey stray = flatLine(4);
    stray.measurements = {Measurement({0, 3, 1, 7}, 1.0, 0.1)};
    EXPECT_ENGINE_ERROR(DataTools::append(first, stray, 1), "Invalid merge electrode");
}

// A single survey is sorted by electrodes and keeps one reading per configuration: the later
// {1,4,2,3} value, 3.0, is kept rather than 1.0. The result is the same with or without repair.
TEST(Align, SingleSurveyIsSortedWithOneMeasurementPerConfiguration) {
    Survey s = flatLine(8);
    s.measurements = {Measurement({1, 4, 2, 3}, 1.0, 0.1), Measurement({0, 3, 1, 2}, 2.0, 0.1),
                      Measurement({1, 4, 2, 3}, 3.0, 0.1), Measurement({0, 6, 2, 4}, 4.0, 0.1)};
    for (bool repair : {false, true}) {
        const std::vector<Survey> aligned = SurveyPreparation::align({s}, repair);
        ASSERT_EQ(aligned.size(), 1u);
        EXPECT_EQ(electrodesOf(aligned[0]), (Lists{{0, 3, 1, 2}, {0, 6, 2, 4}, {1, 4, 2, 3}}));
        EXPECT_EQ(aligned[0].measurements[2].resistance, 3.0);
    }
}

// wenner(6,2) is missing only from the monitor, yet all three surveys lose it, leaving 33 readings
// in the same order.
TEST(Align, WithoutRepairAReadingMissingAnywhereIsDroppedEverywhere) {
    const Survey baseline = layered();
    const Survey monitor = without(baseline, wenner(6, 2));
    const std::vector<Survey> aligned = SurveyPreparation::align({baseline, monitor, baseline}, false);
    ASSERT_EQ(aligned.size(), 3u);
    const Lists keys = electrodesOf(aligned[0]);
    EXPECT_EQ(keys.size(), baseline.measurements.size() - 1);
    for (const Survey& s : aligned) {
        EXPECT_EQ(electrodesOf(s), keys);
        EXPECT_EQ(indexOf(s, wenner(6, 2)), s.measurements.size());
    }
}

TEST(Align, WithRepairAMissingReadingIsEstimatedWithTenPercentError) {
    Survey monitor = layered();
    for (Measurement& m : monitor.measurements) m.resistance *= 1.5;  // monitor values 150 * 2^(level - 1)
    monitor = without(monitor, wenner(6, 2));
    const std::vector<Survey> aligned = SurveyPreparation::align({layered(), monitor}, true);
    EXPECT_EQ(electrodesOf(aligned[0]), electrodesOf(aligned[1]));
    EXPECT_EQ(aligned[1].measurements.size(), layered().measurements.size());
    const Measurement& repaired = aligned[1].measurements[indexOf(aligned[1], wenner(6, 2))];
    // The column at x = 9 holds levels 2 and 4 only: neighbours 1200 below and
    // 300, 300 along the row.
    EXPECT_NEAR(aligned[1].apparent(repaired), std::cbrt(1200.0 * 300.0 * 300.0), 1e-9);
    // The estimate is the geometric mean cbrt(1200 · 300 · 300), about 476. Its error is a tenth
    // of the absolute resistance, and it has no ip or geometric factor.
    EXPECT_NEAR(repaired.error, std::abs(repaired.resistance) * 0.1, 1e-15);
    EXPECT_FALSE(repaired.ip.has_value());
    EXPECT_FALSE(repaired.geometricFactor.has_value());
}

TEST(Align, ReadingsRepairedEarlierCountAsNeighbours) {
    // Two gaps in the column at x = 4.5: level 3 (C1 = 0) is repaired first from
    // its row neighbour, then level 1 from its row and the repaired level 3.
    const Survey monitor = without(without(layered(), wenner(3, 1)), wenner(0, 3));
    const std::vector<Survey> aligned = SurveyPreparation::align({layered(), monitor}, true);
    const Survey& s = aligned[1];
    // With a single row neighbour, 400, the level-3 reading at C1 = 0 is repaired to exactly 400.
    EXPECT_NEAR(s.apparent(s.measurements[indexOf(s, wenner(0, 3))]), 400.0, 1e-9);
    EXPECT_NEAR(s.apparent(s.measurements[indexOf(s, wenner(3, 1))]), std::cbrt(400.0 * 100.0 * 100.0), 1e-9);
}

TEST(Align, ReadingsOnElectrodesUnusedElsewhereAreDroppedEvenWithRepair) {
    Survey baseline = layered();
    Survey monitor = layered();
    std::erase_if(monitor.measurements, [](const Measurement& m) {
        return std::find(m.electrodes.begin(), m.electrodes.end(), 15) != m.electrodes.end();
    });
    // The monitor has no reading on electrode 15, so the baseline's readings there are dropped
    // too, even with repair.
    const std::vector<Survey> aligned = SurveyPreparation::align({baseline, monitor}, true);
    for (const Survey& s : aligned) {
        EXPECT_EQ(s.measurements.size(), monitor.measurements.size());
        for (const Measurement& m : s.measurements) EXPECT_NE(m.electrodes[1], 15);
    }
}

TEST(Align, SpacingsAreAlignedSeparatelyInPlace) {
    const Survey baseline = layered();
    const Survey monitor = without(layered(), wenner(2, 1));
    Survey wide = flatLine(8, 2.0);
    wide.measurements = {Measurement({1, 4, 2, 3}, 1.0, 0.1), Measurement({0, 3, 1, 2}, 2.0, 0.1),
                         Measurement({0, 3, 1, 2}, 5.0, 0.1)};
    // The wide line at spacing 2 is aligned alone, sorted, and keeps 5.0 for its duplicate
    // {0,3,1,2}. The baseline and monitor are aligned together, so the baseline also loses
    // wenner(2,1); each survey keeps its place in the list.
    const std::vector<Survey> aligned = SurveyPreparation::align({baseline, wide, monitor}, false);
    ASSERT_EQ(aligned.size(), 3u);
    EXPECT_EQ(aligned[1].id, wide.id);
    EXPECT_EQ(electrodesOf(aligned[1]), (Lists{{0, 3, 1, 2}, {1, 4, 2, 3}}));
    EXPECT_EQ(aligned[1].measurements[0].resistance, 5.0);
    EXPECT_EQ(aligned[2].id, monitor.id);
    EXPECT_EQ(aligned[0].measurements.size(), monitor.measurements.size());
    EXPECT_EQ(electrodesOf(aligned[0]), electrodesOf(aligned[2]));
}

TEST(Align, FailsWithoutCommonReadings) {
    Survey a = flatLine(8);
    a.measurements = {Measurement({0, 3, 1, 2}, 1.0, 0.1), Measurement({4, 7, 5, 6}, 1.0, 0.1)};
    Survey b = flatLine(8);
    b.measurements = {Measurement({0, 6, 2, 4}, 1.0, 0.1), Measurement({1, 7, 3, 5}, 1.0, 0.1)};
    EXPECT_ENGINE_ERROR(SurveyPreparation::align({a, b}, false), "No common measurements/electrodes");
    Survey c = flatLine(8);
    c.measurements = {Measurement({1, 4, 2, 3}, 1.0, 0.1)};
    Survey d = flatLine(8);
    d.measurements = {Measurement({4, 7, 5, 6}, 1.0, 0.1)};
    // Even with repair, surveys that share no reading fail.
    EXPECT_ENGINE_ERROR(SurveyPreparation::align({c, d}, true), "No common measurements/electrodes");
    EXPECT_ENGINE_ERROR(SurveyPreparation::align({}, true), "No surveys");
}

TEST(Align, RepairFailsWhenAGeometricFactorCannotBeComputed) {
    Survey baseline = layered();
    Survey monitor = without(layered(), wenner(6, 2));
    monitor.measurements.push_back(Measurement({0, 3, 1}, 1.0, 0.1));  // not four electrodes
    Survey incomplete = baseline;
    incomplete.measurements.push_back(Measurement({0, 3, 1}, 1.0, 0.1));
    // Both surveys carry the same three-electrode reading while the monitor lacks wenner(6,2), so
    // repair runs and align must fail with "Invalid electrode index".
    EXPECT_ENGINE_ERROR(SurveyPreparation::align({incomplete, monitor}, true), "Invalid electrode index");
}

TEST(Align, TiesOnTheSortKeysFollowTheFirstSurveyOrOtherwiseTheElectrodes) {
    // Both readings have C1 = 0 and P1 = 1.
    Survey s = flatLine(8);
    s.measurements = {Measurement({0, 5, 1, 4}, 1.0, 0.1), Measurement({0, 3, 1, 2}, 2.0, 0.1)};
    // Without repair, the tie keeps the first survey's order, so {0,5,1,4} stays first.
    EXPECT_EQ(electrodesOf(SurveyPreparation::align({s, s}, false)[1]), (Lists{{0, 5, 1, 4}, {0, 3, 1, 2}}));
    // With repair, the tie is broken by the full electrode list, so {0,3,1,2} comes first.
    EXPECT_EQ(electrodesOf(SurveyPreparation::align({s, s}, true)[1]), (Lists{{0, 3, 1, 2}, {0, 5, 1, 4}}));
}
