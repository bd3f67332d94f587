// The main window with a survey: tabs, panes, the report, the plot controls,
// the one-value sheet and the alert.

#include <gtest/gtest.h>

#include <tuple>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QWindow>
#include <QFocusEvent>
#include <QKeyEvent>

#include "appqt/QtTestSupport.hpp"
#include "orvel/qt/ElidedLabel.hpp"
#include "orvel/qt/FigureView.hpp"
#include "orvel/qt/MainWindow.hpp"
#include "orvel/qt/PlotControlPanel.hpp"
#include "orvel/app/ValueSheet.hpp"
#include "orvel/qt/SheetDialogs.hpp"

namespace orvel::qt::testing {
namespace {

// Four rounds of pending events let model changes, and the layouts and sheets they open, finish
// before a check.
void settle() {
    for (int k = 0; k < 4; ++k) QCoreApplication::processEvents();
}

class MainWindowTest : public ::testing::Test {
protected:
    // application() runs before any widget is built; the survey named "Line A" is the one the
    // report's first lines must show.
    MainWindowTest() {
        application();
        Survey survey = figure::fixtures::sectionSurvey(24, 1);
        survey.name = "Line A";
        app.surveys.set({survey});
        // The model is filled before the window is made, so the window opens already showing the
        // survey.
        window = std::make_unique<MainWindow>(app);
        window->show();
        settle();
    }

    app::AppModel app;
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTest, OpensWithTheSurveyInTheInversionWorkspace) {
    EXPECT_EQ(window->windowTitle(), "Orvel-TOMO2D v2.10.0");
    // 1512 by 920 is the default size; the central widget may not shrink below 800 by 600.
    EXPECT_EQ(window->size(), QSize(1512, 920));
    EXPECT_EQ(window->centralWidget()->minimumSize(), QSize(800, 600));
    EXPECT_EQ(window->tab(app::Workspace::Inversion)->text(), "Inversion");
    EXPECT_EQ(window->tab(app::Workspace::Plotting)->text(), "Plotting");
    EXPECT_TRUE(window->outputPanel()->isVisible());
    EXPECT_TRUE(window->reportPane()->isVisible());
    EXPECT_TRUE(window->reportPane()->isReadOnly());
    EXPECT_TRUE(window->reportPane()->toPlainText().startsWith("Data Information:\nProject: Line A"));
    EXPECT_TRUE(window->figure()->isVisible());
    QStringList lines;
    for (QLabel* label : window->outputPanel()->findChildren<QLabel*>()) {
        if (label->isVisible()) lines << label->text();
    }
    EXPECT_TRUE(lines.contains("Default output path"));
    EXPECT_TRUE(lines.contains("Time-Lapse: Off"));
    const double W = window->workArea()->width();
    // The default left width is 24.5 % of the work area, raised to at least 180, then cut so that
    // 360 is left for the right side. For W = 1500 this gives 367.5; for W = 600, 147 is raised to
    // 180 and min(240, 180) keeps 180; for W = 500 the cut wins and gives 140.
    EXPECT_DOUBLE_EQ(window->workArea()->leftWidth(), std::min(W - 360, std::max(W * 0.245, 180.0)));

    // The log extends the report; the pane keeps the whole text.
    app.log.set("Iteration 1");
    EXPECT_TRUE(window->reportPane()->toPlainText().endsWith("\n\nIteration 1"));

    // While a calculation runs no tab can be chosen.
    app.running.set(true);
    EXPECT_FALSE(window->tab(app::Workspace::Plotting)->isEnabled());
    app.running.set(false);
    EXPECT_TRUE(window->tab(app::Workspace::Plotting)->isEnabled());
}

TEST_F(MainWindowTest, PlottingShowsTheControlsOfThePlotType) {
    // Clicking the tab sets the model's workspace; the figure stays hidden until a plot type is
    // set.
    window->tab(app::Workspace::Plotting)->click();
    EXPECT_EQ(app.workspace(), app::Workspace::Plotting);
    EXPECT_FALSE(window->figure()->isVisible());  // no plot type chosen yet
    app.setPlotType(app::PlotType::Observed);
    EXPECT_TRUE(window->figure()->isVisible());
    EXPECT_TRUE(window->plotControls()->isVisible());
    EXPECT_FALSE(window->reportPane()->isVisible());
    EXPECT_EQ(window->plotControls()->saveButton()->text(), "Save Figure");
    // These are the row labels of one plot type; "All" swaps them for its own data- and
    // model-prefixed rows and drops the single "Title:".
    const QStringList single = window->plotControls()->rowLabels();
    for (const char* label : {"Title:", "X-axis Label:", "Min Rhoa Value:", "Figure Ratio:", "Colorbar Location:"}) {
        EXPECT_TRUE(single.contains(label)) << label;
    }

    loadSynthetic(app);  // plot type "All"
    settle();
    const QStringList all = window->plotControls()->rowLabels();
    EXPECT_TRUE(all.contains("Data Figure Ratio:"));
    EXPECT_TRUE(all.contains("Model Label:"));
    EXPECT_FALSE(all.contains("Title:"));

    // Dragging the divider in one workspace leaves the other's width alone.
    const double before = window->workArea()->leftWidth();
    // A drag of -10000 goes far past the lower bound, so the width lands on the 180 minimum, and
    // endDrag ends the drag before the workspace changes. Each workspace keeps its own width. The
    // check that before differs from 180 proves the drag really moved it.
    window->workArea()->dragBy(-10000);
    window->workArea()->endDrag();
    EXPECT_DOUBLE_EQ(window->workArea()->leftWidth(), 180);
    app.workspace.set(app::Workspace::Inversion);
    EXPECT_NE(window->workArea()->leftWidth(), 180);
    app.workspace.set(app::Workspace::Plotting);
    EXPECT_DOUBLE_EQ(window->workArea()->leftWidth(), 180);
    EXPECT_NE(before, 180);
}

TEST_F(MainWindowTest, OneValueSheetKeepsRejectionsAndAppliesValues) {
    // The iterations sheet opens on the current value, 20. "100" is out of range, so the sheet
    // stays open and states the range 1 to 99. "30" is stored, the request is cleared and the
    // window drops its sheet, so valueSheet() returns null.
    app.inversionInput.set(app::InversionInput::iterations);
    settle();
    auto* sheet = qobject_cast<ValueSheetDialog*>(window->valueSheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->valueField()->text(), "20");
    sheet->valueField()->setText("100");
    sheet->applyButton()->click();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->validationLabel()->text(), "Enter an integer from 1 to 99.");
    sheet->valueField()->setText("30");
    sheet->applyButton()->click();
    settle();
    EXPECT_EQ(app.settings().iterations, 30);
    EXPECT_FALSE(app.inversionInput());
    EXPECT_EQ(window->valueSheet(), nullptr);
}

TEST_F(MainWindowTest, TheAlertShowsTheErrorAndOKClearsIt) {
    // Setting the error opens the alert with that text as its informative text; clicking its first
    // button clears the error in the model.
    app.error.set("Something failed");
    settle();
    QMessageBox* alert = window->alert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), "Orvel-TOMO2D");
    EXPECT_EQ(alert->informativeText(), "Something failed");
    alert->buttons().front()->click();
    settle();
    EXPECT_FALSE(app.error());
}

