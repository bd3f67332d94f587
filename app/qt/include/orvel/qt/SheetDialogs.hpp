#pragma once

#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>

#include <functional>
#include <vector>

#include "orvel/app/AppModel.hpp"
#include "orvel/app/SettingsSheet.hpp"
#include "orvel/app/ValueSheet.hpp"

namespace orvel::qt {

class NumberField;

// The one-value input sheet: a window-modal dialog over the main window that
// mirrors a ValueSheet. "Apply" closes it only when the value was accepted;
// the rejection stays in it as a red caption.
class ValueSheetDialog : public QDialog {
    Q_OBJECT

public:
    ValueSheetDialog(app::AppModel& app, app::InversionInput kind, QWidget* parent);

    QLineEdit* valueField() const { return value_; }
    QLineEdit* correctedErrorField() const { return correctedError_; }
    QComboBox* comparisonPicker() const { return comparison_; }
    QLabel* validationLabel() const { return validation_; }
    QPushButton* applyButton() const { return apply_; }
    QPushButton* cancelButton() const { return cancel_; }

    // "Cancel" and Escape: clears the save name for that case, then closes.
    void reject() override;

private:
    void applyValue();

    app::AppModel& app_;
    app::ValueSheet sheet_;
    QLineEdit* value_ = nullptr;
    QLineEdit* correctedError_ = nullptr;
    QComboBox* comparison_ = nullptr;
    QLabel* validation_ = nullptr;
    QPushButton* apply_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// The settings sheet: "Orvel settings", the section switch "Solver", "Plot",
// "Overlays", and "Done". Every control writes the state at once; the values
// follow the state in place. A note above "Done" names the number entries that
// were not taken; closing with such entries first goes to them instead.
class SettingsSheetDialog : public QDialog {
    Q_OBJECT

public:
    SettingsSheetDialog(app::AppModel& app, QWidget* parent);
    ~SettingsSheetDialog() override;

    QPushButton* doneButton() const { return done_; }
    QLabel* notTakenNote() const { return note_; }
    QWidget* solverSection() const { return solver_; }
    QWidget* plotSection() const { return plot_; }
    QWidget* overlaysSection() const { return overlays_; }

    // Escape and the window's close button, as "Done" but keeping the section.
    void reject() override;

private:
    std::vector<NumberField*> fieldsNotTaken() const;
    std::vector<app::SettingsSheet::EntryNotTaken> entriesNotTaken() const;
    // Whether the sheet may close now; if not, shows the first entry not taken.
    bool mayClose();
    void updateNote();
    void watchFields(QWidget* within);
    void stateChanged();
    QWidget* buildSolver();
    QWidget* buildPlot();
    QWidget* buildOverlays();
    void rebuildOverlayRows();

    app::AppModel& app_;
    app::ChangeNotifier::ObserverID observer_ = 0;
    QButtonGroup* sections_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QWidget* solver_ = nullptr;
    QWidget* plot_ = nullptr;
    QWidget* overlays_ = nullptr;
    QWidget* overlayRows_ = nullptr;
    std::vector<std::string> overlayIDs_;
    QPushButton* done_ = nullptr;
    QLabel* note_ = nullptr;
    app::SettingsSheet::CloseCheck closeCheck_;
    std::vector<std::function<void()>> followers_;
    std::vector<std::function<void()>> overlayFollowers_;
};

// The data-tools sheet: a title, an empty form and "Done".
class DataToolsSheetDialog : public QDialog {
    Q_OBJECT

public:
    DataToolsSheetDialog(app::AppModel& app, QWidget* parent);
    ~DataToolsSheetDialog() override;

    QPushButton* doneButton() const { return done_; }

private:
    app::AppModel& app_;
    app::ChangeNotifier::ObserverID observer_ = 0;
    QPushButton* done_ = nullptr;
};

}  // namespace orvel::qt
