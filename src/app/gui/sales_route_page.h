#pragma once

#include "app/sales_route.h"
#include "sync/timers.h"
#include "ui/theme.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QStackedLayout;

namespace talmir {

class FrameStateSource;
class TerminalContext;

// The sales route: the station's problem with "Reintentar" and "Salir", a wait while the station and its shift are
// read, the page that stands for the shift opening while the till has no shift, or the sales screen
// of an open shift (made by `salesScreen`; without it, a page that says it is not part of this
// version). The sales screen is made again when the station changes and goes when the shift closes.
//
// Children: "salesRouteTitle", "salesRouteText", "retryButton", "logoutButton", the sales screen; property "view" on
// the page ("problem", "waiting", "shift-opening", "sales-screen").
class SalesRoutePage : public QWidget
{
    Q_OBJECT

public:
    using ScreenFactory = std::function<QWidget*(QWidget* parent)>;

    SalesRoutePage(FrameStateSource& source, TerminalContext& terminal, sync::Timers& timers, const ui::Theme& theme,
        QWidget* parent = nullptr, ScreenFactory salesScreen = {});

    SalesRouteView view() const { return m_decision.view; }
    // The sales screen while it is shown; none otherwise.
    QWidget* salesScreen() const { return m_screen; }

    // What the route shows while the terminal has no open shift (the drawer's opening screen), made
    // each time the route comes to it; none: the page says it is not available.
    void setShiftOpening(std::function<QWidget*(QWidget* parent)> make);
    QWidget* shiftOpening() const { return m_shiftOpening; }

    // "Salir" under the station's problem: the session ends and the route starts over; none: no button.
    void setLogout(std::function<void()> logout);

signals:
    // The route shows another page (the frame's navigation bar follows it).
    void viewChanged();

private:
    void render();
    void showShiftOpening(bool shown);

    FrameStateSource& m_source;
    TerminalContext& m_terminal;
    sync::Timers& m_timers;
    SalesRouteDecision m_decision;
    bool m_waitedTooLong = false;
    std::unique_ptr<sync::SingleShot> m_wait;
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_text;
    QPushButton* m_retry;
    QPushButton* m_logout;
    std::function<void()> m_logoutAction;
    ScreenFactory m_screenFactory;
    QStackedLayout* m_stack;
    QWidget* m_placeholder;
    QPointer<QWidget> m_screen;
    QString m_screenTerminal;
    std::function<QWidget*(QWidget* parent)> m_makeShiftOpening;
    QPointer<QWidget> m_shiftOpening;
};

} // namespace talmir
