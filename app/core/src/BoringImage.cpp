/*
 * Crops an RGBA image to the smallest rectangle that holds every pixel with a nonzero alpha byte.
 * It returns nothing for an image with no size, a pixel buffer of the wrong length, or no visible
 * pixel.
 */
#include "orvel/app/BoringImage.hpp"

#include <algorithm>
#include <cstring>

namespace orvel::app::BoringImage {

std::optional<RgbaImage> visibleImage(const RgbaImage& image) {
    if (image.width <= 0 || image.height <= 0) return std::nullopt;
    const std::size_t w = static_cast<std::size_t>(image.width);
    const std::size_t h = static_cast<std::size_t>(image.height);
    // Each pixel takes four bytes, stored row by row. A buffer of any other length is refused
    // before any pixel is indexed.
    if (image.pixels.size() != w * h * 4) return std::nullopt;

    // The bounds start inverted, so the first visible pixel sets all four of them.
    std::size_t left = w, right = 0, top = h, bottom = 0;
    bool any = false;
    for (std::size_t row = 0; row < h; ++row) {
        for (std::size_t column = 0; column < w; ++column) {
            if (image.pixels[(row * w + column) * 4 + 3] == 0) continue;
            any = true;
            left = std::min(left, column);
            right = std::max(right, column);
            top = std::min(top, row);
            bottom = std::max(bottom, row);
        }
    }
    if (!any) return std::nullopt;

    RgbaImage cropped;
    // The bounds are inclusive: a single visible pixel at column 5 gives left = right = 5 and a
    // width of 1.
    cropped.width = static_cast<int>(right - left + 1);
    cropped.height = static_cast<int>(bottom - top + 1);
    const std::size_t rowBytes = static_cast<std::size_t>(cropped.width) * 4;
    cropped.pixels.resize(rowBytes * static_cast<std::size_t>(cropped.height));
    for (std::size_t row = top; row <= bottom; ++row) {
        std::memcpy(cropped.pixels.data() + (row - top) * rowBytes, image.pixels.data() + (row * w + left) * 4,
                    rowBytes);
    }
    return cropped;
}

}  // namespace orvel::app::BoringImage
