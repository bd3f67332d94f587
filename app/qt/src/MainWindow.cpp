/*
 * Builds the main window: a tab row that switches the app between workspaces, and a work area that
 * shows the current workspace's left pane, a draggable divider and the figure side by side. The
 * window observes the app model; each change restyles the tabs, relays out the work area,
 * refreshes the inversion pane's output panel and report, and queues a pass that presents pending
 * sheets and the error alert. Sheets open one at a time as window-modal dialogs; closing one
 * clears the model field that asked for it and queues the next pass. Placement on screen is
 * repeated once the window manager reports the frame's margins.
 */
#include "orvel/qt/MainWindow.hpp"

#include <QClipboard>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWindow>

#include "orvel/app/MainWindowLayout.hpp"
#include "orvel/qt/ElidedLabel.hpp"
#include "orvel/qt/FigureAppearance.hpp"
#include "orvel/qt/MainWindowStyle.hpp"
#include "orvel/qt/FigureView.hpp"
#include "orvel/qt/PlotControlPanel.hpp"
#include "orvel/qt/QtServices.hpp"
#include "orvel/qt/SheetDialogs.hpp"

namespace orvel::qt {

namespace {

namespace Layout = app::MainWindowLayout;

QString qs(const std::string& text) { return QString::fromStdString(text); }

QColor grey(double white) { return QColor::fromRgbF(white, white, white); }

// Autofill with a white Window palette colour gives the widget an opaque white background.
QWidget* whiteWidget(QWidget* parent) {
    auto* w = new QWidget(parent);
    w->setAutoFillBackground(true);
    QPalette palette = w->palette();
    palette.setColor(QPalette::Window, Qt::white);
    w->setPalette(palette);
    return w;
}

QFont systemFont(double size, bool semibold = false) { return interfaceFont(size, semibold); }

// The divider between the left pane and the figure; dragging it moves the edge.
class DividerHandle : public QWidget {
public:
    explicit DividerHandle(MainWindowWorkArea* area) : QWidget(area), area_(area) {
        setObjectName("divider");
        setCursor(Qt::SplitHCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), grey(0.65));
        painter.setPen(Qt::white);
        painter.setFont(interfaceFont(10));
        painter.drawText(rect(), Qt::AlignCenter, QString::fromUtf8("⋮"));
    }
    // Global positions are used because the handle itself moves during the drag, which would shift
    // its local coordinates.
    void mousePressEvent(QMouseEvent* event) override { pressX_ = event->globalPosition().x(); }
    void mouseMoveEvent(QMouseEvent* event) override {
        // The offset is measured from the press, not the last move; moves without a press do
        // nothing.
        if (pressX_) area_->dragBy(event->globalPosition().x() - *pressX_);
    }
    void mouseReleaseEvent(QMouseEvent*) override {
        pressX_.reset();
        area_->endDrag();
    }

private:
    MainWindowWorkArea* area_;
    std::optional<double> pressX_;
};

}  // namespace

// ---- Work area ----

MainWindowWorkArea::MainWindowWorkArea(app::AppModel& app, QWidget* inversionPane, QWidget* plottingPane,
                                       QWidget* figure, QWidget* parent)
    : QWidget(parent), app_(app), inversionPane_(inversionPane), plottingPane_(plottingPane), figure_(figure) {
    setObjectName("workArea");
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    // The panes and figure are built without a parent and adopted here, so the work area owns and
    // positions them.
    for (QWidget* child : {inversionPane_, plottingPane_, figure_}) child->setParent(this);
    divider_ = new DividerHandle(this);
}

void MainWindowWorkArea::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void MainWindowWorkArea::dragBy(double dx) {
    const double W = width();
    // The width at the first move of a drag is kept, so each move applies the total offset to one
    // start instead of adding up steps.
    if (!dragStart_) dragStart_ = leftWidth_;
    const double width = Layout::dragWidth(W, *dragStart_, dx);
    (app_.workspace() == app::Workspace::Plotting ? plottingWidth_ : reportWidth_) = width;
    relayout();
}

