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

// The sales route of this version: the station's problem with "Reintentar", a wait while the station
// and its shift are read, or a page that says the shift opening or the sales screen is not part of
// this version.
//
// Children: "salesRouteTitle", "salesRouteText", "retryButton"; property "view" on the page
// ("problem", "waiting", "shift-opening", "sales-screen").
class SalesRoutePage : public QWidget
{
    Q_OBJECT

public:
    SalesRoutePage(FrameStateSource& source, TerminalContext& terminal, sync::Timers& timers, const ui::Theme& theme,
        QWidget* parent = nullptr);

    SalesRouteView view() const { return m_decision.view; }

    // What the route shows while the terminal has no open shift (the drawer's opening screen), made
    // each time the route comes to it; none: the page says it is not available.
    void setShiftOpening(std::function<QWidget*(QWidget* parent)> make);
    QWidget* shiftOpening() const { return m_shiftOpening; }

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
    QStackedLayout* m_pages;
    QWidget* m_message;
    std::function<QWidget*(QWidget* parent)> m_makeShiftOpening;
    QPointer<QWidget> m_shiftOpening;
};

} // namespace talmir
