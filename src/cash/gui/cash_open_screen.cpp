/*
 * Opens a cashier's working day from a count of the drawer's cash. Two independent background
 * loads feed the screen: whether a daily Z close is due, and which foreign bills the previous
 * close left as a float. Answers about the float, the counts and the current selection meet in
 * refresh(), which sets the button, the serial checks and the total line. open() takes a snapshot
 * through form(), starts the opening and leaves its result to finishOpening(). m_busy covers the
 * wait and m_opened the time after a success, and either one keeps the button disabled.
 */
#include "cash/gui/cash_open_screen.h"

#include "cash/cash_session_service.h"
#include "cash/gui/cash_count_grid.h"
#include "cash/gui/denomination_counter.h"
#include "cash/gui/notice_panel.h"
#include "cash/gui/pending_float_panel.h"
#include "core/notices.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::cash {

namespace {

constexpr int kCardWidth = 880;

// Picks the float bills of one currency that were answered as present, in the form the count grid
// takes. With a $20 and a €20 marked esta and a $10 answered otherwise, USD gives just the $20.
QList<data::DrawerBill> presentFloat(
    const QList<PendingFloatBill>& fondo, const FloatAnswers& answers, const QString& currency)
{
    QList<data::DrawerBill> bills;
    for (const auto& bill : fondo) {
        if (bill.currency == currency && answers.value(bill.id) == FloatAnswer::esta)
            bills.append({ bill.id, double(bill.denomination), bill.serial, {}, bill.desde });
    }
    return bills;
}

} // namespace

// The screen's awaited work; each result is dropped once the screen has gone or a newer run started.
struct CashOpenScreen::Flows
{
    // The run number tells a late answer from the current one. If run 1 is still waiting when run
    // 2 starts, m_zRun is 2, so the answer of run 1 fails the comparison and is dropped whichever
    // comes back first.
    static QCoro::Task<> checkZ(QPointer<CashOpenScreen> self, DailyZContext context, QDateTime now, int run)
    {
        const DailyZState state = co_await checkDailyZ(std::move(context), now);
        if (self && self->m_zRun == run)
            self->showDailyZ(state);
    }

    // Counts its runs apart from checkZ, so repeating the Z check does not throw away a float that
    // is still loading.
    static QCoro::Task<> loadFloat(
        QPointer<CashOpenScreen> self, PendingFloatContext context, QString terminalId, int run)
    {
        const QList<PendingFloatBill> fondo = co_await loadPendingFloat(context, terminalId);
        if (self && self->m_floatRun == run)
            self->showFloat(fondo);
    }

    // Needs no run number, because m_busy lets one opening run at a time. The form and target are
    // copies, so edits made during the wait do not alter the opening under way.
    static QCoro::Task<> open(
        QPointer<CashOpenScreen> self, CashOpeningContext context, OpeningForm form, OpeningTarget target)
    {
        const OpeningResult result = co_await abrirJornada(context, form, target);
        if (self)
            self->finishOpening(result);
    }
};

