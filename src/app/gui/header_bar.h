#pragma once

#include "app/header_view.h"
#include "ui/theme.h"

#include <QPointer>
#include <QWidget>

class QGridLayout;
class QLabel;
class QPushButton;
class QToolButton;

namespace talmir {

namespace ui {
class ElidedLabel;
}

class FrameStateSource;
class HeaderMenuButton;

// The header bar, 64 high: the brand, the status chips (station, fiscal printer, clock, rate, data
// status, pending uploads), the menus, the user and the exit button. It shows the frame's state as
// headerView() lays it out for the window's width, and forwards what the cashier chooses.
//
// Children: "brandTitle", "brandSubtitle", chips "stationChip", "fiscalChip", "clockChip", "rateChip",
// "dataChip", "pendingChip", menu buttons "menu-<key>" ("menu-mas" for "Más"), "avatar", "userRole",
// "userName", "logoutButton".
class HeaderBar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int barHeight = 64;

    HeaderBar(FrameStateSource& source, const ui::Theme& theme, QWidget* parent = nullptr);
    ~HeaderBar() override;

    const HeaderView& view() const { return m_view; }
    HeaderMenuButton* menuButton(const QString& key) const;
    // Lays the bar out again for the current state and window width.
    void render();

signals:
    void menuChosen(talmir::MenuAction action);
    void dataStatusClicked();
    void pendingClicked();
    void logoutClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showChip(QPushButton* chip, const ChipView& view);
    void rebuildMenus();
    int windowWidth() const;

    FrameStateSource& m_source;
    const ui::Theme& m_theme;
    HeaderView m_view;
    std::optional<MenuBar> m_shownMenus;
    QPointer<QWidget> m_window;

    QLabel* m_brandTitle;
    ui::ElidedLabel* m_brandSubtitle;
    QWidget* m_brandTexts;
    QPushButton* m_station;
    QPushButton* m_fiscal;
    QPushButton* m_clock;
    QPushButton* m_rate;
    QPushButton* m_data;
    QPushButton* m_pending;
    QWidget* m_menuHost;
    QGridLayout* m_menuGrid;
    QLabel* m_avatar;
    QWidget* m_userTexts;
    QLabel* m_role;
    ui::ElidedLabel* m_name;
    QToolButton* m_logout;
};

} // namespace talmir
