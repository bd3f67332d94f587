/*
 * A one-line label that, when too narrow, keeps its first kept_ characters whole and shortens only
 * the rest with the chosen elide mode; word-wrapped labels behave as plain QLabels. setLine stores
 * the line and the kept length, shownText works out what fits, paintEvent draws that shortened
 * string itself, and minimumSizeHint asks only for the kept part plus "…". After each text change
 * or resize, the tooltip and mouse selection are updated: the tooltip holds the full line only
 * while it is shortened, and selection is offered only while it is whole.
 */
#include "orvel/qt/ElidedLabel.hpp"

#include <QCursor>
#include <QPainter>
#include <QRegularExpression>
#include <QToolTip>
#include <QStyle>

namespace orvel::qt {

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void ElidedLabel::setLine(const QString& kept, const QString& rest) {
    // This is compared before kept_ is overwritten. If only the kept length changes, the text
    // stays equal, setText is skipped and nothing would repaint, so update() is called instead.
    const bool keptChanged = kept_ != kept.size();
    kept_ = kept.size();
    const QString line = kept + rest;
    if (text() != line) {
        setText(line);
    } else if (keptChanged) {
        update();
    }
    updateTip();
    updateSelectable();
}

void ElidedLabel::setWholeLineTip(bool on) {
    wholeLineTip_ = on;
    updateTip();
}

void ElidedLabel::setSelectable(bool on) {
    selectable_ = on;
    updateSelectable();
}

QRect ElidedLabel::textBox() const {
    const int m = margin();
    return contentsRect().adjusted(m, m, -m, -m);
}

QString ElidedLabel::shownText() const {
    const QString line = text();
    if (wordWrap()) return line;
    const QFontMetrics metrics = fontMetrics();
    const int width = textBox().width();
    if (metrics.horizontalAdvance(line) <= width) return line;
    // This clamps the kept part, because kept_ may exceed the line's length.
    const qsizetype kept = std::min(kept_, line.size());
    const QString head = line.left(kept);
    // For example, a box 200 wide with a kept head 80 wide leaves 120 for the shortened rest. If
    // that is no wider than "…", the line is shortened as a whole instead.
    const int room = width - metrics.horizontalAdvance(head);
    // Too narrow for even the kept part: the whole line is shortened.
    if (room <= metrics.horizontalAdvance(QChar(0x2026))) return metrics.elidedText(line, mode_, width);
    return head + metrics.elidedText(line.mid(kept), mode_, room);
}

QSize ElidedLabel::minimumSizeHint() const {
    if (wordWrap()) return QLabel::minimumSizeHint();
    // Room for the kept part and "…"; a shorter line needs only its own width.
    const QFontMetrics metrics = fontMetrics();
    const QString line = text();
    // The smaller of the two widths is used, so a short line never asks for more room than the
    // kept part with "…" would take.
    const int shortest =
        std::min(metrics.horizontalAdvance(line), metrics.horizontalAdvance(line.left(kept_) + QChar(0x2026)));
    const int m = margin();
    const QMargins frame = contentsMargins();
    return {shortest + 2 * m + frame.left() + frame.right(), QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent* event) {
    // A whole line is drawn by the label itself, with its selection.
    if (wordWrap() || shownText() == text()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    style()->drawItemText(&painter, textBox(), QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), shownText(), foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    updateTip();
    updateSelectable();
}

// Selection is offered only when the whole line shows, because the shortened text is painted
// directly and not through QLabel's own text layout.
void ElidedLabel::updateSelectable() {
    const Qt::TextInteractionFlags flags =
        selectable_ && shownText() == text() ? Qt::TextSelectableByMouse : Qt::NoTextInteraction;
    if (textInteractionFlags() != flags) setTextInteractionFlags(flags);
}

void ElidedLabel::updateTip() {
    if (!wholeLineTip_) return;
    const QString tip = shownText() != text() ? text() : QString();
    if (toolTip() == tip) return;
    setToolTip(tip);
    // A tooltip on show follows the line (a status that changes under the pointer).
    if (QToolTip::isVisible() && underMouse()) QToolTip::showText(QCursor::pos(), tip, this);
}

// A zero-width space is placed after each character of a run of 25 or more non-space characters,
// except the last one and a high surrogate, so a surrogate pair is never split. A 30-character
// path of plain characters gets 29 of them.
QString breakableAnywhere(const QString& text) {
    static const QRegularExpression longWord("\\S{25,}");
    QString out;
    qsizetype from = 0;
    for (auto matches = longWord.globalMatch(text); matches.hasNext();) {
        const QRegularExpressionMatch word = matches.next();
        out += text.mid(from, word.capturedStart() - from);
        for (qsizetype k = word.capturedStart(); k < word.capturedEnd(); ++k) {
            out += text[k];
            if (k + 1 < word.capturedEnd() && !text[k].isHighSurrogate()) out += QChar(0x200B);
        }
        from = word.capturedEnd();
    }
    return out + text.mid(from);
}

}  // namespace orvel::qt
