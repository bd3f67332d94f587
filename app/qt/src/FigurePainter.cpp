/*
 * Turns a figure scene, a flat list of drawing primitives, into QPainter calls, and supplies the
 * text measure the scene builder uses to size labels. paintFigure builds the scene from the app
 * model's figure input for a viewport and size, then paintScene walks the primitives in order.
 * Pen, brush and clip set by one primitive stay in effect until a later one replaces them. Painter
 * state is saved before the scene and restored after it, and fonts come from a cache that lives
 * for one paint.
 */
#include "orvel/qt/FigurePainter.hpp"

#include <QFontMetricsF>
#include <QImage>
#include <QPen>

#include <map>
#include <type_traits>

#include "orvel/figure/FigureRenderer.hpp"
#include "orvel/qt/FigureAppearance.hpp"

namespace orvel::qt {

namespace {

QColor qcolor(const figure::Color& c) {
    QColor q(c.r, c.g, c.b);
    q.setAlphaF(static_cast<float>(c.alpha));
    return q;
}

QRectF qrect(const figure::Rect& r) { return QRectF(r.x, r.y, r.width, r.height); }

QPointF qpoint(const figure::PointF& p) { return QPointF(p.x, p.y); }

// Fonts by pixel size, made once per paint.
class FontCache {
public:
    const QFont& font(double size) {
        // Sizes are keyed in sixteenths of a pixel, truncated: 12.5 gives 200 and 12.52 gives
        // 200.32, also 200, so sizes that close share one font.
        const int key = static_cast<int>(size * 16);
        auto it = fonts_.find(key);
        if (it == fonts_.end()) it = fonts_.emplace(key, FigureAppearance::figureFont(size)).first;
        return it->second;
    }

private:
    std::map<int, QFont> fonts_;
};

void drawText(QPainter& painter, FontCache& fonts, const figure::Text& t) {
    const QFont& font = fonts.font(t.size);
    const QString text = QString::fromStdString(t.text);
    const QFontMetricsF metrics(font, painter.device());
    const double width = metrics.horizontalAdvance(text);
    const double ascent = metrics.ascent();
    const double descent = metrics.descent();
    QPointF origin;
    switch (t.anchor) {
        case figure::TextAnchor::Centre:
            // Each origin is the baseline start relative to t.at. For centred anchors the baseline
            // sits (ascent − descent) / 2 below the anchor, which centres the glyph box: with
            // ascent 10 and descent 3 the baseline is at 3.5, the top at −6.5 and the bottom at
            // 6.5.
            origin = {-width / 2, (ascent - descent) / 2};
            break;
        case figure::TextAnchor::LeftCentre:
            origin = {0, (ascent - descent) / 2};
            break;
        case figure::TextAnchor::RightCentre:
            origin = {-width, (ascent - descent) / 2};
            break;
        case figure::TextAnchor::TopLeft:
            origin = {0, ascent};
            break;
    }
    // Translating before rotating turns the text about its anchor; save and restore keep the
    // translation, rotation, font and pen from reaching later primitives.
    painter.save();
    painter.translate(t.at.x, t.at.y);
    if (t.rotation != 0) painter.rotate(t.rotation);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(origin, text);
    painter.restore();
}

}  // namespace

figure::TextMeasure figureTextMeasure() {
    // The first callable gives a string's advance width at a font size, the second the line
    // height; both measure without a paint device, unlike drawText.
    return {
        [](const std::string& text, double size) {
            return QFontMetricsF(FigureAppearance::figureFont(size)).horizontalAdvance(QString::fromStdString(text));
        },
        [](double size) { return QFontMetricsF(FigureAppearance::figureFont(size)).height(); }};
}

void paintScene(QPainter& painter, const figure::Scene& scene) {
    FontCache fonts;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const QTransform base = painter.transform();
    for (const figure::Primitive& item : scene.primitives()) {
        std::visit(
            [&](const auto& p) {
                using T = std::decay_t<decltype(p)>;
                if constexpr (std::is_same_v<T, figure::FillRect>) {
                    // Cells abut exactly; antialiased edges would show seams.
                    painter.setRenderHint(QPainter::Antialiasing, false);
                    painter.fillRect(qrect(p.rect), qcolor(p.color));
                    painter.setRenderHint(QPainter::Antialiasing, true);
                } else if constexpr (std::is_same_v<T, figure::FillPolygon>) {
                    QPolygonF polygon;
                    for (const auto& point : p.points) polygon << qpoint(point);
                    // No pen, so fills have no outline; this pen and brush stay set until a later
                    // primitive changes them.
                    painter.setPen(Qt::NoPen);
                    painter.setBrush(qcolor(p.color));
                    painter.drawPolygon(polygon);
                } else if constexpr (std::is_same_v<T, figure::FillCircle>) {
                    painter.setPen(Qt::NoPen);
                    painter.setBrush(qcolor(p.color));
                    painter.drawEllipse(qpoint(p.centre), p.radius, p.radius);
                } else if constexpr (std::is_same_v<T, figure::StrokeRect>) {
                    QPen pen(qcolor(p.color), p.width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
                    painter.setPen(pen);
                    // The brush must be cleared here, since an earlier fill may have left one set.
                    painter.setBrush(Qt::NoBrush);
                    painter.drawRect(qrect(p.rect));
                } else if constexpr (std::is_same_v<T, figure::Line>) {
                    // Zero, negative and NaN widths are skipped, which also keeps the divisions by
                    // width below from dividing by zero.
                    if (!(p.width > 0)) return;
                    QPen pen(qcolor(p.color), p.width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
                    if (!p.dashes.empty()) {
                        // Qt measures dashes in pen widths.
                        QList<qreal> pattern;
                        // Dash lengths arrive in scene units: with width 2, dashes {6, 4} become
                        // the pattern {3, 2}, and the offset is scaled the same way.
                        for (double d : p.dashes) pattern << d / p.width;
                        pen.setDashPattern(pattern);
                        pen.setDashOffset(p.dashOffset / p.width);
                        pen.setMiterLimit(10);
                    }
                    painter.setPen(pen);
                    painter.drawLine(qpoint(p.from), qpoint(p.to));
                } else if constexpr (std::is_same_v<T, figure::Text>) {
                    drawText(painter, fonts, p);
                } else if constexpr (std::is_same_v<T, figure::DrawImage>) {
                    // The QImage only points at image.pixels, so the image must outlive drawImage;
                    // each row is width × 4 bytes of RGBA.
                    const app::RgbaImage& image = *p.image;
                    // Wraps the pixels without copying them.
                    const QImage view(image.pixels.data(), image.width, image.height, image.width * 4,
                                      QImage::Format_RGBA8888);
                    painter.drawImage(qrect(p.target), view, qrect(p.source));
                } else if constexpr (std::is_same_v<T, figure::SetClip>) {
                    // A rectangle replaces the current clip and no rectangle turns clipping off;
                    // the final restore undoes either.
                    if (p.rect) {
                        painter.setClipRect(qrect(*p.rect));
                    } else {
                        painter.setClipping(false);
                    }
                }
            },
            item);
    }
    painter.setTransform(base);
    painter.restore();
}

void paintFigure(QPainter& painter, const app::AppModel& app, const figure::ModelPlotViewport& viewport, QSizeF size,
                 const std::optional<figure::Rect>& reserved) {
    // The scene is rebuilt on every call, so each paint reflects the model's current figure input.
    const figure::Scene scene =
        figure::renderFigure(app.figureInput(), viewport, size.width(), size.height(), figureTextMeasure(), reserved);
    paintScene(painter, scene);
}

}  // namespace orvel::qt
