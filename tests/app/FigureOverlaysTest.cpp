/*
 * These tests cover the overlay helpers: electrode positions from fractional electrode numbers,
 * placed x labels, electrode marking intervals, section line segments, and boring image
 * rectangles. They also check how electrodes, images and numbers appear in rendered scenes.
 * ModelCellRule is tested for hiding invalid, air and masked cells and for percentage differences
 * against a reference grid. Two local helpers build a straight electrode line and a fully opaque
 * RGBA image.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/FigureFixtures.hpp"
#include "app/FigureTestSupport.hpp"
#include "support/TestFolder.hpp"
#include "orvel/figure/FigureRenderer.hpp"
#include "orvel/figure/Overlays.hpp"

#include <fstream>

using namespace orvel;
using namespace orvel::figure;
using namespace orvel::figure::testing;

namespace {

// This builds n points along y = 0. With 48 points at spacing 2, electrode k (counted from 1) sits
// at 2(k - 1), so electrode 48 is at 94.
std::vector<Point> line(int n, double spacing) {
    std::vector<Point> out;
    for (int k = 0; k < n; ++k) out.emplace_back(k * spacing, 0);
    return out;
}

app::RgbaImage opaque(int width, int height) {
    // The image has four bytes per pixel, all 255. Casting to size_t before multiplying keeps the
    // byte count out of int arithmetic.
    return {width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 255)};
}

}  // namespace

TEST(Overlays, ElectrodeNumbersAndXLabels) {
    const auto e = line(48, 2);
    // Number 12.5 falls between electrode 12 at 22 and electrode 13 at 24, giving 23.
    EXPECT_EQ(electrodeX(e, 12.5), (22.0 + 24.0) / 2);
    // Number 12.3 gives the same 23 as 12.5.
    EXPECT_EQ(electrodeX(e, 12.3), 23.0);
    // Numbers below the first electrode or past the last, and NaN, give no position.
    EXPECT_FALSE(electrodeX(e, 0.5));
    EXPECT_FALSE(electrodeX(e, 48.5));
    EXPECT_FALSE(electrodeX(e, std::nan("")));
    EXPECT_EQ(electrodeX(e, 48), 94.0);

    // The label at 0.5 has no electrode and is dropped; "A" lands at 23.
    const auto placed = placedXLabels({{0.5, "skip"}, {12.5, "A"}, {48, "End"}}, e);
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[0], (std::pair<double, std::string>{23.0, "A"}));

    int marked = 0;
    for (int v = 1; v <= 48; ++v) marked += electrodeMarked(v, 5);
    // Nine of 48 electrodes are marked with interval 5, matching electrodes 5, 10, and so on up to
    // 45.
    EXPECT_EQ(marked, 9);
    // A zero or negative interval still marks electrode 7.
    EXPECT_TRUE(electrodeMarked(7, 0));
    EXPECT_TRUE(electrodeMarked(7, -3));
}

TEST(Overlays, SectionLinePositions) {
    const auto e = line(48, 2);
    app::PlotOptions o;
    o.firstElevation = 100;
    const std::map<double, std::string> labels = {{12, "30"}};
    const SectionLine xref("l", "Red", "XREF", "Elevation", {30, 40, 95, 90});
    auto s = sectionSegment(xref, labels, e, o);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->x1, 22.0);  // electrode 12
    EXPECT_EQ(s->x2, 40.0);  // no label reads 40: metres
    // This elevation of 95 is below the first elevation of 100, which turns it into a depth of 100
    // - 95 = 5.
    EXPECT_EQ(s->z1, 5.0);
    // The colour name "Red" resolves to 0xff0000.
    EXPECT_EQ(s->color, Color::hex(0xff0000));
    // Without labels, 30 is read as metres.
    EXPECT_EQ(sectionSegment(xref, {}, e, o)->x1, 30.0);

    // An electrode number of 0.5 lies outside the line, so no segment is made.
    EXPECT_FALSE(sectionSegment(SectionLine("l", "x", "electrode", "depth", {0.5, 3, 0, 1}), {}, e, o));
    // Only three coordinates are given, so no segment is made.
    EXPECT_FALSE(sectionSegment(SectionLine("l", "x", "metres", "depth", {1, 3, 0}), {}, e, o));
    // An unknown colour name falls back to black.
    EXPECT_EQ(sectionSegment(SectionLine("l", "purple", "m", "depth", {1, 3, 0, 1}), {}, e, o)->color, colors::black);
}

TEST(Overlays, FittedBoringImageKeepsItsProportionsAndFollowsTheZoom) {
    app::ImageOverlay overlay;
    overlay.image = opaque(200, 800);
    overlay.x = 10;
    overlay.width = 2;
    app::PlotOptions o;
    o.boringOffset = 1;
    PanelWindow w;
    w.xStart = 0;
    w.xSpan = 100;
    w.yStart = 0;
    w.yEnd = 50;
    const Mapping map{Rect{0, 0, 500, 300}, w};
    Rect r = boringImageRect(overlay, o, Rect{0, 0, 500, 300}, map);
    // The 200 by 800 image (1:4) is fitted to the full 300-high plot, giving a width of 75, and it
    // is centred on world x 12.
    EXPECT_DOUBLE_EQ(r.height, 300);
    EXPECT_DOUBLE_EQ(r.width, 75);
    EXPECT_DOUBLE_EQ(r.midX(), map.X(12));
    r = boringImageRect(overlay, o, Rect{-250, -150, 1000, 600}, map);  // span 0.5
    // A plot rect twice as large doubles the image height to 600, so the image scales with the
    // zoom.
    EXPECT_DOUBLE_EQ(r.height, 600);

    overlay.fitModelBounds = false;
    overlay.z = 5;
    overlay.height = 10;
    r = boringImageRect(overlay, o, Rect{0, 0, 500, 300}, map);
    // Without model-bounds fitting, the image uses its own x from 10 to 12 and z from 5 to 15. The
    // z range is shifted by the boring offset of 1 to span 6 to 16.
    EXPECT_EQ(r, (Rect{map.X(10), map.Y(6), map.X(12) - map.X(10), map.Y(16) - map.Y(6)}));
}

TEST(Overlays, ElectrodeMarksImagesAndNumbersInTheScene) {
    app::AppModel app;
    app.workspace.set(app::Workspace::Plotting);
    app.setPlotType(app::PlotType::Model);
    app.surveys.set({fixtures::sectionSurvey(48, 1)});
    app.model.set(fixtures::groundModel(48, 1, 8, 10));
    app::ImageOverlay shown;
    shown.image = opaque(2, 8);
    app::ImageOverlay hidden = shown;
    hidden.visible = false;
    app.overlays.set({shown, hidden});

    // The lambda renders afresh on each call, so the count reflects the current options. The dummy
    // argument's type chooses which primitive type is counted.
    const auto count = [&](auto type) {
        return primitivesOf<decltype(type)>(renderFigure(app.figureInput(), {}, 1000, 800, fixedMeasure())).size();
    };
    const auto triangles = primitivesOf<FillPolygon>(renderFigure(app.figureInput(), {}, 1000, 800, fixedMeasure()));
    // One triangle is drawn per electrode.
    ASSERT_EQ(triangles.size(), 48u);
    // Electrode 5 is marked dark green, while its unmarked neighbour is black.
    EXPECT_EQ(triangles[4].color, colors::darkGreen);
    EXPECT_EQ(triangles[3].color, colors::black);
    EXPECT_EQ(count(DrawImage{}), 1u);
    EXPECT_TRUE(hasText(renderFigure(app.figureInput(), {}, 1000, 800, fixedMeasure()), "45"));

    app::PlotOptions o = app.modelPlot();
    o.showBoringImages = false;
    o.soilOnly = true;
    app.modelPlot.set(o);
    EXPECT_EQ(count(DrawImage{}), 0u);
    EXPECT_EQ(count(FillPolygon{}), 48u);  // soil only keeps the electrodes
    o.showElectrodes = false;
    app.modelPlot.set(o);
    // Hiding the electrodes also removes their numbers.
    EXPECT_FALSE(hasText(renderFigure(app.figureInput(), {}, 1000, 800, fixedMeasure()), "45"));
    app.workspace.set(app::Workspace::Inversion);
    app.setPlotType(app::PlotType::Model);
    o.showElectrodes = true;
    app.modelPlot.set(o);
    // In the Inversion workspace, electrode numbers are not drawn even with showElectrodes set.
    EXPECT_FALSE(hasText(renderFigure(app.figureInput(), {}, 1000, 800, fixedMeasure()), "45"));
}

TEST(ModelCells, DrawnValuesMaskAndDifference) {
    // There are two columns and three rows; value(i, j) reads entry i * 3 + j, so the grid holds
    // 100, 0, -5 in column 0 and NaN, inf, 2e6 in column 1.
    const ResistivityModel model({0, 1, 2}, {0, 1, 2, 3},
                                 {100, 0, -5, std::nan(""), std::numeric_limits<double>::infinity(), 2e6});
    app::PlotOptions o;
    o.airResistivity = 1e6;
    ModelCellRule plain(model, o, nullptr, nullptr, false);
    EXPECT_EQ(plain.value(0, 0), 100.0);
    // Zero, negative, NaN and infinite values are all hidden, as is 2e6, which exceeds the air
    // resistivity of 1e6.
    for (auto [i, j] : {std::pair{0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}) EXPECT_FALSE(plain.value(i, j)) << i << j;
    o.airResistivity = std::nan("");
    // A NaN air resistivity hides even the valid 100.
    EXPECT_FALSE(ModelCellRule(model, o, nullptr, nullptr, false).value(0, 0));
    o.airResistivity = 1e6;
    o.soilOnly = true;
    EXPECT_FALSE(ModelCellRule(model, o, nullptr, nullptr, false).value(0, 0));
    o.soilOnly = false;

    // 120 over 100 is +20; a reference of 0 or a row below the shared depths is white.
    const ResistivityModel current({0, 1, 2}, {0, 1, 2, 3}, {120, 50, 70, 80, 90, 10});
    const ResistivityModel reference({0, 1, 2}, {0, 1, 2, 3}, {100, 0, 70, 40, 45, 5});
    ModelCellRule difference(current, o, nullptr, &reference, true);
    // The difference is (120 - 100) / 100 * 100 = 20 percent.
    EXPECT_NEAR(*difference.value(0, 0), 20, 1e-12);
    EXPECT_FALSE(difference.value(0, 1));  // reference 0
    EXPECT_NEAR(*difference.value(1, 0), (80.0 - 40) / 40 * 100, 1e-12);
    const ResistivityModel shallow({0, 1, 2}, {0, 1, 2.5, 3}, {100, 50, 70, 40, 45, 5});
    // The second z edge differs (2 against 2.5), so only the first row is shared.
    EXPECT_EQ(commonRows(current.z, shallow.z), 1u);
    ModelCellRule shared(current, o, nullptr, &shallow, true);
    EXPECT_TRUE(shared.value(1, 0));
    EXPECT_FALSE(shared.value(0, 1));  // below the depths the two grids share
    const ResistivityModel otherX({0, 1.5, 2}, {0, 1, 2, 3}, {100, 100, 100, 100, 100, 100});
    // Different x edges give no difference at all.
    EXPECT_FALSE(ModelCellRule(current, o, nullptr, &otherX, true).value(0, 0));
    // Asking for a difference without a reference gives nothing.
    EXPECT_FALSE(ModelCellRule(current, o, nullptr, nullptr, true).value(0, 0));
}

TEST(ModelCells, MaskHidesLowCellsOnlyOnTheSameGrid) {
    TestFolder folder;
    const auto write = [&](const std::string& name, const std::string& vertical) {
        // The mask file has 2 columns and 1 row, with horizontal edges 0, 1, 2, a vertical edge
        // pair 0 and the given value, and Jk values 0.03 and NaN.
        std::ofstream(folder.path() / name) << "    2    1\nHorizontal Grid:\n 0.0\n 1.0\n 2.0\nVertical Grid:\n 0.0\n "
                                            << vertical << "\nJk:\n 0.03\n NaN\n";
        return ModelMask::read(folder.path() / name);
    };
    const ModelMask same = write("same.mask", "1.0");
    const ModelMask other = write("other.mask", "2.0");
    // The model's z edges are 0 and 1, so only the mask whose vertical grid ends at 1.0 matches
    // it.
    const ResistivityModel model({0, 1, 2}, {0, 1}, {100, 100});
    app::PlotOptions o;
    o.maskLevel = 0.048;
    EXPECT_FALSE(ModelCellRule(model, o, &same, nullptr, false).value(0, 0));  // 0.03 < 0.048
    EXPECT_FALSE(ModelCellRule(model, o, &same, nullptr, false).value(1, 0));  // NaN
    o.maskLevel = 0.02;
    EXPECT_TRUE(ModelCellRule(model, o, &same, nullptr, false).value(0, 0));
    o.maskLevel = 0.048;
    // A mask on a different grid is not applied, so the low 0.03 cell stays visible.
    EXPECT_TRUE(ModelCellRule(model, o, &other, nullptr, false).value(0, 0));
}
