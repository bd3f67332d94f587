#include "engine/FormatTestSupport.hpp"
#include "orvel/Survey.hpp"
#include "orvel/Text.hpp"
#include "support/DatTopographyTails.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <sstream>

using namespace orvel;
using namespace orvel::test_support;

namespace {

Survey readText(const std::string& text, double errorPercent = 0.0) {
    return Survey::readDAT(text::splitLines(text), "/data/line.dat", errorPercent);
}

std::string readFailure(const std::string& text) {
    return engineMessage([&] { readText(text); });
}

// A conventional file: title, spacing 1, the array, the rows, and zero lines so
// that it has the ten lines the reader asks for.
std::string conventional(int array, const std::string& rows, int count, bool centre = false) {
    return "Title\n1.0\n" + std::to_string(array) + "\n" + std::to_string(count) + "\n" + (centre ? "1" : "0") +
           "\n0\n" + rows + "0\n0\n0\n0\n";
}

// A general-layout file; `resistance` sets line 6 and `alongSurface` line 8.
std::string general(int array, const std::string& rows, int count, bool resistance = true, bool alongSurface = false) {
    return "Title\n1.0\n11\n" + std::to_string(array) + "\nType of measurement (0=app. resistivity,1=resistance)\n" +
           (resistance ? "1" : "0") + "\n" + std::to_string(count) + "\n" + (alongSurface ? "2" : "1") + "\n0\n" +
           rows + "0\n";
}

std::vector<Point> positionsOf(const Survey& s, const Measurement& m) {
    std::vector<Point> out;
    for (int i : m.electrodes) out.push_back(s.electrodes[static_cast<std::size_t>(i)]);
    return out;
}

}  // namespace

TEST(DatFile, ConventionalGeometryTable) {
    const struct {
        int array;
        std::string row;
        bool centre;
        std::vector<Point> c1c2p1p2;
    } cases[] = {
        {1, "10 2 150", true, {{7, 0}, {13, 0}, {9, 0}, {11, 0}}},
        {1, "10 2 150", false, {{10, 0}, {16, 0}, {12, 0}, {14, 0}}},
        {3, "0 1 2 80", false, {{1, 0}, {0, 0}, {3, 0}, {4, 0}}},
        {3, "2 1 2 80", true, {{1, 0}, {0, 0}, {3, 0}, {4, 0}}},
        {7, "0 1 2 80", false, {{0, 0}, {5, 0}, {2, 0}, {3, 0}}},
        {7, "2.5 1 2 80", true, {{0, 0}, {5, 0}, {2, 0}, {3, 0}}},
        {15, "0 2 1 80", false, {{0, 0}, {6, 0}, {2, 0}, {4, 0}}},
    };
    for (const auto& c : cases) {
        const Survey s = readText(conventional(c.array, c.row + "\n", 1, c.centre));
        ASSERT_EQ(s.measurements.size(), 1u);
        EXPECT_EQ(positionsOf(s, s.measurements[0]), c.c1c2p1p2) << c.array << " " << c.row;
        EXPECT_NEAR(s.apparent(s.measurements[0]), c.array == 1 ? 150 : 80, 1e-12);
        EXPECT_EQ(s.array, c.array);
        EXPECT_TRUE(s.alongSurface);
        EXPECT_EQ(s.sourceUsesResistance, false);
        EXPECT_FALSE(s.sourcePattern.has_value());
        EXPECT_FALSE(s.sourceIncludesError.has_value());
    }
}

// A conventional line of 48 electrodes from x = 0 as an instrument writes it:
// spacing line "%.3f", rows "x a [n] value" with x and a in "%.3f" computed as
// start + k a in floating point, the centre of the array or its first
// electrode as x, over a uniform earth of 100 ohm-m.
std::string instrumentLine(int array, double spacing, bool centre) {
    const auto f3 = [](double v) { return text::fixed(v, 3); };
    std::string rows;
    int count = 0;
    for (int level = 1; level <= 3; ++level) {
        const double a = level * spacing;
        for (int n = 1; n <= (array == ArrayCode::wenner ? 1 : 4); ++n) {
            const int width = array == ArrayCode::wenner ? 3 : array == ArrayCode::dipoleDipole ? n + 2 : 2 * n + 1;
            for (int k = 0; k + width * level < 48; ++k) {
                const double first = k * spacing;
                rows += f3(centre ? first + width * a / 2 : first) + " " + f3(a) + " ";
                if (array != ArrayCode::wenner) rows += std::to_string(n) + ".0 ";
                rows += "100.0\n";
                ++count;
            }
        }
    }
    return "Line\n" + f3(spacing) + "\n" + std::to_string(array) + "\n" + std::to_string(count) + "\n" +
           (centre ? "1" : "0") + "\n0\n" + rows + "0\n";
}