void MainWindowWorkArea::relayout() {
    const bool blank = Layout::workAreaBlank(app_);
    const bool plotting = app_.workspace() == app::Workspace::Plotting;
    const double W = width();
    // Layout computes the width from the total width and the current workspace's stored width;
    // dragBy reads it back as the start of the next drag.
    leftWidth_ = Layout::leftPaneWidth(W, app_.workspace(), plotting ? plottingWidth_ : reportWidth_);
    // Rounded and clamped at zero: 300.6 gives 301 and −4 gives 0.
    const int left = static_cast<int>(std::lround(std::max(0.0, leftWidth_)));
    const int handle = static_cast<int>(Layout::dividerWidth);
    const int H = height();

    QWidget* pane = plotting ? plottingPane_ : inversionPane_;
    QWidget* other = plotting ? inversionPane_ : plottingPane_;
    // Only the current workspace's pane can show; in the blank state the pane, divider and figure
    // are hidden and nothing is positioned.
    other->hide();
    pane->setVisible(!blank);
    divider_->setVisible(!blank);
    figure_->setVisible(!blank);
    if (blank) return;
    pane->setGeometry(0, 0, left, H);
    divider_->setGeometry(left, 0, handle, H);
    // The figure takes what is left right of the divider, never a negative width.
    figure_->setGeometry(left + handle, 0, std::max(0, width() - left - handle), H);
}

// ---- Main window ----

MainWindow::MainWindow(app::AppModel& app, QWidget* parent) : QMainWindow(parent), app_(app) {
    setObjectName("mainWindow");
    setWindowTitle(qs(Layout::windowTitle()));
    setFont(interfaceFont());

    QWidget* central = whiteWidget(this);
    central->setMinimumSize(800, 600);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Tab bar.
    QWidget* tabs = whiteWidget(central);
    tabs->setObjectName("tabBar");
    tabs->setFixedHeight(29);
    auto* tabRow = new QHBoxLayout(tabs);
    tabRow->setContentsMargins(0, 0, 0, 0);
    tabRow->setSpacing(0);
    for (const app::Workspace workspace : app::workspaces) {
        const char* name = app::workspaceLabel(workspace);
        auto* button = new QPushButton(name, tabs);
        button->setObjectName(QString("tab:") + name);
        button->setFixedSize(workspace == app::Workspace::Inversion ? 72 : 62, 28);
        button->setFont(interfaceFont());
        button->setFocusPolicy(Qt::NoFocus);
        tabRow->addWidget(button);
        // Tabs only set the workspace; restyling and relayout follow when the model notifies
        // stateChanged.
        connect(button, &QPushButton::clicked, this, [this, workspace] { app_.workspace.set(workspace); });
        (workspace == app::Workspace::Inversion ? inversionTab_ : plottingTab_) = button;
    }
    tabRow->addStretch(1);
    column->addWidget(tabs);

    auto* separator = new QFrame(central);
    separator->setFixedHeight(1);
    separator->setAutoFillBackground(true);
    QPalette sepPalette = separator->palette();
    sepPalette.setColor(QPalette::Window, grey(0.83));
    separator->setPalette(sepPalette);
    column->addWidget(separator);

    // Inversion pane: output path panel above the report.
    QWidget* inversionPane = whiteWidget(nullptr);
    inversionPane->setObjectName("inversionPane");
    auto* paneColumn = new QVBoxLayout(inversionPane);
    paneColumn->setContentsMargins(0, 0, 0, 0);
    paneColumn->setSpacing(0);
    outputPanel_ = whiteWidget(inversionPane);
    outputPanel_->setObjectName("outputPathPanel");
    outputPanel_->setStyleSheet("#outputPathPanel { border: 1px solid rgb(230,230,230); }");
    auto* rows = new QVBoxLayout(outputPanel_);
    rows->setContentsMargins(8, 6, 8, 6);
    rows->setSpacing(4);
    outputTitle_ = new QLabel(outputPanel_);
    outputTitle_->setFont(systemFont(12, true));
    // A path without spaces cannot wrap: like the file names below, it is
    // shortened in the middle, its whole text the tooltip.
    outputPath_ = new ElidedLabel(Qt::ElideMiddle, outputPanel_);
    outputPath_->setObjectName("outputPath");
    outputPath_->setFont(systemFont(12));
    outputPath_->setSelectable(true);
    auto* divider = new QFrame(outputPanel_);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet("color: rgb(220,220,220);");
    correction_ = new QLabel(outputPanel_);
    pattern_ = new QLabel(outputPanel_);
    timeLapse_ = new QLabel(outputPanel_);
    for (QLabel* label : {correction_, pattern_, timeLapse_}) label->setFont(systemFont(11));
    rows->addWidget(outputTitle_);
    rows->addWidget(outputPath_);
    rows->addWidget(divider);
    rows->addWidget(correction_);
    rows->addWidget(pattern_);
    rows->addWidget(timeLapse_);
    referenceBox_ = new QWidget(outputPanel_);
    auto* referenceRows = new QVBoxLayout(referenceBox_);
    referenceRows->setContentsMargins(0, 0, 0, 0);
    referenceRows->setSpacing(4);
    // Three labels are made once; refreshOutputPanel fills as many as there are reference lines
    // and hides the rest.
    for (int k = 0; k < 3; ++k) {
        // A long file name is shortened in the middle, its title kept,
        // rather than cut at the pane's edge.
        auto* label = new ElidedLabel(Qt::ElideMiddle, referenceBox_);
        label->setFont(systemFont(11));
        referenceRows->addWidget(label);
        referenceLabels_.push_back(label);
    }
    rows->addWidget(referenceBox_);
    paneColumn->addWidget(outputPanel_);

    QWidget* reportFrame = whiteWidget(inversionPane);
    reportFrame->setObjectName("reportFrame");
    reportFrame->setStyleSheet("#reportFrame { border: 1px solid rgb(230,230,230); }");
    auto* reportLayout = new QVBoxLayout(reportFrame);
    reportLayout->setContentsMargins(2, 2, 2, 2);
    report_ = new QPlainTextEdit(reportFrame);
    report_->setObjectName("reportPane");
    report_->setReadOnly(true);
    report_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    report_->setFrameShape(QFrame::NoFrame);
    report_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    report_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    report_->setFont(systemFont(13));
    report_->setStyleSheet("QPlainTextEdit { background: white; color: black; padding: 0 1px; }");
    reportLayout->addWidget(report_);
    paneColumn->addWidget(reportFrame, 1);

    // Made without parents; the work area adopts both as children.
    figure_ = new FigureView(app_, nullptr);
    plotControls_ = new PlotControlPanel(
        app_, [this] { exportFigure(); }, nullptr);

    workArea_ = new MainWindowWorkArea(app_, inversionPane, plotControls_, figure_, central);
    column->addWidget(workArea_, 1);
    setCentralWidget(central);
    resize(Layout::defaultWindowWidth, Layout::defaultWindowHeight);

    // Settings also from the keyboard: the File menu is filled only when it opens.
    auto* settings = new QShortcut(QKeySequence("Ctrl+,"), this);
    connect(settings, &QShortcut::activated, this, [this] { app_.showSettings.set(true); });

    // Every half second the elapsed time is refreshed, but only while a run is going.
    timer_.setInterval(500);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (app_.running()) app_.refreshElapsed();
    });
    timer_.start();

    // The observer captures this; the destructor removes it.
    observer_ = app_.observe([this] { stateChanged(); });
    // The first call fills the tabs, layout and panels before any model change arrives.
    stateChanged();
}

