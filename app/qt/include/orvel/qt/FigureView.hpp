#pragma once

#include <QPointF>
#include <QWidget>

#include <filesystem>
#include <optional>

#include "orvel/app/AppModel.hpp"
#include "orvel/figure/Scene.hpp"
#include "orvel/figure/Viewport.hpp"

class QToolButton;

namespace orvel::qt {

// The figure of the application: observed data, responses and the model as
// coloured sections for the current plot type, redrawn on every change of the
// application state. Over the model panel the wheel (or a pinch) zooms about
// the pointer, a drag pans and a double click resets; three zoom buttons sit
// in the top-right corner while a model is drawn.
class FigureView : public QWidget {
    Q_OBJECT

public:
    // The application state is not owned and must outlive the view.
    explicit FigureView(app::AppModel& app, QWidget* parent = nullptr);
    ~FigureView() override;

    const figure::ModelPlotViewport& viewport() const { return viewport_; }
    void setViewport(const figure::ModelPlotViewport& viewport);

    // "Save Figure": writes the figure at its fixed export size, with the
    // current zoom, to the file (PNG, JPEG or PDF by extension); a failure
    // goes to the application's error. Returns whether the file was written.
    bool exportFigure(const std::filesystem::path& file);

    // The zoom buttons, for the window's tests and keyboard shortcuts.
    QToolButton* zoomInButton() const { return zoomIn_; }
    QToolButton* zoomOutButton() const { return zoomOut_; }
    QToolButton* resetButton() const { return reset_; }

    QSize sizeHint() const override { return {900, 600}; }

signals:
    void viewportChanged();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // Called on every change of the application state.
    void stateChanged();
    // The navigation surface: the model panel's fitted box; none without one.
    std::optional<figure::Rect> navigationBox() const;
    // Zooms by f about a point of the widget when it lies on the model.
    void zoomAt(double f, QPointF position);
    void updateControls();
    void placeButtons();

    app::AppModel& app_;
    app::ChangeNotifier::ObserverID observer_ = 0;
    figure::ModelPlotViewport viewport_;
    std::optional<figure::Rect> extent_;
    std::optional<QPointF> lastDragPoint_;
    QToolButton* zoomIn_ = nullptr;
    QToolButton* zoomOut_ = nullptr;
    QToolButton* reset_ = nullptr;
};

}  // namespace orvel::qt
