/*
 * These tests check that rendering stays finite and bounded under extreme options, and that
 * clipping a very long dashed line keeps its dash phase. expectPaintable visits every primitive
 * and applies a check suited to its type.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/FigureFixtures.hpp"
#include "app/FigureTestSupport.hpp"
#include "orvel/figure/FigureRenderer.hpp"

using namespace orvel;
using namespace orvel::figure;
using namespace orvel::figure::testing;

namespace {

bool finite(PointF p) { return std::isfinite(p.x) && std::isfinite(p.y); }
bool finite(const Rect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

// Every primitive finite, inside the view's wide margin, with sane text.
void expectPaintable(const Scene& scene) {
    // The bounds are the scene plus Scene::margin on each side, with 2 points of slack.
    const Rect limits{-Scene::margin - 2, -Scene::margin - 2, scene.width() + 2 * Scene::margin + 4,
                      scene.height() + 2 * Scene::margin + 4};
    for (const Primitive& item : scene.primitives()) {
        std::visit(
            [&](const auto& p) {
                using T = std::decay_t<decltype(p)>;
                if constexpr (std::is_same_v<T, FillRect>) {
                    // A rect is accepted only when it is finite and lies wholly inside the bounds,
                    // which is when its intersection with them is itself.
                    EXPECT_TRUE(finite(p.rect) && intersection(p.rect, limits) == p.rect);
                } else if constexpr (std::is_same_v<T, Line>) {
                    // Line endpoints must be cut to the bounds rather than left at huge
                    // coordinates.
                    EXPECT_TRUE(limits.contains(p.from) && limits.contains(p.to));
                    EXPECT_TRUE(std::isfinite(p.dashOffset));
                } else if constexpr (std::is_same_v<T, Text>) {
                    EXPECT_TRUE(finite(p.at));
                    EXPECT_LE(p.size, Scene::maximumTextSize);
                    // Text size and length are capped by Scene's limits, so the 100000-character
                    // annotation must come out shorter.
                    EXPECT_LE(p.text.size(), Scene::maximumTextLength);
                } else if constexpr (std::is_same_v<T, DrawImage>) {
                    EXPECT_TRUE(finite(p.target) && finite(p.source));
                } else if constexpr (std::is_same_v<T, FillPolygon>) {
                    for (const PointF& q : p.points) EXPECT_TRUE(finite(q));
                }
            },
            item);
    }
}

}  // namespace

// Options are stored unchecked; drawing must survive any of them.
TEST(FigureSafety, AbsurdOptionsGiveAFiniteBoundedScene) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    const std::vector<std::function<void(app::PlotOptions&)>> edits = {
        [&](app::PlotOptions& o) { o.fontSize = o.colorbarFontSize = 1e300; },
        [&](app::PlotOptions& o) { o.fontSize = o.colorbarFontSize = nan; },
        [&](app::PlotOptions& o) { o.minDepth = -1e300, o.maxDepth = 1e300; },
        [&](app::PlotOptions& o) { o.minDepth = nan, o.maxDepth = inf; },
        [&](app::PlotOptions& o) { o.minValue = nan, o.maxValue = -inf, o.colors = -5; },
        [&](app::PlotOptions& o) { o.minValue = 1e-300, o.maxValue = 1e300, o.colors = 1 << 30; },
        [&](app::PlotOptions& o) { o.aspectAutomatic = false, o.aspect = 1e-300; },
        [&](app::PlotOptions& o) { o.aspectAutomatic = false, o.aspect = 1e300, o.colorbarTop = false; },
        [&](app::PlotOptions& o) { o.colorbarAspect = 1e-300, o.colorbarShrink = inf; },
        [&](app::PlotOptions& o) { o.colorbarAspect = nan, o.colorbarShrink = nan, o.colorbarTop = false; },
        [&](app::PlotOptions& o) { o.showMinorTicks = o.showGrid = true, o.minorTick = 1e-300; },
        [&](app::PlotOptions& o) { o.threshold = inf, o.differenceLimit = nan; },
        [&](app::PlotOptions& o) { o.annotation = std::string(100000, 'x'), o.annotationX = 1e300; },
        [&](app::PlotOptions& o) { o.electrodeOffset = nan, o.electrodeInterval = -1, o.firstElevation = inf; },
        [&](app::PlotOptions& o) { o.boringOffset = 1e300, o.elevation = true; },
    };
    app::AppModel app;
    app.workspace.set(app::Workspace::Plotting);
    app.setPlotType(app::PlotType::All);
    app.surveys.set({fixtures::sectionSurvey(24, 1, 1)});
    app.response.set(fixtures::sectionSurvey(24, 1));
    app.model.set(fixtures::groundModel(24, 1, 10, 10));
    app.referenceModel.set(fixtures::groundModel(24, 1, 10, 10, 2));
    // A section line spanning ±1e300 and an overlay 1e300 wide push the overlay drawing code to
    // the same extremes.
    app.lines.set({SectionLine("far", "blue", "m", "depth", {-1e300, 1e300, 0, 1e300})});
    app::ImageOverlay overlay;
    overlay.image = {1, 1, {0, 0, 0, 255}};
    overlay.width = 1e300;
    app.overlays.set({overlay});
    // Each edit starts from fresh default options for both the data and model plots, so edits
    // never pile up.
    for (std::size_t k = 0; k < edits.size(); ++k) {
        SCOPED_TRACE(k);
        app::PlotOptions data;
        app::PlotOptions model;
        edits[k](data);
        edits[k](model);
        app.dataPlot.set(data);
        app.modelPlot.set(model);
        // Each case is drawn with the default viewport and with one non-default viewport.
        for (const ModelPlotViewport& v : {ModelPlotViewport{}, ModelPlotViewport{0.9, 0.9, 1.0 / 32}}) {
            const Scene scene = renderFigure(app.figureInput(), v, 1000, 800, fixedMeasure());
            // Options such as 1 << 30 colours or a 1e-300 minor tick must not yield an unbounded
            // number of primitives.
            EXPECT_LT(scene.primitives().size(), 20000u);
            expectPaintable(scene);
        }
    }
}

TEST(FigureSafety, LongDashedLinesAreCutToTheClipKeepingTheirPhase) {
    Scene scene(100, 100);
    scene.clip(Rect{0, 0, 100, 100});
    // The dash is 6 on and 3 off, so its period is 9.
    scene.line({-1e12, 50}, {1e12, 50}, colors::black, 2, {6, 3});
    const auto lines = primitivesOf<Line>(scene);
    ASSERT_EQ(lines.size(), 1u);
    // The line is cut to 2 points beyond each side of the clip.
    EXPECT_NEAR(lines[0].from.x, -2, 1e-6);
    EXPECT_NEAR(lines[0].to.x, 102, 1e-6);
    // The offset is reduced into one period, from 0 up to 9, so the dash pattern stays where the
    // full line would have put it.
    EXPECT_GE(lines[0].dashOffset, 0);
    EXPECT_LT(lines[0].dashOffset, 9);
}
