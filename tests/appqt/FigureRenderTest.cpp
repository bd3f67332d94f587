/*
 * Paints figures into images through paintFigure and checks single pixels. Expected cell colours
 * come from the palette function, and each cell's position comes from the same navigation box and
 * viewport mapping the painter uses. The tests cover the default view, a zoomed view, the
 * difference palette and absurd plot options, which must still finish within the tests' wait
 * limit.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <chrono>

#include "appqt/QtTestSupport.hpp"
#include "support/WaitUntil.hpp"
#include "orvel/figure/ColorScale.hpp"
#include "orvel/figure/Layout.hpp"
#include "orvel/qt/FigurePainter.hpp"

using namespace orvel;
using namespace orvel::figure;

namespace {

// The image is filled black first, so any pixel the painter leaves untouched shows as black and
// cannot pass a white check.
QImage draw(const app::AppModel& app, const ModelPlotViewport& viewport, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    qt::paintFigure(painter, app, viewport, QSizeF(width, height));
    return image;
}

// Coordinates are truncated to whole pixels and alpha is masked off, leaving 0xRRGGBB.
std::uint32_t pixel(const QImage& image, PointF p) {
    return image.pixel(static_cast<int>(p.x), static_cast<int>(p.y)) & 0xffffff;
}

// The view point of the centre of model cell (i, j) in a view of the given size.
PointF cellCentre(const app::AppModel& app, const ModelPlotViewport& viewport, int i, int j, double width,
                  double height) {
    // The centre is the midpoint of the cell edges x[i], x[i+1] and z[j], z[j+1], mapped from
    // model coordinates to view pixels. Both optionals are dereferenced unchecked, so a model must
    // be loaded.
    const ResistivityModel& m = *app.model();
    const Rect extent = *modelExtent(app.figureInput());
    const Mapping map{*modelNavigationBox(app.figureInput(), width, height), modelWindow(extent, viewport)};
    return map((m.x[i] + m.x[i + 1]) / 2, (m.z[j] + m.z[j + 1]) / 2);
}

}  // namespace

TEST(FigureRender, ModelCellsHaveTheirPaletteColourAndOutsideIsWhite) {
    qt::testing::application();
    app::AppModel app;
    qt::testing::loadSynthetic(app);
    const QImage image = draw(app, {}, 1100, 900);
    const ResistivityModel& m = *app.model();
    // Cells in the two bodies and in the background.
    for (auto [i, j] : {std::pair{27, 12}, {66, 14}, {5, 3}, {90, 18}}) {
        SCOPED_TRACE(std::to_string(i) + "," + std::to_string(j));
        // rho is indexed with the depth index j varying fastest: j + i * nz.
        const std::uint32_t expected = color(m.rho[j + i * m.nz()], false, app.modelPlot()).rgb();
        EXPECT_EQ(pixel(image, cellCentre(app, {}, i, j, 1100, 900)), expected);
    }
    EXPECT_EQ(pixel(image, {5, 5}), 0xffffffu);
    EXPECT_EQ(pixel(image, {1095, 895}), 0xffffffu);
    const Rect box = *modelNavigationBox(app.figureInput(), 1100, 900);
    // Twenty pixels right of the model box, at its mid-height, must be white.
    EXPECT_EQ(pixel(image, {box.maxX() + 20, box.midY()}), 0xffffffu);
}

TEST(FigureRender, ZoomedModelShowsTheCellUnderTheWindow) {
    qt::testing::application();
    app::AppModel app;
    qt::testing::loadSynthetic(app);
    ModelPlotViewport viewport;
    // The zoom factor is 4, about the point 0.6 across and 0.6 down.
    viewport.zoom(4, 0.6, 0.6);
    const QImage image = draw(app, viewport, 1100, 900);
    const ResistivityModel& m = *app.model();
    // A cell inside the zoomed window, whose centre is inside the box.
    const Rect extent = *modelExtent(app.figureInput());
    const PanelWindow w = modelWindow(extent, viewport);
    int i = 0;
    while (m.x[i + 1] < (w.xStart + w.xEnd) / 2) ++i;
    int j = 0;
    while (m.z[j + 1] < (w.yStart + w.yEnd) / 2) ++j;
    const std::uint32_t expected = color(m.rho[j + i * m.nz()], false, app.modelPlot()).rgb();
    EXPECT_EQ(pixel(image, cellCentre(app, viewport, i, j, 1100, 900)), expected);
}

TEST(FigureRender, DifferenceSectionUsesTheDifferencePalette) {
    qt::testing::application();
    app::AppModel app;
    qt::testing::loadSynthetic(app);
    ResistivityModel reference = *app.model();
    // The model is 1.5 times the reference everywhere, so every cell shows a 50 % difference.
    // Hence the expected colour is color(50, true, ...).
    for (double& r : reference.rho) r /= 1.5;  // the model is +50 % everywhere
    app.inversionReferenceModel.set(reference);
    ASSERT_TRUE(app.modelShowsDifference());
    const QImage image = draw(app, {}, 1100, 900);
    EXPECT_EQ(pixel(image, cellCentre(app, {}, 30, 5, 1100, 900)), color(50, true, app.modelPlot()).rgb());
}

TEST(FigureRender, AbsurdOptionsPaintQuickly) {
    qt::testing::application();
    app::AppModel app;
    qt::testing::loadSynthetic(app);
    app.workspace.set(app::Workspace::Plotting);
    app.setPlotType(app::PlotType::All);
    app::PlotOptions o = app.modelPlot();
    o.fontSize = 1e300;
    o.colorbarFontSize = 1e200;
    o.title = std::string(1'000'000, 'W');
    o.colorbarTop = false;
    o.annotation = "label";
    o.annotationX = -1e300;
    o.showGrid = o.showMinorTicks = true;
    o.minorTick = 0.0011;
    o.maxDepth = 1e300;
    app.modelPlot.set(o);
    app.dataPlot.set(o);
    app.lines.set({SectionLine("l", "red", "m", "depth", {-1e200, 1e200, 0, 1e100})});
    const auto start = std::chrono::steady_clock::now();
    // The viewport has its origin at (0.5, 0.5) and a span of 1/32, a deep zoom on top of the
    // extreme options.
    const QImage image = draw(app, {0.5, 0.5, 1.0 / 32}, 1100, 900);
    EXPECT_FALSE(image.isNull());
    // Not a timing goal: the tests' deadline for any wait, far above the
    // normal few milliseconds, which only a runaway painter would reach.
    EXPECT_LT(std::chrono::steady_clock::now() - start, waitLimit);
}
