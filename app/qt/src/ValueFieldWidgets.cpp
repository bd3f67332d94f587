#include "orvel/qt/ValueFieldWidgets.hpp"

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
    row->addWidget(label_);
    row->addWidget(field_, 1);
}

RatioField::RatioField(const QString& title, app::RatioFieldState::Binding binding,
                       std::function<void(const std::string&)> report, QWidget* parent)
    : StateField(title, std::move(binding), std::move(report), parent) {
    connect(field_, &QLineEdit::returnPressed, this, [this] { field_->clearFocus(); });
}

AutoValueField::AutoValueField(const QString& title, app::AutoValueFieldState::Binding binding,
                               std::function<void(const std::string&)> report, QWidget* parent)
    : StateField(title, std::move(binding), std::move(report), parent) {
    connect(field_, &QLineEdit::returnPressed, this, [this] {
        state_->commit();
        show();
    });
}

}  // namespace orvel::qt