TEST(DatFile, ConventionalLinesAtDecimalSpacingsAreTheMetreLineScaled) {
    // Positions computed as start + k a carry binary noise (0.1 + 0.2 is not
    // 0.3); one electrode must not become two. Each spacing is its decimal
    // digits times a power of ten, so electrode i lies at the decimal
    // i digits e exponent, exactly as a typed position would.
    const struct {
        double spacing;
        int digits;
        int exponent;
    } spacings[] = {{0.1, 1, -1}, {0.05, 5, -2}, {0.2, 2, -1}};
    for (const int array : {ArrayCode::wenner, ArrayCode::dipoleDipole, ArrayCode::wennerSchlumberger}) {
        for (const bool centre : {true, false}) {
            const Survey metre = readText(instrumentLine(array, 1.0, centre));
            ASSERT_EQ(metre.electrodes.size(), 48u);
            for (const auto& [spacing, digits, exponent] : spacings) {
                const std::string what =
                    std::to_string(array) + (centre ? " centre " : " first ") + text::shortest(spacing);
                const Survey s = readText(instrumentLine(array, spacing, centre));
                ASSERT_EQ(s.electrodes.size(), 48u) << what;
                for (std::size_t i = 0; i < 48; ++i) {
                    const std::string typed = std::to_string(i * digits) + "e" + std::to_string(exponent);
                    EXPECT_EQ(s.electrodes[i], Point(std::stod(typed), 0)) << what << " electrode " << i;
                }
                // The same readings on the same electrodes, with the factors
                // scaled as the uniform earth, being scale-free, requires.
                ASSERT_EQ(s.measurements.size(), metre.measurements.size()) << what;
                for (std::size_t i = 0; i < s.measurements.size(); ++i) {
                    const Measurement& m = s.measurements[i];
                    EXPECT_EQ(m.electrodes, metre.measurements[i].electrodes) << what << " datum " << i;
                    EXPECT_NEAR(s.apparent(m), 100.0, 1e-9) << what << " datum " << i;
                    EXPECT_NEAR(s.factor(m.electrodes) / metre.factor(m.electrodes), spacing, 1e-12) << what;
                }
            }
        }
    }
}

TEST(DatFile, ConventionalChargeabilityAndPercentageError) {
    const Survey s = readText(conventional(1, "1.5 1 100 7.5\n2.5 1 100\n", 2, true), 4);
    EXPECT_EQ(s.measurements[0].ip, 7.5);
    EXPECT_FALSE(s.measurements[1].ip.has_value());
    EXPECT_DOUBLE_EQ(s.measurements[0].resistance, 100 / std::numbers::pi);
    EXPECT_DOUBLE_EQ(s.measurements[0].error, 0.04 * 100 / std::numbers::pi);
    EXPECT_EQ(s.name, "Title");
    EXPECT_EQ(s.spacing, 1.0);
}

TEST(DatFile, RefusalsNameTheFileAndLine) {
    // A level line of 0.1 m spacing at a chainage far from zero.
    const std::string far = "4 1000.1 0 1000.4 0 1000.2 0 1000.3 0 1\n";
    const struct {
        std::string text;
        std::string message;
        std::size_t line;  // 0: the whole file
    } cases[] = {
        // A header cut short: five of a conventional file's six lines.
        {"T\n1\n1\n3\n0\n", "Invalid DAT header", 0},
        {"", "Invalid DAT header", 0},
        {"T\n0\n1\n1\n0\n0\n1.5 1 10\n0\n0\n0\n", "Invalid DAT header", 2},
        {"T\nx\n1\n1\n0\n0\n1.5 1 10\n0\n0\n0\n", "Invalid DAT header", 2},
        {"T\n1e400\n1\n1\n0\n0\n1.5 1 10\n0\n0\n0\n", "Invalid DAT header", 2},
        {"T\n1\n1.0\n1\n0\n0\n1.5 1 10\n0\n0\n0\n", "Invalid DAT header", 3},
        // The general layout's sub-array is on line 4.
        {general(0, far, 1), "Unsupported DAT array 0", 4},
        {"T\n1\n11\nwenner\nx\n1\n1\n1\n0\n4 0 0 3 0 1 0 2 0 1\n", "Unsupported DAT array 0", 4},
        {general(11, far, 1), "Unsupported DAT array 11", 4},
        {conventional(2, "1.5 1 10\n", 1), "Unsupported DAT array 2", 3},
        {conventional(1, "1.5 1 10\n", 0), "Incomplete DAT measurements", 4},
        {"T\n1\n1\nmany\n0\n0\n1.5 1 10\n0\n0\n0\n", "Incomplete DAT measurements", 4},
        {conventional(1, "1.5 1 10\n", 9), "Incomplete DAT measurements", 4},
        {general(1, far, 5), "Incomplete DAT measurements", 7},
        {general(1, far + "3 0 0 3 0 1 0 2 0 1\n", 2), "DAT requires four-electrode general records", 11},
        {general(1, "4 0 0 3 0 1 0 2 0\n", 1), "DAT requires four-electrode general records", 10},
        {conventional(1, "1.5 1\n", 1), "Invalid conventional DAT record", 7},
        {conventional(3, "1.5 1 1 10\n1.5 1 1\n", 2), "Invalid conventional DAT record", 8},
        // A spacing that is not positive places no array.
        {conventional(1, "1.5 0 10\n", 1), "Invalid conventional DAT spacing", 7},
        {conventional(1, "4.5 -1 10\n", 1), "Invalid conventional DAT spacing", 7},
        {conventional(7, "1.5 1 1 10\n2.5 -0.5 1 10\n", 2), "Invalid conventional DAT spacing", 8},
        // Geometry faults name the datum's line, in either value form.
        {conventional(3, "1.5 1 2 10\n1.5 1 0 10\n", 2), "Coincident current/potential electrodes", 8},
        {general(1, far + "4 1000.1 0 1000.2 0 1000.1 0 1000.3 0 1\n", 2), "Coincident current/potential electrodes",
         11},
        {general(1, far + "4 1000.1 0 1000.2 0 1000.3 0 1000.3 0 1\n", 2, false), "Zero geometric factor", 11},
        // P1 and P2 on the perpendicular bisector of C1 and C2: one potential.
        {general(1, "4 10 100 12 100 11 100 11 101 1\n", 1), "Two heights at one electrode position", 10},
        // A topography block in another layout: a flag line before the count.
        {general(1, far, 1).substr(0, general(1, far, 1).size() - 2) + "2\n4\n1000.1 0\n1000.4 0\n",
         "Invalid topography", 12},
    };
    for (const auto& c : cases) EXPECT_TRUE(refusedAt(readFailure(c.text), c.message, "line.dat", c.line)) << c.text;
    const std::string fault = readFailure(general(1, far + "4 1000.1 0 1000.2 0 1000.1 0 1000.3 0 1\n", 2));
    EXPECT_NE(fault.find("C1 and P1 at one position, x 1000.1 m, z 0.0 m"), std::string::npos) << fault;
    const std::string block = readFailure(general(0, far, 1));
    EXPECT_NE(block.find("sub-array \"0\""), std::string::npos) << block;
    EXPECT_NE(block.find("1 (Wenner), 3 (dipole-dipole), 7 (Wenner-Schlumberger) and 15 (gradient)"), std::string::npos)
        << block;
}