TEST_F(MainWindowTest, SettingsAndDataToolsSheets) {
    app.showSettings.set(true);
    settle();
    // qobject_cast returns null for a dialog of another type, and the assertion stops on that
    // before any use.
    auto* settings = qobject_cast<SettingsSheetDialog*>(window->settingsSheet());
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->windowTitle(), "Orvel settings");
    // This only asserts that the solver section holds a line edit.
    auto* lambda = settings->solverSection()->findChild<QLineEdit*>();
    ASSERT_NE(lambda, nullptr);
    // The solver section is disabled while a calculation runs.
    app.running.set(true);
    EXPECT_FALSE(settings->solverSection()->isEnabled());
    app.running.set(false);
    // Done closes the sheet and sets the tab back to Solver, whatever tab was showing.
    app.settingsTab.set(app::SettingsTab::Plot);
    settings->doneButton()->click();
    settle();
    EXPECT_EQ(app.settingsTab(), app::SettingsTab::Solver);
    EXPECT_FALSE(app.showSettings());

    app.showDataTools.set(true);
    settle();
    ASSERT_NE(window->dataToolsSheet(), nullptr);
    // The static_cast comes only after the assertion that the sheet exists.
    static_cast<DataToolsSheetDialog*>(window->dataToolsSheet())->doneButton()->click();
    settle();
    EXPECT_FALSE(app.showDataTools());
}

}  // namespace
}  // namespace orvel::qt::testing

