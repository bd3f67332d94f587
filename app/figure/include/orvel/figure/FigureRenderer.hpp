#pragma once

#include "orvel/app/AppModel.hpp"
#include "orvel/figure/Scene.hpp"
#include "orvel/figure/Viewport.hpp"

namespace orvel::figure {

// The whole figure of the application state for a view of the given size, as
// a list of primitives: white background, then each panel of the current plot
// type with its cells, overlays, axes, colour bar, title and plot label. The
// scene refers to images held by `app` and must be painted before it changes.
Scene renderFigure(const app::AppModel& app, const ModelPlotViewport& viewport, double width, double height,
                   const TextMeasure& measure);

}  // namespace orvel::figure
