// Labels of a figure never run together and stay inside it: rows of labels
// are thinned evenly, colour-bar titles stand clear of the labels, edge labels
// and electrode marks stay within the panel.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/FigureLabelsCheck.hpp"
#include "app/FigureTestSupport.hpp"
#include "orvel/figure/ColorScale.hpp"
#include "support/SharedData.hpp"

namespace orvel::figure::testing {
namespace {

using ::testing::ElementsAre;

// Digits of the bold figure font are about 0.7 of the size wide: wider than
// the fixed measure of the other figure tests, so crowding shows.
TextMeasure boldMeasure() {
    return {[](const std::string& text, double size) { return 0.7 * size * double(text.size()); },
            [](double size) { return 1.17 * size; }};
}

TEST(FigureLabels, TextBoxesFollowAnchorAndRotation) {
    const TextMeasure m = fixedMeasure();  // "abcd" at 10: 24 wide, 12 high
    struct Case {
        TextAnchor anchor;
        double rotation;
        Rect box;
    };
    const std::vector<Case> cases{
        {TextAnchor::Centre, 0, {88, 194, 24, 12}},      {TextAnchor::LeftCentre, 0, {100, 194, 24, 12}},
        {TextAnchor::RightCentre, 0, {76, 194, 24, 12}}, {TextAnchor::TopLeft, 0, {100, 200, 24, 12}},
        {TextAnchor::Centre, -90, {94, 188, 12, 24}},
    };
    for (const Case& c : cases) {
        const Rect r = textBox(Text{"abcd", {100, 200}, 10, c.anchor, c.rotation}, m);
        EXPECT_NEAR(r.x, c.box.x, 1e-9);
        EXPECT_NEAR(r.y, c.box.y, 1e-9);
        EXPECT_NEAR(r.width, c.box.width, 1e-9);
        EXPECT_NEAR(r.height, c.box.height, 1e-9);
    }
    EXPECT_FALSE(overlaps({0, 0, 10, 10}, {10, 0, 10, 10}));  // sharing an edge
    EXPECT_TRUE(overlaps({0, 0, 10, 10}, {10, 0, 10, 10}, 1));
}

// A row of n boxes of the given width whose left edges are `pitch` apart.
std::vector<Rect> row(int n, double width, double pitch) {
    std::vector<Rect> boxes;
    for (int i = 0; i < n; ++i) boxes.push_back({i * pitch, 0, width, 10});
    return boxes;
}

std::vector<int> kept(const std::vector<bool>& keep) {
    std::vector<int> out;
    for (std::size_t i = 0; i < keep.size(); ++i) {
        if (keep[i]) out.push_back(int(i));
    }
    return out;
}

TEST(FigureLabels, CrowdedRowsKeepEveryKthWithBothEnds) {
    EXPECT_THAT(kept(labelsToKeep(row(5, 8, 10), 2)), ElementsAre(0, 1, 2, 3, 4));
    EXPECT_THAT(kept(labelsToKeep(row(5, 15, 10), 2)), ElementsAre(0, 2, 4));
    // The last label replaces the one before it when they would touch.
    EXPECT_THAT(kept(labelsToKeep(row(6, 15, 10), 2)), ElementsAre(0, 2, 5));
    EXPECT_THAT(kept(labelsToKeep(row(11, 25, 10), 2)), ElementsAre(0, 3, 6, 10));
    // Nothing fits beside the first: it stays alone.
    EXPECT_THAT(kept(labelsToKeep(row(3, 100, 1), 2)), ElementsAre(0));
    EXPECT_THAT(kept(labelsToKeep({}, 2)), ElementsAre());
}

TEST(FigureLabels, RowsSideBySideKeepAWordSpaceAndStackedRowsTwoPoints) {
    const TextMeasure m = fixedMeasure();  // "100" at 10: 18 wide, 12 high
    struct Case {
        const char* what;
        PointF step;  // from one label's anchor to the next
        std::size_t drawn;
    };
    const std::vector<Case> cases{
        {"across, 3.5 apart", {21.5, 0}, 4},
        {"across, 2.5 apart", {20.5, 0}, 2},
        {"stacked, 2.5 apart", {0, 14.5}, 4},
        {"stacked, 1.5 apart", {0, 13.5}, 2},
    };
    for (const Case& c : cases) {
        std::vector<Text> labels;
        for (int i = 0; i < 4; ++i) labels.push_back({"100", {50 + i * c.step.x, 50 + i * c.step.y}, 10});
        Scene scene(300, 300);
        drawLabelRow(scene, m, labels);
        EXPECT_EQ(primitivesOf<Text>(scene).size(), c.drawn) << c.what;
    }
}

TEST(FigureLabels, CrowdedTextsGiveWayByRankThenDrawingOrder) {
    const TextMeasure m = fixedMeasure();  // "abcd" at 10: 24 wide, 12 high
    struct Case {
        const char* what;
        std::vector<Text> texts;  // in drawing order
        std::vector<std::string> kept;
    };
    const auto text = [](const char* t, double x, double y, TextRank rank) {
        return Text{t, {x, y}, 10, TextAnchor::Centre, 0, rank};
    };
    const std::vector<Case> cases{
        {"apart", {text("aaaa", 50, 50, TextRank::Value), text("bbbb", 80, 50, TextRank::Value)}, {"aaaa", "bbbb"}},
        {"touching", {text("aaaa", 50, 50, TextRank::Value), text("bbbb", 74, 50, TextRank::Value)}, {"aaaa"}},
        {"side by side, 2.5 apart: less than a word space",
         {text("aaaa", 50, 50, TextRank::Value), text("bbbb", 76.5, 52, TextRank::Value)},
         {"aaaa"}},
        {"one above the other, 2.5 apart",
         {text("aaaa", 50, 50, TextRank::Value), text("bbbb", 52, 64.5, TextRank::Value)},
         {"aaaa", "bbbb"}},
        {"the name gives way to the value drawn after it",
         {text("name", 50, 50, TextRank::Name), text("1234", 60, 55, TextRank::Value)},
         {"1234"}},
        {"the title gives way to the name",
         {text("titl", 50, 50, TextRank::Title), text("name", 50, 60, TextRank::Name)},
         {"name"}},
        {"past the right edge", {text("aaaa", 190, 50, TextRank::Value)}, {}},
        {"above the top", {text("aaaa", 50, 4, TextRank::Value)}, {}},
        {"a dropped text blocks nothing",
         {text("aaaa", 190, 50, TextRank::Value), text("bbbb", 178, 52, TextRank::Value)},
         {"bbbb"}},
        {"rotated along the left edge", {Text{"abcd", {7, 50}, 10, TextAnchor::Centre, -90, TextRank::Name}}, {"abcd"}},
    };
    for (const Case& c : cases) {
        Scene scene(200, 100);
        scene.fillRect({0, 0, 200, 100}, colors::white);
        for (const Text& t : c.texts) scene.text(t.text, t.at, t.size, t.anchor, t.rotation, t.rank);
        scene.line({0, 0}, {10, 10}, colors::black, 1);
        dropCrowdedTexts(scene, m);
        std::vector<std::string> kept;
        for (const Text& t : primitivesOf<Text>(scene)) kept.push_back(t.text);
        EXPECT_EQ(kept, c.kept) << c.what;
        // Other primitives stay, in their order.
        EXPECT_TRUE(std::holds_alternative<FillRect>(scene.primitives().front())) << c.what;
        EXPECT_TRUE(std::holds_alternative<Line>(scene.primitives().back())) << c.what;
    }
}

TEST(FigureLabels, ColourBarLabelsThinAndTheTitleClearsTheWidest) {
    app::PlotOptions wide;  // five-digit labels
    wide.minValue = 1176;
    wide.maxValue = 31179;
    const app::PlotOptions difference;  // the worked example: -5 and 5 close together
    struct Case {
        const char* what;
        ColorbarPlacement placement;
        const app::PlotOptions* options;
        bool difference;
        std::vector<std::string> ends;
        std::size_t labels;  // drawn labels; 0: fewer than the 12 values
    };
    const std::vector<Case> cases{
        {"right bar", {{100, 100, 10, 300}, true}, &wide, false, {"1176", "31179"}, 11},
        {"short top bar", {{100, 300, 120, 8}, false}, &wide, false, {"1176", "31179"}, 0},
        {"difference bar", {{100, 300, 300, 8}, false}, &difference, true, {"-110", "110"}, 0},
        {"long top bar", {{50, 300, 700, 8}, false}, &wide, false, {"1176", "31179"}, 11},
    };
    const TextMeasure m = boldMeasure();
    for (const Case& c : cases) {
        Scene scene(800, 600);
        drawColorbar(scene, c.placement, *c.options, c.difference, m);
        expectLabelsApartAndInside(scene, m, c.what);
        for (const std::string& end : c.ends) EXPECT_TRUE(hasText(scene, end)) << c.what << " " << end;
        // Labels plus the title; every value keeps its tick.
        const std::size_t texts = primitivesOf<Text>(scene).size() - 1;
        if (c.labels > 0) {
            EXPECT_EQ(texts, c.labels) << c.what;
        } else {
            EXPECT_LT(texts, c.difference ? 12u : 11u) << c.what;
        }
        EXPECT_EQ(primitivesOf<Line>(scene).size(), c.difference ? 12u : 11u) << c.what;
    }
}

TEST(FigureLabels, WorkedExamplesHaveNoCollidingOrEscapingLabels) {
    for (const double relief : {0.0, 1.5}) {
        for (const int n : {24, 48, 101}) {
            Survey survey = fixtures::sectionSurvey(n, 1.0, relief);
            survey.name = "line";
            checkFiguresOf(survey, boldMeasure(), std::to_string(n) + " electrodes, relief " + std::to_string(relief));
        }
    }
}

TEST(FigureLabels, EveryWindowSizeKeepsItsLabelsApartAndInside) {
    std::vector<FigureVariant> variants = figureVariants();
    variants.resize(3);  // as opened, from above the surface, bars on the right
    for (const int n : {24, 101}) {
        checkFiguresOf(fixtures::sectionSurvey(n, 1.0, 1.5), boldMeasure(), std::to_string(n) + " electrodes", variants,
                       [](app::PlotType, app::Workspace workspace) { return everyWindowSize(workspace); });
    }
}

// In the smallest window the title of the right data panel's bar (on top or
// beside it) reaches the figure's top-right corner, where the zoom buttons
// are: laid out around the buttons' box, it clears them and keeps its bar's
// scale.
TEST(FigureLabels, NoTextStandsUnderTheZoomButtonsOfTheSmallestWindow) {
    const Survey survey = fixtures::sectionSurvey(24, 1.0, 1.5);
    const TextMeasure measure = boldMeasure();
    // The placements and workspaces where the title reached under the buttons.
    struct Case {
        const char* what;
        bool barsOnTop;
        app::Workspace workspace;
    };
    for (const Case& c : {Case{"bars on top, Inversion", true, app::Workspace::Inversion},
                          Case{"bars on top, Plotting", true, app::Workspace::Plotting},
                          Case{"bars on the right, Inversion", false, app::Workspace::Inversion}}) {
        app::AppModel shown;
        fixtures::showInverted(shown, survey);
        shown.modelPlot.edit([&](app::PlotOptions& o) { o.colorbarTop = c.barsOnTop; });
        shown.dataPlot.edit([&](app::PlotOptions& o) { o.colorbarTop = c.barsOnTop; });
        shown.workspace.set(c.workspace);
        shown.setPlotType(app::PlotType::All);
        const FigureSize size = windowFigureSize(800, 600, c.workspace);
        const app::FigureInput input = shown.figureInput();
        const auto buttons = zoomButtonsBox(input, size.width);
        ASSERT_TRUE(buttons) << c.what;
        const auto under = [&](const Scene& scene) {
            const std::vector<Text> texts = primitivesOf<Text>(scene);
            return std::count_if(texts.begin(), texts.end(), [&](const Text& t) {
                const Rect r = textBox(t, measure);
                return r.minX() < buttons->maxX() && buttons->minX() < r.maxX() && r.minY() < buttons->maxY() &&
                       buttons->minY() < r.maxY();
            });
        };
        EXPECT_GT(under(renderFigure(input, {}, size.width, size.height, measure)), 0) << c.what;
        const Scene scene = renderFigure(input, {}, size.width, size.height, measure, buttons);
        expectTextsClearOf(scene, measure, *buttons, c.what);
        expectLabelsApartAndInside(scene, measure, c.what);
        expectEveryBarReadable(scene, measure,
                               {colorbarScale(input.dataPlot, false), colorbarScale(input.modelPlot, false)}, c.what);
    }
}

TEST(FigureLabels, PublicSurveysHaveNoCollidingOrEscapingLabels) {
    int checked = 0;
    for (const char* name : {"resipy_wenner_blocks.dat", "resipy_general_ws_topoz.dat", "resipy_dd_topo.dat",
                             "resipy_general_multigradient.dat", "chiapas_nah2_dd_waterborne.dat"}) {
        const std::filesystem::path file = shared_data_file(name);
        if (!std::filesystem::exists(file)) continue;
        SCOPED_TRACE(name);
        Survey survey;
        try {
            survey = Survey::read(file, 3.0);
        } catch (const std::exception&) {
            continue;  // a file the readers refuse opens no figure
        }
        checkFiguresOf(survey, boldMeasure(), name);
        ++checked;
    }
    if (checked == 0) GTEST_SKIP() << "the shared survey files are not here";
}

// Electrode numbers of electrodes outside a zoomed window are clipped away:
// they must not push the colour bar's values, the axis names or the other
// panels' texts out of the figure.
TEST(FigureLabels, ZoomAndPanKeepEveryLabelOutsideTheModelWindow) {
    for (const int n : {24, 101}) {
        checkZoomKeepsLabels(fixtures::sectionSurvey(n, 1.0, 1.5), boldMeasure(), std::to_string(n) + " electrodes");
    }
    if (!checkZoomKeepsLabelsOfPublicSurveys(boldMeasure())) GTEST_SKIP() << "the shared survey files are not here";
}

TEST(FigureLabels, TextsAClipHidesMakeNoRoomForThemselves) {
    const TextMeasure m = fixedMeasure();  // "aaaa" at 10: 24 wide, 12 high
    struct Case {
        const char* what;
        Rect clip;
        PointF clipped;  // "aaaa", a value drawn under the clip
        std::vector<std::string> kept;
    };
    const std::vector<Case> cases{
        {"hidden: the name beside it stays", {0, 0, 40, 100}, {80, 50}, {"name"}},
        {"shown: the name gives way", {0, 0, 200, 100}, {80, 50}, {"aaaa"}},
        {"cut: only its visible part takes room", {0, 0, 60, 100}, {60, 50}, {"aaaa", "name"}},
    };
    for (const Case& c : cases) {
        Scene scene(200, 100);
        scene.clip(c.clip);
        scene.text("aaaa", c.clipped, 10, TextAnchor::Centre);
        scene.clip(std::nullopt);
        // Over the clipped value's whole box (68 to 92), 8 points clear of its part left of x = 60.
        scene.text("name", {80, 50}, 10, TextAnchor::Centre, 0, TextRank::Name);
        dropCrowdedTexts(scene, m);
        std::vector<std::string> kept;
        for (const Text& t : primitivesOf<Text>(scene)) kept.push_back(t.text);
        EXPECT_EQ(kept, c.kept) << c.what;
    }
}

}  // namespace
}  // namespace orvel::figure::testing