namespace orvel::qt::testing {
namespace {

TEST_F(MainWindowTest, EveryInputKindOpensItsSheetAndCancelClosesIt) {
    // Each integer from 0 up to saveName is cast to the enum, so every input kind whose value lies
    // in that range opens its sheet in turn.
    for (int k = 0; k <= static_cast<int>(app::InversionInput::saveName); ++k) {
        const auto kind = static_cast<app::InversionInput>(k);
        // The expected sheet is the model's own ValueSheet, loaded from the same app before the
        // dialog opens. Title, value and the optional comparison and corrected-error fields are
        // checked against it.
        const app::ValueSheet expected = [&] {
            app::ValueSheet sheet(kind);
            sheet.load(app);
            return sheet;
        }();
        app.inversionInput.set(kind);
        settle();
        auto* sheet = qobject_cast<ValueSheetDialog*>(window->valueSheet());
        ASSERT_NE(sheet, nullptr) << expected.title();
        EXPECT_EQ(sheet->windowTitle().toStdString(), expected.title());
        EXPECT_EQ(sheet->valueField()->text().toStdString(), expected.value) << expected.title();
        EXPECT_EQ(sheet->comparisonPicker() != nullptr, expected.hasComparison()) << expected.title();
        EXPECT_EQ(sheet->correctedErrorField() != nullptr, expected.hasCorrectedError()) << expected.title();
        // Cancel must clear the request and leave no dialog before the next kind opens.
        sheet->cancelButton()->click();
        settle();
        EXPECT_FALSE(app.inversionInput()) << expected.title();
        EXPECT_EQ(window->valueSheet(), nullptr) << expected.title();
    }
}

}  // namespace
}  // namespace orvel::qt::testing

namespace orvel::qt::testing {
namespace {

TEST_F(MainWindowTest, EscapeInTheSaveNameSheetClearsTheName) {
    app.settings.edit([](SolverSettings& s) { s.saveName = "run"; });
    app.inversionInput.set(app::InversionInput::saveName);
    settle();
    ASSERT_NE(window->valueSheet(), nullptr);
    EXPECT_EQ(static_cast<ValueSheetDialog*>(window->valueSheet())->valueField()->text(), "run");
    // reject() is what Escape calls on a dialog; for the save name it empties the stored name as
    // well as closing the sheet.
    window->valueSheet()->reject();
    settle();
    EXPECT_EQ(app.settings().saveName, "");
    EXPECT_FALSE(app.inversionInput());
}

}  // namespace
}  // namespace orvel::qt::testing

namespace orvel::qt::testing {
namespace {

TEST_F(MainWindowTest, OverlaySettingsActOnTheModelFigure) {
    // The plot target says "Data", yet the mask level lands on the model plot, and the data plot
    // keeps the default from PlotOptions().
    app.settingsPlotTarget.set("Data");
    app.settingsTab.set(app::SettingsTab::Overlays);
    app.showSettings.set(true);
    settle();
    auto* settings = qobject_cast<SettingsSheetDialog*>(window->settingsSheet());
    ASSERT_NE(settings, nullptr);
    QLineEdit* level = nullptr;
    for (QLineEdit* field : settings->overlaysSection()->findChildren<QLineEdit*>()) {
        if (field->accessibleName() == "Mask level") level = field;
    }
    ASSERT_NE(level, nullptr);
    level->setText("0.2");
    // QLineEdit::setText does not emit textEdited, so the signal is emitted by hand to mark a user
    // edit before Return commits it.
    emit level->textEdited("0.2");
    emit level->returnPressed();
    EXPECT_EQ(app.modelPlot().maskLevel, 0.2);
    EXPECT_EQ(app.dataPlot().maskLevel, app::PlotOptions().maskLevel);
}

}  // namespace
}  // namespace orvel::qt::testing

