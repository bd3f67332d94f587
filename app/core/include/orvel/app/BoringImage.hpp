#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvel::app {

// An 8-bit RGBA bitmap: rows from the top, each row left to right, four bytes
// per pixel (red, green, blue, alpha).
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    bool operator==(const RgbaImage&) const = default;
};

// A picture of a borehole log placed on the model section.
struct ImageOverlay {
    std::string id;
    // Shown in the menus: the image file's last path component.
    std::string name;
    // The picture, trimmed to its visible pixels; one pixel is one point.
    RgbaImage image;
    // Left edge along the line and top edge in the vertical coordinate of the
    // electrode positions, metres.
    double x = 0;
    double z = 0;
    double width = 10;
    double height = 10;
    bool visible = true;
    // Drawn over the full height of the model panel, centred on x + width / 2,
    // instead of in its own rectangle.
    bool fitModelBounds = true;

    bool operator==(const ImageOverlay&) const = default;
};

namespace BoringImage {

// Largest picture the application decodes, in pixels.
inline constexpr std::size_t maximumPixels = 40'000'000;

// The picture cropped to the bounding box of its pixels whose alpha is not 0,
// so transparent margins neither shift nor shrink the drawn log; none when no
// pixel is visible or the bitmap is inconsistent.
std::optional<RgbaImage> visibleImage(const RgbaImage& image);

}  // namespace BoringImage

}  // namespace orvel::app
