#pragma once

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

// A figure ratio with its automatic flag: "auto" or a positive number.
class RatioField : public LabelledField {
    Q_OBJECT

public:
    RatioField(const QString& title, app::RatioFieldState::Binding binding,
               std::function<void(const std::string&)> report, QWidget* parent);
    // The bound values changed elsewhere.
    void boundChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show();
    std::unique_ptr<app::RatioFieldState> state_;
};

// A positive value for which "auto" asks for the automatic value.
class AutoValueField : public LabelledField {
    Q_OBJECT

public:
    AutoValueField(const QString& title, app::AutoValueFieldState::Binding binding,
                   std::function<void(const std::string&)> report, QWidget* parent);
    void boundChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show();
    std::unique_ptr<app::AutoValueFieldState> state_;
};

}  // namespace orvel::qt