namespace orvel::qt::testing {
namespace {

// Returns the first line edit at any depth below within whose accessible name matches, or null
// when none does.
QLineEdit* fieldNamed(QWidget* within, const QString& name) {
    for (QLineEdit* field : within->findChildren<QLineEdit*>()) {
        if (field->accessibleName() == name) return field;
    }
    return nullptr;
}

TEST_F(MainWindowTest, NumberFieldsReadAsWrittenAndKeepUneditedValuesExactly) {
    loadSynthetic(app);
    app.workspace.set(app::Workspace::Plotting);
    app.setPlotType(app::PlotType::Model);
    app::PlotOptions model = app.modelPlot();
    // These values have long decimal forms; the fields show them to six significant digits, as
    // 10.51 and 3.47939.
    model.minValue = 3.4793934177038635;
    model.elevation = true;
    model.firstElevation = 10.510000000000002;
    model.minDepth = 0;
    app.modelPlot.set(model);
    settle();
    QLineEdit* top = fieldNamed(window->plotControls(), "Max Elevation:");
    QLineEdit* low = fieldNamed(window->plotControls(), "Min Rho Value:");
    ASSERT_TRUE(top && low);
    EXPECT_EQ(top->text(), "10.51");
    EXPECT_EQ(low->text(), "3.47939");
    // Return in the fields without an edit changes nothing.
    emit top->editingFinished();
    emit low->returnPressed();
    settle();
    EXPECT_EQ(app.modelPlot().minDepth, 0);
    EXPECT_EQ(app.modelPlot().minValue, 3.4793934177038635);
    EXPECT_EQ(low->text(), "3.47939");
    // An edit is taken as typed.
    low->setText("3.5");
    emit low->textEdited("3.5");
    emit low->returnPressed();
    EXPECT_EQ(app.modelPlot().minValue, 3.5);
}

// Clicks into the field and replaces its text key by key.
void typeInto(QLineEdit* field, const QString& typed) {
    // Focus comes first; then select all and Delete empty the field, and one key event per
    // character carries that character as text, which QLineEdit inserts as typing. Unlike setText,
    // this input emits textEdited.
    QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(field, &in);
    field->selectAll();
    QKeyEvent erase(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(field, &erase);
    for (const QChar c : typed) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &key);
    }
}

// As typeInto, then tabs out.
void typeAndLeave(QLineEdit* field, const QString& typed) {
    typeInto(field, typed);
    // The focus-out is sent directly, as if the user left the field by Tab.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(field, &out);
}

// A key pressed in a widget; what it leaves unhandled goes on to its parents.
void press(QWidget* target, int key) {
    // Only the press is sent; a widget that ignores the key lets Qt pass it on to its parent.
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
}

TEST_F(MainWindowTest, NumberFieldsKeepWhatWasTypedAndStoreOnlyWhatItReads) {
    app.showSettings.set(true);
    settle();
    auto* settings = qobject_cast<SettingsSheetDialog*>(window->settingsSheet());
    ASSERT_NE(settings, nullptr);
    // Texts that are not a value of the field's type: the field keeps them,
    // marked, the state does not change and no alert is raised.
    // Texts beyond the bound type's range are told so at either end.
    const char* outside = "Outside the range of this field; the value stays ";
    // Each entry holds a field name, the text typed and the start its tooltip must have.
    // 3000000000 lies beyond 2147483647, yet Maximum iterations stores it below, so these fields
    // bind types of different ranges. The twenty-digit values exceed any 64-bit integer and 1e400
    // exceeds any double; empty text and "0,5" are not read as numbers.
    const std::vector<std::tuple<const char*, const char*, const char*>> refused{
        {"Label every electrodes", "3000000000", outside},
        {"Label every electrodes", "-3000000000", outside},
        {"Label every electrodes", "99999999999", outside},
        {"Maximum iterations", "99999999999999999999", outside},
        {"Maximum iterations", "-99999999999999999999", outside},
        {"CPU threads", "many", "Not a whole number; the value stays "},
        {"Maximum divergence", "", "Not a whole number; the value stays "},
        {"Initial lambda", "1e400", outside},
        {"Initial lambda", "-1e400", outside},
        {"Target RMS", "0,5", "Not a number; the value stays "},
    };
    for (const auto& [name, typed, tip] : refused) {
        SCOPED_TRACE(std::string(name) + " " + typed);
        // Snapshots are taken for each entry; neither the settings nor the plot options may differ
        // afterwards, and no error may appear.
        const app::PlotOptions plot = app.modelPlot();
        const SolverSettings solver = app.settings();
        QLineEdit* field = fieldNamed(settings, name);
        ASSERT_NE(field, nullptr);
        typeAndLeave(field, typed);
        settle();
        EXPECT_EQ(app.modelPlot(), plot);
        EXPECT_EQ(app.settings(), solver);
        EXPECT_EQ(app.error(), std::nullopt);
        EXPECT_EQ(field->text(), typed);
        EXPECT_TRUE(field->toolTip().startsWith(tip));
        // Any other change of the state leaves the entry in place.
        app.log.set(app.log() + "x");
        EXPECT_EQ(field->text(), typed);
    }
    // Whole numbers of the field's type are stored as typed, also where a
    // calculation would refuse them later.
    typeAndLeave(fieldNamed(settings, "Maximum iterations"), "3000000000");
    EXPECT_EQ(app.settings().iterations, 3000000000);
    typeAndLeave(fieldNamed(settings, "Label every electrodes"), "0");
    EXPECT_EQ(app.plot().electrodeInterval, 0);
    QLineEdit* interval = fieldNamed(settings, "Label every electrodes");
    // Once "7" is taken, the refusal tooltip is gone and no error has been raised.
    typeAndLeave(interval, "7");
    EXPECT_EQ(app.plot().electrodeInterval, 7);
    EXPECT_EQ(interval->text(), "7");
    EXPECT_TRUE(interval->toolTip().isEmpty());
    EXPECT_EQ(app.error(), std::nullopt);
}

// Return on an entry that was not taken stays in the sheet, on that field;
// Return on one that was taken presses "Done" as before.
TEST_F(MainWindowTest, ReturnOnAnEntryNotTakenKeepsTheSheetOpenOnIt) {
    app.showSettings.set(true);
    settle();
    auto* settings = qobject_cast<SettingsSheetDialog*>(window->settingsSheet());
    ASSERT_NE(settings, nullptr);
    QLineEdit* lambda = fieldNamed(settings, "Initial lambda");
    ASSERT_NE(lambda, nullptr);
    const double before = app.settings().initialLambda;
    // Focus starts on lambda, so the sheet's focus widget can be compared with it after each
    // Return.
    lambda->setFocus();
    for (const QString typed : {"1.0.5", "1,5"}) {
        SCOPED_TRACE(typed.toStdString());
        typeInto(lambda, typed);
        // Return is pressed twice for each text; a second Return on the same untaken entry must
        // still leave the sheet open.
        for (int k = 0; k < 2; ++k) {
            press(lambda, Qt::Key_Return);
            settle();
            EXPECT_TRUE(app.showSettings());
            EXPECT_TRUE(settings->isVisible());
            EXPECT_EQ(settings->focusWidget(), lambda);
            EXPECT_EQ(lambda->text(), typed);
            // The untaken text is shown in red, and the note names the field, the text and the
            // reason.
            EXPECT_EQ(lambda->palette().color(QPalette::Text), QColor(Qt::red));
            EXPECT_EQ(app.settings().initialLambda, before);
            EXPECT_FALSE(settings->notTakenNote()->isHidden());
            EXPECT_TRUE(settings->notTakenNote()->text().contains(QString::fromUtf8("Initial lambda “") + typed +
                                                                  QString::fromUtf8("”: Not a number")));
        }
    }
    // With a readable value, Return stores 2.5 and closes the sheet as Done would.
    typeInto(lambda, "2.5");
    press(lambda, Qt::Key_Return);
    settle();
    EXPECT_EQ(app.settings().initialLambda, 2.5);
    EXPECT_FALSE(app.showSettings());
}

// "Done" or Escape over an entry left untaken in another section: the first
// attempt shows that entry and names it, the second closes the sheet.
TEST_F(MainWindowTest, ClosingOverAnEntryNotTakenGoesToItFirst) {
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Done");
        app.showSettings.set(true);
        settle();
        auto* settings = qobject_cast<SettingsSheetDialog*>(window->settingsSheet());
        ASSERT_NE(settings, nullptr);
        app.settingsTab.set(app::SettingsTab::Plot);
        QLineEdit* size = fieldNamed(settings, "Text size");
        ASSERT_NE(size, nullptr);
        const double before = app.plot().fontSize;
        // "12pt" is not taken; switching to Solver puts the entry out of view before closing is
        // tried.
        typeAndLeave(size, "12pt");
        app.settingsTab.set(app::SettingsTab::Solver);
        settle();
        EXPECT_TRUE(settings->notTakenNote()->text().contains(QString::fromUtf8("Text size “12pt”")));
        const auto close = [&] {
            if (escape) {
                press(settings, Qt::Key_Escape);
            } else {
                settings->doneButton()->click();
            }
            settle();
        };
        // The first attempt goes back to the Plot tab, focuses the field and asks for Done again;
        // the second closes without storing, so the font size is unchanged.
        close();
        EXPECT_TRUE(app.showSettings());
        EXPECT_EQ(app.settingsTab(), app::SettingsTab::Plot);
        EXPECT_EQ(settings->focusWidget(), size);
        EXPECT_TRUE(settings->notTakenNote()->text().contains("press Done again"));
        close();
        EXPECT_FALSE(app.showSettings());
        EXPECT_EQ(app.plot().fontSize, before);
        // Lets the closed sheet go before the next round opens a new one.
        settle();
    }
}