MainWindow::~MainWindow() { app_.removeObserver(observer_); }

QPushButton* MainWindow::tab(app::Workspace workspace) const {
    return workspace == app::Workspace::Inversion ? inversionTab_ : plottingTab_;
}

void MainWindow::stateChanged() {
    for (QPushButton* button : {inversionTab_, plottingTab_}) {
        // The current workspace's tab gets black text, the other grey; both are disabled while a
        // run is going.
        const bool current = button == tab(app_.workspace());
        const QString style =
            QString("QPushButton { background: white; border: 0.75px solid rgb(209,209,209); color: %1; }")
                .arg(current ? "black" : "rgb(107,107,107)");
        // Setting a style sheet restyles the widget, so it is set only when it differs.
        if (button->styleSheet() != style) button->setStyleSheet(style);
        button->setEnabled(!app_.running());
    }
    workArea_->relayout();
    // The output panel and report are refreshed only while the Inversion workspace is shown.
    if (app_.workspace() == app::Workspace::Inversion) {
        refreshOutputPanel();
        refreshReport();
    }
    // The alert on show reads the current error (empty once it was cleared).
    if (alert_) {
        const QString message = breakableAnywhere(qs(app_.error().value_or("")));
        if (alert_->informativeText() != message) alert_->setInformativeText(message);
    }
    // Any pending request, a value sheet, settings, data tools or an error, queues a presentation
    // pass.
    if (app_.inversionInput() || app_.showSettings() || app_.showDataTools() || app_.error()) schedulePresentations();
}

