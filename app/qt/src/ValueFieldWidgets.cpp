/*
 * Binds Qt line edits to application field-state objects: user edits and Return go to the state,
 * and the widget's text, placeholder, tooltip and text colour are redrawn from it. `NumberField`
 * forwards edits, commits, focus changes and bound changes to its state, then calls `showState`.
 * `showState` emits `refusalChanged` when a refusal appears, clears or is committed for a new
 * text. `LabelledField` lays out a fixed-width label beside a stretching line edit. `RatioField`
 * and `AutoValueField` build on that row and differ only in how they handle Return.
 */
#include "orvel/qt/ValueFieldWidgets.hpp"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>

namespace orvel::qt {

NumberField::NumberField(const QString& name, app::NumberFieldState::Binding binding, QWidget* parent)
    : QLineEdit(parent), state_(std::move(binding)) {
    setAccessibleName(name);
    // `textEdited` fires only for user edits, not for `setText`, so the `setText` inside
    // `showState` does not loop back into the state.
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
        state_.edited(text.toStdString());
        showState();
    });
    connect(this, &QLineEdit::returnPressed, this, &NumberField::commit);
    showState();
}

void NumberField::commit() {
    state_.commit();
    // Passing true lets a refusal of a newly committed text count as a change even when the
    // tooltip already shows a refusal.
    showState(true);
}

void NumberField::keyPressEvent(QKeyEvent* event) {
    // The base handler emits `returnPressed`, so `commit` has already run and `refusal()` reflects
    // the committed entry.
    QLineEdit::keyPressEvent(event);
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && state_.refusal()) {
        // The entry was not taken: Return stays here, on it, instead of
        // pressing the dialog's default button and closing it unseen.
        event->accept();
    }
}

void NumberField::boundChanged() {
    state_.boundChanged();
    showState();
}

void NumberField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    state_.focusChanged(true);
}

void NumberField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // A context menu or other popup takes the focus only for a moment.
    if (event->reason() != Qt::PopupFocusReason) {
        state_.focusChanged(false);
        showState(true);
    }
}

void NumberField::showState(bool committed) {
    const QString text = QString::fromStdString(state_.text());
    // `setText` moves the cursor to the end, so it is skipped while the text already matches what
    // the user typed.
    if (this->text() != text) setText(text);
    setPlaceholderText(QString::fromStdString(state_.shown()));
    const bool refused = state_.refusal().has_value();
    const QString tip = refused ? QString::fromStdString(*state_.refusal()) : QString();
    bool changed = false;
    if (toolTip() != tip) {
        setToolTip(tip);
        QPalette colours;  // empty: the inherited colours
        if (refused) {
            colours = palette();
            colours.setColor(QPalette::Text, Qt::red);
        }
        setPalette(colours);
        changed = true;
    }
    // Typing over a refused entry is not news; refusing another text is.
    if (committed && refused && text != refusedText_) changed = true;
    // For example, committing "abc" refused stores it; committing "abd" refused then emits again;
    // an accepted entry clears it, so the next refusal is news.
    if (!refused) {
        refusedText_.clear();
    } else if (committed) {
        refusedText_ = text;
    }
    if (changed) emit refusalChanged();
}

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
    // Return here only drops the focus and makes no commit call, unlike `AutoValueField` below.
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
