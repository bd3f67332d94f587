#pragma once

namespace orvel::figure {

// Which part of the model extent the model panel shows: the window starts at
// origin (fractions of the extent's width and depth from its left and top)
// and covers the fraction span of it in both directions. After every change
// 1/32 <= span <= 1 and 0 <= origin <= 1 - span.
struct ModelPlotViewport {
    static constexpr double minimumSpan = 1.0 / 32;
    // Button factors: "Zoom In" divides the span by 1.5, "Zoom Out" by 2/3.
    static constexpr double zoomInFactor = 1.5;
    static constexpr double zoomOutFactor = 0.6666666666666666;

    double originX = 0;
    double originY = 0;
    double span = 1;

    bool operator==(const ModelPlotViewport&) const = default;

    bool isReset() const { return originX == 0 && originY == 0 && span == 1; }
    bool canZoomIn() const { return span > minimumSpan; }
    void reset() { *this = ModelPlotViewport(); }

    // Zooms by factor f about the point at fractions (rx, ry) of the panel;
    // nothing happens unless f > 0.
    void zoom(double f, double rx, double ry);
    // Moves the content with the pointer by (dx, dy) points in a panel of the
    // given size; nothing happens unless both are greater than 0.
    void pan(double dx, double dy, double width, double height);
    void zoomIn() { zoom(zoomInFactor, 0.5, 0.5); }
    void zoomOut() { zoom(zoomOutFactor, 0.5, 0.5); }

    // Zoom factors: a precise scroll (trackpad, pixel deltas), a wheel scroll
    // (lines: one notch is 1), a pinch (magnification, 0 = none).
    static double preciseScrollFactor(double deltaY);
    static double wheelFactor(double deltaLines);
    static double pinchFactor(double magnification) { return magnification + 1; }

private:
    void clampOrigin();
};

}  // namespace orvel::figure