CashOpenScreen::CashOpenScreen(CashOpenScreenContext context, const ui::Theme& theme, QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_theme(theme)
{
    setObjectName(u"cashOpenScreen"_s);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* page = new QWidget;
    page->setObjectName(u"cashOpenPage"_s);
    scroll->setWidget(page);
    auto* pageColumn = new QVBoxLayout(page);
    pageColumn->setContentsMargins(theme.px(32), theme.px(24), theme.px(32), theme.px(32));

    auto* card = new QFrame(page);
    card->setProperty("card", true);
    card->setMaximumWidth(kCardWidth);
    pageColumn->addWidget(card, 0, Qt::AlignHCenter | Qt::AlignTop);
    pageColumn->addStretch(1);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(theme.px(28), theme.px(24), theme.px(28), theme.px(24));
    column->setSpacing(theme.px(14));

    m_heading = ui::plainLabel(u"Abra su jornada"_s, card);
    m_heading->setObjectName(u"openHeading"_s);
    m_heading->setFont(theme.font(ui::TextStyle::H5, 1440));
    column->addWidget(m_heading);
    m_terminal = ui::plainLabel(QString(), card);
    m_terminal->setObjectName(u"openTerminal"_s);
    ui::setTone(m_terminal, u"secondary"_s);
    column->addWidget(m_terminal);

    m_zNotice = new NoticePanel(u"zNotice"_s, u"warning"_s, {}, card);
    m_zButton = new QPushButton(u"Emitir el cierre Z"_s, m_zNotice);
    m_zButton->setObjectName(u"zButton"_s);
    m_zButton->setProperty("variant", u"contained"_s);
    m_zButton->setProperty("color", u"warning"_s);
    m_zButton->setAutoDefault(false);
    // The button sits inside the notice and so disappears with it; showDailyZ() decides whether a
    // visible notice offers it.
    m_zNotice->column()->addWidget(m_zButton, 0, Qt::AlignLeft);
    m_zNotice->hide();
    column->addWidget(m_zNotice);

    auto* intro = ui::plainLabel(u"Para empezar, cuente el efectivo de la gaveta. La divisa se cuenta por billete: de "
                                 "eso depende el vuelto que puede dar."_s,
        card);
    intro->setObjectName(u"openIntro"_s);
    intro->setWordWrap(true);
    column->addWidget(intro);

    m_floatPanel = new PendingFloatPanel(theme, card);
    column->addWidget(m_floatPanel);

    CashCountLabels labels;
    labels.dollars = u"Fondo de cambio en dólares — por billete"_s;
    labels.euros = u"Fondo de cambio en euros — por billete"_s;
    labels.bolivares = u"Efectivo Bs inicial"_s;
    m_grid = new CashCountGrid(theme, labels, card);
    m_grid->setObjectName(u"countGrid"_s);
    // The opening says what the float holds in its own line.
    if (auto* summary = m_grid->findChild<QLabel*>(u"countSummary"_s))
        summary->hide();
    column->addWidget(m_grid);

    m_floatTotal = ui::plainLabel(QString(), card);
    m_floatTotal->setObjectName(u"floatTotal"_s);
    m_floatTotal->setWordWrap(true);
    ui::useMonoFont(m_floatTotal, theme, 15, QFont::DemiBold);
    column->addWidget(m_floatTotal);

    auto* notesLabel = ui::plainLabel(u"Notas (opcional)"_s, card);
    notesLabel->setFont(theme.font(ui::TextStyle::Subtitle2));
    column->addWidget(notesLabel);
    m_notes = new QLineEdit(card);
    m_notes->setObjectName(u"openNotes"_s);
    m_notes->setMaxLength(500);
    notesLabel->setBuddy(m_notes);
    column->addWidget(m_notes);

    m_permission = new NoticePanel(u"permissionWarning"_s, u"warning"_s, SIN_PERMISO_PARA_ABRIR, card);
    column->addWidget(m_permission);

    m_open = new QPushButton(u"Abrir jornada"_s, card);
    m_open->setObjectName(u"openButton"_s);
    m_open->setProperty("variant", u"contained"_s);
    m_open->setProperty("color", u"primary"_s);
    m_open->setMinimumHeight(theme.px(44));
    column->addWidget(m_open);
    auto* keys = ui::plainLabel(u"Ctrl+Enter abre la jornada desde cualquier campo."_s, card);
    keys->setObjectName(u"openKeys"_s);
    keys->setAlignment(Qt::AlignHCenter);
    keys->setFont(theme.font(ui::TextStyle::Caption));
    ui::setTone(keys, u"secondary"_s);
    column->addWidget(keys);

    connect(m_open, &QPushButton::clicked, this, &CashOpenScreen::open);
    connect(m_zButton, &QPushButton::clicked, this, [this] {
        if (!m_context.openZReport)
            return;
        // The callback may be called long after the click, when this screen could be gone, so it
        // holds a QPointer and not this. It repeats the Z check alone and leaves the float and its
        // answers untouched.
        QPointer<CashOpenScreen> self(this);
        m_context.openZReport([self] {
            if (self)
                self->runDailyZCheck();
        });
    });
    connect(m_floatPanel, &PendingFloatPanel::changed, this, &CashOpenScreen::refresh);
    connect(m_grid, &CashCountGrid::changed, this, &CashOpenScreen::refresh);
    // The main Enter key and the one on the keypad are different keys to Qt, so each needs its own
    // shortcut. The context limits both to when the focus is on this screen or inside it.
    for (const auto& sequence : { QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter) }) {
        auto* shortcut = new QShortcut(sequence, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &CashOpenScreen::open);
    }
    // Enter on the focused button presses it, as Space does.
    m_open->installEventFilter(this);
    // Enter in the notes, the last field, moves on to the button, as Enter does in the counts.
    connect(m_notes, &QLineEdit::returnPressed, this, [this] {
        if (m_open->isEnabled())
            m_open->setFocus(Qt::TabFocusReason);
    });

    // Runs before the loads so that the screen starts in a consistent state, whatever time they
    // take.
    refresh();
    reload();
    if (auto* first = m_grid->counter(USD)->field(usdDenoms().first()))
        first->setFocus();
}

