#pragma once

#include <QString>

class QFrame;
class QLabel;
class QWidget;

namespace talmir::ui {

// A coloured box of the theme ("success", "info", "warning", "error") with an optional bold title and a
// wrapped text; the labels are named "noticeTitle" and "noticeText". Texts are plain unless `richText`.
QFrame* noticeBox(
    const QString& kind, const QString& title, const QString& text, QWidget* parent = nullptr, bool richText = false);
// The text label of such a box.
QLabel* noticeText(QFrame* box);
// Sets kind, title (hidden when empty) and text.
void setNotice(QFrame* box, const QString& kind, const QString& title, const QString& text, bool richText = false);

// "<b>" + text + "</b>" with the text escaped: a bold piece of a rich line.
QString bold(const QString& text);
QString escaped(const QString& text);

} // namespace talmir::ui