void MainWindow::refreshOutputPanel() {
    // Writes only changed text, so notifications that change nothing do not relayout the labels.
    auto set = [](QLabel* label, const QString& text) {
        if (label->text() != text) label->setText(text);
    };
    set(outputTitle_, app_.outputOverride() ? "Selected output path" : "Default output path");
    const QString path = qs(app_.output().string());
    outputPath_->setLine(path);
    // A tooltip wider than the screen wraps, but only where the path allows.
    const QString tip = breakableAnywhere(path);
    if (outputPath_->toolTip() != tip) outputPath_->setToolTip(tip);
    const SolverSettings& s = app_.settings();
    auto onOff = [](const char* title, bool on) {
        return QString("%1 <span style=\"%2\">%3</span>")
            .arg(title, on ? "color: rgb(40,160,60); font-weight: 600;" : "color: rgb(128,128,128);",
                 on ? "On" : "Off");
    };
    set(correction_, onOff("Automatic Correction:", s.automaticCorrection));
    set(pattern_, onOff("Pattern-Constrained:", app_.pciEnabled()));
    set(timeLapse_, QString("Time-Lapse: ") + (s.mode == WorkflowMode::timeLapse ? "On" : "Off"));
    const std::vector<Layout::StatusLine> lines = Layout::referenceLines(s);
    referenceBox_->setVisible(!lines.empty());
    for (std::size_t k = 0; k < referenceLabels_.size(); ++k) {
        ElidedLabel* label = referenceLabels_[k];
        label->setVisible(k < lines.size());
        if (k >= lines.size()) continue;
        const Layout::StatusLine& line = lines[k];
        const QString text = qs(line.text);
        // The file's name is what may be shortened; its whole path is the tooltip.
        const QString name = line.file ? qs(line.file->filename().string()) : text;
        // Warnings and "Not selected" wrap instead, so they are always read whole.
        label->setWordWrap(!line.file);
        // The prefix is the text less the file name's length from its end: for "Reference:
        // run.dat" with name "run.dat", "Reference: " stays whole and only the name may be elided.
        // With no file the name is the whole text and the prefix is empty.
        label->setLine(text.left(text.size() - name.size()), name);
        const QString tip = line.file ? breakableAnywhere(qs(line.file->string())) : QString();
        if (label->toolTip() != tip) label->setToolTip(tip);
        // Warning lines are red, others black; the palette is replaced only on change.
        const QColor colour = line.warning ? Qt::red : Qt::black;
        if (label->palette().color(QPalette::WindowText) != colour) {
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, colour);
            label->setPalette(palette);
        }
    }
}

void MainWindow::refreshReport() {
    const std::string text = Layout::reportText(app_);
    const std::string old = report_->toPlainText().toStdString();
    switch (Layout::reportUpdate(old, text)) {
        case Layout::ReportUpdate::none:
            return;
        case Layout::ReportUpdate::replace: {
            // The scroll position is left where it was.
            const int position = report_->verticalScrollBar()->value();
            report_->setPlainText(qs(text));
            // An empty pane had no scroll position worth keeping.
            if (!old.empty()) report_->verticalScrollBar()->setValue(position);
            return;
        }
        case Layout::ReportUpdate::replaceAndScroll: {
            // Only the new tail is appended, then the view follows it.
            QTextCursor cursor(report_->document());
            cursor.movePosition(QTextCursor::End);
            // Appends what lies past the old text's length, so this case relies on the new text
            // starting with the old one.
            cursor.insertText(qs(text.substr(old.size())));
            report_->verticalScrollBar()->setValue(report_->verticalScrollBar()->maximum());
            return;
        }
    }
}

void MainWindow::schedulePresentations() {
    // Many notifications in one event loop turn lead to a single pass, run after control returns
    // to the loop.
    if (presentationScheduled_) return;
    presentationScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        presentationScheduled_ = false;
        presentPending();
    });
}