CashOpenScreen::~CashOpenScreen() = default;

void CashOpenScreen::reload()
{
    runDailyZCheck();
    loadFloat();
}

// Raising m_zRun makes any check still waiting out of date. The time comes from the context's
// clock, not straight from the system, so the check agrees with whatever clock the application was
// given.
void CashOpenScreen::runDailyZCheck()
{
    const int run = ++m_zRun;
    const QDateTime now = m_context.opening.cash.context().clock.now();
    Flows::checkZ(QPointer<CashOpenScreen>(this), m_context.dailyZ, now, run);
}

void CashOpenScreen::loadFloat()
{
    const auto selection = m_context.selection ? m_context.selection() : std::nullopt;
    // Raised before the test for a missing terminal. Otherwise a load still waiting for an earlier
    // terminal would keep a valid number and fill the panel again after it had been emptied here.
    const int run = ++m_floatRun;
    if (!selection || selection->terminal.id.isEmpty()) {
        showFloat({});
        return;
    }
    Flows::loadFloat(QPointer<CashOpenScreen>(this), m_context.floats, selection->terminal.id, run);
}

void CashOpenScreen::showDailyZ(const DailyZState& state)
{
    m_dailyZ = state;
    const DailyZNotice notice = dailyZNotice(state, m_context.zone);
    if (notice.kind.isEmpty()) {
        m_zNotice->hide();
    } else {
        m_zNotice->set(notice.kind, notice.title, notice.body);
        // Offered when the notice calls for it and there is also a way to open the report. The
        // notice itself does not disable the opening button: refresh() does not look at the Z
        // state.
        m_zButton->setVisible(notice.offersZ && m_context.openZReport);
        m_zNotice->show();
    }
    emit dailyZChecked();
}

// Also called with an empty list when there is no terminal, which counts as loaded. With a float,
// the grid takes just the bills added to it, and the labels change to say so; a float bill entered
// there as well would be counted twice in the total.
void CashOpenScreen::showFloat(const QList<PendingFloatBill>& fondo)
{
    m_floatLoaded = true;
    m_floatPanel->setFloat(fondo, m_context.zone);
    const bool withFloat = !fondo.isEmpty();
    m_grid->counter(USD)->setLabel(
        withFloat ? u"Dólares que agrega al fondo — por billete"_s : u"Fondo de cambio en dólares — por billete"_s);
    m_grid->counter(EUR)->setLabel(
        withFloat ? u"Euros que agrega al fondo — por billete"_s : u"Fondo de cambio en euros — por billete"_s);
    refresh();
    emit floatChanged();
}

// Reads the widgets afresh on each call, so the result is a snapshot. The counts hold what was
// typed in the grid; float bills travel apart, in fondo and answers, and have to be added by
// whoever wants the full amount. The bolívares go as raw text.
OpeningForm CashOpenScreen::form() const
{
    OpeningForm form;
    form.usd = m_grid->counts(USD);
    form.eur = m_grid->counts(EUR);
    form.usdSerials = m_grid->serials(USD);
    form.eurSerials = m_grid->serials(EUR);
    form.bolivares = m_grid->bolivaresField() ? m_grid->bolivaresField()->text() : QString();
    form.notes = m_notes->text();
    form.fondo = m_floatPanel->fondo();
    form.answers = m_floatPanel->answers();
    form.missingNote = m_floatPanel->note();
    return form;
}

