#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace talmir::ui {

// Text from the server, customers or cashiers is shown as it is written, never read as markup.
// Qt guesses rich text in labels and tooltips from a leading tag, so every such text goes through here.

// A label that shows `text` as plain text.
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);

// Sets `text` as plain text on an existing label.
void setPlainText(QLabel* label, const QString& text);

// A tooltip that shows `text` as written (tooltips have no plain-text switch of their own).
void setPlainToolTip(QWidget* widget, const QString& text);
QString plainToolTip(const QString& text);

// Button, menu and action texts treat "&" as a shortcut mark; doubles it so "Pérez & Hijos" stays whole.
QString escapeMnemonic(const QString& text);

} // namespace talmir::ui
