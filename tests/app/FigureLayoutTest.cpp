/*
 * These tests check the figure layout helpers: the centred figure box, the panel rectangles for
 * each plot type, the narrowing of the model panel, fitted boxes with a colour bar and a fixed
 * aspect, model extents, export sizes, the navigation box, and the FigureInput snapshot built by
 * AppModel. Expected panel positions are given as fractions of a 1000 by 800 view. In that view
 * the figure box is 590 high and starts at 105, so vertical fractions are scaled by 590 and
 * shifted by 105. Several tests change one AppModel step by step, so the order of the set calls
 * within a test matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/FigureFixtures.hpp"
#include "app/FigureTestSupport.hpp"
#include "orvel/figure/FigureRenderer.hpp"
#include "orvel/figure/Layout.hpp"

using namespace orvel;
using namespace orvel::figure;
using orvel::figure::testing::fixedMeasure;
using orvel::figure::testing::primitivesOf;

namespace {

// Each of the four fields is compared with an absolute tolerance of 1e-9, because expected values
// come from fractions times sizes and need not match bit for bit.
void expectRect(const Rect& r, double x, double y, double w, double h) {
    EXPECT_NEAR(r.x, x, 1e-9);
    EXPECT_NEAR(r.y, y, 1e-9);
    EXPECT_NEAR(r.width, w, 1e-9);
    EXPECT_NEAR(r.height, h, 1e-9);
}

}  // namespace

// At 800 high, the height is capped at 590 and centred: (800 - 590) / 2 = 105. At 400 high, which
// is under the cap, the box fills the whole height from 0.
TEST(FigureLayout, FigureBoxIsAtMost590HighAndCentred) {
    EXPECT_DOUBLE_EQ(figureBox(1000, 800).top, 105);
    EXPECT_DOUBLE_EQ(figureBox(1000, 800).height, 590);
    EXPECT_DOUBLE_EQ(figureBox(1000, 400).top, 0);
    EXPECT_DOUBLE_EQ(figureBox(1000, 400).height, 400);
}

TEST(FigureLayout, PanelRectanglesPerPlotTypeIn1000By800) {
    const app::PlotOptions options;
    struct Case {
        app::PlotType type;
        std::vector<PanelKind> kinds;
        std::vector<std::array<double, 5>> fractions;  // left, top, width, height, barCentre
    };
    // This is the width of each upper panel in All: the model panel spans 0.733 and the gap
    // between the upper panels is 0.171, so each gets 0.281. The second panel then ends at 0.179 +
    // 0.281 + 0.171 + 0.281 = 0.912, the same right edge as the model panel.
    const double wA = (0.733 - 0.171) / 2;
    const std::vector<Case> cases = {
        {app::PlotType::All,
         {PanelKind::Observed, PanelKind::Response, PanelKind::Model},
         {{0.179, 0.144, wA, 0.237, 0.125},
          {0.179 + wA + 0.171, 0.144, wA, 0.237, 0.125},
          {0.179, 0.615, 0.733, 0.237, 0.585}}},
        {app::PlotType::DataResponse,
         {PanelKind::Observed, PanelKind::Response},
         {{0.155, 0.153, 0.758, 0.233, 0.135}, {0.155, 0.623, 0.758, 0.233, 0.6}}},
        {app::PlotType::Model, {PanelKind::Model}, {{0.158, 0.224, 0.754, 0.63, 0.169}}},
        {app::PlotType::Response, {PanelKind::Response}, {{0.158, 0.224, 0.754, 0.63, 0.169}}},
        {app::PlotType::Observed, {PanelKind::Observed}, {{0.158, 0.224, 0.754, 0.63, 0.169}}},
    };
    // Every entry in app::plotTypes must have a case here, so adding a plot type without extending
    // this table fails.
    ASSERT_EQ(cases.size(), std::size(app::plotTypes));
    for (const Case& c : cases) {
        SCOPED_TRACE(app::plotTypeLabel(c.type));
        const auto slots = panelSlots(c.type, 1000, 800, options);
        ASSERT_EQ(slots.size(), c.kinds.size());
        for (std::size_t k = 0; k < slots.size(); ++k) {
            const auto& f = c.fractions[k];
            EXPECT_EQ(slots[k].kind, c.kinds[k]);
            // Horizontal fractions multiply the 1000 width directly, while vertical ones are of
            // the 590-high figure box offset by 105; for example, a single-panel top is 105 +
            // 0.224 * 590 = 237.16.
            expectRect(slots[k].box, f[0] * 1000, 105 + f[1] * 590, f[2] * 1000, f[3] * 590);
            // The colour-bar centre is a vertical position, so it is scaled the same way as the
            // panel top.
            EXPECT_NEAR(slots[k].barCentre, 105 + f[4] * 590, 1e-9);
        }
    }
}

TEST(FigureLayout, AllPanelsNarrowBy24PointsForAWideLowModelRange) {
    app::PlotOptions options;
    options.minValue = 0.5;
    options.maxValue = 200;
    auto slots = panelSlots(app::PlotType::All, 1000, 800, options);
    // With range 0.5 to 200, the model panel loses 24, going from 733 to 709. Each upper panel
    // then gets (709 - 171) / 2 = 269 instead of 281.
    EXPECT_NEAR(slots[2].box.width, 709, 1e-9);
    EXPECT_NEAR(slots[0].box.width, 269, 1e-9);
    EXPECT_NEAR(slots[1].box.maxX(), slots[2].box.maxX(), 1e-9);
    // With a minimum of 1, no narrowing applies and the widths return to 733 and 281.
    options.minValue = 1;
    slots = panelSlots(app::PlotType::All, 1000, 800, options);
    EXPECT_NEAR(slots[2].box.width, 733, 1e-9);
    EXPECT_NEAR(slots[0].box.width, 281, 1e-9);
    // A NaN minimum gives zero narrowing rather than spreading NaN into the widths.
    options.minValue = std::nan("");
    EXPECT_DOUBLE_EQ(modelPanelNarrowing(options, 1000), 0);
}

TEST(FigureLayout, FittedBoxMakesRoomForARightBarAndKeepsTheAspect) {
    app::PlotOptions options;
    options.colorbarTop = false;
    // With the bar on the right, the width drops by 100 while x, y and height stay as they were.
    expectRect(fittedBox({10, 20, 500, 200}, options, 100, 10), 10, 20, 400, 200);
    options.colorbarTop = true;
    options.aspectAutomatic = false;
    options.aspect = 1;
    // Window 100 m across and 100 m deep in a box twice as wide as high.
    expectRect(fittedBox({0, 0, 800, 400}, options, 100, 100), 200, 0, 400, 400);
    // 100 m across and 10 m deep: full width, 80 high, centred.
    expectRect(fittedBox({0, 0, 800, 400}, options, 100, 10), 0, 160, 800, 80);
    // A zero, negative, NaN or infinite aspect is ignored, and the box is returned whole.
    for (double aspect : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        options.aspect = aspect;
        expectRect(fittedBox({0, 0, 800, 400}, options, 100, 100), 0, 0, 800, 400);
    }
}

TEST(FigureLayout, ModelExtentFromElectrodesNodesOrUnit) {
    app::AppModel app;
    // With no model and no survey, there is no extent.
    EXPECT_FALSE(modelExtent(app.figureInput()));
    app.model.set(ResistivityModel({2, 4, 9}, {0, 1, 3}, {1, 1, 1, 1}));
    app::PlotOptions options = app.modelPlot();
    options.minDepth = 0;
    options.maxDepth = 20;
    app.modelPlot.set(options);
    // The x range runs from the first to the last model edge, 2 to 9, so the width is 7. The depth
    // comes from the options' 0 to 20.
    expectRect(*modelExtent(app.figureInput()), 2, 0, 7, 20);
    app.model.set(ResistivityModel({}, {}, {}));
    // An empty model falls back to a unit width starting at 0.
    expectRect(*modelExtent(app.figureInput()), 0, 0, 1, 20);
    options.maxDepth = -5;
    app.modelPlot.set(options);
    // A maximum depth below the minimum gives a height of 0.01 rather than a negative or zero
    // height.
    EXPECT_NEAR(modelExtent(app.figureInput())->height, 0.01, 1e-12);
    app.surveys.set({fixtures::sectionSurvey(10, 2)});
    // Once a survey is present, the x range follows it rather than the empty model: 0 with width
    // 18 for this fixture.
    EXPECT_NEAR(modelExtent(app.figureInput())->x, 0, 1e-12);
    EXPECT_NEAR(modelExtent(app.figureInput())->width, 18, 1e-12);
}

TEST(FigureLayout, ExportSizes) {
    // All is taller, 940 with a 900-high frame. The single-row plot types are 590 high with a
    // 1100-wide frame.
    EXPECT_EQ(exportSize(app::PlotType::All).width, 1140);
    EXPECT_EQ(exportSize(app::PlotType::All).height, 940);
    EXPECT_EQ(exportSize(app::PlotType::All).frameHeight, 900);
    for (const app::PlotType type :
         {app::PlotType::Model, app::PlotType::Observed, app::PlotType::Response, app::PlotType::DataResponse}) {
        EXPECT_EQ(exportSize(type).width, 1140);
        EXPECT_EQ(exportSize(type).height, 590);
        EXPECT_EQ(exportSize(type).frameWidth, 1100);
    }
}

TEST(FigureLayout, NavigationOnlyForModelPlotTypesWithAModel) {
    app::AppModel app;
    app.setPlotType(app::PlotType::Model);
    // The Model plot type alone is not enough; without a model there is no navigation box.
    EXPECT_FALSE(modelNavigationBox(app.figureInput(), 1000, 800));
    app.model.set(fixtures::groundModel(10, 1, 5, 10));
    ASSERT_TRUE(modelNavigationBox(app.figureInput(), 1000, 800));
    // The box equals the single Model panel slot: 0.158 * 1000 = 158 across, 754 wide, and 0.63 *
    // 590 high.
    expectRect(*modelNavigationBox(app.figureInput(), 1000, 800), 158, 105 + 0.224 * 590, 754, 0.63 * 590);
    app.setPlotType(app::PlotType::Observed);
    EXPECT_FALSE(modelNavigationBox(app.figureInput(), 1000, 800));
}

TEST(FigureLayout, MissingSourcesDrawNothingOfTheirPanels) {
    app::AppModel app;
    app.setPlotType(app::PlotType::Observed);
    // With no data loaded, only the background is drawn.
    Scene empty = renderFigure(app.figureInput(), {}, 1000, 800, fixedMeasure());
    ASSERT_EQ(empty.primitives().size(), 1u);  // the white background
    EXPECT_EQ(std::get<FillRect>(empty.primitives()[0]).color, colors::white);

    // Data / Response with only a response draws only the lower panel.
    app.setPlotType(app::PlotType::DataResponse);
    app.response.set(fixtures::sectionSurvey(20, 1));
    const Scene scene = renderFigure(app.figureInput(), {}, 1000, 800, fixedMeasure());
    // This is the top edge of the lower (Response) panel in the DataResponse layout.
    const double lowerTop = panelSlots(app::PlotType::DataResponse, 1000, 800, app.dataPlot())[1].box.minY();
    const auto rects = primitivesOf<FillRect>(scene);
    ASSERT_GT(rects.size(), 10u);
    // Index 0 is the background and is skipped. Every other filled rect must start below the lower
    // panel top less an 80-point allowance, so nothing is drawn in the empty upper panel.
    for (std::size_t k = 1; k < rects.size(); ++k) EXPECT_GT(rects[k].rect.minY(), lowerTop - 80);
}

TEST(FigureLayout, SnapshotRefersToTheShownState) {
    app::AppModel app;
    app.surveys.set({fixtures::sectionSurvey(10, 2)});
    app.response.set(fixtures::sectionSurvey(20, 1));
    app.model.set(fixtures::groundModel(10, 1, 5, 10));
    app.referenceModel.set(fixtures::groundModel(10, 1, 5, 10));
    app.setPlotType(app::PlotType::Model);

    app::FigureInput in = app.figureInput();
    ASSERT_NE(app.active(), nullptr);
    // The snapshot holds pointers into the AppModel's current state, so the checks compare
    // addresses, not contents.
    EXPECT_EQ(in.data, app.active());
    const auto grid = app.grids.find(app.active()->id);
    // The data grid is the one stored under the active survey's id, or null when none is stored.
    EXPECT_EQ(in.dataGrid, grid != app.grids.end() ? &grid->second : nullptr);
    EXPECT_EQ(in.response, &*app.response());
    EXPECT_EQ(in.model, &*app.model());
    EXPECT_EQ(in.overlays, &app.overlays());
    EXPECT_EQ(in.plotType, app::PlotType::Model);
    // The Plotting workspace's reference does not make an Inversion model a difference.
    EXPECT_FALSE(in.plottingWorkspace);
    EXPECT_EQ(in.referenceModel, nullptr);
    EXPECT_FALSE(in.modelShowsDifference);

    app.workspace.set(app::Workspace::Plotting);
    app.setPlotType(app::PlotType::Model);
    in = app.figureInput();
    EXPECT_TRUE(in.plottingWorkspace);
    // In the Plotting workspace, the reference model is passed through and the model plot shows a
    // difference.
    EXPECT_EQ(in.referenceModel, &*app.referenceModel());
    EXPECT_TRUE(in.modelShowsDifference);
}
