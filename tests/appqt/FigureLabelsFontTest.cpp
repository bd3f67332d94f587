// The figures of the worked examples and of the public survey files, measured
// with the figure font itself: no two texts overlap and none leaves the figure.

#include <gtest/gtest.h>

#include "app/FigureLabelsCheck.hpp"
#include "appqt/QtTestSupport.hpp"
#include "orvel/qt/FigurePainter.hpp"
#include "support/SharedData.hpp"

namespace orvel::qt::testing {
namespace {

TEST(FigureLabelsFont, WorkedExamplesAndPublicSurveysKeepTheirLabelsApart) {
    application();
    const figure::TextMeasure measure = figureTextMeasure();
    for (const int n : {24, 101}) {
        figure::testing::checkFiguresOf(figure::fixtures::sectionSurvey(n, 1.0, 1.5), measure,
                                        std::to_string(n) + " electrodes");
    }
    SharedFiles shared;
    for (const char* name : {"resipy_wenner_blocks.dat", "resipy_general_ws_topoz.dat",
                             "resipy_general_multigradient.dat", "chiapas_nah2_dd_waterborne.dat"}) {
        const std::filesystem::path file = shared_data_file(name);
        if (!shared.has(file)) continue;
        figure::testing::checkFiguresOf(Survey::read(file, 3.0), measure, name);
    }
    if (shared.incomplete()) GTEST_SKIP() << shared.missing();
}

// The two files whose figures crowded in small windows, at every window size.
TEST(FigureLabelsFont, PublicSurveysKeepTheirLabelsApartAtEveryWindowSize) {
    application();
    const figure::TextMeasure measure = figureTextMeasure();
    std::vector<figure::testing::FigureVariant> variants = figure::testing::figureVariants();
    variants.resize(3);  // as opened, from above the surface, bars on the right
    int checked = 0;
    for (const char* name : {"resipy_general_ws_topoz.dat", "chiapas_nah2_dd_waterborne.dat"}) {
        const std::filesystem::path file = shared_data_file(name);
        if (!std::filesystem::exists(file)) continue;
        figure::testing::checkFiguresOf(
            Survey::read(file, 3.0), measure, name, variants,
            [](app::PlotType, app::Workspace workspace) { return figure::testing::everyWindowSize(workspace); });
        ++checked;
    }
    if (checked == 0) GTEST_SKIP() << "the shared survey files are not here";
}

// Measured with the figure font: zooming and panning the model over a grid
// of origins and spans loses no label outside the model window.
TEST(FigureLabelsFont, ZoomAndPanKeepEveryLabelOutsideTheModelWindow) {
    application();
    const figure::TextMeasure measure = figureTextMeasure();
    figure::testing::checkZoomKeepsLabels(figure::fixtures::sectionSurvey(101, 1.0, 1.5), measure, "101 electrodes");
    if (!figure::testing::checkZoomKeepsLabelsOfPublicSurveys(measure))
        GTEST_SKIP() << "the shared survey files are not here";
}

}  // namespace
}  // namespace orvel::qt::testing
