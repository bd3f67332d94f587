#pragma once

#include <cstdint>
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

}  // namespace orvel::app
