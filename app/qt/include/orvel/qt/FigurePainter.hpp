#pragma once

#include <QPainter>
#include <QSizeF>

#include <optional>

#include "orvel/app/AppModel.hpp"
#include "orvel/figure/Scene.hpp"
#include "orvel/figure/Viewport.hpp"

namespace orvel::qt {

// Text measurement with the figure font, for laying out a figure.
figure::TextMeasure figureTextMeasure();

// Replays a scene's primitives onto a painter in the scene's coordinates
// (one unit = one point of the figure).
void paintScene(QPainter& painter, const figure::Scene& scene);

// Lays out and paints the figure of the application state in a rectangle of
// the given size at the painter's origin, keeping its texts out of
// `reserved` (the widget's zoom buttons). The one drawing routine of the
// widget and of every export format.
void paintFigure(QPainter& painter, const app::AppModel& app, const figure::ModelPlotViewport& viewport, QSizeF size,
                 const std::optional<figure::Rect>& reserved = std::nullopt);

}  // namespace orvel::qt
