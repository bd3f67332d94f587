/*
 * Holds the model panel's zoom as origin fractions of the extent and a span, where 1 is the whole
 * extent and both axes use the same span. zoom and pan change these values, and each ends with
 * clampOrigin to keep the window inside the unit square.
 */
#include "orvel/figure/Viewport.hpp"

#include <algorithm>
#include <cmath>

namespace orvel::figure {

// The origin moves so that the point at relative position rx, ry stays put. Example: span 1, f 2
// and rx 0.5 give span 0.5 and origin 0.25.
void ModelPlotViewport::zoom(double f, double rx, double ry) {
    if (!(f > 0) || !std::isfinite(rx) || !std::isfinite(ry)) return;
    const double next = std::min(std::max(span / f, minimumSpan), 1.0);
    originX += rx * (span - next);
    originY += ry * (span - next);
    span = next;
    clampOrigin();
}

// Dividing the pixel move by the size and scaling it by the span makes a drag move the content
// with the pointer.
void ModelPlotViewport::pan(double dx, double dy, double width, double height) {
    if (!(width > 0) || !(height > 0) || !std::isfinite(dx) || !std::isfinite(dy)) return;
    originX -= dx / width * span;
    originY -= dy / height * span;
    clampOrigin();
}

void ModelPlotViewport::clampOrigin() {
    // Negative or NaN rises to 0, then anything beyond 1 - span falls back.
    const auto limit = [this](double v) {
        if (!(v >= 0)) v = 0;
        return std::min(v, 1 - span);
    };
    originX = limit(originX);
    originY = limit(originY);
}

// Exponential factors make opposite deltas cancel exactly, and a delta of 0 gives 1.
double ModelPlotViewport::preciseScrollFactor(double deltaY) { return std::exp(deltaY * 0.012); }

double ModelPlotViewport::wheelFactor(double deltaLines) { return std::exp(deltaLines * 0.18); }

}  // namespace orvel::figure
