#pragma once

// One QApplication for the Qt tests, made on first use (test discovery never
// needs one). Without a platform chosen the tests draw offscreen.

#include <QApplication>

#include <cstdlib>

#include "app/FigureFixtures.hpp"
#include "orvel/app/AppModel.hpp"
#include "orvel/qt/FigureAppearance.hpp"

namespace orvel::qt::testing {

inline QApplication& application() {
    static int argc = 1;
    static char name[] = "appqt_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        auto* created = new QApplication(argc, argv);
        FigureAppearance::registerFonts();
        return created;
    }();
    return *app;
}

// A 48-electrode line with observed data, a response and a model, shown as "All".
inline void loadSynthetic(app::AppModel& app) {
    Survey observed = figure::fixtures::sectionSurvey(48, 1);
    Survey response = figure::fixtures::sectionSurvey(48, 1);
    app.surveys.set({observed});
    app.response.set(response);
    app.model.set(figure::fixtures::groundModel(48, 1, 20, 10));
    app::PlotOptions model = app.modelPlot();
    model.minDepth = 0;
    model.maxDepth = 10;
    model.minValue = 20;
    model.maxValue = 700;
    app.modelPlot.set(model);
    app.setPlotType(app::PlotType::All);
}

}  // namespace orvel::qt::testing
