#pragma once

#include <optional>
#include <vector>

#include "orvel/figure/Scene.hpp"

namespace orvel::figure {

// The rectangle a text takes in the view, as the painter draws it: the
// measured width by the line height, placed by the anchor and turned with the
// rotation about the anchor point.
Rect textBox(const Text& text, const TextMeasure& measure);

// Air kept between any two texts of a figure, points: texts that touch read
// as one.
inline constexpr double textGap = 2;

// Whether two rectangles share more than an edge, with `gap` points of air
// asked between them.
bool overlaps(const Rect& a, const Rect& b, double gap = 0);

// Whether two texts (with their boxes) stand too close: side by side on one
// line they need a narrow word space, 0.3 of the smaller size, so that they
// never read as one; otherwise textGap.
bool crowded(const Text& a, const Rect& boxA, const Text& b, const Rect& boxB);

// Which labels of a row (in their order along the row) to draw so that no two
// overlap: all when they already stand apart, else every k-th for the least k
// that separates them, the first and the last always kept.
std::vector<bool> labelsToKeep(const std::vector<Rect>& boxes, double gap);

// Draws the labels of a row that labelsToKeep keeps. Labels side by side keep
// a space of 0.3 of their size between them (a narrow word space, so that
// numbers never read as one), labels one above the other textGap.
void drawLabelRow(Scene& scene, const TextMeasure& measure, const std::vector<Text>& labels);

// The part of a text that a painter shows under the clip (the whole box
// without one); none when the clip hides it.
std::optional<Rect> paintedBox(const Text& text, const std::optional<Rect>& clip, const TextMeasure& measure);

// Removes the texts of a finished figure that leave it or stand crowded
// against a text that stays. Texts are placed by rank (values, then names,
// then titles) and, within a rank, in drawing order; a text that does not fit
// is dropped, never drawn over another. Only what the clip shows of a text
// takes part; a text it hides wholly is removed.
void dropCrowdedTexts(Scene& scene, const TextMeasure& measure);

// The smallest fraction of its size a name or title is drawn at to fit.
inline constexpr double smallestTextScale = 0.6;

// The size at which a text is no longer than `room` points along its line:
// its own size when it fits, else smaller, but not below smallestTextScale of it.
double fittedTextSize(const std::string& text, double size, double room, const TextMeasure& measure);

// The x at which a text anchored at x lies wholly between left and right
// (when it is wider than that room, its left edge sits at left).
double keptInside(double x, double width, TextAnchor anchor, double left, double right);

}  // namespace orvel::figure
