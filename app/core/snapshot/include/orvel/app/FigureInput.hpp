#pragma once

#include <map>
#include <string>
#include <vector>

#include "orvel/ModelMask.hpp"
#include "orvel/PseudoSectionGrid.hpp"
#include "orvel/ResistivityModel.hpp"
#include "orvel/SectionLine.hpp"
#include "orvel/Survey.hpp"
#include "orvel/app/ImageOverlay.hpp"
#include "orvel/app/PlotOptions.hpp"

namespace orvel::app {

// What the figure shows, in the order of the Plot Type menu. Its texts come
// from plotTypeLabel (AppModel.hpp): the figure itself never shows them.
enum class PlotType { Observed, Response, Model, DataResponse, All };
inline constexpr PlotType plotTypes[] = {PlotType::Observed, PlotType::Response, PlotType::Model,
                                         PlotType::DataResponse, PlotType::All};

// What a figure is drawn from, taken from the application state at one moment
// (AppModel::figureInput). The pointers refer to data the application holds:
// the snapshot, and any scene drawn from it, are used before that state
// changes. Null pointers mean the thing is absent.
struct FigureInput {
    // The plot type of the current workspace.
    PlotType plotType = PlotType::Observed;
    // Electrode numbers and plot labels are drawn only in the Plotting workspace.
    bool plottingWorkspace = false;
    bool showPlotLabels = true;
    PlotOptions dataPlot;
    PlotOptions modelPlot;
    // The observed survey shown and the response, each with its pseudo-section
    // grid when one was computed.
    const Survey* data = nullptr;
    const PseudoSectionGrid* dataGrid = nullptr;
    const Survey* response = nullptr;
    const PseudoSectionGrid* responseGrid = nullptr;
    const ResistivityModel* model = nullptr;
    const ModelMask* mask = nullptr;
    // The difference reference of the workspace; the model is drawn as the
    // percent difference from it when modelShowsDifference.
    const ResistivityModel* referenceModel = nullptr;
    bool modelShowsDifference = false;
    std::map<double, std::string> xLabels;
    std::vector<SectionLine> lines;
    const std::vector<ImageOverlay>* overlays = nullptr;
};

}  // namespace orvel::app