// In time-lapse mode a long prior-model name keeps to the pane: its title
// stays, the name is shortened in the middle, and the whole path is the
// tooltip; warnings wrap instead and are read whole.
TEST_F(MainWindowTest, APriorModelLineKeepsToThePane) {
    const std::filesystem::path prior =
        std::filesystem::path("/surveys/2024") /
        "a_prior_model_from_the_borehole_campaign_along_the_northern_levee_with_every_layer_fixed_by_hand.m2d";
    app.settings.edit([&](SolverSettings& s) {
        s.mode = WorkflowMode::timeLapse;
        s.referenceData = "/surveys/2024/base.kpr";
        s.priorModel = prior;
    });
    // 800 matches the central widget's minimum width.
    for (const int width : {1512, 800}) {
        SCOPED_TRACE(width);
        window->resize(width, 920);
        settle();
        ElidedLabel* line = nullptr;
        ElidedLabel* warning = nullptr;
        for (ElidedLabel* label : window->outputPanel()->findChildren<ElidedLabel*>()) {
            if (label->text().startsWith("Prior Model: ")) line = label;
            if (label->text().startsWith("Reference Response: Warning")) warning = label;
        }
        ASSERT_TRUE(line && warning);
        EXPECT_EQ(line->text(), QString::fromStdString("Prior Model: " + prior.filename().string()));
        // The tooltip reads as the path; break points let a long name wrap on screen.
        EXPECT_EQ(QString(line->toolTip()).remove(QChar(0x200B)), QString::fromStdString(prior.string()));
        EXPECT_TRUE(line->toolTip().contains(QChar(0x200B)));
        const QString shown = line->shownText();
        // The title stays whole at the start and the extension at the end; U+2026, the ellipsis,
        // stands for the cut middle.
        EXPECT_TRUE(shown.startsWith("Prior Model: a_pr"));
        EXPECT_TRUE(shown.endsWith(".m2d"));
        EXPECT_TRUE(shown.contains(QChar(0x2026)));
        EXPECT_LE(line->fontMetrics().horizontalAdvance(shown), line->contentsRect().width());
        const QRect inPanel(line->mapTo(window->outputPanel(), QPoint(0, 0)), line->size());
        EXPECT_TRUE(window->outputPanel()->rect().contains(inPanel));
        // The warning is not shortened: it wraps and shows all its text.
        EXPECT_EQ(warning->shownText(), warning->text());
        EXPECT_TRUE(warning->wordWrap());
    }
}

