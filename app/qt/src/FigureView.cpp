/*
 * Shows the model figure in a widget and lets the user zoom and pan it with buttons, wheel or
 * trackpad scrolling, pinch gestures and left-button drags. Every input builds a changed copy of
 * viewport_ and hands it to setViewport, which repaints and emits viewportChanged only when the
 * value differs. The view observes the app model: a changed model extent resets the viewport, and
 * the zoom buttons show only for model plot types that have an extent. Pointer input acts only
 * inside the navigation box, the model's area at the current widget size.
 */
#include "orvel/qt/FigureView.hpp"

#include <QHBoxLayout>
#include <QIcon>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QToolButton>
#include <QWheelEvent>

#include "orvel/figure/Layout.hpp"
#include "orvel/qt/FigureAppearance.hpp"
#include "orvel/qt/FigureExport.hpp"
#include "orvel/qt/FigurePainter.hpp"

namespace orvel::qt {

namespace {

enum class Glyph { Plus, Minus, Reset };

// A simple drawn icon for themes without the zoom icons.
QIcon drawnIcon(Glyph glyph) {
    // Drawn on a transparent 32-pixel pixmap shown at 16 pixels; Reset returns early with its arc
    // and arrowhead, while Plus and Minus share the magnifier and bar and only Plus adds the
    // upright stroke.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 40, 40), 3, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    if (glyph == Glyph::Reset) {
        QPainterPath arc;
        arc.arcMoveTo(QRectF(6, 6, 20, 20), 120);
        arc.arcTo(QRectF(6, 6, 20, 20), 120, 300);
        p.drawPath(arc);
        p.setBrush(QColor(40, 40, 40));
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygonF({QPointF(6, 4), QPointF(15, 9), QPointF(7, 14)}));
        return QIcon(pixmap);
    }
    p.drawEllipse(QRectF(4, 4, 17, 17));
    p.drawLine(QPointF(19, 19), QPointF(28, 28));
    p.drawLine(QPointF(8, 12.5), QPointF(17, 12.5));
    if (glyph == Glyph::Plus) p.drawLine(QPointF(12.5, 8), QPointF(12.5, 17));
    return QIcon(pixmap);
}

QToolButton* zoomButton(QWidget* parent, const char* title, const char* theme, Glyph glyph, const char* help) {
    auto* button = new QToolButton(parent);
    button->setText(QString::fromUtf8(title));
    // The drawn icon is the fallback when the theme has no icon of that name.
    button->setIcon(QIcon::fromTheme(QString::fromLatin1(theme), drawnIcon(glyph)));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setToolTip(QString::fromUtf8(help));
    button->setAutoRaise(true);
    button->setIconSize(QSize(16, 16));
    // The figure keeps its texts out of the buttons' box, laid out from this size.
    button->setFixedSize(int(figure::zoomButtonSize), int(figure::zoomButtonSize));
    button->setCursor(Qt::ArrowCursor);
    return button;
}

}  // namespace

FigureView::FigureView(app::AppModel& app, QWidget* parent) : QWidget(parent), app_(app) {
    FigureAppearance::registerFonts();
    // Qt does not clear the background before painting, so each paint must cover the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Tracking delivers moves with no button held, so the hand cursor can follow hovering over the
    // model.
    setMouseTracking(true);
    setAttribute(Qt::WA_AcceptTouchEvents, false);
    zoomIn_ = zoomButton(this, "Zoom In", "zoom-in", Glyph::Plus,
                         "Zoom in. Scroll or pinch over the model to zoom around the pointer.");
    zoomOut_ = zoomButton(this, "Zoom Out", "zoom-out", Glyph::Minus, "Zoom out. Drag the zoomed model to pan.");
    reset_ = zoomButton(this, "Reset View", "view-refresh", Glyph::Reset,
                        "Reset the model view. You can also double-click the model.");
    connect(zoomIn_, &QToolButton::clicked, this, [this] {
        figure::ModelPlotViewport v = viewport_;
        v.zoomIn();
        setViewport(v);
    });
    connect(zoomOut_, &QToolButton::clicked, this, [this] {
        figure::ModelPlotViewport v = viewport_;
        v.zoomOut();
        setViewport(v);
    });
    connect(reset_, &QToolButton::clicked, this, [this] { setViewport({}); });
    // stateChanged compares later extents with this one to tell when the model's extent changed.
    extent_ = figure::modelExtent(app_.figureInput());
    // The observer captures this, so the destructor removes it.
    observer_ = app_.observe([this] { stateChanged(); });
    updateControls();
}

FigureView::~FigureView() { app_.removeObserver(observer_); }

void FigureView::setViewport(const figure::ModelPlotViewport& viewport) {
    // Requests that change nothing, such as Zoom Out at the reset view, neither repaint nor emit.
    if (viewport == viewport_) return;
    viewport_ = viewport;
    updateControls();
    update();
    emit viewportChanged();
}

bool FigureView::exportFigure(const std::filesystem::path& file) {
    const auto failure = FigureExport::write(app_, viewport_, file);
    // A failure is stored in the app's error field for the main window's alert; the return tells
    // whether writing succeeded.
    if (failure) app_.error.set(*failure);
    return !failure;
}

