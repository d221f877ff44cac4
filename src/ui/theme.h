#pragma once

#include "core/display_settings.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QVariant>

#include <array>

class QApplication;
class QWidget;

namespace talmir::ui {

// The six tones of a colour role.
struct Tones
{
    QColor lighter;
    QColor light;
    QColor main;
    QColor dark;
    QColor darker;
    QColor contrastText;
};

enum class ColorRole {
    Primary,
    Secondary,
    Info,
    Success,
    Warning,
    Error,
};

// "primary", "success", ...: the name the style sheet's property selectors use.
QString colorRoleName(ColorRole role);

struct ThemeColors
{
    Tones primary;
    Tones secondary;
    Tones info;
    Tones success;
    Tones warning;
    Tones error;
    // Grey 50, 100, 200 ... 900.
    std::array<QColor, 10> greys;
    QColor black;
    QColor white;

    QColor textPrimary;
    QColor textSecondary;
    QColor textDisabled;
    QColor paper; // dialogs, cards, inputs
    QColor background; // the page behind them
    QColor neutral;
    QColor actionActive;
    QColor actionHover;
    QColor actionSelected;
    QColor actionFocus;
    QColor actionDisabled;
    QColor actionDisabledBackground;
    QColor divider;

    const Tones& tones(ColorRole role) const;
    // grey(50), grey(100) ... grey(900).
    QColor grey(int shade) const;
};

enum class TextStyle {
    H1,
    H2,
    H3,
    H4,
    H5,
    H6,
    Subtitle1,
    Subtitle2,
    Body1,
    Body2,
    Caption,
    Overline, // upper-case the text where it is shown
    Button,
};

// One look for every screen: a light scheme around a near-black primary and a red secondary,
// Inter for text, IBM Plex Mono for amounts and codes, radius 8.
struct Theme
{
    bool dark = false;
    ThemeColors colors;
    QString fontFamily = QStringLiteral("Inter");
    QString headingFontFamily = QStringLiteral("Hanken Grotesk");
    QString monoFontFamily = QStringLiteral("IBM Plex Mono");
    // Pixels of one rem: every size below scales with it.
    int rootFontSize = 16;
    int radius = 8;
    Qt::LayoutDirection direction = Qt::LeftToRight;

    // A size given for a 16-pixel root, scaled to this theme's root.
    int px(double sizeAt16) const;
    // The font of a text style; headings grow with the window's width (breakpoints 600, 900, 1200).
    QFont font(TextStyle style, int windowWidth = 0) const;
    // Amounts and codes: the monospaced face, slightly tightened.
    QFont monoFont(double sizeAt16 = 14, QFont::Weight weight = QFont::Normal) const;
};

// The settings' fontFamily names the web face; these are the faces bundled with the program.
QString bundledFamilyFor(const QString& settingsFamily);

Theme createAppTheme(const DisplaySettings& settings, ThemeMode mode = ThemeMode::Light);

QPalette toPalette(const Theme& theme);
QString styleSheet(const Theme& theme);

// Palette, font, style sheet and direction for the whole application.
void applyTheme(QApplication& app, const Theme& theme);

// Marks a widget as showing an amount or a code: monospaced face, tabular figures.
void useMonoFont(QWidget* widget, const Theme& theme, double sizeAt16 = 14, QFont::Weight weight = QFont::Normal);

// Sets a property the style sheet's rules select on ("tone", "box", ...). Qt reads such properties only when it
// polishes a widget, so a change on a widget already polished re-polishes it.
void setStyleProperty(QWidget* widget, const char* name, const QVariant& value);

// The colour of a widget's text: "secondary", "disabled", "info", "success", "warning", "warning-strong",
// "error", "error-strong"; empty for the primary text.
void setTone(QWidget* widget, const QString& tone);

// "rgba(r, g, b, a)" for style sheets.
QString cssColor(const QColor& color);

} // namespace talmir::ui
