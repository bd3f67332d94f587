/*
 * A small tool window that shows the model's progress text on three single-row lines, with a
 * button underneath that asks the model to cancel the run. It refreshes from two sources: the
 * model's observer callback and a half-second timer. The timer keeps time-dependent text moving
 * even when nothing is published, since progressText is given the current clock. The observer is
 * registered in the constructor and removed in the destructor. Closing by the user is refused
 * while the model reports a run.
 */
#include "orvel/qt/MainWindowProgress.hpp"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "orvel/app/ProgressPanel.hpp"
#include "orvel/qt/FigureAppearance.hpp"
#include "orvel/qt/MainWindowStyle.hpp"

namespace orvel::qt {

ProgressWindow::ProgressWindow(app::AppModel& app, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint), app_(app) {
    setObjectName("progressWindow");
    setWindowTitle("Calculation running");
    // Closing only hides the widget; deleting it is left to whoever created it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Three lines of one row each: a long status is shortened (whole in its
    // tooltip) rather than wrapped, so the window never changes height and the
    // button stays where the pointer expects it.
    auto* text = new QWidget(this);
    text->setObjectName("progressText");
    auto* lines = new QVBoxLayout(text);
    lines->setContentsMargins(15, 15, 15, 15);
    lines->setSpacing(0);
    for (ElidedLabel*& line : lines_) {
        line = new ElidedLabel(Qt::ElideRight, text);
        line->setFont(interfaceFont());
        line->setWholeLineTip(true);
        lines->addWidget(line);
    }
    lines->addStretch(1);
    layout->addWidget(text, 1);

    auto* bar = new QWidget(this);
    bar->setStyleSheet("background: rgb(237,237,237);");
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 10, 0, 10);
    cancel_ = new QPushButton("Cancel calculation", bar);
    cancel_->setObjectName("cancelCalculation");
    cancel_->setFont(interfaceFont());
    cancel_->setFixedHeight(29);
    cancel_->setStyleSheet(
        "QPushButton { background: rgb(240,240,240); border: 1px solid rgb(199,199,199); padding: 0 12px; }"
        "QPushButton:disabled { color: rgb(150,150,150); }");
    row->addStretch();
    row->addWidget(cancel_);
    row->addStretch();
    layout->addWidget(bar);

    connect(cancel_, &QPushButton::clicked, this, [this] { app_.cancelRun(); });
    refresh();
    // The height is read from the layout after the first refresh, so the three lines already hold
    // real text, with 132 as a floor. The fixed size stops the window from resizing as the status
    // changes.
    setFixedSize(242, std::max(132, layout->sizeHint().height()));
    observer_ = app_.observe([this] { refresh(); });
    ticker_.setInterval(500);
    connect(&ticker_, &QTimer::timeout, this, [this] { refresh(); });
    ticker_.start();
}

ProgressWindow::~ProgressWindow() { app_.removeObserver(observer_); }

QString ProgressWindow::text() const {
    QStringList shown;
    for (const ElidedLabel* line : lines_) shown << line->text();
    return shown.join('\n');
}

void ProgressWindow::refresh() {
    const auto lines = app::progressLines(app_.progressText(app::AppModel::Clock::now()));
    // Labels past the number of lines returned keep their earlier text.
    for (std::size_t k = 0; k < lines.size(); ++k) lines_[k]->setLine(QString::fromStdString(lines[k]));
    // The button greys out once the status starts with "Cancelling", so a second cancel is not
    // sent. It turns back on if the status changes to anything else.
    cancel_->setEnabled(!app_.status().starts_with("Cancelling"));
}

void ProgressWindow::placeOverParent() {
    QWidget* parent = parentWidget();
    if (!parent) return;
    const QPoint corner = parent->frameGeometry().topLeft();
    move(corner + QPoint(90, 90));
}

// Refused while running, so the window cannot be dismissed before the run ends; MenuBar hides and
// removes it once running turns false.
void ProgressWindow::closeEvent(QCloseEvent* event) {
    if (app_.running()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

}  // namespace orvel::qt