TEST_F(MainWindowTest, ALongFileNameLeavesTheSettingsButtonsWhole) {
    const std::filesystem::path prior =
        std::filesystem::path("/surveys/2024") /
        "a_prior_model_from_the_borehole_campaign_along_the_northern_levee_with_every_layer_fixed_by_hand.m2d";
    app.settings.edit([&](SolverSettings& s) { s.priorModel = prior; });
    app.showSettings.set(true);
    settle();
    auto* settings = qobject_cast<SettingsSheetDialog*>(window->settingsSheet());
    ASSERT_NE(settings, nullptr);
    auto* scroll = qobject_cast<QScrollArea*>(settings->solverSection());
    ASSERT_NE(scroll, nullptr);
    // There is no horizontal scroll bar, so the long name must be shortened rather than widen the
    // section.
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    int clears = 0;
    for (QPushButton* button : settings->solverSection()->findChildren<QPushButton*>()) {
        SCOPED_TRACE(button->text().toStdString());
        // Each push button is at least as wide as its size hint, so none has its label cut; four
        // of them read "Clear".
        EXPECT_GE(button->width(), button->sizeHint().width());
        clears += button->text() == "Clear";
    }
    EXPECT_EQ(clears, 4);
    // The name is shortened on screen; the whole path is its tooltip.
    QLabel* name = nullptr;
    for (QLabel* label : settings->solverSection()->findChildren<QLabel*>()) {
        if (QString(label->toolTip()).remove(QChar(0x200B)) == QString::fromStdString(prior.string())) name = label;
    }
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QString::fromStdString(prior.filename().string()));
    // The label holds only the file name, and its width is less than that name needs, so what is
    // drawn is shortened.
    EXPECT_LT(name->width(), name->fontMetrics().horizontalAdvance(name->text()));
}

