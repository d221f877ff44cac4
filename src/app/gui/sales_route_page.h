#pragma once

#include "app/sales_route.h"
#include "sync/timers.h"
#include "ui/theme.h"

#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;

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

private:
    void render();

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
};

} // namespace talmir
