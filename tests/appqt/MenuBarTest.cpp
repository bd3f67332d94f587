// The menu bar realised from the entry trees: titles per workspace, menus
// reused by title, coalesced rebuilds, refilling on opening, the progress window.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMainWindow>
#include <QMenuBar>

#include "appqt/QtTestSupport.hpp"
#include "orvel/qt/MenuBar.hpp"

namespace orvel::qt::testing {
namespace {

// Collects the menu bar's top-level action texts in order, which are the titles of its menus.
QStringList titles(QMenuBar* bar) {
    QStringList out;
    for (QAction* action : bar->actions()) out << action->text();
    return out;
}

QStringList texts(QMenu* menu) {
    QStringList out;
    // A separator is written as "-" so that expected lists can show where separators fall.
    for (QAction* action : menu->actions()) out << (action->isSeparator() ? "-" : action->text());
    return out;
}

// Returns the first action whose text matches exactly, or nullptr when none does.
QAction* find(QMenu* menu, const QString& title) {
    for (QAction* action : menu->actions()) {
        if (action->text() == title) return action;
    }
    return nullptr;
}

// Runs three passes of event processing, so work posted while earlier events are handled also runs
// before a test checks the bar.
void settle() {
    for (int k = 0; k < 3; ++k) QCoreApplication::processEvents();
}

class MenuBarTest : public ::testing::Test {
protected:
    MenuBarTest() {
        // The callback only counts calls, which lets the Exit entry be checked; settling
        // afterwards lets the first build finish before any test reads the titles.
        menus = std::make_unique<MenuBar>(app, window.menuBar(), &window, [this] { ++terminations; });
        settle();
    }
    // Releases the menu bar first, while the window and the AppModel it was built from still
    // exist.
    ~MenuBarTest() override { menus.reset(); }

