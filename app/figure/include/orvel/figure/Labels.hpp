#pragma once

#include <vector>

#include "orvel/figure/Scene.hpp"

namespace orvel::figure {

// The rectangle a text takes in the view, as the painter draws it: the
// measured width by the line height, placed by the anchor and turned with the
// rotation about the anchor point.
Rect textBox(const Text& text, const TextMeasure& measure);

// Whether two rectangles share more than an edge, with `gap` points of air
// asked between them.
bool overlaps(const Rect& a, const Rect& b, double gap = 0);

// Which labels of a row (in their order along the row) to draw so that no two
// overlap: all when they already stand apart, else every k-th for the least k
// that separates them, the first and the last always kept.
std::vector<bool> labelsToKeep(const std::vector<Rect>& boxes, double gap);

// Draws the labels of a row that labelsToKeep keeps.
void drawLabelRow(Scene& scene, const TextMeasure& measure, const std::vector<Text>& labels);

// The x at which a text anchored at x lies wholly between left and right
// (when it is wider than that room, its left edge sits at left).
double keptInside(double x, double width, TextAnchor anchor, double left, double right);

}  // namespace orvel::figure
