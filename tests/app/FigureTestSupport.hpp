#pragma once

// Helpers for figure tests: a fixed text measure and scene queries.

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "orvel/figure/Scene.hpp"
#include "orvel/figure/Viewport.hpp"

namespace orvel::figure::testing {

// Every character 0.6 of the size wide, lines 1.2 of the size high.
inline TextMeasure fixedMeasure() {
    return {[](const std::string& text, double size) { return 0.6 * size * double(text.size()); },
            [](double size) { return 1.2 * size; }};
}

template <class T>
std::vector<T> primitivesOf(const Scene& scene) {
    std::vector<T> out;
    for (const Primitive& p : scene.primitives()) {
        if (const T* item = std::get_if<T>(&p)) out.push_back(*item);
    }
    return out;
}

inline bool hasText(const Scene& scene, const std::string& text) {
    for (const Text& t : primitivesOf<Text>(scene)) {
        if (t.text == text) return true;
    }
    return false;
}

inline void expectViewport(const ModelPlotViewport& v, double x, double y, double span, double tolerance = 1e-9) {
    EXPECT_NEAR(v.originX, x, tolerance);
    EXPECT_NEAR(v.originY, y, tolerance);
    EXPECT_NEAR(v.span, span, tolerance);
}

}  // namespace orvel::figure::testing
