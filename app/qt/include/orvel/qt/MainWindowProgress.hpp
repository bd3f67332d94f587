#pragma once

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <array>

#include "orvel/app/AppModel.hpp"
#include "orvel/qt/ElidedLabel.hpp"

namespace orvel::qt {

// The "Calculation running" tool window: elapsed time, the latest status and
// the time since the last update, and the button that cancels the calculation.
// It keeps one size for the whole run, has no close button and refuses to
// close while the calculation runs.
class ProgressWindow : public QWidget {
    Q_OBJECT

public:
    ProgressWindow(app::AppModel& app, QWidget* parent);
    ~ProgressWindow() override;

    // The three lines as they read in full (a long one is shortened on screen).
    QString text() const;
    const std::array<ElidedLabel*, 3>& lines() const { return lines_; }
    QPushButton* cancelButton() const { return cancel_; }
    // Places the window 90 right of and 90 below the parent's top-left corner.
    void placeOverParent();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void refresh();

    app::AppModel& app_;
    app::ChangeNotifier::ObserverID observer_ = 0;
    std::array<ElidedLabel*, 3> lines_{};
    QPushButton* cancel_ = nullptr;
    // The "time since last update" line also advances between events.
    QTimer ticker_;
};

}  // namespace orvel::qt