// Asks for the selection and the user each time and does not store them. A change of terminal or
// user therefore shows up at the next call, not by itself.
void CashOpenScreen::refresh()
{
    const auto selection = m_context.selection ? m_context.selection() : std::nullopt;
    if (selection) {
        QString where = selection->terminal.code;
        // A terminal "C1" in a branch "Centro" reads "C1 · Centro"; without a branch name it is
        // just "C1".
        if (!selection->branch.name.isEmpty())
            where += u" · "_s + selection->branch.name;
        ui::setPlainText(m_terminal, where);
    }
    m_terminal->setVisible(selection.has_value());

    const bool allowed = mayOpenCashSession(m_context.user ? m_context.user() : std::nullopt);
    m_permission->setVisible(!allowed);
    // Once open, the screen only waits for the sales route to take over: a second opening would adopt the
    // same shift and record its float twice.
    const bool enabled = allowed && selection && !selection->terminal.id.isEmpty() && !m_busy && !m_opened;
    // Done before disabling, since Qt would otherwise choose by itself where the focus goes.
    if (!enabled && m_open->hasFocus())
        m_notes->setFocus();
    m_open->setEnabled(enabled);
    m_open->setText(m_busy ? u"Abriendo…"_s : u"Abrir jornada"_s);

    // A counted serial may not repeat a float bill found in the drawer.
    const auto fondo = m_floatPanel->fondo();
    const auto answers = m_floatPanel->answers();
    {
        // The grid's changed() is connected to this method, so a signal sent while the bills are
        // being set would make refresh() call itself. The inner block ends the silence right after
        // the two calls.
        const QSignalBlocker quiet(m_grid);
        m_grid->setDrawerBills(USD, presentFloat(fondo, answers, USD));
        m_grid->setDrawerBills(EUR, presentFloat(fondo, answers, EUR));
    }

    // The total line is shown just when there is a float. This return leaves the method, so
    // anything that must run on every refresh belongs above it.
    if (fondo.isEmpty()) {
        m_floatTotal->hide();
        return;
    }
    const FloatCounts present = floatCounts(fondo, answers);
    // Adds the two counts by denomination and then values them in cents: two $20 bills from the
    // float and one $10 from the grid make 4000 + 1000 = 5000. The figure for the previous close
    // is worked out without the answers, so it stays the same as they change.
    const Cents usd = sumDenomsCents(usdDenoms(), addCounts(present.usd, m_grid->counts(USD)));
    const Cents eur = sumDenomsCents(eurDenoms(), addCounts(present.eur, m_grid->counts(EUR)));
    ui::setPlainText(m_floatTotal,
        u"Fondo en divisa al abrir: %1 (del cierre anterior %2)"_s.arg(
            formatForeignSummary(usd, eur), floatSummary(fondo)));
    m_floatTotal->show();
}

void CashOpenScreen::setBusy(bool busy)
{
    m_busy = busy;
    refresh();
}

// The button, the shortcuts and the event filter all end up here. The button's enabled state
// already sums up permission and terminal, so testing it applies the same conditions to the
// keyboard.
void CashOpenScreen::open()
{
    if (m_busy || m_opened || !m_open->isEnabled())
        return;
    const OpeningForm current = form();
    // The float's answers come first; then the serials of the bills just counted.
    if (floatProblems(current.fondo, current.answers, current.missingNote).isEmpty()) {
        const QStringList serials = m_grid->problems();
        if (!serials.isEmpty()) {
            m_context.opening.notices.error(serials.first(), std::chrono::milliseconds(6'000));
            return;
        }
    }
    const auto selection = m_context.selection ? m_context.selection() : std::nullopt;
    if (!selection)
        return;
    OpeningTarget target;
    target.terminalId = selection->terminal.id;
    // The selected branch wins; when its id is empty, the branch recorded on the terminal is used.
    target.branchId = selection->branch.id.isEmpty() ? selection->terminal.branchId : selection->branch.id;
    target.user = m_context.user ? m_context.user() : std::nullopt;
    // Set before the coroutine starts, because it may finish without waiting. In the reverse order
    // finishOpening() would clear the flag first and this call would leave the screen busy.
    setBusy(true);
    Flows::open(QPointer<CashOpenScreen>(this), m_context.opening, current, target);
}

void CashOpenScreen::finishOpening(const OpeningResult& result)
{
    // Stored before setBusy(false), which calls refresh(). The other way round, the button would
    // be enabled again after a successful opening. After a failed one m_opened is false and the
    // cashier can try again with the same count.
    m_opened = result.opened;
    setBusy(false);
    if (result.opened)
        emit opened(result);
}

bool CashOpenScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_open && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            open();
            // The key is used up even when open() declines, so it goes no further. Keys other than
            // Enter, and events of other widgets, follow their normal path.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace talmir::cash
