/*
 * Checks the colour scale in three areas. The log and difference palettes map values to colours,
 * edges and colour-bar labels, and colour bars are placed on top of or to the right of a fitted
 * panel. Each test builds `PlotOptions`, calls one of `color`, `differenceBoundaries`,
 * `colorbarScale` or `colorbarPlacement`, and compares the results with fixed colours, texts or
 * sizes. The helpers only shorten these calls and share no state.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/FigureTestSupport.hpp"
#include "orvel/figure/ColorScale.hpp"

using namespace orvel;
using namespace orvel::figure;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Options with only the colour range and count set; every other field keeps its default.
app::PlotOptions range(double lo, double hi, int colors) {
    app::PlotOptions o;
    o.minValue = lo;
    o.maxValue = hi;
    o.colors = colors;
    return o;
}

std::uint32_t rgb(double value, bool difference, const app::PlotOptions& o) {
    return color(value, difference, o).rgb();
}

std::vector<std::string> labelTexts(const ColorbarScale& scale) {
    std::vector<std::string> out;
    for (const auto& l : scale.labels) out.push_back(l.text);
    return out;
}

}  // namespace

TEST(ColorScale, TenColourPaletteOnALogScale) {
    const auto o = range(10, 1000, 10);
    // Values at or below the minimum, and NaN, take the lowest colour, while values at or above
    // the maximum take the highest. 12 lies at log10 12 ≈ 1.08, inside the first band from 1 to
    // 1.2 decades.
    const std::pair<double, std::uint32_t> cases[] = {{100, 0xfff200}, {10, 0x295bab}, {1, 0x295bab},
                                                      {0, 0x295bab},   {-3, 0x295bab}, {1000, 0xed1846},
                                                      {1e6, 0xed1846}, {12, 0x295bab}, {std::nan(""), 0x295bab}};
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(rgb(value, false, o), expected);
    }
    // Twelve colours use the ten-colour palette.
    EXPECT_EQ(rgb(100, false, range(10, 1000, 12)), 0xfff200);
}

TEST(ColorScale, SeventeenAndEighteenColourPalettes) {
    // One decade per colour: the middle of decade k takes colour k.
    const auto o17 = range(1, 1e17, 17);
    const auto o18 = range(1, 1e18, 18);
    // The value 10^(k+0.5) falls in the middle of decade k, so it falls in band k.
    for (int k = 0; k < 17; ++k) EXPECT_EQ(color(std::pow(10.0, k + 0.5), false, o17), palette17()[k]) << k;
    for (int k = 0; k < 18; ++k) EXPECT_EQ(color(std::pow(10.0, k + 0.5), false, o18), palette18()[k]) << k;
    EXPECT_EQ(palette18().back().rgb(), 0x2c0032u);
    EXPECT_EQ(palette17()[10].rgb(), 0xffff3cu);
}

TEST(ColorScale, TwentyFourDifferenceEdgesWithThresholdReplacingTheTens) {
    app::PlotOptions o;
    o.differenceLimit = 120;
    o.threshold = 5;
    // Twenty-four edges in steps of 10 from ±120, with the innermost ±10 replaced by the threshold
    // ±5.
    EXPECT_THAT(differenceBoundaries(o), ElementsAre(-120, -110, -100, -90, -80, -70, -60, -50, -40, -30, -20, -5, 5,
                                                     20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120));
    // Values inside the threshold are white, and values past the limit take the end colours.
    const std::pair<double, std::uint32_t> cases[] = {
        {0, 0xffffff},  {4, 0xffffff},   {-4, 0xffffff},  {7, 0xfff2e6},   {-7, 0xe6f2ff},
        {95, 0xff8d19}, {105, 0xff8000}, {115, 0xff8000}, {150, 0xff8000}, {-150, 0x005ebf}};
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(rgb(value, true, o), expected);
    }
    EXPECT_THAT(labelTexts(colorbarScale(o, true)),
                ElementsAre("-110", "-90", "-70", "-50", "-30", "-5", "5", "30", "50", "70", "90", "110"));
    // The 24 edges bound 23 bands.
    EXPECT_EQ(colorbarScale(o, true).bandValues.size(), 23u);
    EXPECT_EQ(colorbarScale(o, true).title, "Percent Difference");

    o.threshold = 10;  // a multiple of the step: nothing replaced
    const auto edges = differenceBoundaries(o);
    ASSERT_EQ(edges.size(), 24u);
    EXPECT_EQ(edges[11], -10);
    EXPECT_EQ(edges[12], 10);

    o.differenceLimit = 0.5;  // raised to 1
    o.threshold = 0;
    EXPECT_NEAR(differenceBoundaries(o).front(), -1, 1e-12);
    // With a limit of 1, the 24 edges span from -1 to 1 in steps of 1/12.
    EXPECT_NEAR(differenceBoundaries(o)[1] - differenceBoundaries(o)[0], 1.0 / 12, 1e-12);

    // A NaN or negative-infinite limit falls back to 1.
    for (double limit : {std::nan(""), -std::numeric_limits<double>::infinity()}) {
        o.differenceLimit = limit;
        EXPECT_NEAR(differenceBoundaries(o).back(), 1, 1e-12);
    }
    o.differenceLimit = std::numeric_limits<double>::infinity();
    for (double edge : differenceBoundaries(o)) EXPECT_TRUE(std::isfinite(edge));

    o.differenceLimit = 120;
    o.threshold = 20;
    // 15 lies inside the threshold of 20, so it is white.
    EXPECT_EQ(rgb(15, true, o), 0xffffffu);
    o.threshold = std::nan("");  // no value is white by the threshold
    // 15 then takes the first positive band colour, the same colour that 7 took at a threshold of
    // 5.
    EXPECT_EQ(rgb(15, true, o), 0xfff2e6u);
}

TEST(ColorScale, ResistivityBarLabels) {
    const auto ten = colorbarScale(range(10, 1000, 10), false);
    // Eleven edges a factor 10^0.2 apart, shown rounded to whole numbers.
    EXPECT_THAT(labelTexts(ten), ElementsAre("10", "16", "25", "40", "63", "100", "158", "251", "398", "631", "1000"));
    EXPECT_EQ(ten.bandValues.size(), 10u);

    const auto seventeen = colorbarScale(range(0.5, 200, 17), false);
    ASSERT_EQ(seventeen.labels.size(), 9u);  // even positions 0, 2, …, 16 of 17
    EXPECT_EQ(seventeen.labels[0].text, "0.5");
    // The label takes one decimal from `labelDecimals` over the shown values, so 1 reads as "1.0".
    EXPECT_EQ(seventeen.labels[1].text, "1.0");
    EXPECT_NEAR(seventeen.labels[1].fraction, 2.0 / 17, 1e-12);
    EXPECT_EQ(labelDecimals({0.5, 0.711, 1.01, 1.44}), 1);

    // One colour is expected to yield 2 band values, and 500 colours to yield 64.
    EXPECT_EQ(colorbarScale(range(10, 1000, 1), false).bandValues.size(), 2u);
    EXPECT_EQ(colorbarScale(range(10, 1000, 500), false).bandValues.size(), 64u);
}

TEST(ColorScale, BarPlacementOnTopAndRight) {
    const Rect fitted{100, 200, 400, 200};
    const Rect box{100, 180, 400, 240};
    app::PlotOptions o;
    o.colorbarAspect = 40;
    o.colorbarShrink = 0.05;
    ColorbarPlacement p = colorbarPlacement(fitted, box, 150, o);
    EXPECT_FALSE(p.vertical);
    EXPECT_DOUBLE_EQ(p.rect.width, 40);
    EXPECT_DOUBLE_EQ(p.rect.midX(), fitted.midX());
    EXPECT_DOUBLE_EQ(p.rect.height, 2);         // 40 / 40 raised to 2
    EXPECT_DOUBLE_EQ(p.rect.midY(), 150 + 20);  // follows the fitted box down
    o.colorbarShrink = 2;
    // A shrink of 2 keeps the bar no wider than the fitted panel's 400.
    EXPECT_DOUBLE_EQ(colorbarPlacement(fitted, box, 150, o).rect.width, 400);
    o.colorbarAspect = 0.5;
    p = colorbarPlacement(fitted, box, 150, o);
    // At an aspect below 1, the height rises to equal the width.
    EXPECT_DOUBLE_EQ(p.rect.height, p.rect.width);

    o.colorbarTop = false;
    o.colorbarAspect = 40;
    p = colorbarPlacement(fitted, box, 150, o);
    EXPECT_TRUE(p.vertical);
    // The vertical bar is as tall as the fitted panel (200) and 200 / 40 = 5 wide.
    EXPECT_EQ(p.rect, (Rect{535, 200, 5, 200}));
    o.colorbarAspect = std::nan("");
    // With a NaN aspect, the vertical bar is as wide as it is tall.
    EXPECT_DOUBLE_EQ(colorbarPlacement(fitted, box, 150, o).rect.width, 200);
}
