/*
 * Builds the bar's menu buttons and the popups they drop. A click on a direct menu emits chosen
 * with the action of its first item; on another menu it calls open(), which creates a
 * HeaderMenuPopup and places it under the button. A chosen entry closes the popup, and its action
 * travels from the popup's signal through the button's own. A popup is built from the menu at each
 * opening and deletes itself on closing, so its entries are never updated in place.
 */
#include "app/gui/header_menu.h"

#include "ui/app_icon.h"
#include "ui/plain_text.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir {

namespace {

// Gives the icon's colour, while itemTone() names the label's tone for the same MenuColor. A new
// colour needs a case in both, or icon and label part ways.
QColor itemColor(MenuColor color, const ui::Theme& theme)
{
    switch (color) {
    case MenuColor::Info:
        return theme.colors.info.dark;
    case MenuColor::Warning:
        return theme.colors.warning.dark;
    case MenuColor::Error:
        return theme.colors.error.dark;
    case MenuColor::None:
        break;
    }
    return theme.colors.textPrimary;
}

// Disabled wins over the item's colour: a disabled Error item is toned "disabled", not
// "error-strong". An empty tone leaves the label with its ordinary look.
QString itemTone(const MenuItem& item)
{
    if (item.disabled)
        return u"disabled"_s;
    switch (item.color) {
    case MenuColor::Info:
        return u"info"_s;
    case MenuColor::Warning:
        return u"warning"_s;
    case MenuColor::Error:
        return u"error-strong"_s;
    case MenuColor::None:
        break;
    }
    return QString();
}

QFrame* divider()
{
    auto* line = new QFrame;
    line->setFixedHeight(1);
    line->setProperty("rule", u"solid"_s);
    return line;
}

} // namespace

MenuEntryButton::MenuEntryButton(const MenuItem& item, const ui::Theme& theme, QWidget* parent)
    : QPushButton(parent)
    , m_item(item)
{
    setObjectName(u"menuItem"_s);
    setProperty("action", int(item.action));
    setProperty("menuEntry", true);
    setFlat(true);
    setEnabled(!item.disabled);
    setCursor(Qt::PointingHandCursor);
    // The look comes from the theme's rule for "menuEntry": a style sheet of its own would lose the
    // height to the theme's button rule.

    const QColor color = item.disabled ? theme.colors.textDisabled : itemColor(item.color, theme);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 12, 6);
    row->setSpacing(10);
    if (!item.icon.isEmpty()) {
        auto* icon = new ui::AppIcon(item.icon, 18);
        icon->setColor(color);
        row->addWidget(icon, 0, Qt::AlignTop);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* label = ui::plainLabel(item.label);
    label->setObjectName(u"menuItemLabel"_s);
    label->setFont(theme.font(ui::TextStyle::Subtitle2));
    ui::setTone(label, itemTone(item));
    // Clicks pass through the label to the button beneath it, so the whole entry reacts as one.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(label);
    // A disabled item shows why it is disabled if it has such a text, and otherwise falls back to
    // its usual hint.
    const QString second = item.disabled && !item.disabledHint.isEmpty() ? item.disabledHint : item.hint;
    if (!second.isEmpty()) {
        auto* hint = ui::plainLabel(second);
        hint->setObjectName(u"menuItemHint"_s);
        hint->setFont(theme.font(ui::TextStyle::Caption));
        ui::setTone(hint, u"secondary"_s);
        hint->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(hint);
    }
    row->addLayout(texts, 1);
    if (item.disabled && !item.disabledHint.isEmpty())
        ui::setPlainToolTip(this, item.disabledHint);
}

// A button measures its own text, of which an entry has none: its size is that of its label, hint and icon.
QSize MenuEntryButton::sizeHint() const
{
    // The height is at least 36 and the width is left alone: a layout of 180 by 28 gives 180 by
    // 36, one of 180 by 44 stays as it is.
    return layout()->sizeHint().expandedTo(QSize(0, 36));
}

QSize MenuEntryButton::minimumSizeHint() const
{
    // The same as the preferred size, so a layout is not told that it may squeeze an entry until
    // its text is cut.
    return sizeHint();
}

