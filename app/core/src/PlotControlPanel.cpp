/*
 * Maps the selected plot type to the group of controls its panel shows, and reads or writes the
 * title of the single-data plot being shown. Only PlotType::Response uses responseTitle; every
 * other type reads and writes observedTitle.
 */
#include "orvel/app/PlotControlPanel.hpp"

#include "orvel/app/AppModel.hpp"

namespace orvel::app {

PlotControlGroup plotControlGroup(PlotType plotType) {
    switch (plotType) {
        case PlotType::All:
            return PlotControlGroup::all;
        case PlotType::Model:
            return PlotControlGroup::model;
        case PlotType::DataResponse:
            return PlotControlGroup::comparison;
        // Observed and Response leave the switch and share the single-data group below.
        case PlotType::Observed:
        case PlotType::Response:
            break;
    }
    return PlotControlGroup::singleData;
}

std::string selectedPlotTitle(const AppModel& app) {
    return app.plotType() == PlotType::Response ? app.dataPlot().responseTitle : app.dataPlot().observedTitle;
}

void setSelectedPlotTitle(AppModel& app, const std::string& title) {
    // The choice is made before edit, so the lambda writes to exactly one title field.
    const bool response = app.plotType() == PlotType::Response;
    app.dataPlot.edit(
        [&](PlotOptions& options) { (response ? options.responseTitle : options.observedTitle) = title; });
}

}  // namespace orvel::app
