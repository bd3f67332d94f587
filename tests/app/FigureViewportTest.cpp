/*
 * Checks the model plot's zoom and pan state, where origin and span are fractions of the whole
 * figure. It covers the factors that turn scroll, wheel and pinch input into zoom factors, zooming
 * about a pointer, the limits on span and origin, the centre buttons, input that must change
 * nothing, and dragging.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/FigureTestSupport.hpp"
#include "orvel/figure/Viewport.hpp"

using orvel::figure::ModelPlotViewport;

namespace {

// Expected viewports: the origin and span as fractions of the whole figure
// after the zoom steps of each test, rounded to four decimals, so they are
// compared to 1e-4.
void expectViewport(const ModelPlotViewport& v, double x, double y, double span) {
    orvel::figure::testing::expectViewport(v, x, y, span, 1e-4);
}

}  // namespace

TEST(Viewport, ZoomFactorsOfScrollWheelAndPinch) {
    EXPECT_NEAR(ModelPlotViewport::preciseScrollFactor(10), 1.1275, 1e-4);
    EXPECT_NEAR(ModelPlotViewport::wheelFactor(1), 1.1972, 1e-4);
    EXPECT_NEAR(ModelPlotViewport::wheelFactor(-1), 1 / 1.1972, 1e-4);
    EXPECT_DOUBLE_EQ(ModelPlotViewport::pinchFactor(0.5), 1.5);

    ModelPlotViewport v;
    // Zooming by 1.1275 about the centre fits span 1 / 1.1275 ≈ 0.8869 and origin 0.5 − 0.5 ×
    // 0.8869 ≈ 0.0565 on both axes.
    v.zoom(ModelPlotViewport::preciseScrollFactor(10), 0.5, 0.5);
    expectViewport(v, 0.0565, 0.0565, 0.8869);
}

TEST(Viewport, ZoomKeepsThePointUnderThePointer) {
    ModelPlotViewport v;
    v.zoom(1.5, 0.5, 0.5);
    const double before = v.originX + 0.2 * v.span;
    v.zoom(1.3, 0.2, 0.7);
    EXPECT_NEAR(v.originX + 0.2 * v.span, before, 1e-12);
}

TEST(Viewport, ClampsSpanAndOrigin) {
    ModelPlotViewport v;
    // The span stops at 1/32, so further zoom-ins change nothing; zooming about (1, 1) pins the
    // far corner, so the origin is 1 − span.
    for (int k = 0; k < 40; ++k) v.zoom(2, 1, 1);
    EXPECT_DOUBLE_EQ(v.span, 1.0 / 32);
    EXPECT_NEAR(v.originX, 1 - 1.0 / 32, 1e-12);
    EXPECT_FALSE(v.canZoomIn());
    for (int k = 0; k < 40; ++k) v.zoom(0.5, 0.3, 0.3);
    expectViewport(v, 0, 0, 1);
    EXPECT_TRUE(v.isReset());
}

TEST(Viewport, ButtonsZoomAboutTheCentre) {
    ModelPlotViewport v;
    v.zoomIn();
    expectViewport(v, 1.0 / 6, 1.0 / 6, 2.0 / 3);
    v.zoomOut();
    expectViewport(v, 0, 0, 1);
    v.zoomIn();
    v.reset();
    EXPECT_TRUE(v.isReset());
}

TEST(Viewport, InvalidFactorsAndPanelsChangeNothing) {
    ModelPlotViewport v;
    v.zoomIn();
    const ModelPlotViewport before = v;
    for (double f : {0.0, -1.0, std::nan("")}) v.zoom(f, 0.5, 0.5);
    v.pan(10, 10, 0, 100);
    v.pan(10, 10, 100, std::nan(""));
    EXPECT_EQ(v, before);
}

TEST(Viewport, DragMovesTheContentWithThePointer) {
    ModelPlotViewport v{0.5, 0.5, 0.5};
    // Dragging 100 of 500 pixels at span 0.5 moves the origin back by 0.1. The next drag would
    // overshoot, so x clamps at 0 and y stays at 0.5, where origin plus span reaches 1.
    v.pan(100, 0, 500, 300);
    EXPECT_NEAR(v.originX, 0.4, 1e-12);
    v.pan(1000, -1000, 500, 300);
    EXPECT_EQ(v.originX, 0);
    EXPECT_EQ(v.originY, 0.5);
}