// A fresh window opens at its default size where the screen has room, and
// otherwise inside the screen's free area less the window frame, never below
// its minimum.
TEST_F(MainWindowTest, AFreshWindowFitsTheScreen) {
    const QSize minimum = window->minimumSizeHint();
    ASSERT_GE(minimum.width(), 800);
    ASSERT_GE(minimum.height(), 600);
    // The frame margins are measured once and passed to placeOn, so the expected sizes are the
    // screen less the frame.
    const QMargins frame = window->windowHandle()->frameMargins();
    const int frameWidth = frame.left() + frame.right();
    const int frameHeight = frame.top() + frame.bottom();

    const QRect laptop(0, 0, 1366, 768);
    window->placeOn(laptop, frame);
    settle();
    // On 1366 by 768 the default 1512 by 920 does not fit, so the window fills the screen less its
    // frame, and the frame lies within the screen.
    EXPECT_EQ(window->size(), QSize(1366 - frameWidth, 768 - frameHeight));
    EXPECT_TRUE(laptop.contains(window->frameGeometry()));
    // What the figure's top-right corner holds (zoom buttons, colour bars) is in view.
    const QRect figure(window->figure()->mapTo(window.get(), QPoint(0, 0)), window->figure()->size());
    EXPECT_TRUE(window->rect().contains(figure));

    const QRect large(0, 0, 1920, 1080);
    window->placeOn(large, frame);
    settle();
    // On 1920 by 1080 the default size fits and is centred to within one pixel.
    EXPECT_EQ(window->size(), QSize(1512, 920));
    EXPECT_TRUE(large.contains(window->frameGeometry()));
    EXPECT_NEAR(window->frameGeometry().center().x(), large.center().x(), 1);

    // Smaller than the window's minimum: the minimum, its title bar on the screen.
    const QRect tiny(0, 0, 640, 480);
    window->placeOn(tiny, frame);
    settle();
    // 640 by 480 is below the minimum, so the minimum size is used, with the frame's top-left at
    // the screen's corner.
    EXPECT_EQ(window->size(), minimum);
    EXPECT_EQ(window->frameGeometry().topLeft(), tiny.topLeft());

    // The window's own screen: here the offscreen one.
    window->placeOnScreen();
    settle();
    const QRect available = window->screen()->availableGeometry();
    EXPECT_GE(window->width(), minimum.width());
    EXPECT_GE(window->height(), minimum.height());
    // The bound is the default size cut to the available area, but not below the minimum; with
    // 1000 available the width bound is max(minimum width, 1000).
    EXPECT_LE(window->width(), std::max(minimum.width(), std::min(1512, available.width())));
    EXPECT_LE(window->height(), std::max(minimum.height(), std::min(920, available.height())));
    EXPECT_TRUE(available.contains(window->geometry().topLeft()));
}

// A long output folder is shortened in the middle, as the file names below
// it are, and its whole path is the tooltip; a short one is shown whole and
// can be selected.
TEST_F(MainWindowTest, ALongOutputPathIsShortenedInTheMiddle) {
    std::string folder;
    while (folder.size() < 200) folder += "Levee_North_km12.4_to_km18.9_";
    const std::filesystem::path output = std::filesystem::path("/home/field/ERT/2024-06-12") / folder / "results";
    app.outputOverride.set(output);
    for (const int width : {1512, 800}) {
        SCOPED_TRACE(width);
        window->resize(width, 920);
        settle();
        // The label is found by its object name, "outputPath".
        auto* line = window->outputPanel()->findChild<ElidedLabel*>("outputPath");
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->text(), QString::fromStdString(output.string()));
        // The tooltip may break the path anywhere, as it is wider than a screen.
        EXPECT_EQ(QString(line->toolTip()).remove(QChar(0x200B)), QString::fromStdString(output.string()));
        const QString shown = line->shownText();
        EXPECT_TRUE(shown.startsWith("/home/field/"));
        EXPECT_TRUE(shown.endsWith("/results"));
        EXPECT_TRUE(shown.contains(QChar(0x2026)));
        EXPECT_LE(line->fontMetrics().horizontalAdvance(shown), line->contentsRect().width());
        const QRect inPanel(line->mapTo(window->outputPanel(), QPoint(0, 0)), line->size());
        EXPECT_TRUE(window->outputPanel()->rect().contains(inPanel));
        // The shortened path is not selectable; the short path below is selectable, and its
        // tooltip equals the path with no break marks.
        EXPECT_EQ(line->textInteractionFlags(), Qt::NoTextInteraction);
    }
    app.outputOverride.set(std::filesystem::path("/home/field/ERT/levee"));
    settle();
    auto* line = window->outputPanel()->findChild<ElidedLabel*>("outputPath");
    EXPECT_EQ(line->shownText(), "/home/field/ERT/levee");
    EXPECT_EQ(line->toolTip(), "/home/field/ERT/levee");
    EXPECT_TRUE(line->textInteractionFlags() & Qt::TextSelectableByMouse);
}

