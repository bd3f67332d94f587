/*
 * Drives FigureView with synthesized wheel and mouse events and with its zoom buttons, over a 1000
 * by 800 view of the model plot. The expected viewport comes from calling ModelPlotViewport with
 * the same fractions and factors, so the tests check that the view maps events to those calls.
 * Zooming happens only over the model box. Double-click and the reset button return to the reset
 * viewport, and a change of model extent resets the zoom.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QToolButton>
#include <QWheelEvent>

#include "app/FigureTestSupport.hpp"
#include "appqt/QtTestSupport.hpp"
#include "orvel/figure/Layout.hpp"
#include "orvel/qt/FigureView.hpp"

using namespace orvel;
using namespace orvel::qt;
using figure::ModelPlotViewport;
using figure::testing::expectViewport;

namespace {

struct ViewFixture {
    app::AppModel app;
    FigureView* view = nullptr;
    // The unique_ptr owns the view, and view is a plain pointer to the same object for shorter
    // access.
    std::unique_ptr<FigureView> owner;

    ViewFixture() {
        qt::testing::application();
        qt::testing::loadSynthetic(app);
        app.setPlotType(app::PlotType::Model);
        owner = std::make_unique<FigureView>(app);
        view = owner.get();
        // The size must match the 1000 by 800 used by box(), so fractions of the box land on the
        // right widget pixels.
        view->resize(1000, 800);
    }

    figure::Rect box() const { return *figure::modelNavigationBox(app.figureInput(), 1000, 800); }

    // A fraction of the model box becomes a widget point. For example, (0.25, 0.5) is a quarter of
    // the way across, at mid-height.
    QPointF at(double fx, double fy) const {
        const figure::Rect b = box();
        return {b.minX() + fx * b.width, b.minY() + fy * b.height};
    }

    // An angle delta of 120 is one standard wheel notch. A pixel delta stands for precise
    // scrolling.
    void wheel(QPointF p, QPoint angle, QPoint pixels = {}) {
        QWheelEvent e(p, view->mapToGlobal(p), pixels, angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view, &e);
    }

    void mouse(QEvent::Type type, QPointF p, Qt::MouseButtons buttons) {
        QMouseEvent e(type, p, view->mapToGlobal(p), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(view, &e);
    }
};

}  // namespace

TEST(FigureView, WheelZoomsAboutThePointerOnlyOverTheModel) {
    ViewFixture f;
    f.wheel(f.at(0.25, 0.5), QPoint(0, 120));
    ModelPlotViewport expected;
    expected.zoom(ModelPlotViewport::wheelFactor(1), 0.25, 0.5);
    expectViewport(f.view->viewport(), expected.originX, expected.originY, expected.span);

    f.wheel(f.at(0.5, 0.5), QPoint(0, -120));
    expected.zoom(ModelPlotViewport::wheelFactor(-1), 0.5, 0.5);
    expectViewport(f.view->viewport(), expected.originX, expected.originY, expected.span);

    // With a zero angle delta and a pixel delta of 10, the precise-scroll factor is used instead
    // of the notch factor.
    f.wheel(f.at(0.5, 0.5), QPoint(0, 0), QPoint(0, 10));  // pixel deltas: precise
    expected.zoom(ModelPlotViewport::preciseScrollFactor(10), 0.5, 0.5);
    expectViewport(f.view->viewport(), expected.originX, expected.originY, expected.span);

    const ModelPlotViewport before = f.view->viewport();
    // The point (5, 5) lies outside the model box, so the wheel must leave the viewport unchanged.
    f.wheel(QPointF(5, 5), QPoint(0, 120));  // outside the model
    EXPECT_EQ(f.view->viewport(), before);
}

TEST(FigureView, DragPansAndDoubleClickResets) {
    ViewFixture f;
    // Worked drag: moving right by a fifth of the box at span 0.5 shifts the origin by 0.2 × 0.5 =
    // 0.1, from 0.5 to 0.4, with y and span unchanged.
    f.view->setViewport({0.5, 0.5, 0.5});
    const QPointF start = f.at(0.5, 0.5);
    const QPointF end = start + QPointF(f.box().width / 5, 0);
    f.mouse(QEvent::MouseButtonPress, start, Qt::LeftButton);
    f.mouse(QEvent::MouseMove, end, Qt::LeftButton);
    f.mouse(QEvent::MouseButtonRelease, end, Qt::NoButton);
    expectViewport(f.view->viewport(), 0.4, 0.5, 0.5);

    f.mouse(QEvent::MouseButtonDblClick, end, Qt::LeftButton);
    EXPECT_TRUE(f.view->viewport().isReset());
    // A move with the button held right after the double-click must not start a pan.
    f.mouse(QEvent::MouseMove, start, Qt::LeftButton);  // no drag after the double click
    EXPECT_TRUE(f.view->viewport().isReset());
}

TEST(FigureView, ZoomButtonsWithTheirHelpAndStates) {
    ViewFixture f;
    EXPECT_EQ(f.view->zoomInButton()->toolTip(), "Zoom in. Scroll or pinch over the model to zoom around the pointer.");
    EXPECT_EQ(f.view->zoomOutButton()->toolTip(), "Zoom out. Drag the zoomed model to pan.");
    EXPECT_EQ(f.view->resetButton()->toolTip(), "Reset the model view. You can also double-click the model.");
    EXPECT_FALSE(f.view->zoomInButton()->isHidden());
    EXPECT_FALSE(f.view->zoomOutButton()->isEnabled());
    EXPECT_FALSE(f.view->resetButton()->isEnabled());

    f.view->zoomInButton()->click();
    // One zoom-in click gives span 2/3 centred on the model, so the origin is (1 − 2/3) / 2 = 1/6
    // on each axis.
    expectViewport(f.view->viewport(), 1.0 / 6, 1.0 / 6, 2.0 / 3);
    EXPECT_TRUE(f.view->resetButton()->isEnabled());
    f.view->zoomOutButton()->click();
    EXPECT_TRUE(f.view->viewport().isReset());
    // Twenty clicks reach the zoom limit, which disables zoom in.
    for (int k = 0; k < 20; ++k) f.view->zoomInButton()->click();
    EXPECT_FALSE(f.view->zoomInButton()->isEnabled());
    f.view->resetButton()->click();
    EXPECT_TRUE(f.view->viewport().isReset());

    // The buttons are hidden for the observed-data plot.
    f.app.setPlotType(app::PlotType::Observed);
    EXPECT_TRUE(f.view->zoomInButton()->isHidden());
}

TEST(FigureView, NewExtentResetsTheZoom) {
    ViewFixture f;
    f.view->setViewport({0.2, 0.2, 0.5});
    // A title change keeps the model extent, so the zoom stays. A new maximum depth changes the
    // extent and resets it.
    f.app.modelPlot.edit([](app::PlotOptions& o) { o.title = "other"; });
    EXPECT_FALSE(f.view->viewport().isReset());  // same extent
    f.app.modelPlot.edit([](app::PlotOptions& o) { o.maxDepth = 20; });
    EXPECT_TRUE(f.view->viewport().isReset());
}
