/*
 * Turns the display settings and a light or dark mode into a Theme, and the Theme into a palette,
 * a default font and one application-wide style sheet. createAppTheme() gathers the values and
 * applyTheme() hands them to Qt. The sheet picks widgets by object name and by dynamic properties
 * such as "variant", "color" or "tone", so these strings are a contract with the code that builds
 * the widgets. Qt does not match the rules again when a property changes on a widget already
 * styled, which is why setStyleProperty() exists.
 */
#include "ui/theme.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <cmath>

namespace talmir::ui {

namespace {

// The values fill Tones by position, so two swapped strings still compile and only show as wrong
// colours. The last one is the text colour meant to be read on top of `main`.
Tones tones(const char* lighter, const char* light, const char* main, const char* dark, const char* darker,
    const char* contrast)
{
    return { QColor(QLatin1String(lighter)), QColor(QLatin1String(light)), QColor(QLatin1String(main)),
        QColor(QLatin1String(dark)), QColor(QLatin1String(darker)), QColor(QLatin1String(contrast)) };
}

// Works on its own copy, so the theme colour passed in stays opaque.
QColor alpha(QColor color, double a)
{
    color.setAlphaF(static_cast<float>(a));
    return color;
}

// The six roles and the grey scale are the same in both modes; only the text, surface and active
// colours differ. `highContrast` has an effect in light mode only.
ThemeColors baseColors(ThemeMode mode, bool highContrast)
{
    ThemeColors c;
    c.primary = tones("#E7E8EA", "#6E7278", "#2B2F36", "#1E2126", "#141619", "#FFFFFF");
    c.secondary = tones("#FFDAD6", "#FF5C52", "#E10600", "#A80400", "#720300", "#FFFFFF");
    c.info = tones("#CAFDF5", "#61F3F3", "#00B8D9", "#006C9C", "#003768", "#FFFFFF");
    c.success = tones("#D3FCD2", "#77ED8B", "#22C55E", "#118D57", "#065E49", "#FFFFFF");
    c.warning = tones("#FFF5CC", "#FFD666", "#FFAB00", "#B76E00", "#7A4100", "#1C252E");
    c.error = tones("#FFE9D5", "#FFAC82", "#FF5630", "#B71D18", "#7A0916", "#FFFFFF");
    // The order is the one ThemeColors::grey() indexes: entry 0 is shade 50, entry 1 is shade 100,
    // and so on to entry 9 for 900. The loop below runs to the size of c.greys, so this list must
    // never be shorter than that.
    const char* greys[] = { "#FCFDFD", "#F9FAFB", "#F4F6F8", "#DFE3E8", "#C4CDD5", "#919EAB", "#637381", "#454F5B",
        "#1C252E", "#141A21" };
    for (std::size_t i = 0; i < c.greys.size(); ++i)
        c.greys[i] = QColor(QLatin1String(greys[i]));
    c.black = QColor(0, 0, 0);
    c.white = QColor(255, 255, 255);

    // Read only after the loop has filled the greys; before it, grey() would return colours not
    // yet set.
    const QColor grey500 = c.grey(500);
    if (mode == ThemeMode::Dark) {
        c.textPrimary = c.white;
        c.textSecondary = grey500;
        c.textDisabled = c.grey(600);
        c.paper = c.grey(800);
        c.background = c.grey(900);
        // Not a step of the grey scale: it lies between grey 800 (#1C252E) and grey 700 (#454F5B),
        // so that it stands out a little from the paper.
        c.neutral = QColor(QStringLiteral("#28323D"));
        c.actionActive = grey500;
    } else {
        c.textPrimary = c.grey(800);
        c.textSecondary = c.grey(600);
        c.textDisabled = grey500;
        c.paper = c.white;
        // High contrast lifts the cards off a light grey page.
        c.background = highContrast ? c.grey(200) : c.white;
        c.neutral = c.grey(200);
        c.actionActive = c.grey(600);
    }
    // These are see-through layers of one mid grey, not solid colours, so the same values darken a
    // light surface and lighten a dark one. That is why they stand outside the branches for the
    // mode.
    c.actionHover = alpha(grey500, 0.08);
    c.actionSelected = alpha(grey500, 0.16);
    c.actionFocus = alpha(grey500, 0.24);
    c.actionDisabled = alpha(grey500, 0.80);
    c.actionDisabledBackground = alpha(grey500, 0.24);
    c.divider = alpha(grey500, 0.20);
    return c;
}

// Heading sizes in pixels at a root size of 16, for windows narrower than 600, from 600, from 900
// and from 1200.
struct HeadingSizes
{
    int base, sm, md, lg;
};

// Colours the screens pick by name: text tones, boxes of a role's tones, and the few surfaces of their own.
QString toneRules(const Theme& theme)
{
    const ThemeColors& c = theme.colors;
    const auto css = [](const QColor& color) { return cssColor(color); };
    QString rules = QStringLiteral(R"(
*[tone="secondary"], *[tone="help"] { color: %1; }
*[tone="disabled"] { color: %2; }
*[tone="info"] { color: %3; }
*[tone="success"] { color: %4; }
*[tone="warning"] { color: %5; }
*[tone="warning-strong"] { color: %6; }
*[tone="error"] { color: %7; }
*[tone="error-strong"] { color: %8; }
)")
                        .arg(css(c.textSecondary), css(c.textDisabled), css(c.info.dark), css(c.success.dark),
                            css(c.warning.dark), css(c.warning.darker), css(c.error.main), css(c.error.dark));

    // The role's name becomes the property value to match, so a label with box="error" gets the
    // darker error tone on the lighter one. `box` and `alert` share colours and differ in padding
    // and corners; `badge` uses the main tone with its contrast text.
    for (ColorRole role : { ColorRole::Primary, ColorRole::Secondary, ColorRole::Info, ColorRole::Success,
             ColorRole::Warning, ColorRole::Error }) {
        const Tones& t = c.tones(role);
        rules += QStringLiteral(R"(
QLabel[box="%1"] { background-color: %2; color: %3; border-radius: 6px; padding: 8px; }
QLabel[alert="%1"] { background-color: %2; color: %3; border-radius: 8px; padding: 10px 12px; }
QLabel[pill="%1"] { background-color: %4; color: %3; border-radius: 10px; font-weight: bold; }
QLabel[badge="%1"] { background-color: %5; color: %6; border-radius: 6px; padding: 2px 8px; }
)")
                     .arg(colorRoleName(role), css(t.lighter), css(t.darker), css(t.light), css(t.main),
                         css(t.contrastText));
    }
    rules += QStringLiteral(R"(
QLabel[dense="true"] { padding: 6px 8px; }
QFrame[rule="solid"] { background-color: %1; border: none; }
QFrame[popup="true"] { background-color: %2; border: 1px solid %1; border-radius: 8px; }
QWidget#headerBar { background-color: %2; border-bottom: 1px solid %1; }
QLabel#brandMark { border-radius: 8px; background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 %3, stop:1 %4); }
QWidget#headerBar QLabel#avatar { border-radius: 17px; background-color: %5; color: %6; }
)")
                 .arg(css(c.divider), css(c.paper), css(c.primary.light), css(c.primary.darker), css(c.primary.main),
                     css(c.primary.contrastText));
    // Two arg() calls fill fifteen markers. A call with several strings replaces the
    // lowest-numbered markers still there in one pass, so the first takes %1 to %9 and the second
    // starts at %10: grey 200 is %10 and the darker success tone is %15. A new marker must keep
    // the numbers without a gap, and its value must go at the matching place, or the values after
    // it shift.
    rules += QStringLiteral(R"(
*[tone="inverse"] { color: %1; }
*[surface="muted"] { background-color: %2; }
*[surface="background"] { background-color: %3; }
QFrame[rule="line"] { color: %4; }
QFrame[rule="dashed"] { border: none; border-top: 1px dashed %4; }
QLabel[iconTile="primary"] { background-color: %5; border-radius: 12px; }
QPushButton[variant="bare"] { border: none; padding: 0px; background: transparent; }
QFrame[outline="dashed-warning"] { border: 1px dashed %6; border-radius: 4px; }
QFrame#checklistCard { background-color: %7; border-radius: 12px; }
QLabel[setupStep="check"] { background-color: %8; color: %9; border-radius: 28px; font-size: 30px; font-weight: 700; }
QFrame[setupStep="row"] { border: 1px solid %10; border-radius: 10px; }
QLabel[setupStep="circle"] { background-color: %11; color: %12; border-radius: 16px; font-weight: 700; }
QLabel[setupStep="circle"][done="true"] { background-color: %8; color: %9; }
QLabel[setupStep="chip"] { background-color: %10; color: %13; border-radius: 10px; padding: 2px 10px; }
QLabel[setupStep="chip"][done="true"] { background-color: %14; color: %15; }
)")
                 .arg(css(c.grey(200)), css(c.grey(100)), css(c.background), css(c.divider), css(c.primary.lighter),
                     css(c.warning.main), css(c.paper), css(c.success.main), css(c.success.contrastText))
                 .arg(css(c.grey(200)), css(c.grey(300)), css(c.textPrimary), css(c.textSecondary),
                     css(c.success.lighter), css(c.success.darker));
    // The sales screen: its dark band (darker red while a return is under way) and its boxes.
    rules += QStringLiteral(R"(
QFrame#posHeader { background-color: #111827; }
QFrame#posHeader[returnMode="true"] { background-color: #7f1d1d; }
QFrame#posHeader QLabel#brandCaption { color: %1; }
QFrame#customerCard { background-color: %2; border-radius: 8px; }
QFrame#returnBanner { background-color: %3; border-radius: 8px; }
QFrame#shortcutBar { background-color: %4; }
QFrame#shortcutBar QLabel { color: %5; }
QFrame#cardRefundBox { border: 1px solid %6; border-radius: 8px; }
QFrame#clinicalProfileDrawer { background-color: %7; border-left: 1px solid %6; }
QFrame#customerRegistrationForm { background-color: %7; border-bottom: 1px solid %6; }
QFrame#missingCustomer { background-color: %8; border-radius: 8px; }
QFrame#totalBox { background-color: %9; border-radius: 8px; }
QListView#pendingList { background-color: palette(window); }
QListView[rowWidgets="true"] { background-color: transparent; }
QLabel[resultMark="done"] { border-radius: %10px; color: white; background-color: #2e7d32; }
QLabel[resultMark="offline"] { border-radius: %10px; color: white; background-color: #ed6c02; }
)")
                 .arg(css(c.grey(500)), css(c.paper), css(c.error.lighter), css(c.grey(800)), css(c.grey(200)),
                     css(c.grey(300)), css(c.background), css(c.info.lighter), css(c.grey(100)))
                 .arg(theme.px(20));
    // The page of a failure: dark whatever the theme, so that it reads the same whatever broke.
    rules += QStringLiteral(R"(
QWidget#errorPage { background: #2c2c2e; }
QWidget#errorPage QWidget#errorBox { background: #1c1c1e; border-radius: 8px; }
QWidget#errorPage QLabel { color: white; }
QWidget#errorPage QLabel#errorMessage { color: #ff5555; background: #2a1e1e; border-left: 3px solid #ff5555; padding: 8px; }
QWidget#errorPage QPlainTextEdit#errorStack { background: #111111; color: white; border: none; padding: 8px; }
)");
    return rules;
}

} // namespace

// These names are the values the style sheet matches in `color`, `box`, `alert`, `pill`, `badge`
// and a notice's `kind`. Changing one here changes the selectors, and widgets that still set the
// old word lose their colours without any error.
QString colorRoleName(ColorRole role)
{
    // There is no default label, so a compiler can warn when a new role is not handled. The return
    // after the switch serves values outside the enum.
    switch (role) {
    case ColorRole::Primary:
        return QStringLiteral("primary");
    case ColorRole::Secondary:
        return QStringLiteral("secondary");
    case ColorRole::Info:
        return QStringLiteral("info");
    case ColorRole::Success:
        return QStringLiteral("success");
    case ColorRole::Warning:
        return QStringLiteral("warning");
    case ColorRole::Error:
        return QStringLiteral("error");
    }
    return QStringLiteral("primary");
}

// Returns a reference into this object, so it must not outlive the ThemeColors it came from. A
// value outside the enum gets the primary tones, in line with colorRoleName().
const Tones& ThemeColors::tones(ColorRole role) const
{
    switch (role) {
    case ColorRole::Primary:
        return primary;
    case ColorRole::Secondary:
        return secondary;
    case ColorRole::Info:
        return info;
    case ColorRole::Success:
        return success;
    case ColorRole::Warning:
        return warning;
    case ColorRole::Error:
        return error;
    }
    return primary;
}

// Maps a shade to its place in the scale by whole hundreds: 500 gives entry 5, 150 gives entry 1
// and 950 is held at entry 9. Shades up to 50 give entry 0, negative ones included, so the index
// stays in range.
QColor ThemeColors::grey(int shade) const
{
    if (shade <= 50)
        return greys[0];
    const int index = std::min(shade / 100, 9);
    return greys[static_cast<std::size_t>(index)];
}

// Scales a size designed for a root of 16 pixels to the user's root size and rounds to whole
// pixels, halves upward: 14 stays 14 at root 16 and becomes 16 (from 15.75) at root 18.
int Theme::px(double sizeAt16) const
{
    return static_cast<int>(std::lround(sizeAt16 * rootFontSize / 16.0));
}

// Chooses the design values at root 16 first and scales them once, at the end. Only the headings
// depend on the window's width: H2 in a window 1000 wide is 44, which px() turns into 55 at root
// 20. Since the result is a plain QFont, a heading that should follow a resize needs a new call.
QFont Theme::font(TextStyle style, int windowWidth) const
{
    // The widest limit is tested first, so each limit belongs to the larger size: 900 picks `md`
    // while 899 still picks `sm`.
    auto pick = [windowWidth](HeadingSizes s) {
        if (windowWidth >= 1200)
            return s.lg;
        if (windowWidth >= 900)
            return s.md;
        if (windowWidth >= 600)
            return s.sm;
        return s.base;
    };
    QString family = fontFamily;
    double size = 16;
    int weight = QFont::Normal;
    double spacingEm = 0;
    switch (style) {
    case TextStyle::H1:
        family = headingFontFamily, size = pick({ 40, 52, 58, 64 }), weight = QFont::ExtraBold;
        break;
    case TextStyle::H2:
        family = headingFontFamily, size = pick({ 32, 40, 44, 48 }), weight = QFont::ExtraBold;
        break;
    case TextStyle::H3:
        family = headingFontFamily, size = pick({ 24, 26, 30, 32 }), weight = QFont::Bold;
        break;
    case TextStyle::H4:
        family = headingFontFamily, size = pick({ 20, 20, 24, 24 }), weight = QFont::Bold;
        break;
    case TextStyle::H5:
        family = headingFontFamily, size = pick({ 18, 19, 19, 19 }), weight = QFont::Bold;
        break;
    case TextStyle::H6:
        family = headingFontFamily, size = pick({ 17, 18, 18, 18 }), weight = QFont::DemiBold;
        break;
    case TextStyle::Subtitle1:
        size = 16, weight = QFont::DemiBold;
        break;
    case TextStyle::Subtitle2:
        size = 14, weight = QFont::DemiBold;
        break;
    case TextStyle::Body1:
        size = 16;
        break;
    case TextStyle::Body2:
        size = 14;
        break;
    case TextStyle::Caption:
        size = 12;
        break;
    case TextStyle::Overline:
        // The spacing is kept as a share of the font size, so it grows with the root size: 12
        // pixels give 0.96 of a pixel between letters, and 24 pixels give 1.92.
        size = 12, weight = QFont::Bold, spacingEm = 0.08;
        break;
    case TextStyle::Button:
        size = 14, weight = QFont::DemiBold;
        break;
    }
    QFont f;
    // The heading face is not bundled: the text face stands in for it.
    f.setFamilies({ family, fontFamily });
    f.setStyleHint(QFont::SansSerif);
    // Must come before the letter spacing, which is computed from f.pixelSize(); a font with no
    // pixel size set reports -1 there.
    f.setPixelSize(px(size));
    f.setWeight(static_cast<QFont::Weight>(weight));
    if (spacingEm != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, spacingEm * f.pixelSize());
    return f;
}

// The families are tried in order and the style hint guides Qt when none is installed, so columns
// of figures still line up on a machine without the first choice.
QFont Theme::monoFont(double sizeAt16, QFont::Weight weight) const
{
    QFont f;
    f.setFamilies({ monoFontFamily, QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace") });
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    f.setPixelSize(px(sizeAt16));
    f.setWeight(weight);
    // Draws the letters together by one hundredth of the size, so 14 pixels give -0.14. As in
    // font(), the pixel size has to be set first.
    f.setLetterSpacing(QFont::AbsoluteSpacing, -0.01 * f.pixelSize());
    return f;
}

// Translates the family named in the settings to the name used here: no family and "Inter
// Variable" both become "Inter". Other names pass through unchanged, and whether they are
// installed is left to Qt's font matching.
QString bundledFamilyFor(const QString& settingsFamily)
{
    if (settingsFamily.isEmpty() || settingsFamily == QLatin1String("Inter Variable"))
        return QStringLiteral("Inter");
    return settingsFamily;
}

// Does not touch the application; the result takes effect through applyTheme(). Any contrast value
// but "default" counts as high contrast, an empty one included. The heading and monospace families
// are not taken from the settings and keep the values Theme starts with.
Theme createAppTheme(const DisplaySettings& settings, ThemeMode mode)
{
    Theme theme;
    theme.dark = mode == ThemeMode::Dark;
    // Presets of the primary colour exist for settings no screen offers; the default one holds.
    theme.colors = baseColors(mode, settings.contrast != QLatin1String("default"));
    theme.fontFamily = bundledFamilyFor(settings.fontFamily);
    // A size of zero or less falls back to 16, because px() multiplies by it and would otherwise
    // give fonts of no height.
    theme.rootFontSize = settings.fontSize > 0 ? settings.fontSize : 16;
    theme.direction = settings.direction == QLatin1String("rtl") ? Qt::RightToLeft : Qt::LeftToRight;
    return theme;
}

// Opaque colours become #rrggbb, and others rgba() with the alpha as a fraction of two decimals:
// grey 500 at 0.20 gives "rgba(145, 158, 171, 0.20)". QString::number() writes a point whatever
// the locale, so a comma can never split the value in two.
QString cssColor(const QColor& color)
{
    if (color.alpha() == 255)
        return color.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 2));
}

// Serves what the style sheet does not reach: the parts the style paints itself, and rules that
// ask for palette(window). The colours match those in styleSheet(), so a change to one usually
// needs the other.
QPalette toPalette(const Theme& theme)
{
    const ThemeColors& c = theme.colors;
    QPalette p;
    // Sets all three colour groups, Disabled too, so that no role is left at Qt's own default. The
    // lines for disabled widgets at the end rely on running after it.
    auto both = [&p](QPalette::ColorRole role, const QColor& color) {
        p.setColor(QPalette::Active, role, color);
        p.setColor(QPalette::Inactive, role, color);
        p.setColor(QPalette::Disabled, role, color);
    };
    both(QPalette::Window, c.background);
    both(QPalette::WindowText, c.textPrimary);
    both(QPalette::Base, c.paper);
    both(QPalette::AlternateBase, theme.dark ? c.grey(700) : c.grey(100));
    both(QPalette::Text, c.textPrimary);
    both(QPalette::Button, c.paper);
    both(QPalette::ButtonText, c.textPrimary);
    both(QPalette::BrightText, c.white);
    both(QPalette::Highlight, c.primary.main);
    both(QPalette::HighlightedText, c.primary.contrastText);
    // Tooltips are white on dark grey in both modes, the same pair the QToolTip rule in the style
    // sheet uses.
    both(QPalette::ToolTipBase, c.grey(800));
    both(QPalette::ToolTipText, c.white);
    both(QPalette::PlaceholderText, c.textDisabled);
    both(QPalette::Link, c.primary.main);
    both(QPalette::LinkVisited, c.primary.dark);
    // The shades for edges and shadows are fixed steps of the scale, the same in light and dark
    // mode.
    both(QPalette::Light, c.white);
    both(QPalette::Midlight, c.grey(200));
    both(QPalette::Mid, c.grey(400));
    both(QPalette::Dark, c.grey(600));
    both(QPalette::Shadow, c.grey(800));
    // Overrides for disabled widgets; placed before the both() calls they would be overwritten.
    for (auto role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        p.setColor(QPalette::Disabled, role, c.textDisabled);
    p.setColor(QPalette::Disabled, QPalette::Highlight, c.actionDisabledBackground);
    return p;
}

// Joins the sheet from general rules, rules per role, inputs and lists, notices and the screens'
// own rules. Where two rules match, Qt prefers the more specific selector (an id over properties,
// a property over a bare type) and the later one only when they are equal. Moving a block can
// therefore change the look even when its text stays the same.
QString styleSheet(const Theme& theme)
{
    const ThemeColors& c = theme.colors;
    const QString text = cssColor(c.textPrimary);
    const QString textSecondary = cssColor(c.textSecondary);
    const QString disabled = cssColor(c.textDisabled);
    const QString paper = cssColor(c.paper);
    const QString background = cssColor(c.background);
    const QString divider = cssColor(c.divider);
    const QString hover = cssColor(c.actionHover);
    const QString selected = cssColor(c.actionSelected);
    const QString disabledBackground = cssColor(c.actionDisabledBackground);
    const QString inputBorder = cssColor(alpha(c.grey(500), 0.32));
    const QString outlinedBorder = cssColor(alpha(c.grey(500), 0.48));
    const QString primary = cssColor(c.primary.main);
    // Gives a scaled length as text for the sheet. Here only font sizes go through it; paddings,
    // corners and heights are literal pixels and do not grow with the root size.
    const auto px = [&theme](double size) { return QStringLiteral("%1px").arg(theme.px(size)); };

    // Lists every chip variant for labels and for buttons, six selectors in all, so that one rule
    // can give them their shape. Naming the property also makes that rule more specific than the
    // plain QPushButton one, whose larger padding would otherwise apply to chips.
    QStringList chips;
    for (const char* variant : { "filled", "outlined", "soft" }) {
        chips << QStringLiteral("QLabel[chip=\"%1\"]").arg(QLatin1String(variant))
              << QStringLiteral("QPushButton[chip=\"%1\"]").arg(QLatin1String(variant));
    }
    const QString chipSelectors = chips.join(QStringLiteral(", "));

    QString css;
    css += QStringLiteral(R"(
QToolTip { background-color: %1; color: %2; border: none; border-radius: 6px; padding: 4px 8px; font-size: %3; }
QDialog { background-color: %4; }
QPushButton { border-radius: 8px; font-weight: 600; padding: 6px 14px; min-height: 24px;
    border: 1px solid %5; background-color: %4; color: %6; }
QPushButton:hover { background-color: %7; }
QPushButton:disabled { color: %8; background-color: %9; border-color: transparent; }
QPushButton[lines="2"] { min-height: 40px; padding: 4px 8px; }
QPushButton[variant="text"] { border: none; background-color: transparent; }
QPushButton[variant="text"]:hover { background-color: %7; }
QToolButton { border: none; border-radius: 8px; padding: 4px; background-color: transparent; }
QToolButton:hover { background-color: %7; }
)")
               .arg(cssColor(c.grey(800)), cssColor(c.white), px(12), paper, outlinedBorder, text, hover, disabled,
                   disabledBackground);

    for (ColorRole role : { ColorRole::Primary, ColorRole::Secondary, ColorRole::Info, ColorRole::Success,
             ColorRole::Warning, ColorRole::Error }) {
        // The text of outlined and soft chips follows the mode: for info it is #006C9C on light
        // surfaces and #61F3F3 on dark ones. Notices do not: they keep darker text on the lighter
        // tone in both modes. The name is passed twice, as %1 for the `color` property and as %8
        // for a notice's `kind`.
        const Tones& t = c.tones(role);
        const QString name = colorRoleName(role);
        // Buttons: contained (filled, no shadow) and outlined; chips: filled, outlined and soft.
        css += QStringLiteral(R"(
QPushButton[variant="contained"][color="%1"] { border: none; background-color: %2; color: %3; }
QPushButton[variant="contained"][color="%1"]:hover { background-color: %4; }
QPushButton[variant="outlined"][color="%1"] { border: 1px solid %5; color: %2; background-color: transparent; }
QPushButton[variant="contained"][color="%1"]:disabled { background-color: %12; color: %13; }
QPushButton[variant="outlined"][color="%1"]:disabled { border: 1px solid %12; color: %13; }
QLabel[chip="filled"][color="%1"], QPushButton[chip="filled"][color="%1"] { background-color: %2; color: %3; border: none; }
QLabel[chip="outlined"][color="%1"], QPushButton[chip="outlined"][color="%1"] { background-color: transparent; color: %6; border: 1px solid %5; }
QLabel[chip="soft"][color="%1"], QPushButton[chip="soft"][color="%1"] { background-color: %7; color: %6; border: none; }
QFrame#notice[kind="%8"] { background-color: %9; border: 1px solid %10; }
QFrame#notice[kind="%8"] QLabel { color: %11; }
)")
                   .arg(name, cssColor(t.main), cssColor(t.contrastText), cssColor(t.dark),
                       cssColor(alpha(t.main, 0.48)), cssColor(theme.dark ? t.light : t.dark),
                       cssColor(alpha(t.main, 0.16)),
                       // notices are coloured by kind; the kinds share the roles' names
                       name, cssColor(t.lighter))
                   .arg(cssColor(alpha(t.main, 0.24)), cssColor(t.darker), disabledBackground, disabled);
    }

    // With the focus the border grows from 1 to 2 pixels and the padding shrinks from 7 and 11 to
    // 6 and 10. The sums stay 8 and 12, so the text does not jump; change one and the other must
    // follow. Chips coloured "default" are written out here because "default" is not a ColorRole,
    // so the loop above makes no rules for it. The joined chip selectors come in as %15, the last
    // value of the second arg() call.
    css += QStringLiteral(R"(
QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QDoubleSpinBox, QComboBox, QDateEdit {
    border: 1px solid %1; border-radius: 8px; padding: 7px 11px; background-color: %2; color: %3;
    selection-background-color: %4; }
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus, QComboBox:focus, QDateEdit:focus {
    border: 2px solid %4; padding: 6px 10px; }
QLineEdit:disabled, QComboBox:disabled { color: %5; background-color: %6; }
QFrame[card="true"] { background-color: %2; border: 1px solid %7; border-radius: 12px; }
QFrame[paper="outlined"] { background-color: %2; border: 1px solid %7; border-radius: 8px; }
%15 { border-radius: 8px; font-weight: 600; padding: 0px 9px; min-height: 24px; max-height: 24px; }
QLabel[chip="filled"][color="default"], QPushButton[chip="filled"][color="default"] { background-color: %3; color: %2; border: none; }
QLabel[chip="outlined"][color="default"], QPushButton[chip="outlined"][color="default"] { color: %3; border: 1px solid %7; }
QLabel[chip="soft"][color="default"], QPushButton[chip="soft"][color="default"] { color: %3; background-color: %8; border: none; }
QHeaderView::section { background-color: %9; color: %10; font-size: %11; font-weight: 600; border: none;
    border-bottom: 1px solid %7; padding: 8px 12px; }
QTableView, QTreeView, QListView { background-color: %2; border: none; gridline-color: %7;
    selection-background-color: %12; selection-color: %3; }
QMenu { background-color: %2; border: 1px solid %7; border-radius: 8px; padding: 4px; }
QMenu::item { padding: 6px 16px 6px 12px; border-radius: 6px; color: %3; }
QMenu::item:selected { background-color: %8; }
QMenu::item:disabled { color: %5; }
QMenu::separator { height: 1px; background-color: %7; margin: 4px 0px; }
QScrollBar:vertical { width: 8px; background-color: %13; border: none; margin: 0px; }
QScrollBar:horizontal { height: 8px; background-color: %13; border: none; margin: 0px; }
QScrollBar::handle { background-color: %14; border-radius: 4px; min-height: 24px; min-width: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
)")
               .arg(inputBorder, paper, text, primary, disabled, disabledBackground, divider, hover, background)
               .arg(textSecondary, px(11), selected, cssColor(alpha(c.textDisabled, 0.08)),
                   cssColor(alpha(c.textDisabled, 0.40)), chipSelectors);

    // The plain look of a notice, for one whose `kind` names no role. It comes after the coloured
    // rules but does not undo them, since their extra [kind] property makes them more specific.
    // The names keyCap, shortcutsHelp and dashedDivider are the ones the shortcut help dialog
    // gives its widgets.
    css += QStringLiteral(R"(
QFrame#notice { background-color: %1; border: 1px solid %2; border-radius: 8px; }
QFrame#notice QLabel { color: %3; }
QFrame#notice QLabel#noticeTitle { font-weight: 600; }
QLabel#keyCap { font-family: "%4"; font-size: 13px; font-weight: 700; background-color: %5;
    border: 1px solid %2; border-radius: 6px; padding: 2px 8px; color: %3; }
QDialog#shortcutsHelp { border: 1px solid %2; }
QFrame#dashedDivider { border: none; border-top: 1px dashed %2; background: transparent; }
QPushButton[menuEntry="true"] { border: none; border-radius: 6px; background-color: transparent; text-align: left;
    padding: 0px; min-height: 0px; }
QPushButton[menuEntry="true"]:hover, QPushButton[menuEntry="true"]:focus { background-color: %5; }
QPushButton[menuEntry="true"]:disabled { background-color: transparent; }
)")
               .arg(paper, divider, text, theme.monoFontFamily, hover);
    // Added last so that the screens' rules win over equally specific ones above. A more specific
    // rule still beats them: a label inside a notice keeps the notice's text colour even when it
    // has a tone.
    css += toneRules(theme);
    return css;
}

// Can be called again with another theme, since each call replaces the whole palette, font,
// direction and sheet. Fonts that widgets got through setFont() are not recomputed by it.
void applyTheme(QApplication& app, const Theme& theme)
{
    // Fusion paints from the palette on every platform, where native styles may ignore it.
    // create() returns null when the style is missing, and the current one then stays.
    // QApplication takes ownership of the new style.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setPalette(toPalette(theme));
    QApplication::setFont(theme.font(TextStyle::Body2));
    QApplication::setLayoutDirection(theme.direction);
    // Set last because it restyles the existing widgets, and its palette(window) rule should find
    // the new palette in place.
    app.setStyleSheet(styleSheet(theme));
}

// Sets a property the style sheet matches on and makes the change visible at once. A plain
// setProperty() on a widget already shown would leave it with the look of the old value.
void setStyleProperty(QWidget* widget, const char* name, const QVariant& value)
{
    // Styling a widget again is costly, so an unchanged value ends here. Refresh code can call
    // this on every pass.
    if (widget->property(name) == value)
        return;
    widget->setProperty(name, value);
    // A widget not yet polished meets the sheet before it is first shown and will see the new
    // value then. For the others, unpolish() followed by polish() drops the rules found earlier
    // and looks them up again.
    if (widget->testAttribute(Qt::WA_WState_Polished)) {
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
        widget->update();
    }
}

void setTone(QWidget* widget, const QString& tone)
{
    // An invalid QVariant removes the dynamic property, so the widget returns to its untoned
    // colour. On a widget that never had a tone the values compare equal and nothing is done.
    setStyleProperty(widget, "tone", tone.isEmpty() ? QVariant() : QVariant(tone));
}

// The pixel size is worked out from the given theme at the time of the call, so after a change of
// the root size it has to be called again.
void useMonoFont(QWidget* widget, const Theme& theme, double sizeAt16, QFont::Weight weight)
{
    widget->setFont(theme.monoFont(sizeAt16, weight));
    widget->setProperty("mono", true);
}

} // namespace talmir::ui
