#include "orvel/qt/FigureAppearance.hpp"

#include <QFontDatabase>
#include <QGuiApplication>

#include <algorithm>

// The resource lives in an object library of its own; naming its initialiser
// keeps it in static links.
static void initialiseFigureFontResource() { Q_INIT_RESOURCE(figure_font); }

namespace orvel::qt::FigureAppearance {

namespace {
QString& registeredFamily() {
    static QString family;
    return family;
}
}  // namespace

void registerFonts() {
    static bool done = false;
    if (done) return;
    done = true;
    initialiseFigureFontResource();
    const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(figureFontResource));
    if (id < 0) return;
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (!families.isEmpty()) registeredFamily() = families.front();
}

QString figureFamily() { return registeredFamily(); }

QFont figureFont(double pixelSize) {
    QFont font;
    if (!registeredFamily().isEmpty()) font.setFamily(registeredFamily());
    // Whole pixel sizes only; the figure clamps sizes before they get here.
    font.setPixelSize(std::max(1, static_cast<int>(pixelSize + 0.5)));
    font.setWeight(QFont::Bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

const QFont& uiFont() {
    static const QFont font = [] {
        QFont f = QGuiApplication::font();
        f.setPointSizeF(13);
        f.setWeight(QFont::Normal);
        return f;
    }();
    return font;
}

}  // namespace orvel::qt::FigureAppearance
