#pragma once

#include <QFont>

#include "orvel/qt/FigureAppearance.hpp"

namespace orvel::qt {

// The interface font at a size in pixels: the window's sizes are given in
// view points, one point to one pixel, so the fonts are sized the same way.
inline QFont interfaceFont(double pixels = 13, bool semibold = false) {
    QFont font = FigureAppearance::uiFont();
    font.setPixelSize(static_cast<int>(pixels));
    if (semibold) font.setWeight(QFont::DemiBold);
    return font;
}

}  // namespace orvel::qt