void FigureView::stateChanged() {
    // A new extent (another model, other electrodes, new depth limits) shows
    // the whole model again.
    const auto extent = figure::modelExtent(app_.figureInput());
    if (extent != extent_) {
        extent_ = extent;
        // A drag in progress is dropped so it cannot pan the fresh view.
        lastDragPoint_.reset();
        setViewport({});
    }
    updateControls();
    update();
}

std::optional<figure::Rect> FigureView::navigationBox() const {
    return figure::modelNavigationBox(app_.figureInput(), width(), height());
}

void FigureView::updateControls() {
    const bool shown = figure::isModelPlotType(app_.plotType()) && extent_.has_value();
    zoomIn_->setVisible(shown);
    zoomOut_->setVisible(shown);
    reset_->setVisible(shown);
    zoomIn_->setEnabled(viewport_.canZoomIn());
    zoomOut_->setEnabled(!viewport_.isReset());
    reset_->setEnabled(!viewport_.isReset());
    placeButtons();
}

void FigureView::placeButtons() {
    const int size = int(figure::zoomButtonSize);
    const int inset = int(figure::zoomButtonInset);
    int x = width() - inset;
    // Placed right to left in fixed steps: with width 400, inset 8, size 24 and spacing 4, Reset
    // goes at x 368, Zoom Out at 340 and Zoom In at 312, all at y 8.
    for (QToolButton* button : {reset_, zoomOut_, zoomIn_}) {
        x -= size;
        button->move(x, inset);
        x -= int(figure::zoomButtonSpacing);
    }
}

void FigureView::resizeEvent(QResizeEvent*) { placeButtons(); }

void FigureView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The buttons' box is passed as reserved space, so the figure keeps its texts clear of the
    // buttons.
    paintFigure(painter, app_, viewport_, QSizeF(width(), height()),
                figure::zoomButtonsBox(app_.figureInput(), width()));
}

void FigureView::zoomAt(double f, QPointF position) {
    const auto box = navigationBox();
    // A missing or empty box is rejected before its sizes are used as divisors.
    if (!box || !(box->width > 0) || !(box->height > 0)) return;
    if (!box->contains({position.x(), position.y()})) return;
    figure::ModelPlotViewport v = viewport_;
    // The pointer is passed as fractions of the box: for a box starting at x 100 with width 200, x
    // 150 gives 0.25.
    v.zoom(f, (position.x() - box->minX()) / box->width, (position.y() - box->minY()) / box->height);
    setViewport(v);
}

bool FigureView::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // Zoom pinches are consumed here; every other event goes to the normal handlers.
            zoomAt(figure::ModelPlotViewport::pinchFactor(gesture->value()), gesture->position());
            return true;
        }
    }
    return QWidget::event(event);
}

void FigureView::wheelEvent(QWheelEvent* event) {
    // The glide after the fingers leave a trackpad does not zoom.
    if (event->phase() == Qt::ScrollMomentum) return;
    double factor = 0;
    // A pixel delta, from precise devices, is preferred; otherwise the angle delta is counted in
    // notches of 120, so one wheel step gives 1.0. Scrolls with no vertical part do not zoom.
    if (!event->pixelDelta().isNull()) {
        if (event->pixelDelta().y() == 0) return;
        factor = figure::ModelPlotViewport::preciseScrollFactor(event->pixelDelta().y());
    } else {
        if (event->angleDelta().y() == 0) return;
        factor = figure::ModelPlotViewport::wheelFactor(event->angleDelta().y() / 120.0);
    }
    zoomAt(factor, event->position());
    event->accept();
}

void FigureView::mousePressEvent(QMouseEvent* event) {
    const auto box = navigationBox();
    // Only a left press inside the box starts a drag; any other press ends one.
    if (event->button() != Qt::LeftButton || !box || !box->contains({event->position().x(), event->position().y()})) {
        lastDragPoint_.reset();
        return;
    }
    lastDragPoint_ = event->position();
    setCursor(Qt::ClosedHandCursor);
}

void FigureView::mouseMoveEvent(QMouseEvent* event) {
    const auto box = navigationBox();
    const QPointF p = event->position();
    // With no drag, moves only set the cursor: an open hand over the box, the default elsewhere.
    if (!lastDragPoint_) {
        if (box && box->contains({p.x(), p.y()})) {
            setCursor(Qt::OpenHandCursor);
        } else {
            unsetCursor();
        }
        return;
    }
    if (!box || !(box->width > 0) || !(box->height > 0)) return;
    const QPointF q = *lastDragPoint_;
    // The last point is updated on each move, so each pan step is the distance since the previous
    // event.
    lastDragPoint_ = p;
    figure::ModelPlotViewport v = viewport_;
    v.pan(p.x() - q.x(), p.y() - q.y(), box->width, box->height);
    setViewport(v);
}

void FigureView::mouseReleaseEvent(QMouseEvent* event) {
    lastDragPoint_.reset();
    const auto box = navigationBox();
    if (box && box->contains({event->position().x(), event->position().y()})) {
        setCursor(Qt::OpenHandCursor);
    } else {
        unsetCursor();
    }
}

void FigureView::mouseDoubleClickEvent(QMouseEvent* event) {
    const auto box = navigationBox();
    if (!box || !box->contains({event->position().x(), event->position().y()})) return;
    lastDragPoint_.reset();
    setViewport({});
}

}  // namespace orvel::qt