TEST(DatFile, LocatedFailuresKeepTheirForm) {
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {conventional(1, "1.5 1 abc\n", 1), "Invalid number: abc (line.dat, line 7)"},
        {general(1, "4 0 0 3 0 1 0 2 0 1q5\n", 1), "Invalid number: 1q5 (line.dat, line 10)"},
        {general(1, "4 0 0 3 0 1 0 2 0 1\n1\n0 nan\n", 1), "Invalid number: nan (line.dat, line 12)"},
        // Spacings so small that the electrodes lie more than 2^31 - 1
        // spacings apart: a datum's level would not fit the solver's count.
        {"T\n1e-300\n11\n1\nType\n1\n1\n1\n0\n4 0 0 3 0 1 0 2 0 1\n",
         "line.dat, line 2: electrode spacing 1e-300 m is too small for electrodes 3.0 m apart (more than 2147483647 "
         "spacings)"},
        {"T\n0.001\n11\n1\nType\n1\n1\n1\n0\n4 0 0 1e7 0 1 0 2 0 1\n",
         "line.dat, line 2: electrode spacing 0.001 m is too small for electrodes 10000000.0 m apart (more than "
         "2147483647 spacings)"},
        {conventional(1, "1.5 1 -10\n1.5 1 0\n", 2),
         "No positive apparent resistivity (line.dat: none of the 2 data on lines 7 to 8 is positive)"},
        {conventional(1, "1.5 1 -10\n", 1),
         "No positive apparent resistivity (line.dat, line 7: the only datum is not positive)"},
        // No survey has elevations at either end of the number range.
        {general(1, "4 0 1.7976931348623157e308 3 0 1 0 2 -1.7976931348623157e308 1\n", 1),
         "line.dat, line 10: electrode position beyond 1e7 m"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readFailure(c.text), c.message) << c.text;
    }
}

TEST(DatFile, ACompleteFileOfFewerThanTenLinesIsRead) {
    // Six header lines and three data rows, no topography line: as the solver reads it.
    const Survey s = readText("T\n1\n1\n3\n0\n0\n1.5 1 10\n2.5 1 10\n3.5 1 10\n");
    EXPECT_EQ(s.measurements.size(), 3u);
    EXPECT_EQ(s.electrodes.size(), 6u);
}

TEST(DatFile, ReadsTheSolversLetterlessExponents) {
    const Survey s = readText(general(1, "4 0 0 3 0 1 0 2 0 9.89102-301\n", 1));
    EXPECT_EQ(s.measurements[0].resistance, 2 * 9.89102e-301);
}

TEST(DatFile, NegativeApparentResistivitiesAreDropped) {
    const Survey s = readText(conventional(1, "1.5 1 -10\n2.5 1 10\n", 2, true));
    ASSERT_EQ(s.measurements.size(), 1u);
    EXPECT_NEAR(s.apparent(s.measurements[0]), 10, 1e-12);
}

TEST(DatFile, GeneralRowsShareElectrodesSortedByX) {
    const Survey s = readText(general(1,
                                      "4 3 0 0 0 2 0 1 0 1\n"
                                      "4 4 0 1 0 3 0 2 0 1\n"
                                      "4 5 0 2 0 4 0 3 0 1\n",
                                      3));
    EXPECT_EQ(s.electrodes, (std::vector<Point>{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}));
    EXPECT_EQ(s.measurements[0].electrodes, (std::vector<int>{3, 0, 2, 1}));
    EXPECT_EQ(s.measurements[2].electrodes, (std::vector<int>{5, 2, 4, 3}));
    EXPECT_EQ(s.topography, s.electrodes);
    EXPECT_FALSE(s.alongSurface);
    EXPECT_EQ(s.sourceUsesResistance, true);
}

