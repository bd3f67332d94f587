#pragma once

#include <optional>

#include "orvel/app/FigureInput.hpp"
#include "orvel/figure/Scene.hpp"
#include "orvel/figure/Viewport.hpp"

namespace orvel::figure {

// The whole figure of the application state for a view of the given size, as
// a list of primitives: white background, then each panel of the current plot
// type with its cells, overlays, axes, colour bar, title and plot label. The
// scene refers to images the snapshot points to and must be painted before
// the application state changes. No text stands in `reserved` (the box of
// the zoom buttons laid over the main window's figure).
Scene renderFigure(const app::FigureInput& app, const ModelPlotViewport& viewport, double width, double height,
                   const TextMeasure& measure, const std::optional<Rect>& reserved = std::nullopt);

}  // namespace orvel::figure
