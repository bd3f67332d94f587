// The "Calculation running" window: one size for the whole run, a long status
// shortened on its one line with the whole line as tooltip, and cancelling.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "appqt/QtTestSupport.hpp"
#include "orvel/qt/MainWindowProgress.hpp"

namespace orvel::qt::testing {
namespace {

// Three rounds of pending events let the changes a model update posts, and the layout they cause,
// finish before the checks read the window.
void settle() {
    for (int k = 0; k < 3; ++k) QCoreApplication::processEvents();
}

class ProgressWindowTest : public ::testing::Test {
protected:
    ProgressWindowTest() {
        application();
        // Set before the window is made, so the window is built in its running state.
        app.running.set(true);
        window = std::make_unique<ProgressWindow>(app, nullptr);
        window->show();
        settle();
    }

    app::AppModel app;
    std::unique_ptr<ProgressWindow> window;
};

TEST_F(ProgressWindowTest, KeepsOneSizeWhileStatusesOfAnyLengthArrive) {
    // The size and the Cancel button's place just after showing are the reference that every
    // status below must leave unchanged.
    const QSize size = window->size();
    EXPECT_EQ(size.width(), 242);
    EXPECT_GE(size.height(), 132);
    QPushButton* cancel = window->cancelButton();
    const QRect button(cancel->mapTo(window.get(), QPoint(0, 0)), cancel->size());
    // Eight plus 120 plus four characters make one word of 132 characters with no break point.
    const QString longWord = QString("Reading_") + QString("x").repeated(120) + ".dat";
    // Short, long with spaces, one unbreakable word, embedded line breaks, empty, then short
    // again, so nothing left from a long status can go unnoticed.
    const std::vector<QString> statuses{
        "Starting", "Iteration 4 of 10: RMS 3.2 %, lambda 12.5, searching the next lambda along the line of the levee",
        longWord,   "Forward model\nwith a line break\nor two",
        "",         "Done",
    };
    for (const QString& status : statuses) {
        SCOPED_TRACE(status.toStdString());
        app.status.set(status.toStdString());
        settle();
        EXPECT_EQ(window->size(), size);
        EXPECT_EQ(QRect(cancel->mapTo(window.get(), QPoint(0, 0)), cancel->size()), button);
        // Row 1 is the latest-update row; line breaks in a status are expected as spaces, so the
        // row stays on one line.
        ElidedLabel* line = window->lines()[1];
        QString whole = "Latest update: " + status;
        whole.replace('\n', ' ');
        EXPECT_EQ(line->text(), whole);
        // What is drawn fits its row; a line that had to be shortened has the
        // whole line as its tooltip.
        const QString shown = line->shownText();
        EXPECT_LE(line->fontMetrics().horizontalAdvance(shown), line->contentsRect().width());
        // Measured with the same metrics and width as the drawn text, so a row that is exactly
        // full counts as fitting and gets no tooltip.
        const bool fits = line->fontMetrics().horizontalAdvance(whole) <= line->contentsRect().width();
        EXPECT_EQ(shown == whole, fits);
        EXPECT_EQ(line->toolTip(), fits ? QString() : whole);
    }
    // "Calculating — " is 14 characters, counting the dash and both spaces.
    EXPECT_EQ(window->lines()[0]->text().left(14), QString::fromUtf8("Calculating — "));
    EXPECT_TRUE(window->lines()[2]->text().startsWith("Time since last update: "));
}

// After Cancel the status reads "Cancelling…", the first row takes that prefix, and the button is
// disabled so it cannot be pressed a second time.
TEST_F(ProgressWindowTest, CancelTurnsTheWindowToCancelling) {
    app.status.set("Iteration 2");
    settle();
    EXPECT_TRUE(window->cancelButton()->isEnabled());
    window->cancelButton()->click();
    settle();
    EXPECT_EQ(app.status(), "Cancelling…");
    EXPECT_TRUE(window->lines()[0]->text().startsWith("Cancelling — "));
    EXPECT_FALSE(window->cancelButton()->isEnabled());
    // Two line breaks mean the window's text still has three rows.
    EXPECT_EQ(window->text().count('\n'), 2);
}

}  // namespace
}  // namespace orvel::qt::testing