TEST(DatFile, ElevationsBecomeDepthsBelowTheHighestElectrode) {
    const Survey high = readText(general(1, "4 0 100 3 101 1 102 2 100.5 1\n", 1));
    EXPECT_EQ(high.electrodes, (std::vector<Point>{{0, 2}, {1, 0}, {2, 1.5}, {3, 1}}));
    const Survey depths = readText(general(1, "4 0 0 3 1 1 2 2 0.5 1\n", 1));
    EXPECT_EQ(depths.electrodes, (std::vector<Point>{{0, 0}, {1, 2}, {2, 0.5}, {3, 1}}));
}

TEST(DatFile, TopographyBlockFollowsTheElectrodesElevations) {
    // Electrodes at 100 m are elevations: the block's 100 and 99 m are too, and
    // all become depths below the highest point.
    const std::string rows = "4 0 100 3 100 1 100 2 100 1\n";
    std::string text = general(1, rows, 1);
    text.replace(text.rfind("0\n"), 2, "2\n0, 100\n3\t99\n");
    const Survey s = readText(text);
    EXPECT_EQ(s.electrodes[0], Point(0, 0));
    EXPECT_EQ(s.electrodes[1], Point(1, 0));
    EXPECT_EQ(s.topography, (std::vector<Point>{{0, 0}, {3, 1}}));
    // Electrodes given as depths keep the block as depths.
    std::string depths = general(1, "4 0 0 3 1 1 0 2 0 1\n", 1);
    depths.replace(depths.rfind("0\n"), 2, "2\n0 0\n3 1\n");
    EXPECT_EQ(readText(depths).topography, (std::vector<Point>{{0, 0}, {3, 1}}));
    std::string bad = general(1, rows, 1);
    bad.replace(bad.rfind("0\n"), 2, "2\n0 100\n3\nrest\n");
    EXPECT_TRUE(refusedAt(readFailure(bad), "Invalid topography", "line.dat", 13));
}

// A label and a type line before the topography count are passed over; a
// label without a whole block after it is refused at the line at fault.
TEST(DatFile, WhatFollowsTheDataRows) {
    const auto read = [](const std::string& tail) {
        return Survey::readDAT(text::splitLines(datTailsHead + tail), "tails.dat", 0.0);
    };
    for (const DatTail& c : datTails) {
        SCOPED_TRACE(c.what);
        if (c.refused != 0) {
            EXPECT_TRUE(refusedAt(engineMessage([&] { read(c.tail); }), "Invalid topography", "tails.dat", c.refused));
            continue;
        }
        const Survey s = read(c.tail);
        const Survey plain = read(c.plain);
        EXPECT_EQ(s.topography, plain.topography);
        EXPECT_EQ(s.electrodes, plain.electrodes);
        if (c.points == 0) {
            EXPECT_EQ(s.topography, s.electrodes);
        } else {
            EXPECT_EQ(s.topography.size(), c.points);
        }
    }
    EXPECT_EQ(engineMessage([&] { read("Topography in separate list\n2\n61\n0 175\n3 172.9\n"); }),
              "Invalid topography (tails.dat, line 13: line 11 \"Topography in separate list\" announces a topography "
              "block, but its 61 points from line 14 run past the end of the file at line 15)");
    // Points after a label are counted from its block's count.
    EXPECT_EQ(engineMessage([&] { read("Topography in separate list\n2\n2\n1 0\n1 0.5\n"); }),
              "Two heights at one topography position (tails.dat, line 15: points 1 and 2 (lines 14 and 15) at x 1.0 m "
              "give z 0.0 m and 0.5 m)");
}

TEST(DatFile, ConventionalTopographyInElevationsIsOneGroundAtAnyDatum) {
    // Conventional rows give no z: a block in metres above a datum is turned
    // into depths below its highest point, and the electrodes stand on it.
    std::vector<Point> first;
    for (double base : {0.0, 10.0, 100.0, 1000.0}) {
        std::string block = "4\n";
        for (int x = 0; x < 4; ++x)
            block += std::to_string(x) + " " + text::shortest(base + (x == 1 ? 0.5 : 0.0)) + "\n";
        const Survey s = readText("Title\n1.0\n1\n1\n0\n0\n0 1 100\n" + block);
        const std::vector<Point> expected = base == 0.0 ? std::vector<Point>{{0, 0}, {1, 0.5}, {2, 0}, {3, 0}}
                                                        : std::vector<Point>{{0, 0.5}, {1, 0}, {2, 0.5}, {3, 0.5}};
        EXPECT_EQ(s.electrodes, expected) << base;
        EXPECT_NEAR(s.apparent(s.measurements[0]), 100.0, 1e-9) << base;
    }
}

