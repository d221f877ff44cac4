#pragma once

#include "app/frame_menus.h"
#include "ui/theme.h"

#include <QFrame>
#include <QPushButton>

namespace talmir {

// One entry of a header drop-down: icon, label and its second line (the hint, or the reason it is
// disabled, which is also its tooltip). Object name "menuItem", property "action" (int).
class MenuEntryButton : public QPushButton
{
    Q_OBJECT

public:
    MenuEntryButton(const MenuItem& item, const ui::Theme& theme, QWidget* parent = nullptr);
    const MenuItem& item() const { return m_item; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    MenuItem m_item;
};

// The drop-down of a header menu: opens below its button, right-aligned, at least 268 wide; in "Más"
// the items stand under small upper-case captions of their menus. Choosing an item closes it.
class HeaderMenuPopup : public QFrame
{
    Q_OBJECT

public:
    static constexpr int minimumWidth = 268;

    HeaderMenuPopup(const HeaderMenu& menu, const ui::Theme& theme, QWidget* parent = nullptr);
    void popupBelow(QWidget* button);

signals:
    void chosen(talmir::MenuAction action);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// A menu of the header bar: a button that opens its drop-down, or, for a direct menu, runs its only
// item (disabled, its tooltip is the reason). Object name "menu-<key>".
class HeaderMenuButton : public QPushButton
{
    Q_OBJECT

public:
    HeaderMenuButton(const HeaderMenu& menu, const ui::Theme& theme, QWidget* parent = nullptr);
    const HeaderMenu& menu() const { return m_menu; }
    // The drop-down while it is open.
    HeaderMenuPopup* popup() const { return m_popup; }

    void open();

signals:
    void chosen(talmir::MenuAction action);

private:
    HeaderMenu m_menu;
    const ui::Theme& m_theme;
    HeaderMenuPopup* m_popup = nullptr;
};

} // namespace talmir
