/*
 * Checks the axis helpers directly: tick positions, tick labels, elevation ticks and minor ticks.
 * It then renders a model panel through AppModel::figureInput and renderFigure and inspects the
 * resulting primitives. modelScene puts the model in the Plotting workspace with a fixed depth
 * range of 0 to 10, so the rendered tests vary only plot options. Rendering uses fixedMeasure, so
 * text sizes and positions are repeatable.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/FigureFixtures.hpp"
#include "app/FigureTestSupport.hpp"
#include "orvel/figure/Axes.hpp"
#include "orvel/figure/FigureRenderer.hpp"
#include "orvel/figure/Layout.hpp"

using namespace orvel;
using namespace orvel::figure;
using namespace orvel::figure::testing;
using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

TEST(Axes, TicksAtSimpleSteps) {
    struct Case {
        double a, b, count;
        std::vector<double> expected;
    };
    // Ticks fall only inside the range, at a round step. 0.3 to 7.9 gives 2, 4, 6, and an empty
    // range gives its single value. -12.3 to 97.1, asked for 9 ticks, still uses a step of 20.
    const Case cases[] = {
        {0, 100, 5, {0, 20, 40, 60, 80, 100}},
        {0.3, 7.9, 5, {2, 4, 6}},
        {5, 5, 5, {5}},
        {-12.3, 97.1, 9, {0, 20, 40, 60, 80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a);
        const auto t = ticks(c.a, c.b, c.count);
        ASSERT_EQ(t.size(), c.expected.size());
        for (std::size_t k = 0; k < t.size(); ++k) EXPECT_NEAR(t[k], c.expected[k], 1e-9);
    }
    // A million requested ticks yield only 30, and a NaN bound yields none.
    EXPECT_EQ(ticks(0, 1e6, 1e6).size(), 30u);
    EXPECT_TRUE(ticks(std::nan(""), 5, 5).empty());
}

TEST(Axes, TickLabels) {
    EXPECT_EQ(tickLabel(20), "20");
    EXPECT_EQ(tickLabel(2.5), "2.5");
    EXPECT_EQ(tickLabel(0.00004), "4e-05");
    // Labels round away float noise: 19.99995 prints as 20, and -0 and 0.1 + 0.2 - 0.3 print as 0.
    EXPECT_EQ(tickLabel(19.99995), "20");
    EXPECT_EQ(tickLabel(-0.0), "0");
    EXPECT_EQ(tickLabel(0.1 + 0.2 - 0.3), "0");
    EXPECT_EQ(tickLabel(1000.05), "1000.05");
}

TEST(Axes, ElevationAxisLabelsAndTickCount) {
    // With 100 at depth 0, depth 30 is labelled 70, so values rise as depth falls.
    const auto pairs = verticalTicks(0, 30, 100.0, 5);
    std::vector<double> depths, values;
    for (const auto& p : pairs) {
        depths.push_back(p.depth);
        values.push_back(p.value);
    }
    EXPECT_THAT(values, ElementsAre(70, 80, 90, 100));
    EXPECT_THAT(depths, ElementsAre(30, 20, 10, 0));
    EXPECT_EQ(verticalTickCount(250), 5);
    EXPECT_EQ(verticalTickCount(251), 9);
}

TEST(Axes, MinorTicks) {
    std::vector<double> values;
    for (const auto& t : minorTicks(0.5, 10.5, std::nullopt, 2)) values.push_back(t.value);
    EXPECT_THAT(values, ElementsAre(2, 4, 6, 8, 10));
    EXPECT_EQ(minorTicks(0, 1e9, std::nullopt, 0.002).size(), 1000u);
    EXPECT_TRUE(minorTicks(0, 10, std::nullopt, 0.001).empty());
    // The elevation form pairs value 70 with depth 30, as verticalTicks does.
    const auto elevation = minorTicks(0, 30, 100.0, 10);
    ASSERT_EQ(elevation.size(), 4u);
    EXPECT_EQ(elevation.front().value, 70);
    EXPECT_EQ(elevation.front().depth, 30);
}

namespace {

// A model panel in the Plotting workspace with its options changed by `edit`.
Scene modelScene(app::AppModel& app, const std::function<void(app::PlotOptions&)>& edit) {
    app.workspace.set(app::Workspace::Plotting);
    app.setPlotType(app::PlotType::Model);
    app.model.set(fixtures::groundModel(12, 1, 8, 10));
    app::PlotOptions o = app.modelPlot();
    o.minDepth = 0;
    o.maxDepth = 10;
    edit(o);
    app.modelPlot.set(o);
    return renderFigure(app.figureInput(), {}, 1000, 800, fixedMeasure());
}

}  // namespace

TEST(Axes, MinorGridLinesSkipMajorValues) {
    app::AppModel app;
    const Scene scene = modelScene(app, [](app::PlotOptions& o) {
        o.showMinorTicks = true;
        o.showGrid = true;
        o.minorTick = 1;
    });
    // Depth 0 to 10 in a box over 250 high: majors every 2 m (0 … 10), minors every metre.
    int dashed = 0;
    for (const Line& line : primitivesOf<Line>(scene)) {
        // Minor grid lines are the ones drawn with a {1, 2} dash pattern; minors at even depths
        // coincide with majors and are left out.
        if (line.dashes == std::vector<double>{1, 2}) ++dashed;
    }
    EXPECT_EQ(dashed, 5);  // 1, 3, 5, 7, 9
}

TEST(Axes, TitleOnlyWithTheBarOnTheRightAndPlotLabelOnlyInPlotting) {
    app::AppModel app;
    Scene scene = modelScene(app, [](app::PlotOptions& o) {
        o.title = "Section A";
        o.annotation = "note";
        o.annotationX = 0.05;
        o.annotationZ = 0.9;
    });
    EXPECT_FALSE(hasText(scene, "Section A"));
    EXPECT_TRUE(hasText(scene, "note"));
    for (const Text& t : primitivesOf<Text>(scene)) {
        if (t.text != "note") continue;
        const auto box = modelNavigationBox(app.figureInput(), 1000, 800);
        EXPECT_NEAR(t.at.x, box->minX() + 0.05 * box->width, 1e-9);
        EXPECT_NEAR(t.at.y, box->minY() + 0.9 * box->height, 1e-9);
        EXPECT_EQ(t.anchor, TextAnchor::TopLeft);
        // A 15-point font at 100 per inch: 15 × 100 / 72 ≈ 20.83.
        EXPECT_NEAR(t.size, 15.0 * 100 / 72, 1e-9);
    }
    // With the colour bar moved off the top the title appears; the Inversion workspace then drops
    // the annotation.
    scene = modelScene(app, [](app::PlotOptions& o) { o.colorbarTop = false; });
    EXPECT_TRUE(hasText(scene, "Section A"));
    app.workspace.set(app::Workspace::Inversion);
    app.setPlotType(app::PlotType::Model);
    scene = renderFigure(app.figureInput(), {}, 1000, 800, fixedMeasure());
    EXPECT_FALSE(hasText(scene, "note"));
}