TEST(DatFile, ConventionalTopographyOfALevelLineStaysWhereItIs) {
    // Electrodes at 0, 0.25, 0.5, 0.75 on a level line: their along-surface
    // distances are their horizontal positions, so the topography ends at the
    // last electrode instead of drifting on the 0.1 m grid.
    const Survey s = readText(conventional(1, "0 0.25 10\n", 1));
    EXPECT_EQ(s.electrodes, (std::vector<Point>{{0, 0}, {0.25, 0}, {0.5, 0}, {0.75, 0}}));
    EXPECT_EQ(s.topography, s.electrodes);
}

TEST(DatFile, ConventionalElectrodesStandOnTheTopographyBlock) {
    // 48 electrodes every a metres, written as an instrument writes them (the
    // array centre with three decimals), over a ground profile given as 48
    // rows "x z" after the data.
    for (double a : {1.0, 0.1}) {
        for (int array : {ArrayCode::wenner, ArrayCode::dipoleDipole}) {
            std::string rows;
            int count = 0;
            char row[80];
            for (int n = 1; n <= 6; ++n) {
                const int width = array == ArrayCode::wenner ? 3 * n : n + 2;  // in spacings
                for (int k = 0; k + width < 48; ++k) {
                    if (array == ArrayCode::wenner) {
                        std::snprintf(row, sizeof row, "%.3f %.3f 100.0\n", (k + 1.5 * n) * a, n * a);
                    } else {
                        std::snprintf(row, sizeof row, "%.3f %.3f %d 100.0\n", (k + width / 2.0) * a, a, n);
                    }
                    rows += row;
                    ++count;
                }
            }
            std::vector<Point> ground;
            std::string block = "48\n";
            for (int k = 0; k < 48; ++k) {
                ground.emplace_back(std::stod(text::fixed(k * a, 3)), 0.4 * a * (1 - std::cos(k / 5.0)));
                block += text::fixed(k * a, 3) + " " + text::shortest(ground.back().z) + "\n";
            }
            const std::string file = "Line\n" + text::shortest(a) + "\n" + std::to_string(array) + "\n" +
                                     std::to_string(count) + "\n1\n0\n" + rows + block;
            const Survey s = readText(file);
            const std::vector<Point> levelled = s.horizontalElectrodes();
            for (std::size_t i = 0; i < s.electrodes.size(); ++i) {
                const auto at = std::find_if(ground.begin(), ground.end(),
                                             [&](const Point& p) { return std::abs(p.x - s.electrodes[i].x) < 1e-9; });
                ASSERT_NE(at, ground.end()) << a << " " << array << ", electrode " << i + 1;
                EXPECT_EQ(s.electrodes[i].z, at->z) << a << " " << array << ", electrode " << i + 1;
                // Levelled like the ground they stand on.
                const Point& surface = s.topography[static_cast<std::size_t>(at - ground.begin())];
                EXPECT_NEAR(levelled[i].x, surface.x, 1e-9) << a << " " << array << ", electrode " << i + 1;
                EXPECT_EQ(levelled[i].z, surface.z);
            }
            // The readings keep the file's apparent resistivities on the ground.
            ASSERT_EQ(s.measurements.size(), static_cast<std::size_t>(count));
            for (const Measurement& m : s.measurements) EXPECT_NEAR(s.apparent(m), 100.0, 1e-9);
        }
    }
}

TEST(DatFile, ElectrodesStandOnTheGroundBetweenAndBeyondTheBlocksPoints) {
    // Six electrodes 1 m apart (x = 0 to 5) whose rows give no z, beside
    // blocks of elevations: an electrode without a point of its own stands on
    // the straight line between its neighbours, beyond the block at its end's
    // height; depths count from the highest point.
    const std::string rows = "0 1 100\n1 1 100\n2 1 100\n";
    const auto electrodeDepths = [](const Survey& s) {
        std::vector<double> z;
        for (const Point& p : s.electrodes) z.push_back(p.z);
        return z;
    };
    const struct {
        const char* what;
        std::string block;
        std::vector<double> depths;
    } cases[] = {
        {"every second point", "3\n0 250\n2 251\n4 250\n", {1, 0.5, 0, 0.5, 1, 1}},
        {"the ends only", "2\n0 250\n5 252.5\n", {2.5, 2, 1.5, 1, 0.5, 0}},
        {"part of the line", "2\n2 251\n3 250.5\n", {0, 0, 0, 0.5, 0.5, 0.5}},
        {"backwards", "3\n4 250\n2 251\n0 250\n", {1, 0.5, 0, 0.5, 1, 1}},
        {"a line twice", "4\n0 250\n2 251\n2 251\n4 250\n", {1, 0.5, 0, 0.5, 1, 1}},
        {"one point", "1\n10 104\n", {0, 0, 0, 0, 0, 0}},
        {"x typed by a script", "3\n0 250\n2.0000000000000004 251\n4 250\n", {1, 0.5, 0, 0.5, 1, 1}},
    };
    for (const auto& c : cases) {
        const Survey s = readText("Title\n1.0\n1\n3\n0\n0\n" + rows + c.block);
        EXPECT_EQ(electrodeDepths(s), c.depths) << c.what;
    }
    // Rows at z = 0 leave the ground to the block as conventional rows do;
    // rows with a z of their own keep it where the block has no point.
    const auto withBlock = [](const std::string& rows, const std::string& block) {
        std::string file = general(1, rows, 3);
        file.resize(file.size() - 2);  // the count line of no block
        return file + block;
    };
    const std::string atZero = "4 0 0 3 0 1 0 2 0 5\n4 1 0 4 0 2 0 3 0 5\n4 2 0 5 0 3 0 4 0 5\n";
    EXPECT_EQ(electrodeDepths(readText(withBlock(atZero, "3\n0 250\n2 251\n4 250\n"))),
              (std::vector<double>{1, 0.5, 0, 0.5, 1, 1}));
    const std::string own = "4 0 0.2 3 0.2 1 0.2 2 0.2 5\n4 1 0.2 4 0.2 2 0.2 3 0.2 5\n4 2 0.2 5 0 3 0.2 4 0.2 5\n";
    EXPECT_EQ(electrodeDepths(readText(withBlock(own, "2\n0 0\n4 0.5\n"))),
              (std::vector<double>{0, 0.2, 0.2, 0.2, 0.5, 0}));
    // One x with two heights is no ground.
    EXPECT_EQ(readFailure("Title\n1.0\n1\n3\n0\n0\n" + rows + "3\n0 250\n2 251\n2.0000001 252\n"),
              "Two heights at one topography position (line.dat, line 13: points 2 and 3 (lines 12 and 13) at x 2.0 m "
              "give z 251.0 m and 252.0 m)");
}

