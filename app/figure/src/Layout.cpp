/*
 * Works out where the figure's panels sit in a view and which part of the data or model each panel
 * shows. figureBox gives a vertically centred band of at most 590 units. panelSlots places the
 * panels for a plot type as fractions of the view width and of that band. fittedBox then narrows a
 * panel and can fit it to an aspect ratio. modelExtent takes the model's area from the electrodes
 * or the model grid, and modelNavigationBox combines these steps into the model panel's box on
 * screen. dataWindow and modelWindow turn the same ranges into panel windows, and modelWindow also
 * applies the viewport's zoom.
 */
#include "orvel/figure/Layout.hpp"

#include <algorithm>
#include <cmath>

#include "orvel/DataTools.hpp"

namespace orvel::figure {

// The width is ignored. Example: height 800 gives a band 590 high starting at 105, while height
// 400 gives the whole height starting at 0.
FigureBox figureBox(double /*width*/, double height) {
    const double boxHeight = std::min(height, 590.0);
    return {(height - boxHeight) / 2, boxHeight};
}

bool isModelPlotType(app::PlotType plotType) {
    return plotType == app::PlotType::All || plotType == app::PlotType::Model;
}

// Returns 24 units as a fraction of the view width, and only when minValue is below 1 and maxValue
// is at least 100; otherwise 0. Example: a width of 1200 gives 0.02. The max keeps a zero width
// from dividing by zero.
double modelPanelNarrowing(const app::PlotOptions& modelPlot, double viewWidth) {
    return modelPlot.minValue < 1 && modelPlot.maxValue >= 100 ? 24 / std::max(viewWidth, 1.0) : 0;
}

std::vector<PanelSlot> panelSlots(app::PlotType plotType, double viewWidth, double viewHeight,
                                  const app::PlotOptions& modelPlot) {
    const FigureBox fb = figureBox(viewWidth, viewHeight);
    // Left and width scale with the view width. Top, height and the bar position scale with the
    // band height and are offset by the band's top.
    const auto slot = [&](PanelKind kind, double left, double top, double width, double height, double bar) {
        return PanelSlot{kind, Rect{left * viewWidth, fb.top + top * fb.height, width * viewWidth, height * fb.height},
                         fb.top + bar * fb.height};
    };
    if (plotType == app::PlotType::All) {
        const double b = modelPanelNarrowing(modelPlot, viewWidth);
        // Both top panels share the model panel's width minus a 0.171 gap. With b = 0, wA is
        // 0.281, so the response panel spans 0.631 to 0.912, which is the same right edge as the
        // model panel (0.179 + 0.733).
        const double wA = (0.733 - b - 0.171) / 2;
        return {slot(PanelKind::Observed, 0.179, 0.144, wA, 0.237, 0.125),
                slot(PanelKind::Response, 0.179 + wA + 0.171, 0.144, wA, 0.237, 0.125),
                slot(PanelKind::Model, 0.179, 0.615, 0.733 - b, 0.237, 0.585)};
    }
    if (plotType == app::PlotType::DataResponse) {
        return {slot(PanelKind::Observed, 0.155, 0.153, 0.758, 0.233, 0.135),
                slot(PanelKind::Response, 0.155, 0.623, 0.758, 0.233, 0.6)};
    }
    // Any plot type other than Model or Response, including ones not handled above, gets a single
    // Observed panel.
    const PanelKind kind = plotType == app::PlotType::Model      ? PanelKind::Model
                           : plotType == app::PlotType::Response ? PanelKind::Response
                                                                 : PanelKind::Observed;
    return {slot(kind, 0.158, 0.224, 0.754, 0.63, 0.169)};
}

// The width drops to 80% unless the colour bar is on top. ratio is the width-to-height the box
// must have. A box that is too wide keeps its height and narrows; otherwise it keeps its width and
// gets shorter. The result is centred in the original box. Example: a 400×200 box with a 100×100
// window and aspect 1 gives ratio 1, so the box becomes 200×200 shifted right by 100.
Rect fittedBox(const Rect& box, const app::PlotOptions& options, double windowWidth, double windowHeight) {
    Rect r = box;
    if (!options.colorbarTop) r.width *= 0.8;
    if (!options.aspectAutomatic && std::isfinite(options.aspect) && options.aspect > 0) {
        const double ratio = std::max(windowWidth, 0.001) / (options.aspect * std::max(windowHeight, 0.001));
        const double current = r.width / std::max(r.height, 0.001);
        const double w = ratio >= current ? r.width : ratio * r.height;
        const double h = ratio >= current ? r.width / ratio : r.height;
        return {r.x + (r.width - w) / 2, r.y + (r.height - h) / 2, w, h};
    }
    return r;
}

namespace {

// Observed data is preferred, and the response is used only when there is no data.
const Survey* electrodeSurvey(const app::FigureInput& app) { return app.data ? app.data : app.response; }

}  // namespace

std::vector<Point> plotElectrodes(const app::FigureInput& app) {
    const Survey* survey = electrodeSurvey(app);
    if (!survey) return {};
    return survey->horizontalElectrodes();
}

// The x range runs from the first to the last electrode in their stored order, not their minimum
// and maximum. Without electrodes it uses the model's first and last x, and without those it uses
// 0 to 1. The width is at least 0.001 and the depth range at least 0.01.
std::optional<Rect> modelExtent(const app::FigureInput& app) {
    const ResistivityModel* model = app.model;
    if (!model) return std::nullopt;
    double x0 = 0;
    double x1 = 1;
    const std::vector<Point> electrodes = plotElectrodes(app);
    if (!electrodes.empty()) {
        x0 = electrodes.front().x;
        x1 = electrodes.back().x;
    } else if (!model->x.empty()) {
        x0 = model->x.front();
        x1 = model->x.back();
    }
    const double d0 = app.modelPlot.minDepth;
    const double d1 = std::max(app.modelPlot.maxDepth, d0 + 0.01);
    return Rect{x0, d0, std::max(x1 - x0, 0.001), d1 - d0};
}

// Returns none when the plot type has no model panel, there is no model, or no slot is a Model
// slot. The extent's own size is used as the window size, so the box follows the model's shape.
std::optional<Rect> modelNavigationBox(const app::FigureInput& app, double viewWidth, double viewHeight) {
    if (!isModelPlotType(app.plotType)) return std::nullopt;
    const auto extent = modelExtent(app);
    if (!extent) return std::nullopt;
    for (const PanelSlot& slot : panelSlots(app.plotType, viewWidth, viewHeight, app.modelPlot)) {
        if (slot.kind == PanelKind::Model) return fittedBox(slot.box, app.modelPlot, extent->width, extent->height);
    }
    return std::nullopt;
}

// Three buttons with two gaps, inset from the right and top edges. There are no buttons without a
// model extent.
std::optional<Rect> zoomButtonsBox(const app::FigureInput& app, double viewWidth) {
    if (!isModelPlotType(app.plotType) || !modelExtent(app)) return std::nullopt;
    const double width = 3 * zoomButtonSize + 2 * zoomButtonSpacing;
    return Rect{viewWidth - zoomButtonInset - width, zoomButtonInset, width, zoomButtonSize};
}

ExportSize exportSize(app::PlotType plotType) {
    const double frameHeight = plotType == app::PlotType::All ? 900 : 550;
    return {1140, frameHeight + 40, 1100, frameHeight};
}

// Without a grid the window is 0 to 1 in x. The span is always 1, so the data panels never zoom.
PanelWindow dataWindow(const PseudoSectionGrid* grid, const app::PlotOptions& options) {
    PanelWindow w;
    w.xStart = grid ? grid->xMin : 0;
    w.width = grid ? grid->xMax - grid->xMin : 1;
    w.yStart = options.minDepth;
    w.height = std::max(options.maxDepth, options.minDepth + 0.01) - options.minDepth;
    w.span = 1;
    w.xSpan = std::max(w.width, 0.001);
    w.xEnd = w.xStart + w.width;
    w.yEnd = w.yStart + w.height;
    return w;
}

// The origin is a fraction of the extent, and the span scales the visible size. Example: x from 0
// to 100 with originX 0.25 and span 0.5 gives xStart 25 and xEnd 75.
PanelWindow modelWindow(const Rect& extent, const ModelPlotViewport& viewport) {
    PanelWindow w;
    w.width = extent.width;
    w.height = extent.height;
    w.span = viewport.span;
    w.xStart = extent.minX() + extent.width * viewport.originX;
    w.yStart = extent.minY() + extent.height * viewport.originY;
    w.xSpan = std::max(w.width, 0.001) * w.span;
    w.xEnd = w.xStart + w.width * w.span;
    w.yEnd = w.yStart + w.height * w.span;
    return w;
}

}  // namespace orvel::figure
