#pragma once

// Pieces the note dialogs share: the heading with its icon, a field under its caption, and a step's title.

#include <QString>

class QHBoxLayout;
class QLabel;
class QWidget;

namespace talmir::ui {
struct Theme;
}

namespace talmir::fiscal {

// The icon and the bold title a dialog opens with.
QHBoxLayout* dialogHeading(const QString& title, const QString& icon, const ui::Theme& theme, QWidget* parent);
// The caption above the input (the caption is the input's buddy).
QWidget* labelledField(const QString& caption, QWidget* input, QWidget* parent);
// "Paso 1 · Factura afectada".
QLabel* stepTitle(const QString& text, const ui::Theme& theme, QWidget* parent);
// `inner` inside a holder named `name` (a notice box keeps its own name, which the theme styles).
QWidget* namedHolder(const QString& name, QWidget* inner, QWidget* parent);
// A line of text coloured as an error or as a caption.
QLabel* errorLine(QWidget* parent, const QString& name);
QLabel* captionLine(const QString& text, const ui::Theme& theme, QWidget* parent, const QString& name = {});

} // namespace talmir::fiscal