TEST(DatFile, ResistanceFilesHoldHalfTheEngineResistance) {
    // Resistances V/I = rho G / (2 pi) over a homogeneous 100 ohm-m half-space give
    // apparent resistivities of 100 with the engine's factor pi / G.
    const std::vector<std::array<double, 8>> layouts = {
        {0, 0, 3, 0, 1, 0, 2, 0}, {0, 0, 1, 0, 3, 0, 4, 0}, {0, 0, 5, 0, 2, 0, 3, 0}, {-2, 0, 7, 0, 1.5, 0, 2.5, 0}};
    std::ostringstream rows;
    rows.precision(17);
    for (const auto& p : layouts) {
        const auto r = [&](int a, int b) { return std::hypot(p[2 * a] - p[2 * b], p[2 * a + 1] - p[2 * b + 1]); };
        const double g = 1 / r(0, 2) - 1 / r(0, 3) - 1 / r(1, 2) + 1 / r(1, 3);
        rows << "4";
        for (double v : p) rows << " " << v;
        rows << " " << 100 * g / (2 * std::numbers::pi) << "\n";
    }
    const Survey s = readText(general(15, rows.str(), static_cast<int>(layouts.size())));
    ASSERT_EQ(s.measurements.size(), layouts.size());
    for (const Measurement& m : s.measurements) EXPECT_NEAR(s.apparent(m), 100.0, 1e-9);

    // Apparent-resistivity files are not scaled.
    const Survey a = readText(general(15, "4 0 0 3 0 1 0 2 0 100\n", 1, false));
    EXPECT_NEAR(a.apparent(a.measurements[0]), 100.0, 1e-12);
    EXPECT_EQ(a.sourceUsesResistance, false);
}

TEST(DatFile, WriterUsesTheGeneralLayoutAndRoundTripsExactly) {
    const std::vector<Point> e = {{0, 0}, {1, 0.5}, {2, 0.25}, {3, 0}};
    Survey s(
        "Pr\xC3\xBC"
        "fung",
        1.0, ArrayCode::wennerSchlumberger, e, {{0, 0}, {1.5, 0.75}, {3, 0}},
        {Measurement({0, 3, 1, 2}, 0.1 + 0.2, 0.01, 1.5), Measurement({0, 3, 2, 1}, -1e-05, 0.0)});
    TestFolder folder;
    s.writeDAT(folder / "w.dat");
    EXPECT_EQ(contents(folder / "w.dat"),
              "Pr\xC3\xBC"
              "fung\n1.0\n11\n7\nType of measurement (0=app. resistivity,1=resistance)\n1\n2\n1\n1\n"
              "4 0.0 0.0 3.0 0.0 1.0 0.5 2.0 0.25 0.15000000000000002 1.5\n"
              "4 0.0 0.0 3.0 0.0 2.0 0.25 1.0 0.5 -5e-06\n"
              "3\n0.0 0.0\n1.5 0.75\n3.0 0.0\n");
    const Survey back = Survey::read(folder / "w.dat", 2);
    EXPECT_EQ(back.name, s.name);
    EXPECT_EQ(back.array, ArrayCode::wennerSchlumberger);
    EXPECT_EQ(back.electrodes, e);
    EXPECT_EQ(back.topography, s.topography);
    EXPECT_EQ(back.sourceUsesResistance, true);
    EXPECT_FALSE(back.alongSurface);
    ASSERT_EQ(back.measurements.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(back.measurements[i].electrodes, s.measurements[i].electrodes);
        EXPECT_EQ(back.measurements[i].resistance, s.measurements[i].resistance);
        EXPECT_EQ(back.measurements[i].ip, s.measurements[i].ip);
        EXPECT_EQ(back.measurements[i].error, 0.02 * std::fabs(s.measurements[i].resistance));
    }
}

