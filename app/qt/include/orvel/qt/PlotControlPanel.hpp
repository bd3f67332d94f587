#pragma once

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvel/app/AppModel.hpp"
#include "orvel/app/PlotControlPanel.hpp"

namespace orvel::qt {

// The Plotting workspace's side panel: one group of controls chosen by the
// plot type, the plotting summary, and "Save Figure". Every control writes the
// application state at once; the values follow the state in place, and a group
// is rebuilt only when the choice of group or rows changes.
class PlotControlPanel : public QWidget {
    Q_OBJECT

public:
    // The state is not owned and must outlive the panel; exportFigure is the
    // "Save Figure" action.
    PlotControlPanel(app::AppModel& app, std::function<void()> exportFigure, QWidget* parent = nullptr);
    ~PlotControlPanel() override;

    QPushButton* saveButton() const { return save_; }
    QScrollArea* scrollArea() const { return scroll_; }
    // The labels of the rows on show, in order (for tests and accessibility).
    QStringList rowLabels() const;

private:
    // What decides the rows: the group, the reference type and the difference display.
    struct Shape {
        app::PlotControlGroup group;
        bool elevation;
        bool difference;
        bool operator==(const Shape&) const = default;
    };

    void stateChanged();
    void rebuild();
    void refreshSummary();

    // Row builders; each registers how it follows the state.
    QHBoxLayout* labelledRow(QVBoxLayout* into, const QString& label);
    QLineEdit* numberField(QWidget* row, const QString& name, std::function<double()> get,
                           std::function<void(double)> set);
    void textRow(QVBoxLayout* into, const QString& label, std::function<std::string()> get,
                 std::function<void(const std::string&)> set);
    void numberRow(QVBoxLayout* into, const QString& label, std::function<double()> get,
                   std::function<void(double)> set);
    void positionRow(QVBoxLayout* into, const QString& label, app::Published<app::PlotOptions>* record);
    void ratioRow(QVBoxLayout* into, const QString& label, app::Published<app::PlotOptions>* record);
    void valueRow(QVBoxLayout* into, const QString& label, app::Published<app::PlotOptions>* record,
                  double app::PlotOptions::*field, std::function<std::optional<double>()> reset);
    void radioRow(QVBoxLayout* into, const QString& label, const QString& no, const QString& yes,
                  std::function<bool()> get, std::function<void(bool)> set);
    void colorbarRows(QVBoxLayout* into, app::Published<app::PlotOptions>* record);

    app::AppModel& app_;
    std::function<void()> export_;
    app::ChangeNotifier::ObserverID observer_ = 0;
    QScrollArea* scroll_ = nullptr;
    QWidget* group_ = nullptr;
    QWidget* summary_ = nullptr;
    QVBoxLayout* summaryLayout_ = nullptr;
    std::vector<std::string> summaryLines_;
    QPushButton* save_ = nullptr;
    std::optional<Shape> shape_;
    std::vector<std::function<void()>> followers_;
};

}  // namespace orvel::qt
