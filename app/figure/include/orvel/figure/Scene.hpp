#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvel/app/FigureInput.hpp"

namespace orvel::figure {

// Figure geometry is in points of the view: origin at the top left, y downward.
struct PointF {
    double x = 0;
    double y = 0;
    bool operator==(const PointF&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    bool contains(PointF p) const { return p.x >= minX() && p.x <= maxX() && p.y >= minY() && p.y <= maxY(); }
    bool operator==(const Rect&) const = default;
};

// An sRGB colour with 8-bit channels and an opacity.
struct Color {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    double alpha = 1;

    static constexpr Color hex(std::uint32_t rgb) {
        return Color{static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                     static_cast<std::uint8_t>(rgb), 1};
    }
    std::uint32_t rgb() const { return (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | b; }
    bool operator==(const Color&) const = default;
};

namespace colors {
inline constexpr Color black = Color::hex(0x000000);
inline constexpr Color white = Color::hex(0xffffff);
inline constexpr Color darkGreen = Color{0, 128, 0, 1};
inline constexpr Color gridGray = Color{128, 128, 128, 0.5};
}  // namespace colors

// How a text sits at its anchor point.
enum class TextAnchor {
    Centre,       // centred horizontally and vertically
    LeftCentre,   // left edge at the point, vertically centred
    RightCentre,  // right edge at the point, vertically centred
    TopLeft,      // top-left corner at the point
};

// The drawing primitives of a figure. A painter replays them in order.
struct FillRect {
    Rect rect;
    Color color;
};
struct FillPolygon {
    std::vector<PointF> points;
    Color color;
};
struct FillCircle {
    PointF centre;
    double radius = 0;
    Color color;
};
struct StrokeRect {
    Rect rect;
    Color color;
    double width = 1;
};
// A straight segment. A dashed one has butt caps and miter joins; dashOffset
// is the pattern phase at `from`, in points.
struct Line {
    PointF from;
    PointF to;
    Color color;
    double width = 1;
    std::vector<double> dashes;
    double dashOffset = 0;
};
// Which texts give way when a figure is short of room: names before the
// values they explain, titles and plot labels before names.
enum class TextRank {
    Value,  // tick labels, colour-bar labels, electrode numbers, x labels
    Name,   // axis labels and colour-bar titles
    Title,  // panel titles and plot labels
};

// Black text in the figure font. rotation is in degrees about the anchor
// point (-90 reads from bottom to top).
struct Text {
    std::string text;
    PointF at;
    double size = 10;
    TextAnchor anchor = TextAnchor::Centre;
    double rotation = 0;
    TextRank rank = TextRank::Value;
};
// A part of a bitmap (source, in the image's pixels) drawn stretched into the
// target rectangle. The image belongs to the application state the scene was
// built from and must outlive the scene.
struct DrawImage {
    const app::RgbaImage* image = nullptr;
    Rect target;
    Rect source;
};
// Sets the clip rectangle of what follows; none clears it.
struct SetClip {
    std::optional<Rect> rect;
};

using Primitive = std::variant<FillRect, FillPolygon, FillCircle, StrokeRect, Line, Text, DrawImage, SetClip>;

// Measures figure text for the layout; the painter's font metrics in the
// application, a fixed rule in tests.
struct TextMeasure {
    // Advance width of the text at a pixel size.
    std::function<double(const std::string& text, double size)> width;
    // Line height at a pixel size.
    std::function<double(double size)> height;
};

// A list of primitives that stays safe to paint whatever the inputs: it drops
// primitives with non-finite coordinates, trims rectangles, lines and images
// to the current clip (or to the view with a wide margin), and clamps text
// sizes and lengths, so no stored option can make a painter hang or fail.
class Scene {
public:
    // Largest text size, in points, and longest text, in bytes.
    static constexpr double maximumTextSize = 300;
    static constexpr std::size_t maximumTextLength = 1000;
    // Margin around the view inside which unclipped primitives are kept.
    static constexpr double margin = 2000;

    Scene(double width, double height);

    double width() const { return width_; }
    double height() const { return height_; }
    const std::vector<Primitive>& primitives() const { return items_; }

    void clip(std::optional<Rect> rect);
    void fillRect(const Rect& rect, Color color);
    void fillPolygon(std::vector<PointF> points, Color color);
    void fillCircle(PointF centre, double radius, Color color);
    void strokeRect(const Rect& rect, Color color, double width);
    void line(PointF from, PointF to, Color color, double width, std::vector<double> dashes = {});
    void text(std::string text, PointF at, double size, TextAnchor anchor, double rotation = 0,
              TextRank rank = TextRank::Value);
    // Removes the texts whose flag is set; flags follow the scene's texts in order.
    void removeTexts(const std::vector<bool>& removed);
    void image(const app::RgbaImage& image, const Rect& target);

private:
    // The clip rectangle or, without one, the view grown by the margin.
    Rect limits() const;

    double width_;
    double height_;
    std::optional<Rect> clip_;
    std::vector<Primitive> items_;
};

// The intersection of two rectangles; none when they do not overlap.
std::optional<Rect> intersection(const Rect& a, const Rect& b);

// The part of a segment inside a rectangle (Liang–Barsky); none when the
// segment misses it.
std::optional<std::pair<PointF, PointF>> clipSegment(PointF a, PointF b, const Rect& rect);

}  // namespace orvel::figure