TEST(DatFile, WriterConvertsAlongSurfaceElectrodes) {
    Survey s("A", 5.0, ArrayCode::wenner, {{0, 0}, {5, 3}, {10, 3}, {15, 0}}, {{0, 0}},
             {Measurement({0, 3, 1, 2}, 1.0, 0.1)});
    s.alongSurface = true;
    TestFolder folder;
    s.writeDAT(folder / "a.dat");
    // The resistance written gives the stored apparent resistivity with the
    // factor of the positions written.
    const Survey moved("B", 5.0, ArrayCode::wenner, {{0, 0}, {13, 0}, {4, 3}, {9, 3}}, {}, {});
    const double resistance = s.apparent(s.measurements[0]) / moved.factor({0, 1, 2, 3});
    EXPECT_THAT(contents(folder / "a.dat"), ::testing::HasSubstr("\n4 0.0 0.0 13.0 0.0 4.0 3.0 9.0 3.0 " +
                                                                 text::shortest(resistance / 2) + "\n1\n0.0 0.0\n"));
    const Survey back = Survey::read(folder / "a.dat", 5);
    EXPECT_NEAR(back.apparent(back.measurements[0]), s.apparent(s.measurements[0]), 1e-12 * resistance);
    // A factor of its own (a three-dimensional one from UTM positions) is kept
    // in the apparent resistivity too.
    Survey own("L", 1.0, ArrayCode::wenner, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {},
               {Measurement({0, 3, 1, 2}, 2.0, 0.1)});
    own.measurements[0].geometricFactor = 7.0;
    own.writeDAT(folder / "own.dat");
    const Survey ownBack = Survey::read(folder / "own.dat", 5);
    EXPECT_NEAR(ownBack.apparent(ownBack.measurements[0]), 14.0, 1e-12);
    // Positions the conversion rejects are written as stored.
    s.electrodes[1] = Point(0, 0.5);
    s.writeDAT(folder / "a.dat");
    EXPECT_THAT(contents(folder / "a.dat"), ::testing::HasSubstr("\n4 0.0 0.0 15.0 0.0 0.0 0.5 10.0 3.0 0.5\n"));
}

TEST(DatFile, WriterKeepsLevelLinesExactly) {
    // A conventional file counts as along-surface, but on a level line the
    // along-surface distances are the horizontal positions: written back, the
    // electrodes must not move to the 0.1 m grid (here 5 cm apart, which would
    // double every distance).
    const Survey s = readText(conventional(1, "0 0.05 100\n0.05 0.05 100\n0.1 0.05 100\n", 3));
    ASSERT_TRUE(s.alongSurface);
    TestFolder folder;
    s.writeDAT(folder / "level.dat");
    const Survey back = Survey::read(folder / "level.dat", 0);
    EXPECT_EQ(back.electrodes, s.electrodes);
    ASSERT_EQ(back.measurements.size(), 3u);
    for (const Measurement& m : back.measurements) EXPECT_NEAR(back.apparent(m), 100.0, 1e-9);
}

// A survey file written with "inf" would be refused when read back: the
// writers refuse before they touch the file, and an old file stays as it was.
TEST(DatFile, WritersRefuseNonFinitePositionsBeforeTouchingTheFile) {
    TestFolder folder;
    const double inf = std::numeric_limits<double>::infinity();
    const Survey s("A", 1.0, ArrayCode::wenner, {{0, 0}, {1, 0}, {2, 0}, {inf, 0}}, {},
                   {Measurement({0, 3, 1, 2}, 1.0, 0.1)});
    const Survey topo("A", 1.0, ArrayCode::wenner, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {{0, 0}, {3, -inf}},
                      {Measurement({0, 3, 1, 2}, 1.0, 0.1)});
    for (const std::string name : {"x.dat", "x.kpr"}) {
        const std::string file = folder.write(name, "old");
        for (const Survey* survey : {&s, &topo}) {
            EXPECT_EQ(engineMessage([&] {
                          if (name == "x.dat")
                              survey->writeDAT(file);
                          else
                              survey->writeKPR(file);
                      }),
                      "Non-finite electrode position")
                << name;
            EXPECT_EQ(orvel::text::readFile(file), "old") << name;
        }
    }
}

TEST(DatFile, WriterChecksElectrodeIndicesFirst) {
    TestFolder folder;
    Survey s("A", 1.0, ArrayCode::wenner, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {},
             {Measurement({0, 3, 1, 2}, 1.0, 0.1), Measurement({0, 4, 1, 2}, 1.0, 0.1)});
    EXPECT_EQ(engineMessage([&] { s.writeDAT(folder / "x.dat"); }), "Invalid electrode index");
    s.measurements[1].electrodes = {0, 3, 1};
    EXPECT_EQ(engineMessage([&] { s.writeDAT(folder / "x.dat"); }), "Invalid electrode index");
    s.measurements[1].electrodes = {-1, 3, 1, 2};
    EXPECT_EQ(engineMessage([&] { s.writeDAT(folder / "x.dat"); }), "Invalid electrode index");
    EXPECT_FALSE(std::filesystem::exists(folder / "x.dat"));
    EXPECT_THROW(s.writeDAT(folder.path() / "none" / "x.dat"), EngineError);  // index check comes first
    s.measurements.pop_back();
    EXPECT_THROW(s.writeDAT(folder.path() / "none" / "x.dat"), std::system_error);
}

