#pragma once

#include <string>

#include "orvel/app/FigureInput.hpp"

namespace orvel::app {

class AppModel;

// The group of controls the plot-control panel shows for a plot type.
enum class PlotControlGroup { all, model, comparison, singleData };

// All, Model, Data / Response, and the single-data group for Observed and Response.
PlotControlGroup plotControlGroup(PlotType plotType);

// The title the single-data group edits: the response title for Response,
// else the observed title.
std::string selectedPlotTitle(const AppModel& app);
void setSelectedPlotTitle(AppModel& app, const std::string& title);

}  // namespace orvel::app
