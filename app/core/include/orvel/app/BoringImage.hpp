#pragma once

#include <cstddef>
#include <optional>

#include "orvel/app/ImageOverlay.hpp"

namespace orvel::app {

namespace BoringImage {

// Largest picture the application decodes, in pixels.
inline constexpr std::size_t maximumPixels = 40'000'000;

// The picture cropped to the bounding box of its pixels whose alpha is not 0,
// so transparent margins neither shift nor shrink the drawn log; none when no
// pixel is visible or the bitmap is inconsistent.
std::optional<RgbaImage> visibleImage(const RgbaImage& image);

}  // namespace BoringImage

}  // namespace orvel::app
