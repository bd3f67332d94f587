#pragma once

#include <optional>
#include <string>
#include <vector>

#include "orvel/Point.hpp"
#include "orvel/PseudoSectionGrid.hpp"
#include "orvel/app/FigureInput.hpp"
#include "orvel/figure/Scene.hpp"
#include "orvel/figure/Viewport.hpp"

namespace orvel::figure {

// The figure box: full width, at most 590 points high, centred vertically.
struct FigureBox {
    double top = 0;
    double height = 0;
};
FigureBox figureBox(double width, double height);

enum class PanelKind { Observed, Response, Model };

// One panel's rectangle in view points (before colour-bar room and aspect
// fitting) and the y of its colour bar's centre when the bar is on top.
struct PanelSlot {
    PanelKind kind = PanelKind::Observed;
    Rect box;
    double barCentre = 0;
};

// All and Model draw a model panel and get the zoom controls.
bool isModelPlotType(app::PlotType plotType);

// The narrowing b of the panels of All (fraction of the view width): 24
// points when the model range reaches below 1 and up to 100 or more.
double modelPanelNarrowing(const app::PlotOptions& modelPlot, double viewWidth);

// Every panel a plot type has room for, in drawing order, whether or not its
// source exists.
std::vector<PanelSlot> panelSlots(app::PlotType plotType, double viewWidth, double viewHeight,
                                  const app::PlotOptions& modelPlot);

// The box the panel's cells and axes are drawn in: the panel rectangle less
// the room of a colour bar on the right, fitted to the options' aspect ratio
// for a window of the given width and depth (metres, unzoomed).
Rect fittedBox(const Rect& box, const app::PlotOptions& options, double windowWidth, double windowHeight);

// Electrode positions of the plotted survey (else the response), horizontal
// when they are measured along the surface; empty without a survey.
std::vector<Point> plotElectrodes(const app::FigureInput& app);

// The model extent in metres (x across the line, depth downward); none
// without a model.
std::optional<Rect> modelExtent(const app::FigureInput& app);

// The fitted box of the model panel in a view of the given size, where the
// navigation surface lies; none unless the plot type draws a model.
std::optional<Rect> modelNavigationBox(const app::FigureInput& app, double viewWidth, double viewHeight);

// The zoom buttons of the main window's figure: three square buttons in a
// row, inset from the view's top-right corner. The figure keeps its texts out
// of their box.
inline constexpr double zoomButtonSize = 24;
inline constexpr double zoomButtonSpacing = 6;
inline constexpr double zoomButtonInset = 8;

// The box the zoom buttons take in a view of the given width; none unless the
// plot type draws a model and there is one.
std::optional<Rect> zoomButtonsBox(const app::FigureInput& app, double viewWidth);

// The fixed size of an exported figure: the rendered area and the figure
// frame centred in it.
struct ExportSize {
    double width = 0;
    double height = 0;
    double frameWidth = 0;
    double frameHeight = 0;
};
ExportSize exportSize(app::PlotType plotType);

// The visible window of a panel and its mapping into the fitted box.
struct PanelWindow {
    double xStart = 0;
    double xEnd = 1;
    double yStart = 0;
    double yEnd = 1;
    double xSpan = 1;
    double span = 1;
    // Unzoomed width and depth of the window, metres.
    double width = 1;
    double height = 1;
};

PanelWindow dataWindow(const PseudoSectionGrid* grid, const app::PlotOptions& options);
PanelWindow modelWindow(const Rect& extent, const ModelPlotViewport& viewport);

struct Mapping {
    Rect fitted;
    PanelWindow window;

    double X(double x) const { return fitted.minX() + (x - window.xStart) / window.xSpan * fitted.width; }
    double Y(double z) const {
        return fitted.minY() + (z - window.yStart) / (window.yEnd - window.yStart) * fitted.height;
    }
    PointF operator()(double x, double z) const { return {X(x), Y(z)}; }
};

}  // namespace orvel::figure
