#include "orvel/app/PlotControlPanel.hpp"

#include "orvel/app/AppModel.hpp"

namespace orvel::app {

PlotControlGroup plotControlGroup(const std::string& plotType) {
    if (plotType == "All") return PlotControlGroup::all;
    if (plotType == "Model") return PlotControlGroup::model;
    if (plotType == "Data / Response") return PlotControlGroup::comparison;
    return PlotControlGroup::singleData;
}

std::string selectedPlotTitle(const AppModel& app) {
    return app.plotType() == "Response" ? app.dataPlot().responseTitle : app.dataPlot().observedTitle;
}

void setSelectedPlotTitle(AppModel& app, const std::string& title) {
    const bool response = app.plotType() == "Response";
    app.dataPlot.edit(
        [&](PlotOptions& options) { (response ? options.responseTitle : options.observedTitle) = title; });
}

}  // namespace orvel::app
