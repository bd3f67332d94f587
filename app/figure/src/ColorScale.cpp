/*
 * Maps resistivities and percent differences to palette colours, and lays out and draws the colour
 * bar that explains them. Resistivity values go through a log scale onto a 10-, 17- or 18-colour
 * palette. Differences go through band edges from differenceBoundaries onto a 23-colour palette
 * whose middle entry is white. colorbarTitle, verticalBarReach and drawColorbar each rebuild
 * colorbarScale from the same options, so the labels they measure and draw agree.
 * colorbarPlacement gives the bar rectangle that drawColorbar fills, ticks and labels, drawing the
 * title last.
 */
#include "orvel/figure/ColorScale.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "orvel/figure/Axes.hpp"
#include "orvel/figure/Labels.hpp"

namespace orvel::figure {

namespace {

std::vector<Color> colours(std::initializer_list<std::uint32_t> rgb) {
    std::vector<Color> out;
    for (std::uint32_t c : rgb) out.push_back(Color::hex(c));
    return out;
}

}  // namespace

// Each palette is built once, on first use, and returned by reference.
const std::vector<Color>& palette10() {
    static const std::vector<Color> p =
        colours({0x295bab, 0x008dcf, 0x3aacd6, 0x72cee0, 0xb9de6f, 0xfff200, 0xffc20d, 0xff910a, 0xff6208, 0xed1846});
    return p;
}

const std::vector<Color>& palette17() {
    static const std::vector<Color> p =
        colours({0x00007d, 0x0000ce, 0x0000fa, 0x487ffb, 0x73cbfd, 0x90ffff, 0x6cbf82, 0x90ff3c, 0x487f1e, 0x95bf2d,
                 0xffff3c, 0xaf7f1e, 0xe37f1e, 0xdb0000, 0xb40000, 0x700041, 0x53005e});
    return p;
}

// This is the 17-colour palette with one darker colour added at the top.
const std::vector<Color>& palette18() {
    static const std::vector<Color> p = [] {
        std::vector<Color> c = palette17();
        c.push_back(Color::hex(0x2c0032));
        return c;
    }();
    return p;
}

const std::vector<Color>& differencePalette() {
    static const std::vector<Color> p =
        colours({0x005ebf, 0x007dff, 0x198aff, 0x3397ff, 0x4da4ff, 0x66b1ff, 0x80beff, 0x99cbff,
                 0xb3d8ff, 0xcce5ff, 0xe6f2ff, 0xffffff, 0xfff2e6, 0xffe6cc, 0xffd9b3, 0xffcc99,
                 0xffbf80, 0xffb366, 0xffa64d, 0xff9933, 0xff8d19, 0xff8000, 0xff8000});
    return p;
}

// Any count other than 17 or 18 falls back to the 10-colour palette.
const std::vector<Color>& resistivityPalette(int colors) {
    if (colors == 17) return palette17();
    if (colors == 18) return palette18();
    return palette10();
}

std::vector<double> differenceBoundaries(const app::PlotOptions& options) {
    // Limits below 1 count as 1. A limit that is not a number also counts as
    // 1 and an enormous one is capped, so that every edge stays finite and
    // the edges can be sorted.
    const double limit = options.differenceLimit;
    const double a = limit > 1 ? std::min(limit, 1e300) : 1.0;
    // Edges run from -a to a in steps of a/12, so a limit of 60 gives -60, -55, ..., 60.
    const double s = a / 12;
    std::vector<double> edges;
    for (int i = 0; i <= 24; ++i) edges.push_back(s * i - a);
    const double g = options.threshold > 0 ? options.threshold : 0;
    // A threshold off that grid replaces the pair of grid edges at or below it, never closer to 0
    // than s. For example, a threshold of 7 with s = 5 drops ±5 and adds ±7. Zero is removed
    // afterwards, so the middle band spans ±threshold or ±s.
    if (g > 0 && g < a && std::fmod(g, s) != 0) {
        const double c = std::max(s, s * std::floor(g / s));
        std::erase_if(edges, [c](double e) { return std::abs(e) == c; });
        edges.push_back(-g);
        edges.push_back(g);
    }
    std::erase_if(edges, [](double e) { return e == 0; });
    std::sort(edges.begin(), edges.end());
    return edges;
}

// A difference takes the band below the first edge above it. With edges -60..-5, 5..60, a value of
// 12 meets 15 at index 14 and gets entry 13. A value of 0 gets entry 11, the white middle. A value
// at or past 60 gets entry 22, and one below -60 gets entry 0.
Color color(double value, bool difference, const app::PlotOptions& options) {
    if (difference) {
        const std::vector<double> edges = differenceBoundaries(options);
        const std::size_t m = edges.size();
        std::size_t i = m - 1;
        for (std::size_t k = 0; k < m; ++k) {
            if (edges[k] > value) {
                i = k;
                break;
            }
        }
        // Values within the threshold are white, whatever band they fall in.
        if (std::abs(value) <= options.threshold) return colors::white;
        const std::size_t entry = std::min<std::size_t>(i == 0 ? 0 : i - 1, 22);
        return differencePalette()[entry];
    }
    // Resistivity is placed on a log scale between minValue and maxValue. For example, the range 1
    // to 1000 on 10 colours puts a value of 10 at t = 1/3, which is bin 3, and anything at or
    // above 1000 in bin 9. NaN and values below 0.0001 count as 0.0001.
    const std::vector<Color>& palette = resistivityPalette(options.colors);
    const double n = static_cast<double>(palette.size());
    const double lo = std::log10(std::max(options.minValue, 0.0001));
    const double hi = std::log10(std::max(options.maxValue, options.minValue + 0.001));
    const double v = std::log10(std::isnan(value) ? 0.0001 : std::max(value, 0.0001));
    double t = (v - lo) / (hi - lo);
    // A position that is not a number takes the top colour.
    t = std::isnan(t) ? 1.0 : std::clamp(t, 0.0, 1.0);
    const auto bin = static_cast<std::size_t>(std::min(n - 1, std::floor(t * n)));
    return palette[bin];
}

// Without colorbarTop, the bar stands gap points right of the fitted box and is as tall as the
// box. Its thickness is the height divided by the aspect, so aspect 20 on a 300-point box gives 15
// points. An aspect below 1 or not a number makes the thickness equal to the full height, and the
// thickness is never below 4 points. The second field marks the bar as vertical.
ColorbarPlacement colorbarPlacement(const Rect& fitted, const Rect& box, double barCentre,
                                    const app::PlotOptions& options, double gap) {
    const bool aspectBelowOne = !(options.colorbarAspect >= 1);
    if (!options.colorbarTop) {
        const double thickness = std::max(aspectBelowOne ? fitted.height : fitted.height / options.colorbarAspect, 4.0);
        return {Rect{fitted.maxX() + gap, fitted.minY(), thickness, fitted.height}, true};
    }
    // On top, the bar's length is shrink times the box width, with shrink clamped to 0.1..1,
    // centred on the box, and it is at least 2 points thick. barCentre is shifted by the fitted
    // box's offset inside the panel, so the bar moves with the box.
    const double shrink = options.colorbarShrink;
    const double k = !(shrink >= 0.1) ? 0.1 : (shrink < 1 ? shrink : 1.0);
    const double length = fitted.width * k;
    const double thickness = std::max(aspectBelowOne ? length : length / options.colorbarAspect, 2.0);
    return {
        Rect{fitted.midX() - length / 2, barCentre + (fitted.minY() - box.minY()) - thickness / 2, length, thickness},
        false};
}

int labelDecimals(const std::vector<double>& values) {
    for (int d = 0; d <= 7; ++d) {
        const double scale = std::pow(10.0, d);
        std::vector<double> seen;
        bool ok = true;
        for (double v : values) {
            const double rounded = std::round(v * scale) / scale;  // std::round: half away from zero
            // Compared by ==, so a value that is not a number never orders the others.
            if (rounded == 0 || std::find(seen.begin(), seen.end(), rounded) != seen.end()) {
                ok = false;
                break;
            }
            seen.push_back(rounded);
        }
        if (ok) return d;
    }
    return 8;
}

std::string fixed(double value, int decimals) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// u is the number of bands and values holds the u + 1 band edges. Difference bands take the
// midpoints of their edges. Resistivity uses colors bands, clamped to 2..64, spaced evenly in log
// between min and max, with values below 0.000001 counting as 10^-6. Band values sit at each
// band's log centre, so each band's colour is looked up at its middle.
ColorbarScale colorbarScale(const app::PlotOptions& options, bool difference) {
    ColorbarScale scale;
    std::vector<double> values;
    int u = 0;
    if (difference) {
        values = differenceBoundaries(options);
        u = static_cast<int>(values.size()) - 1;
        for (int j = 0; j < u; ++j) scale.bandValues.push_back((values[j] + values[j + 1]) / 2);
        scale.title = "Percent Difference";
    } else {
        u = options.colors < 3 ? 2 : std::min(options.colors, 64);
        double m0 = options.minValue;
        const double top = std::max(options.maxValue, m0 + 0.001);
        const double lo = m0 >= 0.000001 ? std::log10(m0) : -6.0;
        const double hi = top >= 0.000001 ? std::log10(top) : -6.0;
        for (int j = 0; j < u; ++j) scale.bandValues.push_back(std::pow(10.0, lo + (j + 0.5) / u * (hi - lo)));
        for (int j = 0; j <= u; ++j) values.push_back(std::pow(10.0, lo + double(j) / u * (hi - lo)));
        scale.title = options.colorLabel;
    }
    if (u < 1) return scale;
    const int d = labelDecimals(values);
    // Difference bars label odd edges in the lower half and even edges in the upper half. With
    // limit 60 and 24 edges this gives ±5, ±15, ..., ±55: symmetric about the white band, without
    // the two ends. Resistivity bars label every edge when there are at most 10 bands, else every
    // second edge.
    for (int i = 0; i <= u; ++i) {
        const bool drawn =
            difference ? ((i <= u / 2 && i % 2 == 1) || (i > u / 2 && i % 2 == 0)) : (u <= 10 || i % 2 == 0);
        if (drawn) scale.labels.push_back({double(i) / u, fixed(values[i], d)});
    }
    return scale;
}

namespace {

// Air between a vertical bar's widest label and its title.
constexpr double titleGap = 4;

// The centre of a vertical bar's title, right of the bar's right edge: its
// usual place, or clear of the widest label.
double verticalTitleOffset(double widestLabel, double lineHeight) {
    // Labels start 9 points right of the bar, and the rotated title is half a line thick on each
    // side of its centre. For example, a widest label of 40 and a line of 14 give 9 + 40 + 4 + 7 =
    // 60, which is past the usual 58.
    return std::max(58.0, 9 + widestLabel + titleGap + lineHeight / 2);
}

}  // namespace

// Returns how far right of the bar's edge its title reaches. Sizes are capped at the scene's text
// limit, just as Scene::text caps them when they are drawn.
double verticalBarReach(const app::PlotOptions& options, bool difference, const TextMeasure& measure) {
    const double s = std::min(textSize(options.colorbarFontSize), Scene::maximumTextSize);
    double widest = 0;
    for (const ColorbarLabel& label : colorbarScale(options, difference).labels)
        widest = std::max(widest, measure.width(label.text, s));
    const double h = measure.height(s);
    return verticalTitleOffset(widest, h) + h / 2;
}

namespace {

// The widest of a bar's labels across the bar: their width beside a vertical
// bar, their height above a horizontal one.
double widestLabel(const ColorbarScale& scale, bool vertical, double size, const TextMeasure& measure) {
    double widest = 0;
    for (const ColorbarLabel& label : scale.labels) {
        const Rect box = textBox(Text{label.text, {0, 0}, size}, measure);
        widest = std::max(widest, vertical ? box.width : box.height);
    }
    return widest;
}

}  // namespace

Text colorbarTitle(const ColorbarPlacement& placement, const app::PlotOptions& options, bool difference,
                   const TextMeasure& measure) {
    const Rect& r = placement.rect;
    const ColorbarScale scale = colorbarScale(options, difference);
    const double s = textSize(options.colorbarFontSize);
    const double widest = widestLabel(scale, placement.vertical, s, measure);
    // The title stands clear of the widest label (its usual place when that fits).
    const double h = measure.height(std::min(s, Scene::maximumTextSize));
    // The title shrinks to fit titleRoom, but not below smallestTextScale of its size.
    const double titleSize = fittedTextSize(scale.title, s, placement.titleRoom, measure);
    if (placement.vertical) {
        return {scale.title, {r.maxX() + verticalTitleOffset(widest, h), r.midY()},
                titleSize,   TextAnchor::Centre,
                -90,         TextRank::Name};
    }
    // Labels of a horizontal bar are centred 18 points above it. The title sits 35 points above
    // the bar, or higher, so that it clears the tallest label by titleGap.
    const double labelTop = r.minY() - 18 - widest / 2;
    return {scale.title, {r.midX(), std::min(r.minY() - 35, labelTop - titleGap - h / 2)},
            titleSize,   TextAnchor::Centre,
            0,           TextRank::Name};
}

void drawColorbar(Scene& scene, const ColorbarPlacement& placement, const app::PlotOptions& options, bool difference,
                  const TextMeasure& measure) {
    const Rect& r = placement.rect;
    const ColorbarScale scale = colorbarScale(options, difference);
    const double u = static_cast<double>(scale.bandValues.size());
    // Band 0 sits at the bottom of a vertical bar and at the left of a horizontal one. Each fill
    // is 0.1 point longer, so neighbouring bands overlap instead of leaving a seam.
    for (std::size_t j = 0; j < scale.bandValues.size(); ++j) {
        const Color c = color(scale.bandValues[j], difference, options);
        if (placement.vertical) {
            scene.fillRect({r.minX(), r.maxY() - (j + 1) / u * r.height, r.width, r.height / u + 0.1}, c);
        } else {
            scene.fillRect({r.minX() + j / u * r.width, r.minY(), r.width / u + 0.1, r.height}, c);
        }
    }
    // The outline is drawn after the fills, so it lies over their edges.
    scene.strokeRect(r, colors::black, 1);
    const double s = textSize(options.colorbarFontSize);
    // Every value gets its tick; labels that would run together are thinned.
    std::vector<Text> labels;
    for (const ColorbarLabel& label : scale.labels) {
        if (placement.vertical) {
            const double y = r.maxY() - label.fraction * r.height;
            scene.line({r.maxX(), y}, {r.maxX() + 5, y}, colors::black, 2);
            // A label that would just cross the figure's right edge moves
            // left, up to a point clear of its tick.
            const double width = measure.width(label.text, std::min(s, Scene::maximumTextSize));
            // For example, a bar edge at 700, a view 740 wide and a label 35 wide give min(709,
            // 705) = 705, raised to 706, one point past the 5-point tick.
            const double x = std::max(r.maxX() + 6, std::min(r.maxX() + 9, scene.width() - width));
            labels.push_back({label.text, {x, y}, s, TextAnchor::LeftCentre});
        } else {
            const double x = r.minX() + label.fraction * r.width;
            scene.line({x, r.minY()}, {x, r.minY() - 5}, colors::black, 2);
            labels.push_back({label.text, {x, r.minY() - 18}, s, TextAnchor::Centre});
        }
    }
    // drawLabelRow always keeps the first and last labels and thins the rest until no two overlap.
    drawLabelRow(scene, measure, labels);
    const Text title = colorbarTitle(placement, options, difference, measure);
    // The title is ranked as a name, so dropCrowdedTexts gives it up before the values it
    // explains.
    scene.text(title.text, title.at, title.size, title.anchor, title.rotation, title.rank);
}

}  // namespace orvel::figure