    // Made first: the window needs the application object.
    QApplication& qt = application();
    app::AppModel app;
    QMainWindow window;
    std::unique_ptr<MenuBar> menus;
    // Counts how often the MenuBar calls its exit callback.
    int terminations = 0;
};

TEST_F(MenuBarTest, EachWorkspaceShowsItsMenusAndReusesThem) {
    // Before any workspace is set, the bar shows these five titles.
    EXPECT_EQ(titles(window.menuBar()), QStringList({"File", "Edit", "Data Tools", "Model Tools", "Inversion"}));
    app.workspace.set(app::Workspace::Plotting);
    settle();
    EXPECT_EQ(titles(window.menuBar()), QStringList({"File", "Edit", "Plot Type", "Adjust Data", "Adjust Model"}));
    QMenu* plotType = menus->commandMenu("Plot Type");
    ASSERT_NE(plotType, nullptr);

    app.workspace.set(app::Workspace::Inversion);
    settle();
    app.workspace.set(app::Workspace::Plotting);
    settle();
    // After switching away and back, the same QMenu object comes back, because menus are reused by
    // title rather than rebuilt.
    EXPECT_EQ(menus->commandMenu("Plot Type"), plotType);
    // Index 2 is the first workspace-specific menu after File and Edit.
    EXPECT_EQ(window.menuBar()->actions()[2]->menu(), plotType);
    EXPECT_EQ(texts(menus->editMenu()), QStringList({"Copy", "Paste", "Select All"}));
}

TEST_F(MenuBarTest, TenWorkspaceChangesCauseOneRebuild) {
    const int before = menus->reconciliations();
    // Ten changes are queued without processing events; k = 9 is odd, so the last value set is
    // Inversion.
    for (int k = 0; k < 10; ++k) app.workspace.set(k % 2 == 0 ? app::Workspace::Plotting : app::Workspace::Inversion);
    settle();
    EXPECT_EQ(menus->reconciliations(), before + 1);
    // A rebuild on a settled bar changes nothing.
    const QStringList settled = titles(window.menuBar());
    // A direct rebuild on a bar that has already settled must leave the titles unchanged.
    menus->reconcile();
    EXPECT_EQ(titles(window.menuBar()), settled);
}

TEST_F(MenuBarTest, OpeningAMenuTwiceRefillsItWithoutGrowing) {
    loadSynthetic(app);
    app.workspace.set(app::Workspace::Plotting);
    settle();
    QMenu* adjust = menus->commandMenu("Adjust Model");
    ASSERT_NE(adjust, nullptr);
    // The signal is emitted directly, so the menu refills without being shown on screen.
    emit adjust->aboutToShow();
    const QStringList first = texts(adjust);
    const auto children = adjust->findChildren<QObject*>().size();
    emit adjust->aboutToShow();
    EXPECT_EQ(texts(adjust), first);
    // An unchanged child count shows that refilling removed the previous fill's actions and
    // submenus instead of adding to them.
    EXPECT_EQ(adjust->findChildren<QObject*>().size(), children);
    EXPECT_EQ(first.front(), "1st Electrode Elevation");

    // Check items carry their state; choosing one acts on the state.
    QAction* colorbar = find(adjust, "Colorbar");
    ASSERT_TRUE(colorbar && colorbar->menu());
    QAction* counts = find(colorbar->menu(), "Number of Color");
    ASSERT_TRUE(counts && counts->menu());
    QAction* seventeen = find(counts->menu(), "17");
    ASSERT_NE(seventeen, nullptr);
    EXPECT_TRUE(seventeen->isCheckable());
    EXPECT_FALSE(seventeen->isChecked());
    // Triggering a checkable item writes its value into the model plot options.
    seventeen->trigger();
    EXPECT_EQ(app.modelPlot().colors, 17);
    EXPECT_FALSE(find(adjust, "Ratio")->isCheckable());
}

TEST_F(MenuBarTest, FileMenuFollowsSurveysAndCalculation) {
    for (const char* name : {"One", "Two", "Three"}) {
        Survey survey = figure::fixtures::sectionSurvey(12, 1);
        survey.name = name;
        // Each survey is appended through edit, and the Select Active File submenu lists it as
        // "File n: name".
        app.surveys.edit([&](std::vector<Survey>& list) { list.push_back(survey); });
    }
    emit menus->fileMenu()->aboutToShow();
    QAction* select = find(menus->fileMenu(), "Select Active File");
    ASSERT_TRUE(select && select->menu());
    EXPECT_EQ(texts(select->menu()), QStringList({"File 1: One", "File 2: Two", "File 3: Three"}));
    find(menus->fileMenu(), "Exit")->trigger();
    EXPECT_EQ(terminations, 1);

    // While a calculation runs, every non-separator File entry except Settings… and Data Tools…
    // must be disabled.
    app.running.set(true);
    emit menus->fileMenu()->aboutToShow();
    for (QAction* action : menus->fileMenu()->actions()) {
        const QString t = action->text();
        if (!action->isSeparator() && t != QString::fromUtf8("Settings…") && t != QString::fromUtf8("Data Tools…")) {
            EXPECT_FALSE(action->isEnabled()) << t.toStdString();
        }
    }
}

TEST_F(MenuBarTest, ProgressWindowWhileRunning) {
    window.resize(1512, 920);
    // The window is shown so that the progress window can report itself as visible.
    window.show();
    app.running.set(true);
    settle();
    QWidget* progress = menus->progressWindow();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->windowTitle(), "Calculation running");
    EXPECT_TRUE(progress->isVisible());
    EXPECT_FALSE(progress->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(progress->close());  // refuses while the calculation runs
    // Setting running to true again keeps the existing progress window instead of making a second
    // one.
    app.running.set(true);
    settle();
    EXPECT_EQ(menus->progressWindow(), progress);
    app.running.set(false);
    settle();
    // When running becomes false, the progress window goes away and the accessor returns nullptr.
    EXPECT_EQ(menus->progressWindow(), nullptr);
}

}  // namespace
}  // namespace orvel::qt::testing