// Files in the forms other programs write ----------------------------------------

TEST(DatFile, ReadsCrLfCommasNonAsciiTitleAndTrailingBlankLines) {
    const Survey s = Survey::read(fixture("dat/wenner_crlf_commas.dat"), 5);
    EXPECT_EQ(s.name,
              "Profil S\xC3\xBC"
              "d \xE2\x80\x93 Messung 3");
    EXPECT_EQ(s.array, ArrayCode::wenner);
    EXPECT_EQ(s.electrodes, (std::vector<Point>{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}}));
    ASSERT_EQ(s.measurements.size(), 4u);
    const double values[] = {100.5, 101.0, 99.0, 120.0};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(s.apparent(s.measurements[i]), values[i], 1e-12);
    EXPECT_EQ(s.measurements[3].electrodes, (std::vector<int>{0, 6, 2, 4}));
    EXPECT_EQ(s.topography, s.electrodes);
}

// A title in Latin-1, as instruments of many countries write it, reads as
// its letters, and every save writes it back in the bytes it came in, in
// either format: a save of a save is the save, byte for byte. A name edited
// to a letter Latin-1 lacks is saved in UTF-8.
TEST(DatFile, ATitleInLatin1IsReadAndSavedInTheBytesItCameIn) {
    const std::string latin =
        "Perfil Pe\xF1"
        "as \x96 r\xEDo";
    const std::string utf8 =
        "Perfil Pe\xC3\xB1"
        "as \xE2\x80\x93 r\xC3\xAD"
        "o";
    const std::string rows = "0 1 100\n1 1 110\n2 1 120\n";
    const std::string kprText = "Survey Type: DCR2D\nProfile Name: " + latin +
                                "\nArray Type: wenner\nElectrode Spacing: 1.0\nNumber of Data: 1\n"
                                "Number of Electrode: 4\nRHO Type: resistivity\nData Pattern: EC1 EP1 EP2 EC2 RHO\n\n"
                                "Electrode Position\n1 0 0\n2 1 0\n3 2 0\n4 3 0\n\nList\n1 2 3 4 100\n";
    const TestFolder folder;
    for (const auto& [name, text] :
         {std::pair<std::string, std::string>{"line.dat", latin + "\n1.0\n1\n3\n0\n0\n" + rows},
          {"line.kpr", kprText}}) {
        SCOPED_TRACE(name);
        const Survey s = Survey::read(folder.write(name, text), 5);
        EXPECT_EQ(s.name, utf8);
        EXPECT_EQ(s.sourceEncoding, "windows-1252");
        for (const std::string format : {"dat", "kpr"}) {
            const std::filesystem::path saved = folder / ("saved-" + name + "." + format);
            format == "dat" ? s.writeDAT(saved) : s.writeKPR(saved);
            const std::string bytes = contents(saved);
            EXPECT_EQ(text::splitLines(bytes).at(format == "dat" ? 0 : 1),
                      format == "dat" ? latin : "Profile Name: " + latin);
            const Survey back = Survey::read(saved, 5);
            EXPECT_EQ(back.name, utf8);
            const std::filesystem::path again = folder / ("again." + format);
            format == "dat" ? back.writeDAT(again) : back.writeKPR(again);
            EXPECT_EQ(contents(again), bytes);
        }
        Survey renamed = s;
        renamed.name = "Linie \xE6\x97\xA5";
        renamed.writeKPR(folder / "renamed.kpr");
        EXPECT_EQ(Survey::read(folder / "renamed.kpr", 5).name, renamed.name);
    }
}

TEST(DatFile, ReadsTabsFortranExponentsAndATopographyBlock) {
    const Survey s = Survey::read(fixture("dat/general_tabs_topo.dat"), 0);
    EXPECT_EQ(s.name, "L\xC3\xADnea 7 \xE2\x80\x94 Ladera\t\t");  // the title line as it stands
    EXPECT_EQ(s.spacing, 5.0);
    EXPECT_EQ(s.array, ArrayCode::wenner);
    EXPECT_TRUE(s.alongSurface);
    EXPECT_EQ(s.sourceUsesResistance, true);
    EXPECT_EQ(s.electrodes, (std::vector<Point>{{0, 3}, {5, 0}, {10, 0}, {15, 3}, {20, 3}}));
    ASSERT_EQ(s.measurements.size(), 3u);
    EXPECT_EQ(s.measurements[0].resistance, 2.5);
    EXPECT_EQ(s.measurements[2].resistance, 1.0);
    EXPECT_EQ(s.measurements[1].ip, 2.0);
    // Topography elevations become depths like the electrodes'; its
    // along-surface x values become horizontal.
    EXPECT_EQ(s.topography, (std::vector<Point>{{0, 3}, {4, 0}, {9, 0}, {13, 3}, {18, 3}}));
}