HeaderMenuPopup::HeaderMenuPopup(const HeaderMenu& menu, const ui::Theme& theme, QWidget* parent)
    : QFrame(parent, Qt::Popup)
{
    setObjectName(u"menuPopup-"_s + menu.key);
    // Closing is enough to get rid of the popup; the deletion itself waits for the event loop.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumWidth(minimumWidth);
    setProperty("popup", true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(2);

    // Holds the last caption written. Items without a section do not reset it, so the sections A,
    // none, A produce a single caption A.
    QString section;
    for (const auto& item : menu.items) {
        // A separator asked for by the first item is dropped, as there is nothing above it to
        // separate.
        if (item.separateAbove && column->count() > 0)
            column->addWidget(divider());
        if (!item.section.isEmpty() && item.section != section) {
            section = item.section;
            auto* caption = ui::plainLabel(item.section.toUpper());
            caption->setObjectName(u"menuSection"_s);
            QFont font = theme.font(ui::TextStyle::Overline);
            font.setPixelSize(theme.px(11));
            caption->setFont(font);
            caption->setContentsMargins(10, 4, 10, 2);
            ui::setTone(caption, u"secondary"_s);
            column->addWidget(caption);
        }
        auto* entry = new MenuEntryButton(item, theme, this);
        const MenuAction action = item.action;
        // The popup closes first, so it is gone from the screen before the action runs and perhaps
        // opens a dialog. Emitting after close() works because the deletion is deferred.
        connect(entry, &QPushButton::clicked, this, [this, action] {
            close();
            emit chosen(action);
        });
        column->addWidget(entry);
    }
}

void HeaderMenuPopup::popupBelow(QWidget* button)
{
    // The size must be settled first, since the position below is computed from width().
    adjustSize();
    const QPoint bottomRight = button->mapToGlobal(QPoint(button->width(), button->height() + 4));
    // The right edges line up, and the left edge is held on the screen: a popup 240 wide under a
    // button ending at x = 500 starts at 260, but under one ending at 100 it would start at -140
    // and is moved to the left edge of the available area.
    QPoint topLeft(bottomRight.x() - width(), bottomRight.y());
    if (const QScreen* screen = button->screen())
        topLeft.setX(std::max(screen->availableGeometry().left(), topLeft.x()));
    move(topLeft);
    show();
    // The first enabled entry takes the focus once the popup is shown, so Enter has an entry to
    // choose without the mouse.
    for (auto* entry : findChildren<MenuEntryButton*>()) {
        if (entry->isEnabled()) {
            entry->setFocus(Qt::PopupFocusReason);
            break;
        }
    }
}

void HeaderMenuPopup::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        // Closes without emitting chosen, so no action runs.
        close();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter chooses, as everywhere on the till; a button outside a dialog only takes Space.
        if (auto* entry = qobject_cast<MenuEntryButton*>(focusWidget()); entry && entry->isEnabled())
            entry->click();
        return;
    case Qt::Key_Down:
        // Moving the focus skips disabled entries and goes round from the last to the first.
        focusNextChild();
        return;
    case Qt::Key_Up:
        focusPreviousChild();
        return;
    default:
        QFrame::keyPressEvent(event);
    }
}

HeaderMenuButton::HeaderMenuButton(const HeaderMenu& menu, const ui::Theme& theme, QWidget* parent)
    : QPushButton(parent)
    , m_menu(menu)
    , m_theme(theme)
{
    setObjectName(u"menu-"_s + menu.key);
    setText(ui::escapeMnemonic(menu.label));
    if (!menu.icon.isEmpty())
        setIcon(ui::appIcon(menu.icon));
    setProperty("variant", u"text"_s);
    setCursor(Qt::PointingHandCursor);
    // A direct menu has no popup to explain itself, so the button carries the disabled state and
    // the tooltip: the reason when it is disabled and has one, else the hint of its first item.
    if (menu.direct) {
        setEnabled(!menu.disabled);
        if (menu.disabled && !menu.disabledHint.isEmpty())
            ui::setPlainToolTip(this, menu.disabledHint);
        else if (!menu.items.isEmpty())
            ui::setPlainToolTip(this, menu.items.first().hint);
    }
    connect(this, &QPushButton::clicked, this, [this] {
        if (m_menu.direct) {
            if (!m_menu.items.isEmpty() && !m_menu.disabled)
                emit chosen(m_menu.items.first().action);
            return;
        }
        open();
    });
}

void HeaderMenuButton::open()
{
    // Direct menus act on the click and have no list to show; a menu without items would open as
    // an empty frame.
    if (m_menu.direct || m_menu.items.isEmpty())
        return;
    if (m_popup)
        m_popup->close();
    m_popup = new HeaderMenuPopup(m_menu, m_theme, this);
    connect(m_popup, &HeaderMenuPopup::chosen, this, &HeaderMenuButton::chosen);
    connect(m_popup, &QObject::destroyed, this, [this] { m_popup = nullptr; });
    m_popup->popupBelow(this);
}

} // namespace talmir
