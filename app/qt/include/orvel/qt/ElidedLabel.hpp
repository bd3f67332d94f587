#pragma once

#include <QLabel>

namespace orvel::qt {

// One line of text that never asks for more width than it is given: what does
// not fit is shortened with "…" where the mode says (in the middle for file
// names, so that their start and extension stay), while text() keeps the whole
// line. A leading part, such as a "Prior Model: " title, can be kept whole.
// With word wrap on it is a plain label that wraps the whole line.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);

    // The whole line: `kept` as it is, then `rest`, shortened when needed.
    void setLine(const QString& kept, const QString& rest);
    void setLine(const QString& line) { setLine(QString(), line); }
    // Whether the whole line is the tooltip while it is shortened (off: the
    // tooltip is the caller's).
    void setWholeLineTip(bool on);
    // Whether the line can be selected with the mouse; only while it is shown
    // whole, since a shortened line is not the text a selection would copy.
    void setSelectable(bool on);
    // What is drawn at the current width.
    QString shownText() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect textBox() const;
    void updateTip();
    void updateSelectable();

    Qt::TextElideMode mode_;
    qsizetype kept_ = 0;
    bool wholeLineTip_ = false;
    bool selectable_ = false;
};

// Message boxes and tooltips wrap only between words, so a long path would run
// past their right edge: zero-width spaces inside long words let them break
// anywhere.
QString breakableAnywhere(const QString& text);

}  // namespace orvel::qt
