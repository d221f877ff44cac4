/*
 * Chooses what fills the sales route: a placeholder with a title and text, the shift opening, or
 * the sales screen. render() gathers the station, its problem, the expired wait and the cash
 * session, lets salesRoute() decide, and brings the widgets in line with the answer. Signals, the
 * wait timer, the retry button and the setters all end in render(), so it must cope with being
 * called repeatedly in an unchanged state. The two larger widgets come from factories and exist
 * only while their view is chosen.
 */
#include "app/gui/sales_route_page.h"

#include "app/frame_state_source.h"
#include "station/terminal_context.h"
#include "ui/app_icon.h"
#include "ui/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir {

SalesRoutePage::SalesRoutePage(FrameStateSource& source, TerminalContext& terminal, sync::Timers& timers,
    const ui::Theme& theme, QWidget* parent, ScreenFactory salesScreen)
    : QWidget(parent)
    , m_source(source)
    , m_terminal(terminal)
    , m_timers(timers)
    , m_screenFactory(std::move(salesScreen))
{
    setObjectName(u"salesRoute"_s);
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_placeholder = new QWidget;
    m_stack->addWidget(m_placeholder);
    auto* column = new QVBoxLayout(m_placeholder);
    column->addStretch(1);
    m_icon = new QLabel;
    m_icon->setAlignment(Qt::AlignCenter);
    column->addWidget(m_icon);
    m_title = ui::plainLabel(QString());
    m_title->setObjectName(u"salesRouteTitle"_s);
    m_title->setFont(theme.font(ui::TextStyle::H4, 1440));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    column->addWidget(m_title);
    m_text = ui::plainLabel(QString());
    m_text->setObjectName(u"salesRouteText"_s);
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    // A fixed width, so the wrapped text gets the height it needs.
    m_text->setFixedWidth(600);
    ui::setTone(m_text, u"secondary"_s);
    column->addWidget(m_text, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    m_retry = new QPushButton(u"Reintentar"_s);
    m_retry->setObjectName(u"retryButton"_s);
    m_retry->setProperty("variant", u"contained"_s);
    m_retry->setProperty("color", u"primary"_s);
    m_logout = new QPushButton(u"Salir"_s);
    m_logout->setObjectName(u"logoutButton"_s);
    m_logout->setProperty("variant", u"outlined"_s);
    m_logout->setProperty("color", u"primary"_s);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(m_retry);
    actions->addWidget(m_logout);
    actions->addStretch(1);
    column->addLayout(actions);
    column->addStretch(2);
    m_icon->setPixmap(ui::appIconPixmap(u"pos:cash-register"_s, QSize(48, 48), theme.colors.textDisabled));

    // The flag is cleared before the terminal is asked again, so a render() set off by that call
    // already sees a fresh start and may begin a new wait.
    connect(m_retry, &QPushButton::clicked, this, [this] {
        m_waitedTooLong = false;
        m_terminal.reintentar();
        render();
    });
    // The action is read at the click, since it is set after construction and can be replaced or
    // empty.
    connect(m_logout, &QPushButton::clicked, this, [this] {
        if (m_logoutAction)
            m_logoutAction();
    });
    connect(&source, &FrameStateSource::changed, this, &SalesRoutePage::render);
    connect(&terminal, &TerminalContext::selectionChanged, this, &SalesRoutePage::render);
    connect(&terminal, &TerminalContext::problemChanged, this, &SalesRoutePage::render);
    // The logout action and the shift opening's factory are still empty here; their setters render
    // again once they arrive.
    render();
}

void SalesRoutePage::setLogout(std::function<void()> logout)
{
    m_logoutAction = std::move(logout);
    render();
}

void SalesRoutePage::setShiftOpening(std::function<QWidget*(QWidget* parent)> make)
{
    m_makeShiftOpening = std::move(make);
    render();
}

void SalesRoutePage::showShiftOpening(bool shown)
{
    // Without a factory the placeholder stays on top, with the title and text that render() gives
    // it.
    if (!shown || !m_makeShiftOpening) {
        // Made again next time: the opening checks the printer and the float each time it comes up.
        if (m_shiftOpening) {
            m_stack->removeWidget(m_shiftOpening);
            m_shiftOpening->deleteLater();
            m_shiftOpening = nullptr;
        }
        return;
    }
    // Renders that stay on this view reuse the widget, so what was typed in it survives a state
    // change elsewhere.
    if (!m_shiftOpening) {
        m_shiftOpening = m_makeShiftOpening(this);
        m_stack->addWidget(m_shiftOpening);
    }
    m_stack->setCurrentWidget(m_shiftOpening);
}

void SalesRoutePage::render()
{
    const bool hasSelection = m_terminal.selection().has_value();
    // Without a station nor a problem for a while, the station is taken as unresolved.
    if (!hasSelection && !m_terminal.problema() && !m_waitedTooLong && !m_wait) {
        m_wait = m_timers.start(kStationResolveWait, [this] {
            m_waitedTooLong = true;
            m_wait.reset();
            render();
        });
    }
    // A station has turned up, so dropping the handle ends the countdown.
    if (hasSelection)
        m_wait.reset();

    // Kept for the comparison at the end, where viewChanged() is emitted only for a real change
    // and after the widgets are in place.
    const SalesRouteView before = m_decision.view;
    m_decision = salesRoute({ hasSelection, m_terminal.problema(), m_waitedTooLong, m_source.cashSessionKnown(),
        m_source.state().hasSession });
    const QString terminalId = hasSelection ? m_terminal.selection()->terminal.id : QString();
    const bool screenShown = m_decision.view == SalesRouteView::SalesScreen && m_screenFactory;
    // A screen belongs to the terminal it was made for. On a change from terminal "A" to "B" with
    // the shift still open, this block drops the old screen and the next one builds another in the
    // same pass.
    if (m_screen && (!screenShown || terminalId != m_screenTerminal)) {
        // The shift closed or the station changed: the screen goes once its event is over.
        m_stack->removeWidget(m_screen);
        m_screen->hide();
        m_screen->deleteLater();
        m_screen = nullptr;
    }
    if (screenShown && !m_screen) {
        m_screen = m_screenFactory(this);
        m_screenTerminal = terminalId;
        // The factory may return null; the placeholder is then shown, and the next render asks the
        // factory again.
        if (m_screen)
            m_stack->addWidget(m_screen);
    }
    // This also brings the placeholder forward during a shift opening; showShiftOpening(true)
    // further down puts its own widget back on top.
    m_stack->setCurrentWidget(m_screen ? m_screen.data() : m_placeholder);
    m_retry->setVisible(m_decision.view == SalesRouteView::Problem);
    m_logout->setVisible(m_decision.view == SalesRouteView::Problem && m_logoutAction);
    // Runs after another widget has become current, so the opening is not on top when it is
    // removed.
    if (m_decision.view != SalesRouteView::ShiftOpening)
        showShiftOpening(false);
    switch (m_decision.view) {
    case SalesRouteView::Problem:
        setProperty("view", u"problem"_s);
        // Relies on salesRoute() filling in the problem whenever it chooses this view.
        ui::setPlainText(m_title, m_decision.problem->titulo);
        ui::setPlainText(m_text, m_decision.problem->queHacer);
        break;
    case SalesRouteView::Waiting:
        setProperty("view", u"waiting"_s);
        ui::setPlainText(m_title, u"Cargando la caja…"_s);
        // What it waits for: the station's records, or the shift (the server is asked, the local copy
        // answers when it does not).
        ui::setPlainText(
            m_text, hasSelection ? u"Consultando el turno de esta caja…"_s : u"Buscando los datos de esta estación…"_s);
        break;
    case SalesRouteView::ShiftOpening:
        setProperty("view", u"shift-opening"_s);
        showShiftOpening(true);
        ui::setPlainText(m_title, SHIFT_OPENING_TITLE);
        ui::setPlainText(m_text, NOT_IN_THIS_VERSION_TEXT);
        break;
    case SalesRouteView::SalesScreen:
        setProperty("view", u"sales-screen"_s);
        // These texts are set even when a real screen covers them; they are seen only if there is
        // no factory or it returned null.
        ui::setPlainText(m_title, SALES_SCREEN_TITLE);
        ui::setPlainText(m_text, NOT_IN_THIS_VERSION_TEXT);
        break;
    }
    if (m_decision.view != before)
        emit viewChanged();
    // A centred label in a column gets no height for its wrapped lines by itself.
    m_text->setFixedHeight(m_text->text().isEmpty() ? 0 : m_text->heightForWidth(m_text->width()));
}

} // namespace talmir
