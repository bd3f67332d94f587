/*
 * Tests the outlier repairs of DataTools on small synthetic Wenner lines. automaticCorrection
 * compares data with a reference of the same geometry, flatten judges the data alone, and
 * correct3D rescales data by the ratio of two reference surveys. The builders in the anonymous
 * namespace make half-spaces, single rows and a striped pseudo-section from the support helpers,
 * so every expected apparent resistivity is known beforehand. Results are read through
 * Survey::apparent, so a repair is checked as an apparent resistivity, while stored factors,
 * signs, errors and reading order must come through as each test states. The last argument of both
 * repairs is the percent error given to repaired readings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "engine/DataToolsSupport.hpp"
#include "orvel/OutlierCorrection.hpp"

using namespace orvel;
using support::flatLine;
using support::reading;
using support::wenner;

namespace {

// Together with kInf, used to show that tolerances must be finite numbers.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A Wenner survey over a 100 ohm-m half-space, four levels on 16 electrodes.
Survey halfSpace() {
    Survey s = flatLine(16);
    s.measurements = support::wennerReadings(s, 4, 100.0);
    return s;
}

// One row of six level-1 Wenner readings with the given apparent resistivities.
Survey row(const std::vector<double>& rho) {
    // A level-1 Wenner reading at k spans electrodes k to k + 3, so n readings need n + 3
    // electrodes: six values give nine electrodes, the last reading on 5 to 8.
    Survey s = flatLine(static_cast<int>(rho.size()) + 3);
    for (std::size_t k = 0; k < rho.size(); ++k) s.measurements.push_back(reading(s, wenner(int(k), 1), rho[k]));
    return s;
}

// Every Wenner reading of 24 electrodes at x = k * a, the apparent
// resistivities repeating along the diagonals of the pseudo-section: 100 ohm-m
// mostly, 120, 300 and 50 in between. Many readings share a value, so ties
// decide the order of the repairs and which neighbours a repair sees.
Survey stripedLine(double a) {
    Survey s = flatLine(24, a);
    // wenner(k, level) spans k to k + 3 * level, so 3 * level < 24 stops at level seven and k + 3
    // * level < 24 keeps each reading on the line; level 7 has only k = 0 to 2.
    for (int level = 1; 3 * level < 24; ++level) {
        for (int k = 0; k + 3 * level < 24; ++k) {
            // Stripe digits 0 to 5 give 100, 6 and 7 give 120, 8 gives 300 and 9 gives 50: level 1
            // with k = 7 is stripe 8, 300 ohm-m; level 2 with k = 7 is stripe 9, 50 ohm-m.
            const int stripe = (k + level) % 10;
            const double rho = stripe < 6 ? 100.0 : stripe < 8 ? 120.0 : stripe < 9 ? 300.0 : 50.0;
            s.measurements.push_back(reading(s, wenner(k, level), rho));
        }
    }
    return s;
}

// Linear search on the electrode list; returns measurements.size() when no reading matches, so
// callers pass geometries present in the survey.
std::size_t indexOf(const Survey& s, const std::vector<int>& electrodes) {
    for (std::size_t i = 0; i < s.measurements.size(); ++i) {
        if (s.measurements[i].electrodes == electrodes) return i;
    }
    return s.measurements.size();
}

}  // namespace

// Data compared with itself deviates nowhere, so nothing is repaired: resistances, electrodes, id
// and line come back as given, and only the errors change.
TEST(AutomaticCorrection, AgainstItselfOnlyCapsRelativeErrorsAtOnePercent) {
    Survey data = halfSpace();
    // A zero error is raised to 1 % too, as the loop expects for i = 0.
    data.measurements[0].error = 0.0;
    // Half a percent, under the 1 % cap, so this is the one error expected to survive.
    data.measurements[1].error = std::abs(data.measurements[1].resistance) * 0.005;
    const Survey corrected = DataTools::automaticCorrection(data, data, 5.0, 10.0);
    ASSERT_EQ(corrected.measurements.size(), data.measurements.size());
    for (std::size_t i = 0; i < data.measurements.size(); ++i) {
        const Measurement& m = corrected.measurements[i];
        EXPECT_EQ(m.resistance, data.measurements[i].resistance) << i;
        EXPECT_EQ(m.electrodes, data.measurements[i].electrodes);
        if (i == 1) {
            EXPECT_EQ(m.error, data.measurements[1].error);  // below the ceiling: kept
        } else {
            EXPECT_DOUBLE_EQ(m.error, std::abs(m.resistance) * 0.01) << i;
        }
    }
    EXPECT_EQ(corrected.id, data.id);
    EXPECT_EQ(corrected.electrodes, data.electrodes);
}

// Only the tenfold reading at wenner(5, 2) leaves the 5 % tolerance; it returns to the
// half-space's 100 ohm-m with the last argument, 10, as its percent error, and every other
// resistance stays put.
TEST(AutomaticCorrection, RepairsASpikeFromItsNeighbours) {
    const Survey reference = halfSpace();
    Survey data = reference;
    const std::size_t spike = indexOf(data, wenner(5, 2));
    data.measurements[spike].resistance *= 10.0;
    const Survey corrected = DataTools::automaticCorrection(data, reference, 5.0, 10.0);
    for (std::size_t i = 0; i < data.measurements.size(); ++i) {
        const Measurement& m = corrected.measurements[i];
        if (i == spike) {
            EXPECT_NEAR(data.apparent(m), 100.0, 1e-9);
            EXPECT_NEAR(m.error, std::abs(m.resistance) * 0.1, 1e-12);
        } else {
            EXPECT_EQ(m.resistance, data.measurements[i].resistance) << i;
        }
    }
}

// With tolerance zero every reading off its reference is repaired, the largest deviation first:
// 1000 is ten times its reference, 200 only twice.
TEST(AutomaticCorrection, ToleranceZeroRepairsEveryDeviationLargestFirst) {
    const Survey reference = row({100, 100, 100, 100, 100, 100});
    const Survey data = row({100, 100, 1000, 200, 100, 100});
    const Survey corrected = DataTools::automaticCorrection(data, reference, 0.0, 10.0);
    // The spike first, from 100 and the still unrepaired 200; then its
    // neighbour, from the repaired spike and 100.
    const double first = 100.0 * std::sqrt(2.0);
    // first is about 141.42 and second = sqrt(141.42 * 100), about 118.92: the second repair sees
    // the first one's result, not the original 1000.
    const double second = std::sqrt(first * 100.0);
    EXPECT_NEAR(data.apparent(corrected.measurements[2]), first, 1e-9);
    EXPECT_NEAR(data.apparent(corrected.measurements[3]), second, 1e-9);
    // Readings equal to their reference keep their resistance and get the 1 % error.
    for (std::size_t i : {0u, 1u, 4u, 5u}) {
        EXPECT_EQ(corrected.measurements[i].resistance, data.measurements[i].resistance);
        EXPECT_DOUBLE_EQ(corrected.measurements[i].error, std::abs(data.measurements[i].resistance) * 0.01);
    }
}

TEST(AutomaticCorrection, RepairsNegativeResistanceWithNegativeFactor) {
    // C1 and C2 swapped: negative factor and negative resistance, positive value.
    const Survey reference = row({100, 100, 100, 100, 100, 100});
    Survey data = reference;
    // Electrodes {5, 2, 3, 4} put C1 right of C2, so reading() stores a negative resistance for
    // the positive 1000 ohm-m.
    data.measurements[2] = reading(data, {5, 2, 3, 4}, 1000.0);
    Survey swappedReference = reference;
    // The reference must carry the same swapped geometry, or the geometry check would refuse the
    // pair.
    swappedReference.measurements[2] = reading(reference, {5, 2, 3, 4}, 100.0);
    ASSERT_LT(data.measurements[2].resistance, 0.0);
    const Survey corrected = DataTools::automaticCorrection(data, swappedReference, 5.0, 10.0);
    const Measurement& m = corrected.measurements[2];
    EXPECT_NEAR(data.apparent(m), 100.0, 1e-9);
    // The repair keeps the sign of the resistance, and the error is 10 % of its magnitude,
    // positive.
    EXPECT_LT(m.resistance, 0.0);
    EXPECT_NEAR(m.error, -m.resistance * 0.1, 1e-12);
}

TEST(AutomaticCorrection, WritesBackThroughTheMeasurementsOwnFactor) {
    // Factors from surveyed three-dimensional positions, 5 % above the line's.
    const Survey reference = row({100, 100, 100, 100, 100, 100});
    Survey data = reference;
    for (Measurement& m : data.measurements) {
        // Resistance 100 / factor gives each reading 100 ohm-m through its own stored factor.
        m.geometricFactor = data.factor(m.electrodes) * 1.05;
        m.resistance = 100.0 / *m.geometricFactor;
    }
    data.measurements[2].resistance *= 10.0;
    const Survey corrected = DataTools::automaticCorrection(data, reference, 5.0, 10.0);
    for (std::size_t i = 0; i < data.measurements.size(); ++i) {
        const Measurement& m = corrected.measurements[i];
        EXPECT_EQ(m.geometricFactor, data.measurements[i].geometricFactor);
        if (i == 2) {
            // Written back through the measurement's own factor; dividing by the line's factor
            // would leave the resistance 5 % too high.
            EXPECT_NEAR(m.resistance, 100.0 / *m.geometricFactor, 1e-12);
        } else {
            EXPECT_EQ(m.resistance, data.measurements[i].resistance) << i;
        }
    }
}

// Two readings share wenner(2, 1): the data's second copy reads 150, and the result gives it the
// resistance and error of the first occurrence.
TEST(AutomaticCorrection, MeasurementsOnOneGeometryTakeTheFirstOnesValues) {
    Survey reference = row({100, 100, 100, 100, 100, 100});
    reference.measurements.push_back(reference.measurements[2]);
    Survey data = reference;
    data.measurements.back() = reading(data, wenner(2, 1), 150.0);
    const Survey corrected = DataTools::automaticCorrection(data, reference, 5.0, 10.0);
    EXPECT_EQ(corrected.measurements[2].resistance, data.measurements[2].resistance);
    EXPECT_DOUBLE_EQ(corrected.measurements.back().resistance, data.measurements[2].resistance);
    EXPECT_DOUBLE_EQ(corrected.measurements.back().error, corrected.measurements[2].error);
}

// Tolerance zero is accepted elsewhere; negative, NaN and infinite tolerances are refused.
TEST(AutomaticCorrection, RefusesInvalidInput) {
    const Survey reference = halfSpace();
    for (double tolerance : {-1.0, kNaN, kInf}) {
        EXPECT_ENGINE_ERROR(DataTools::automaticCorrection(reference, reference, tolerance, 10.0),
                            "Correction requires non-negative tolerance");
    }
    // One reading fewer, or one potential electrode moved, makes the two geometries differ.
    Survey fewer = reference;
    fewer.measurements.pop_back();
    EXPECT_ENGINE_ERROR(DataTools::automaticCorrection(fewer, reference, 5.0, 10.0),
                        "Reference and data measurement geometry differs");
    Survey moved = reference;
    moved.measurements[3].electrodes[3] += 1;
    EXPECT_ENGINE_ERROR(DataTools::automaticCorrection(moved, reference, 5.0, 10.0),
                        "Reference and data measurement geometry differs");
    // The same geometry in another file order is fine.
    Survey reversed = reference;
    // Readings are matched by geometry rather than by position, so a reversed reference passes.
    std::reverse(reversed.measurements.begin(), reversed.measurements.end());
    EXPECT_NO_THROW(DataTools::automaticCorrection(reference, reversed, 5.0, 10.0));

    // A negative resistance on a positive factor is a negative apparent resistivity and is refused
    // in the data; a zero in the reference is refused as well.
    Survey negative = reference;
    negative.measurements[4].resistance = -negative.measurements[4].resistance;
    EXPECT_ENGINE_ERROR(DataTools::automaticCorrection(negative, reference, 5.0, 10.0),
                        "Correction requires positive apparent resistivity");
    Survey zero = reference;
    zero.measurements[4].resistance = 0.0;
    EXPECT_ENGINE_ERROR(DataTools::automaticCorrection(reference, zero, 5.0, 10.0),
                        "Correction requires positive apparent resistivity");
    // Moving electrode 1 onto electrode 0 makes C1 and P1 of wenner(0, 1) coincide.
    Survey coincident = reference;
    coincident.electrodes[1] = coincident.electrodes[0];
    EXPECT_ENGINE_ERROR(DataTools::automaticCorrection(coincident, coincident, 5.0, 10.0),
                        "Coincident current/potential electrodes");
}

// row({100}) is one reading on four electrodes, twice off its reference of 200 and so beyond 5 %,
// with no reading beside or below it to repair from.
TEST(AutomaticCorrection, FailsWhenASpikeHasNoValidNeighbour) {
    // A lone reading differs from its reference and has nothing to be repaired from.
    Survey data = row({100});
    const Survey reference = row({200});
    EXPECT_ENGINE_ERROR(DataTools::automaticCorrection(data, reference, 5.0, 10.0),
                        "No valid profile or sounding neighbour for data repair");
}

// flatten needs no reference; with tolerance 2.0 it still finds the tenfold spike at wenner(4, 1).
TEST(Flatten, RepairsAnOutlierAndLeavesTheRestAlone) {
    Survey data = halfSpace();
    const std::size_t spike = indexOf(data, wenner(4, 1));
    data.measurements[spike].resistance *= 10.0;
    // A 20 % error already exceeds the 10 % floor, so the repaired reading keeps 20 %.
    data.measurements[spike].error = std::abs(data.measurements[spike].resistance) * 0.2;
    // A negative error comes back as its absolute value; apart from that, flatten leaves the other
    // errors as they are, unlike automaticCorrection's 1 % cap.
    data.measurements[0].error = -data.measurements[0].error;
    const Survey corrected = DataTools::flatten(data, 2.0, 10.0);
    for (std::size_t i = 0; i < data.measurements.size(); ++i) {
        const Measurement& m = corrected.measurements[i];
        if (i == spike) {
            EXPECT_NEAR(data.apparent(m), 100.0, 1e-9);
            EXPECT_NEAR(m.error, std::abs(m.resistance) * 0.2, 1e-12);  // already above 10 %
        } else {
            EXPECT_EQ(m.resistance, data.measurements[i].resistance) << i;
            EXPECT_EQ(m.error, std::abs(data.measurements[i].error)) << i;
        }
    }
}

// Each correction runs on stripedLine at 1 m and at four other spacings; repaired apparent
// resistivities must agree to 1e-12 relative, so no step may depend on absolute distances.
TEST(OutlierCorrection, RepairsTheSameValuesAtAnySpacing) {
    // The earth is scale-free: a line at 0.1 m reads what the same line reads
    // at 1 m, and its outliers are the same ones, repaired alike.
    const struct {
        const char* name;
        // Captureless lambdas convert to this plain function pointer.
        Survey (*correct)(const Survey&);
    } corrections[] = {
        {"flatten", [](const Survey& s) { return DataTools::flatten(s, 1.5, 10.0); }},
        {"automatic correction",
         [](const Survey& s) {
             Survey uniform = s;
             // The reference is the same line with every reading at 100 ohm-m.
             for (Measurement& m : uniform.measurements) m = reading(s, m.electrodes, 100.0);
             return DataTools::automaticCorrection(s, uniform, 5.0, 10.0);
         }},
    };
    for (const auto& c : corrections) {
        const Survey metre = stripedLine(1.0);
        const Survey correctedMetre = c.correct(metre);
        std::size_t repaired = 0;
        for (std::size_t i = 0; i < metre.measurements.size(); ++i) {
            const double before = metre.apparent(metre.measurements[i]);
            if (std::abs(correctedMetre.apparent(correctedMetre.measurements[i]) - before) > 1e-9 * before) ++repaired;
        }
        // More than three changed readings make sure the comparison covers repairs and not only
        // untouched data.
        ASSERT_GT(repaired, 3u) << c.name;
        for (double a : {0.1, 0.05, 0.2, 0.3}) {
            const Survey corrected = c.correct(stripedLine(a));
            ASSERT_EQ(corrected.measurements.size(), metre.measurements.size());
            for (std::size_t i = 0; i < metre.measurements.size(); ++i) {
                const double expected = correctedMetre.apparent(correctedMetre.measurements[i]);
                EXPECT_NEAR(corrected.apparent(corrected.measurements[i]), expected, 1e-12 * expected)
                    << c.name << " at " << a << " m, datum " << i;
            }
        }
    }
}

// With every value equal nothing deviates, so the whole survey compares equal to the input.
TEST(Flatten, EqualValuesComeBackUnchanged) {
    const Survey data = halfSpace();
    EXPECT_EQ(DataTools::flatten(data, 1.0, 10.0), data);
}

// Lognormal noise with sigma 1 from a fixed seed makes nearly every reading an outlier at
// tolerance 1e-6; flatten must still return finite positive values with errors of at least 5 %.
TEST(Flatten, StopsOnNoisyDataEvenWithATinyTolerance) {
    Survey data = halfSpace();
    std::mt19937 random(7);
    std::lognormal_distribution<double> noise(0.0, 1.0);
    for (Measurement& m : data.measurements) m.resistance *= noise(random);
    const Survey corrected = DataTools::flatten(data, 1e-6, 5.0);
    for (const Measurement& m : corrected.measurements) {
        EXPECT_TRUE(std::isfinite(m.resistance) && m.resistance > 0.0);
        // The factor 1 - 1e-12 allows for rounding in the 5 % error.
        EXPECT_GE(m.error, m.resistance * 0.05 * (1 - 1e-12));
    }
}

// Here the last of two readings on one geometry wins; tolerance 100 keeps the 120 among 100s from
// being repaired, so both copies end at 120.
TEST(Flatten, MeasurementsOnOneGeometryTakeTheLastOnesValues) {
    Survey data = row({100, 100, 100, 100, 100, 100});
    data.measurements.push_back(reading(data, wenner(2, 1), 120.0));
    const Survey corrected = DataTools::flatten(data, 100.0, 10.0);
    EXPECT_DOUBLE_EQ(corrected.measurements[2].resistance, data.measurements.back().resistance);
    EXPECT_EQ(corrected.measurements.back().resistance, data.measurements.back().resistance);
}

// Unlike automaticCorrection, flatten also refuses a zero tolerance.
TEST(Flatten, RefusesNonPositiveValuesAndTolerances) {
    const Survey data = halfSpace();
    for (double tolerance : {0.0, -1.0, kNaN, kInf}) {
        EXPECT_ENGINE_ERROR(DataTools::flatten(data, tolerance, 10.0),
                            "Flattening requires positive values and tolerance");
    }
    Survey negative = data;
    negative.measurements[2].resistance = -1.0;
    EXPECT_ENGINE_ERROR(DataTools::flatten(negative, 2.0, 10.0), "Flattening requires positive values and tolerance");
}

// correct3D multiplies each resistance by r2 / r3 reading by reading: with r3 = 2 and r2 = 1, 2, 3
// the factors are 0.5, 1 and 1.5, and the errors stay as they are.
TEST(Correct3D, ScalesByTheRatioOfTheReferences) {
    const Survey data = row({100, 120, 140});
    Survey r3 = data, r2 = data;
    for (std::size_t i = 0; i < 3; ++i) {
        r3.measurements[i].resistance = 2.0;
        r2.measurements[i].resistance = 1.0 + double(i);
    }
    const Survey corrected = DataTools::correct3D(data, r3, r2);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(corrected.measurements[i].resistance, data.measurements[i].resistance * (1.0 + i) / 2.0);
        EXPECT_EQ(corrected.measurements[i].error, data.measurements[i].error);
    }
    Survey shorter = r2;
    shorter.measurements.pop_back();
    EXPECT_ENGINE_ERROR(DataTools::correct3D(data, r3, shorter), "Reference data counts differ");
    Survey zero = r3;
    zero.measurements[1].resistance = 0.0;
    EXPECT_ENGINE_ERROR(DataTools::correct3D(data, zero, r2), "Invalid correction reference");
    Survey moved = r2;
    // Moving the electrodes of one reference reading is refused with the same message as a zero
    // reference value.
    moved.measurements[1].electrodes = {0, 1, 2, 3};
    EXPECT_ENGINE_ERROR(DataTools::correct3D(data, r3, moved), "Invalid correction reference");
}

// With no measurements both repairs return the survey unchanged, reference and line included.
TEST(OutlierCorrection, SurveysWithoutMeasurementsComeBackUnchanged) {
    const Survey empty = flatLine(4);
    EXPECT_EQ(DataTools::automaticCorrection(empty, empty, 5.0, 10.0), empty);
    EXPECT_EQ(DataTools::flatten(empty, 2.0, 10.0), empty);
}
