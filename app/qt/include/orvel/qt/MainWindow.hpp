#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <optional>

#include "orvel/app/AppModel.hpp"

namespace orvel::qt {

class ElidedLabel;
class FigureView;
class PlotControlPanel;
class MainWindowWorkArea;

// The application's one window: the workspace tab bar, a separator and the
// work area with the left pane (output path and report in "Inversion", the
// plot controls in "Plotting"), the draggable divider and the figure. It shows
// the sheets and the single alert whenever their state fields ask for them.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // The state is not owned and must outlive the window.
    explicit MainWindow(app::AppModel& app, QWidget* parent = nullptr);
    ~MainWindow() override;

    QPushButton* tab(app::Workspace workspace) const;
    QPlainTextEdit* reportPane() const { return report_; }
    QWidget* outputPanel() const { return outputPanel_; }
    PlotControlPanel* plotControls() const { return plotControls_; }
    FigureView* figure() const { return figure_; }
    MainWindowWorkArea* workArea() const { return workArea_; }
    // The sheet or alert on show, else null.
    QDialog* valueSheet() const { return valueSheet_; }
    QDialog* settingsSheet() const { return settingsSheet_; }
    QDialog* dataToolsSheet() const { return dataToolsSheet_; }
    QMessageBox* alert() const { return alert_; }

    // "Save Figure": asks for a file and writes the figure to it.
    void exportFigure();

    // Sizes and places the fresh window on its screen. The frame is known
    // only once the window manager has framed the window; then the window
    // is placed once more.
    void placeOnScreen();
    // The same on a screen whose free area is `available`, inside `frame`.
    void placeOn(const QRect& available, const QMargins& frame);

    // What the window's close button does besides closing the window (the
    // application quits, so no run or progress window outlives it).
    void setCloseHandler(std::function<void()> handler) { closeHandler_ = std::move(handler); }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void stateChanged();
    void refreshOutputPanel();
    void refreshReport();
    // Opens what the state asks for, on the event loop's next turn.
    void schedulePresentations();
    void presentPending();

    app::AppModel& app_;
    app::ChangeNotifier::ObserverID observer_ = 0;
    QPushButton* inversionTab_ = nullptr;
    QPushButton* plottingTab_ = nullptr;
    MainWindowWorkArea* workArea_ = nullptr;
    QWidget* outputPanel_ = nullptr;
    QLabel* outputTitle_ = nullptr;
    ElidedLabel* outputPath_ = nullptr;
    QLabel* correction_ = nullptr;
    QLabel* pattern_ = nullptr;
    QLabel* timeLapse_ = nullptr;
    QWidget* referenceBox_ = nullptr;
    std::vector<ElidedLabel*> referenceLabels_;
    QPlainTextEdit* report_ = nullptr;
    PlotControlPanel* plotControls_ = nullptr;
    FigureView* figure_ = nullptr;
    QTimer timer_;
    std::function<void()> closeHandler_;
    bool presentationScheduled_ = false;
    bool awaitingFrame_ = false;
    QPointer<QDialog> valueSheet_;
    QPointer<QDialog> settingsSheet_;
    QPointer<QDialog> dataToolsSheet_;
    QPointer<QMessageBox> alert_;
};

// The work area below the tab bar: left pane, divider handle and figure, laid
// out by the left-pane rule; each workspace keeps its own dragged width.
class MainWindowWorkArea : public QWidget {
    Q_OBJECT

public:
    MainWindowWorkArea(app::AppModel& app, QWidget* inversionPane, QWidget* plottingPane, QWidget* figure,
                       QWidget* parent);

    // Lays the children out for the current state.
    void relayout();
    double leftWidth() const { return leftWidth_; }
    QWidget* divider() const { return divider_; }
    // A divider drag by dx from where it began (tests drive it directly).
    void dragBy(double dx);
    void endDrag() { dragStart_.reset(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    app::AppModel& app_;
    QWidget* inversionPane_;
    QWidget* plottingPane_;
    QWidget* figure_;
    QWidget* divider_ = nullptr;
    std::optional<double> reportWidth_;
    std::optional<double> plottingWidth_;
    std::optional<double> dragStart_;
    double leftWidth_ = 0;
};

}  // namespace orvel::qt
