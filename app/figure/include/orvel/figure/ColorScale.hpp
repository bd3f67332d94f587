#pragma once

#include <string>
#include <vector>

#include <cmath>

#include "orvel/app/FigureInput.hpp"
#include "orvel/figure/Scene.hpp"

namespace orvel::figure {

// Resistivity palettes, low to high, and the diverging palette of percent
// differences, most negative first (its last two entries are equal).
const std::vector<Color>& palette10();
const std::vector<Color>& palette17();
const std::vector<Color>& palette18();
const std::vector<Color>& differencePalette();

// The palette options.colors selects: 17, 18, else the 10 colours.
const std::vector<Color>& resistivityPalette(int colors);

// The colour of a cell value: a resistivity on the logarithmic scale of the
// options, or a percent difference on the difference scale.
Color color(double value, bool difference, const app::PlotOptions& options);

// Ascending band edges of the difference scale, percent (normally 24).
std::vector<double> differenceBoundaries(const app::PlotOptions& options);

// Where a colour bar goes and how it is drawn.
struct ColorbarPlacement {
    Rect rect;
    bool vertical = false;
    // The longest the title may be along its line, points; a longer title is
    // drawn smaller (fittedTextSize) to stay in its panel's column.
    double titleRoom = INFINITY;
};

// Points between a panel and the colour bar on its right, and the least that
// a figure short of room narrows them to.
inline constexpr double rightBarGap = 35;
inline constexpr double smallestRightBarGap = 10;

// The bar of a panel with fitted box `fitted`, unfitted rectangle `box` and
// bar centre `barCentre` (used on top); a bar on the right stands `gap`
// points from the box.
ColorbarPlacement colorbarPlacement(const Rect& fitted, const Rect& box, double barCentre,
                                    const app::PlotOptions& options, double gap = rightBarGap);

// How far the labels and the title of a vertical bar reach right of the
// bar's right edge, points.
double verticalBarReach(const app::PlotOptions& options, bool difference, const TextMeasure& measure);

// One label of a colour bar at position i / u along the bar.
struct ColorbarLabel {
    double fraction = 0;
    std::string text;
};

// The colour bar's bands (values, from the low end) and its labelled ticks.
struct ColorbarScale {
    std::vector<double> bandValues;
    std::vector<ColorbarLabel> labels;
    std::string title;
};

ColorbarScale colorbarScale(const app::PlotOptions& options, bool difference);

// Fewest decimals (0 … 7, else 8) at which the values, rounded half away from
// zero, are all different and none is 0.
int labelDecimals(const std::vector<double>& values);

// "%.*f" of a value.
std::string fixed(double value, int decimals);

// The title of a colour bar as drawn: beside a vertical bar, above a
// horizontal one, clear of its widest label.
Text colorbarTitle(const ColorbarPlacement& placement, const app::PlotOptions& options, bool difference,
                   const TextMeasure& measure);

// The colour bar drawn into a scene. Labels that would overlap are thinned
// evenly (the end values kept) and the title stands clear of the labels.
void drawColorbar(Scene& scene, const ColorbarPlacement& placement, const app::PlotOptions& options, bool difference,
                  const TextMeasure& measure);

}  // namespace orvel::figure