// The alert wraps a long path inside its width, every character shown; a
// copy gives the message as written.
TEST_F(MainWindowTest, TheAlertWrapsALongPath) {
    std::string folder;
    while (folder.size() < 200) folder += "Levee_North_km12.4_to_km18.9_";
    const std::string message = "Path too long for the solver (at most 240 bytes): /home/field/ERT/2024-06-12/" +
                                folder + "/results/.orvelert-staging-3f2a9c1b/normal-1/result_inv";
    app.error.set(message);
    settle();
    QMessageBox* alert = window->alert();
    ASSERT_NE(alert, nullptr);
    // "qt_msgbox_informativelabel" is the object name QMessageBox gives the label of its
    // informative text.
    auto* text = alert->findChild<QLabel*>("qt_msgbox_informativelabel");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(QString(text->text()).remove(QChar(0x200B)), QString::fromStdString(message));
    const QRect room = text->contentsRect();
    // The wrapped text's bounding box must fit the label, and a height of more than three lines
    // shows that it did wrap.
    const QRect needed = text->fontMetrics().boundingRect(room, Qt::TextWordWrap, text->text());
    EXPECT_LE(needed.width(), room.width());
    EXPECT_LE(needed.height(), room.height());
    EXPECT_GT(needed.height(), 3 * text->fontMetrics().height());  // it wrapped
    const QRect inAlert(text->mapTo(alert, QPoint(0, 0)), text->size());
    EXPECT_TRUE(alert->rect().contains(inAlert));
    // Short words are left as they are.
    EXPECT_TRUE(text->text().startsWith("Path too long for the solver (at most 240 bytes): "));

    // Activating the alert's shortcut must put the message on the clipboard without the zero-width
    // spaces.
    auto* copy = alert->findChild<QShortcut*>();
    ASSERT_NE(copy, nullptr);
    emit copy->activated();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(message));
}

// At the minimum window size, and with the pane dragged to its narrowest,
// every control of every group lies whole in the panel's content, and what
// the pane cannot show is reached by its scroll bars.
TEST_F(MainWindowTest, ThePlotControlsCanBeReachedAtTheMinimumSize) {
    loadSynthetic(app);
    app.workspace.set(app::Workspace::Plotting);
    // The window is shrunk to its minimumSizeHint; each plot type is checked there, first with the
    // pane at its default width and then at its narrowest.
    window->resize(window->minimumSizeHint());
    settle();
    const app::PlotType types[] = {app::PlotType::Model, app::PlotType::All, app::PlotType::DataResponse,
                                   app::PlotType::Observed};
    for (const bool narrowest : {false, true}) {
        if (narrowest) {
            window->workArea()->dragBy(-10000);
            window->workArea()->endDrag();
        }
        for (const app::PlotType type : types) {
            SCOPED_TRACE(::testing::Message() << "plot type " << static_cast<int>(type) << ", narrowest " << narrowest);
            app.setPlotType(type);
            settle();
            QScrollArea* scroll = window->plotControls()->scrollArea();
            QWidget* group = scroll->widget();
            ASSERT_NE(group, nullptr);
            // This is the width of the group that is out of view: a 420-wide group in a 300-wide
            // viewport hides 120, so a horizontal bar must show with a maximum of at least 120.
            const int hiddenWidth = group->width() - scroll->viewport()->width();
            if (hiddenWidth > 0) {
                EXPECT_TRUE(scroll->horizontalScrollBar()->isVisible());
                EXPECT_GE(scroll->horizontalScrollBar()->maximum(), hiddenWidth);
            }
            // For height, only the vertical bar's maximum is checked.
            const int hiddenHeight = group->height() - scroll->viewport()->height();
            if (hiddenHeight > 0) {
                EXPECT_GE(scroll->verticalScrollBar()->maximum(), hiddenHeight);
            }
            int controls = 0;
            for (QWidget* control : group->findChildren<QWidget*>()) {
                // Only visible labels, radio buttons and line edits are counted, and each must lie
                // whole inside the group.
                const bool text = qobject_cast<QLabel*>(control) || qobject_cast<QRadioButton*>(control);
                if (!control->isVisible() || !(text || qobject_cast<QLineEdit*>(control))) continue;
                ++controls;
                const QRect inGroup(control->mapTo(group, QPoint(0, 0)), control->size());
                EXPECT_TRUE(group->rect().contains(inGroup)) << control->accessibleName().toStdString();
                // Labels and options read whole.
                if (auto* radio = qobject_cast<QRadioButton*>(control)) {
                    EXPECT_GE(radio->width(), radio->sizeHint().width()) << radio->text().toStdString();
                }
                // A label with text must fit its box, measured with word wrap when the label
                // wraps.
                if (auto* label = qobject_cast<QLabel*>(control); label && !label->text().isEmpty()) {
                    const QRect room = label->contentsRect();
                    const QRect needed = label->fontMetrics().boundingRect(
                        room, label->wordWrap() ? Qt::TextWordWrap : 0, label->text());
                    EXPECT_LE(needed.width(), room.width()) << label->text().toStdString();
                    EXPECT_LE(needed.height(), room.height()) << label->text().toStdString();
                }
            }
            // More than ten controls shows that the loop really reached the group's content.
            EXPECT_GT(controls, 10);
        }
    }
}

}  // namespace
}  // namespace orvel::qt::testing
