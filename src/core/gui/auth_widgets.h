#pragma once

// Pieces the pairing screen, the sign-in page and the lock share: the centred card, alert boxes,
// labelled fields with their help line, and the few icons of these screens.

#include "ui/theme.h"

#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QString>

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace talmir::authui {

// A full-size page on the theme's `surface` ("muted", "background") with one card centred in it, at most
// `maxWidth` wide. Returns the card's layout.
QVBoxLayout* centredCard(QWidget* page, int maxWidth, const QString& surface);

// A box of text in the tones of a role (error, warning, info); hidden while empty.
class AlertBox : public QLabel
{
    Q_OBJECT
public:
    explicit AlertBox(ui::ColorRole role, QWidget* parent = nullptr);
    // Empty hides the box.
    void setMessage(const QString& text);
};

// The line under a field: its help in the secondary colour, or a message in a role's colour.
class HelpLine : public QLabel
{
    Q_OBJECT
public:
    HelpLine(const ui::Theme& theme, QWidget* parent = nullptr);
    void showHelp(const QString& text);
    void showMessage(const QString& text, ui::ColorRole role, bool bold = false);

private:
    void setBold(bool bold);
};

// A caption above a field.
QLabel* fieldLabel(const QString& text, QWidget* buddy, const ui::Theme& theme);

// Adds to `card` a field under its caption, with its help line below it.
void addField(QVBoxLayout* card, const QString& caption, QLineEdit* field, HelpLine* help, const ui::Theme& theme);

// The screen's main button: contained, in the primary colour, 48 px high, never pressed by Enter alone.
QPushButton* primaryButton(const QString& text, const QString& objectName);

// A small centred note in the secondary colour, as under a card's button.
QLabel* centredNote(const QString& text, const ui::Theme& theme);

// Icons of these screens, drawn in `color`: "monitor", "eye", "eye-off", "shield-keyhole".
QIcon screenIcon(const QString& name, const QColor& color);
QPixmap screenIconPixmap(const QString& name, int size, const QColor& color);

// Fields whose content no input method should remember or predict.
void markPrivate(QLineEdit* field);

} // namespace talmir::authui