void MainWindow::presentPending() {
    // The alert may appear over a sheet.
    const bool sheetShown = valueSheet_ || settingsSheet_ || dataToolsSheet_;
    // Shows the sheet; closing it clears the field that asked for it.
    auto present = [this](QDialog* sheet, QPointer<QDialog>& shown, std::function<void()> dismissed) {
        // Each sheet deletes itself on close; its QPointer then becomes null, so sheetShown is
        // false on the next pass.
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        shown = sheet;
        connect(sheet, &QDialog::finished, this, [this, dismissed] {
            dismissed();
            // Rescheduling lets the next pending request show once this sheet has gone.
            schedulePresentations();
        });
        sheet->open();
    };
    if (sheetShown) {
        // One window-modal sheet at a time.
    } else if (app_.inversionInput()) {
        present(new ValueSheetDialog(app_, *app_.inversionInput(), this), valueSheet_,
                [this] { app_.inversionInput.set(std::nullopt); });
    } else if (app_.showSettings()) {
        present(new SettingsSheetDialog(app_, this), settingsSheet_, [this] { app_.showSettings.set(false); });
    } else if (app_.showDataTools()) {
        present(new DataToolsSheetDialog(app_, this), dataToolsSheet_, [this] { app_.showDataTools.set(false); });
    }
    // At most one alert exists, opened even while a sheet is shown; it is parented to an open
    // value or settings sheet so it shows over it.
    if (!alert_ && app_.error()) {
        QWidget* over = valueSheet_      ? static_cast<QWidget*>(valueSheet_.data())
                        : settingsSheet_ ? static_cast<QWidget*>(settingsSheet_.data())
                                         : static_cast<QWidget*>(this);
        auto* box = new QMessageBox(over);
        box->setObjectName("alert");
        box->setWindowTitle("Orvel-TOMO2D");
        box->setWindowModality(Qt::WindowModal);
        box->setIcon(QMessageBox::Warning);
        // The message names the application too: some window managers hide titles.
        box->setText("<b>Orvel-TOMO2D</b>");
        box->setInformativeText(breakableAnywhere(qs(app_.error().value_or(""))));
        box->addButton("OK", QMessageBox::AcceptRole);
        // Copying gives the message as written, without the break points.
        auto* copy = new QShortcut(QKeySequence::Copy, box);
        copy->setContext(Qt::WidgetWithChildrenShortcut);
        connect(copy, &QShortcut::activated, box, [box] {
            // Strips U+200B zero-width spaces from the shown text before copying it.
            QGuiApplication::clipboard()->setText(box->informativeText().remove(QChar(0x200B)));
        });
        box->setAttribute(Qt::WA_DeleteOnClose);
        alert_ = box;
        connect(box, &QDialog::finished, this, [this] {
            // Closing the alert clears the error, so a later error can open a new alert.
            app_.error.set(std::nullopt);
            schedulePresentations();
        });
        box->open();
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    // The close handler runs only when the close was accepted.
    if (event->isAccepted() && closeHandler_) closeHandler_();
}

void MainWindow::placeOnScreen() {
    const QScreen* screen = this->screen();
    if (!screen) return;
    const QWindow* handle = windowHandle();
    placeOn(screen->availableGeometry(), handle ? handle->frameMargins() : QMargins());
    // With no handle or null frame margins the margins are unknown, so placement is marked for
    // repeating once event sees real margins.
    awaitingFrame_ = !handle || handle->frameMargins().isNull();
}

void MainWindow::placeOn(const QRect& available, const QMargins& frame) {
    const QSize minimum = minimumSizeHint().expandedTo(minimumSize());
    const Layout::WindowRect box = Layout::freshWindowGeometry(
        {available.x(), available.y(), available.width(), available.height()},
        {frame.left(), frame.top(), frame.right(), frame.bottom()}, minimum.width(), minimum.height());
    setGeometry(box.x, box.y, box.width, box.height);
}

bool MainWindow::event(QEvent* event) {
    const bool handled = QMainWindow::event(event);
    // The window manager frames the window before it maps it; the window is
    // activated or moved soon after.
    const QEvent::Type type = event->type();
    if (awaitingFrame_ && (type == QEvent::WindowActivate || type == QEvent::Move || type == QEvent::Resize)) {
        const QWindow* handle = windowHandle();
        if (handle && !handle->frameMargins().isNull()) {
            awaitingFrame_ = false;
            // The flag is cleared first so this re-placement happens once; it runs on the next
            // loop turn, after the current event is done.
            QTimer::singleShot(0, this, [this] { placeOnScreen(); });
        }
    }
    return handled;
}

void MainWindow::exportFigure() {
    const auto file = QtServices::chooseSaveFile(this, "Orvel-section.png");
    // A cancelled file dialog exports nothing.
    if (!file) return;
    figure_->exportFigure(*file);
}

}  // namespace orvel::qt
