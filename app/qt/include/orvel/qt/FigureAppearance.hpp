#pragma once

#include <QFont>
#include <QString>

namespace orvel::qt {

// The two fonts the application shares: the interface font and the figure
// font, DejaVu Sans Bold, embedded in the program as a resource.
namespace FigureAppearance {

// Resource path of the embedded figure font.
inline const char* const figureFontResource = ":/fonts/DejaVuSans-Bold.ttf";

// Registers the embedded figure font for this process; later calls do nothing.
// Needs a QGuiApplication. A missing or unreadable resource leaves the font
// unregistered; nothing is reported.
void registerFonts();

// The family name under which the figure font was registered; empty when
// registration failed or has not happened.
QString figureFamily();

// The figure font at a size in pixels (the figure's points), bold. Falls back
// to the platform's default family when the figure font is not registered.
QFont figureFont(double pixelSize);

// The interface font: the system font at 13 points, regular weight.
const QFont& uiFont();

}  // namespace FigureAppearance

}  // namespace orvel::qt
