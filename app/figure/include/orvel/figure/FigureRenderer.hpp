#pragma once

#include "orvel/app/FigureInput.hpp"
#include "orvel/figure/Scene.hpp"
#include "orvel/figure/Viewport.hpp"

namespace orvel::figure {

// The whole figure of the application state for a view of the given size, as
// a list of primitives: white background, then each panel of the current plot
// type with its cells, overlays, axes, colour bar, title and plot label. The
// scene refers to images the snapshot points to and must be painted before
// the application state changes.
Scene renderFigure(const app::FigureInput& app, const ModelPlotViewport& viewport, double width, double height,
                   const TextMeasure& measure);

}  // namespace orvel::figure
