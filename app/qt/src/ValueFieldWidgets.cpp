#include "orvel/qt/ValueFieldWidgets.hpp"

#include <QEvent>
#include <QHBoxLayout>

namespace orvel::qt {

LabelledField::LabelledField(const QString& title, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    label_ = new QLabel(title, this);
    label_->setFixedWidth(112);
    label_->setWordWrap(true);
    field_ = new QLineEdit(this);
    field_->setAccessibleName(title);
    field_->setAttribute(Qt::WA_MacSmallSize);
    row->addWidget(label_);
    row->addWidget(field_, 1);
}

RatioField::RatioField(const QString& title, app::RatioFieldState::Binding binding,
                       std::function<void(const std::string&)> report, QWidget* parent)
    : LabelledField(title, parent), state_(std::make_unique<app::RatioFieldState>(std::move(binding), std::move(report))) {
    show();
    field_->installEventFilter(this);
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { state_->edited(text.toStdString()); });
    connect(field_, &QLineEdit::returnPressed, this, [this] { field_->clearFocus(); });
}

void RatioField::show() {
    const QString text = QString::fromStdString(state_->text());
    if (field_->text() != text) field_->setText(text);
}

void RatioField::boundChanged() {
    state_->boundChanged();
    show();
}

bool RatioField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        state_->focusChanged(event->type() == QEvent::FocusIn);
        show();
    }
    return LabelledField::eventFilter(watched, event);
}

AutoValueField::AutoValueField(const QString& title, app::AutoValueFieldState::Binding binding,
                               std::function<void(const std::string&)> report, QWidget* parent)
    : LabelledField(title, parent),
      state_(std::make_unique<app::AutoValueFieldState>(std::move(binding), std::move(report))) {
    show();
    field_->installEventFilter(this);
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { state_->edited(text.toStdString()); });
    connect(field_, &QLineEdit::returnPressed, this, [this] {
        state_->commit();
        show();
    });
}

void AutoValueField::show() {
    const QString text = QString::fromStdString(state_->text());
    if (field_->text() != text) field_->setText(text);
}

void AutoValueField::boundChanged() {
    state_->boundChanged();
    show();
}

bool AutoValueField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        state_->focusChanged(event->type() == QEvent::FocusIn);
        show();
    }
    return LabelledField::eventFilter(watched, event);
}

}  // namespace orvel::qt
