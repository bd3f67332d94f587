#include "orvel/qt/MainWindowProgress.hpp"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "orvel/qt/FigureAppearance.hpp"
#include "orvel/qt/MainWindowStyle.hpp"

namespace orvel::qt {

ProgressWindow::ProgressWindow(app::AppModel& app, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint), app_(app) {
    setObjectName("progressWindow");
    setWindowTitle("Calculation running");
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFixedWidth(242);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    text_ = new QLabel(this);
    text_->setObjectName("progressText");
    text_->setFont(interfaceFont());
    text_->setMargin(15);
    text_->setWordWrap(true);
    layout->addWidget(text_);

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
    observer_ = app_.observe([this] { refresh(); });
    ticker_.setInterval(500);
    connect(&ticker_, &QTimer::timeout, this, [this] { refresh(); });
    ticker_.start();
    resize(242, 132);
    refresh();
}

ProgressWindow::~ProgressWindow() { app_.removeObserver(observer_); }

void ProgressWindow::refresh() {
    const QString text = QString::fromStdString(app_.progressText(app::AppModel::Clock::now()));
    if (text_->text() != text) {
        text_->setText(text);
        // A long status wraps: the window grows to show every line.
        layout()->activate();
        const int height = layout()->totalHeightForWidth(width());
        if (height > 0 && height != this->height()) setFixedHeight(height);
    }
    cancel_->setEnabled(!app_.status().starts_with("Cancelling"));
}

void ProgressWindow::placeOverParent() {
    QWidget* parent = parentWidget();
    if (!parent) return;
    const QPoint corner = parent->frameGeometry().topLeft();
    move(corner + QPoint(90, 90));
}

void ProgressWindow::closeEvent(QCloseEvent* event) {
    if (app_.running()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

}  // namespace orvel::qt
