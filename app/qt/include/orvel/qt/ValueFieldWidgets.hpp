#pragma once

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <memory>

#include "orvel/app/ValueField.hpp"

namespace orvel::qt {

// A label 112 wide and a small line edit; the base of the panel's rows.
class LabelledField : public QWidget {
    Q_OBJECT

public:
    LabelledField(const QString& title, QWidget* parent);
    QLineEdit* field() const { return field_; }
    QLabel* label() const { return label_; }

protected:
    QLabel* label_ = nullptr;
    QLineEdit* field_ = nullptr;
};

// A line edit bound to a number through a NumberFieldState: the value changes
// on Return or when the focus leaves, and only to what the text reads as; an
// entry that is not taken stays as typed, in red, with the reason as tooltip.
// While empty it shows the value as placeholder. Return on an entry that is
// not taken stays in the field (a dialog's default button is not pressed).
class NumberField : public QLineEdit {
    Q_OBJECT

public:
    NumberField(const QString& name, app::NumberFieldState::Binding binding, QWidget* parent = nullptr);

    // The bound value changed elsewhere.
    void boundChanged();
    // Takes the entry as Return would.
    void commit();
    const app::NumberFieldState& state() const { return state_; }

signals:
    // An entry was refused, a refused one was refused again with another
    // text, or a refused one gave way.
    void refusalChanged();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // `committed`: after Return or the focus leaving, when a refusal is news.
    void showState(bool committed = false);

    app::NumberFieldState state_;
    // The text last refused on commit.
    QString refusedText_;
};

// A labelled field that shows the text of a field state (RatioFieldState or
// AutoValueFieldState) and forwards edits and focus changes to it.
template <class State>
class StateField : public LabelledField {
public:
    StateField(const QString& title, typename State::Binding binding, std::function<void(const std::string&)> report,
               QWidget* parent)
        : LabelledField(title, parent), state_(std::make_unique<State>(std::move(binding), std::move(report))) {
        show();
        field_->installEventFilter(this);
        connect(field_, &QLineEdit::textEdited, this,
                [this](const QString& text) { state_->edited(text.toStdString()); });
    }

    // The bound values changed elsewhere.
    void boundChanged() {
        state_->boundChanged();
        show();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
            state_->focusChanged(event->type() == QEvent::FocusIn);
            show();
        }
        return LabelledField::eventFilter(watched, event);
    }

    void show() {
        const QString text = QString::fromStdString(state_->text());
        if (field_->text() != text) field_->setText(text);
    }

    std::unique_ptr<State> state_;
};

// A figure ratio with its automatic flag: "auto" or a positive number; Return
// commits like leaving the field.
class RatioField : public StateField<app::RatioFieldState> {
public:
    RatioField(const QString& title, app::RatioFieldState::Binding binding,
               std::function<void(const std::string&)> report, QWidget* parent);
};

// A positive value for which "auto" asks for the automatic value; Return commits.
class AutoValueField : public StateField<app::AutoValueFieldState> {
public:
    AutoValueField(const QString& title, app::AutoValueFieldState::Binding binding,
                   std::function<void(const std::string&)> report, QWidget* parent);
};

}  // namespace orvel::qt
