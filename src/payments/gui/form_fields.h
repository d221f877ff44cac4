#pragma once

// Small pieces the payment forms share: fields that keep only what they may hold while typed, a caption
// over a field, buttons in the theme's variants and a line of text in a notice colour.

#include <QString>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace talmir::ui {
struct Theme;
}

namespace talmir::payments {

// A field named `name` with a placeholder and an accessible name.
QLineEdit* textField(const QString& name, const QString& placeholder, QWidget* parent);
// Digits only, at most `limit` of them: anything else typed is dropped.
QLineEdit* digitsField(const QString& name, int limit, const QString& placeholder, QWidget* parent);
// An amount: digits and one decimal point or comma, at most two decimals.
QLineEdit* amountField(const QString& name, const QString& placeholder, QWidget* parent);
// A document: upper case, V, E, J, G or P only first, then digits.
QLineEdit* documentField(const QString& name, const QString& placeholder, QWidget* parent);

// A caption over the field (its buddy), both in one box.
QWidget* captioned(const QString& caption, QWidget* field, QWidget* parent);

// The bank selector of the checkout's forms: every bank of the list, the first chosen.
QComboBox* bankSelector(const QString& name, QWidget* parent);

// "contained" or "outlined" in the primary colour; a disabled button keeps the theme's own look.
QPushButton* button(const QString& name, const QString& text, bool contained, QWidget* parent);
void setContained(QPushButton* button, bool contained);

// A wrapped plain-text line in the colour of a notice kind ("error", "warning", "info", "success"), hidden
// while empty.
QLabel* statusLine(const QString& name, QWidget* parent);
void setStatus(QLabel* line, const ui::Theme& theme, const QString& kind, const QString& text);

// Enter (or Return) in any of these fields runs `run`.
void onEnter(QLineEdit* field, std::function<void()> run);

// Re-reads a widget's dynamic properties into its style.
void repolish(QWidget* widget);

} // namespace talmir::payments
