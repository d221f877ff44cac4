/*
 * Closes a shift in two steps: the cashier confirms a count, then a supervisor authorises the
 * close. Until the first step the report supplies the expected amounts and the counts drive the
 * distribution of the bills; after it the count is locked and the differences are shown. Timers
 * keep reading what stops the closing, and the gate made from that decides which steps are open.
 * The waiting is done in coroutines that check the dialog still exists and drop replies overtaken
 * by newer ones. Whatever changes ends in refresh(), which works out again what is enabled.
 */
#include "cash/gui/cash_close_dialog.h"

#include "cash/cash_session_service.h"
#include "cash/gui/bill_by_bill_dialog.h"
#include "cash/gui/denomination_counter.h"
#include "cash/gui/notice_panel.h"
#include "core/chained_error.h"
#include "core/formatters.h"
#include "core/notices.h"
#include "data/banknotes_repository.h"
#include "fiscal/fiscal_media.h"
#include "fiscal/gui/x_report_media_table.h"
#include "fiscal/x_report_media.h"
#include "ui/enter_key.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace talmir::cash {

using namespace Qt::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(lcCloseDialog, "talmir.cash.close_dialog")

const QString kOfflineInfo = u"Lo esperado se calculó sin conexión, con los datos guardados en esta caja. El "
                             u"cálculo definitivo se hace al sincronizar el cierre."_s;

// Only a parked box is a warning; any other kind, even one added later, shows as an error.
QString kindOf(const QString& boxKind)
{
    return boxKind == ClosingBoxKind::parked ? u"warning"_s : u"error"_s;
}

} // namespace

// The coroutines can outlast the dialog, so they take a QPointer by value and test it after each
// wait before touching a member.
struct CashCloseDialog::Flows
{
    static QCoro::Task<> loadReport(
        QPointer<CashCloseDialog> self, CashSessionService* cash, QString sessionId, int asked)
    {
        // Stays empty both when there is no shift, where nothing is asked and no failure is told,
        // and when the read fails.
        std::optional<XReport> report;
        QString failure;
        if (!sessionId.isEmpty()) {
            try {
                report = co_await cash->fetchXReport(sessionId);
            } catch (const ChainedError& error) {
                failure = error.message();
            } catch (const std::exception& error) {
                failure = QString::fromUtf8(error.what());
            }
            if (!failure.isEmpty())
                qCInfo(lcCloseDialog) << "report unavailable:" << failure;
        }
        // A newer read is on its way, or the count was confirmed on the figures already shown.
        if (!self || asked != self->m_reportAsked || self->m_confirmed)
            co_return;
        // The report and the loading flag are set first, because the calls below read them:
        // showReportState() picks its text from both, showReport() fills the fields from the
        // report, and refresh() opens the confirm button.
        self->m_report = report;
        self->m_reportLoading = false;
        self->showReportState(failure);
        self->showReport();
        self->refresh();
        if (!self->isLoading())
            emit self->loaded();
    }

    static QCoro::Task<> loadConditions(QPointer<CashCloseDialog> self,
        std::function<QCoro::Task<ClosingConditions>(QList<PuntoMoment>)> reader, QList<PuntoMoment> serverCloses,
        int asked)
    {
        // Empty means the reading failed, and the stops already shown then stay as they are.
        // Without a reader the conditions are the default ones instead.
        std::optional<ClosingConditions> conditions;
        if (reader) {
            try {
                conditions = co_await reader(serverCloses);
            } catch (const std::exception& error) {
                qCWarning(lcCloseDialog) << "closing stops unreadable:" << error.what();
            }
        } else {
            conditions = ClosingConditions {};
        }
        if (!self)
            co_return;
        self->m_conditionsInFlight = false;
        // Readings can overlap, since a new server close starts one without waiting for the timer.
        // If 5 lands before 4, m_conditionsShown is 5 and the late 4 is dropped, so old stops do
        // not come back.
        if (asked < self->m_conditionsShown)
            co_return;
        self->m_conditionsShown = asked;
        if (conditions)
            self->showConditions(*conditions);
        self->m_conditionsRead = true;
        self->refresh();
        if (!self->isLoading())
            emit self->loaded();
    }

    static QCoro::Task<> loadServerCloses(
        QPointer<CashCloseDialog> self, std::function<QCoro::Task<QList<PuntoMoment>>()> fetch, int asked)
    {
        QList<PuntoMoment> closes;
        // Tells a failed read from a good one that returned no closes; a failure leaves the known
        // closes alone.
        bool read = false;
        try {
            closes = co_await fetch();
            read = true;
        } catch (const std::exception& error) {
            qCInfo(lcCloseDialog) << "server batch closes unavailable:" << error.what();
        }
        if (!self)
            co_return;
        self->m_serverInFlight = false;
        if (!read || asked < self->m_serverShown)
            co_return;
        self->m_serverShown = asked;
        const auto latest = latestCloses(self->m_serverCloses, closes);
        // Nothing new means no extra reading of the conditions. The sizes are compared first
        // because this form of std::equal takes for granted that the second list is at least as
        // long as the first.
        if (latest.size() == self->m_serverCloses.size()
            && std::equal(latest.cbegin(), latest.cend(), self->m_serverCloses.cbegin(),
                [](const auto& a, const auto& b) { return a.punto == b.punto && a.at == b.at; }))
            co_return;
        self->m_serverCloses = latest;
        // A close the server reports lifts its box now, not at the next reading.
        self->readConditions();
    }

    // The supervisor's PIN for one of the closing's overrides; a failed prompt grants nothing.
    static QCoro::Task<std::optional<data::SupervisorAuthorization>> askSupervisor(
        payments::SupervisorPinPrompt prompt, payments::PinRequest request)
    {
        try {
            co_return co_await prompt(request);
        } catch (const std::exception& error) {
            qCWarning(lcCloseDialog) << "supervisor prompt failed:" << error.what();
        }
        co_return std::nullopt;
    }

    static QCoro::Task<> authoriseUnreadable(QPointer<CashCloseDialog> self, payments::SupervisorPinPrompt prompt)
    {
        const payments::PinRequest request { u"autorizar el cierre de la jornada con cobros sin hora legible"_s,
            u"cash.adjust"_s };
        const auto granted = co_await askSupervisor(prompt, request);
        if (!self || !granted)
            co_return;
        // A copy is passed on because showConditions() overwrites m_conditions while it still
        // reads its argument.
        auto conditions = self->m_conditions;
        conditions.unreadableChargesAuthorised = true;
        self->m_conditions.unreadableChargesAuthorised = true;
        self->showConditions(conditions);
    }

    static QCoro::Task<> authoriseInvoicing(QPointer<CashCloseDialog> self, payments::SupervisorPinPrompt prompt)
    {
        const payments::PinRequest request { u"cerrar la jornada con facturas fiscales sin imprimir"_s,
            u"cash.adjust"_s };
        const auto granted = co_await askSupervisor(prompt, request);
        if (!self || !granted)
            co_return;
        // A supervisor without a full name is noted by user id, so the note that closingInput()
        // adds to the close never lacks who authorised it.
        self->m_invoicingAuthorisedBy = granted->fullName.trimmed().isEmpty() ? granted->userId : granted->fullName;
        auto conditions = self->m_conditions;
        conditions.pendingInvoicingAuthorised = true;
        self->m_conditions.pendingInvoicingAuthorised = true;
        self->showConditions(conditions);
    }

    // square changes only the words of the PIN request: a supervisor is asked for even when every
    // method matches.
    static QCoro::Task<> close(QPointer<CashCloseDialog> self, payments::SupervisorPinPrompt prompt, bool square)
    {
        const payments::PinRequest request { square ? u"autorizar el cierre de la jornada"_s
                                                    : u"autorizar el cierre de la jornada con descuadre"_s,
            u"cash.adjust"_s };
        const auto granted = co_await askSupervisor(prompt, request);
        if (!self || !granted)
            co_return;
        const Authorisation authorisation { granted->userId,
            QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs),
            granted->fullName.trimmed().isEmpty() ? granted->userId : granted->fullName.trimmed() };
        // Gathered after the PIN is granted, so notes edited up to then are included, and before
        // m_closing locks the dialog.
        const auto input = self->closingInput(authorisation);
        // From here until the answer the fields and buttons are disabled and reject() does
        // nothing, so Escape cannot drop the dialog in the middle of the close.
        self->m_closing = true;
        self->refresh();
        CashClosing* closer = &self->m_closer;
        std::optional<ClosingResult> result;
        QString failure;
        try {
            result = co_await closer->close(input);
        } catch (const ChainedError& error) {
            failure = error.message();
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        if (!self)
            co_return;
        self->m_closing = false;
        // A failed close leaves the dialog open with the count still confirmed. With m_closing off
        // again the supervisor can authorise another try, which asks for the PIN anew.
        if (!result) {
            self->m_context.notices.error(failure);
            self->refresh();
            emit self->closeFailed(failure);
            co_return;
        }
        for (const auto& warning : result->warnings)
            self->m_context.notices.info(warning, std::chrono::seconds(10));
        self->m_context.notices.success(result->notice, std::chrono::seconds(result->noticeSeconds));
        // Listeners get the result before accept() ends the dialog and emits its own finished
        // signal.
        emit self->closed(*result);
        self->accept();
    }
};

// m_closer is built from m_context and not from the parameter, which has been moved from by then;
// m_context must therefore stay declared before m_closer.
CashCloseDialog::CashCloseDialog(CashCloseContext context, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
    , m_context(std::move(context))
    , m_theme(theme)
    , m_closer(m_context.cash, { m_context.newUuid, m_context.uploadBills, {}, m_context.printTicket, m_context.zone })
{
    setObjectName(u"cashCloseDialog"_s);
    setWindowTitle(u"Cierre de jornada"_s);
    setModal(true);
    // The bills that came in during the shift are read here once, and every later distribution
    // works on this same list. Without a shift it stays empty.
    if (m_context.session) {
        const auto& id = m_context.session->id;
        m_candidates = closingCandidates(USD, data::billetesDelTurno(m_context.cash.context().db, id, USD))
            + closingCandidates(EUR, data::billetesDelTurno(m_context.cash.context().db, id, EUR));
    }
    // A close that stopped half way writes its bills before anything else is counted.
    m_closer.finishPendingBills();
    // The widgets must exist before reload(), which writes to them straight away.
    build();
    m_poll = new QTimer(this);
    m_poll->setInterval(m_context.conditionsPoll);
    connect(m_poll, &QTimer::timeout, this, [this] {
        // One reading at a time: a slow one is not stacked under the next.
        if (!m_conditionsInFlight)
            readConditions();
    });
    m_poll->start();
    m_serverPoll = new QTimer(this);
    m_serverPoll->setInterval(m_context.serverClosesPoll);
    connect(m_serverPoll, &QTimer::timeout, this, [this] {
        if (!m_serverInFlight)
            readServerCloses();
    });
    // Without a way to ask the server the timer is made but never started.
    if (m_context.serverBatchCloses)
        m_serverPoll->start();
    reload();
}

QSize CashCloseDialog::sizeHint() const
{
    return { dialogWidth, 860 };
}

void CashCloseDialog::reload()
{
    // A confirmed count keeps the report it was confirmed on. The stops are still read below,
    // because they can hold back the authorisation too.
    if (!m_confirmed) {
        m_reportLoading = true;
        showReportState({});
        refresh();
        // The number goes up before it is handed over, so this read carries the newest one and any
        // still under way becomes stale. Without a shift the empty id makes loadReport() skip the
        // fetch.
        Flows::loadReport(QPointer<CashCloseDialog>(this), &m_context.cash,
            m_context.session ? m_context.session->id : QString(), ++m_reportAsked);
    }
    readConditions();
    readServerCloses();
}

void CashCloseDialog::readConditions()
{
    // Set before the coroutine starts. It runs at once up to its first real wait and, with no
    // reader, right to its end; set afterwards, the flag would stay on and the timer would never
    // read again.
    m_conditionsInFlight = true;
    Flows::loadConditions(QPointer<CashCloseDialog>(this), m_context.conditions, m_serverCloses, ++m_conditionsAsked);
}

void CashCloseDialog::readServerCloses()
{
    if (!m_context.serverBatchCloses)
        return;
    // Raised before the start for the same reason as in readConditions().
    m_serverInFlight = true;
    Flows::loadServerCloses(QPointer<CashCloseDialog>(this), m_context.serverBatchCloses, ++m_serverAsked);
}

// While the report loads nothing can be confirmed; a report that failed leaves every expected amount at 0,
// and says so.
void CashCloseDialog::showReportState(const QString& failure)
{
    // An empty text hides the label: the report is there, or there is no shift to report on. A
    // failure "sin red" reads "No se pudo leer el Reporte X: sin red. Lo esperado…"; without a
    // message the colon goes too.
    QString text;
    if (m_reportLoading)
        text = u"Leyendo el Reporte X del turno…"_s;
    else if (!m_report && m_context.session)
        text = u"No se pudo leer el Reporte X%1. Lo esperado de cada método queda en 0."_s.arg(
            failure.isEmpty() ? QString() : u": "_s + failure);
    ui::setPlainText(m_reportState, text);
    m_reportState->setVisible(!text.isEmpty());
}

void CashCloseDialog::showReport()
{
    // The other methods start at what the report expects, so that only what differs is corrected.
    const auto input = arqueoInput();
    // A method that already has its field is skipped, so reading the report again does not
    // overwrite an amount the cashier corrected. Only methods that are new in this report add a
    // row.
    for (const auto& key : otherMethodKeys(m_context.methods, m_report)) {
        if (m_other.contains(key))
            continue;
        QHash<QString, QString> labels;
        for (const auto& method : m_context.methods)
            labels.insert(method.code, method.label);
        const auto currency = currencyOfKey(key, m_context.methods);
        // Anything that is neither dollars nor euros is labelled as bolívares.
        const auto prefix = currency == USD ? u"$"_s : (currency == EUR ? u"€"_s : u"Bs."_s);
        auto* row = new QHBoxLayout();
        auto* label = ui::plainLabel(
            u"%1 declarado"_s.arg(data::methodLabelWithCardType(key, labels)), m_declaredBs->parentWidget());
        auto* field = new QLineEdit(m_declaredBs->parentWidget());
        field->setObjectName(u"other-"_s + key);
        field->setText(expectedText(key, input));
        row->addWidget(label, 1);
        row->addWidget(ui::plainLabel(prefix, m_declaredBs->parentWidget()));
        row->addWidget(field, 1);
        m_otherColumn->addLayout(row);
        m_other.insert(key, field);
    }
    // The euro counter appears if the report has euro cash or if a euro bill came in during the
    // shift. The second case also covers a report that could not be read.
    const bool euros = (m_report && m_report->byMethod.contains(u"EFECTIVO_EUR"_s))
        || std::any_of(
            m_candidates.cbegin(), m_candidates.cend(), [](const auto& bill) { return bill.currency == EUR; });
    // Set before the calls below, which ask isHidden() to know whether euros count at all.
    m_euros->setVisible(euros);
    refreshEuroEquivalent();
    showCredit();
    refreshBills();
}

void CashCloseDialog::refreshEuroEquivalent()
{
    m_euroEquivalent->setVisible(!m_euros->isHidden());
    // Comes back empty when the euros cannot be put in dollars; the count is kept all the same and
    // the text says it cannot be compared.
    const auto converted
        = eurosInDollars(sumDenomsCents(eurDenoms(), m_euros->counts()), m_context.usdRate, m_context.eurRate);
    ui::setPlainText(m_euroEquivalent,
        converted ? u"Equivale a "_s + formatForeign(USD, *converted)
                  : u"Sin tasa € disponible: se registra el conteo pero no se puede comparar con el esperado."_s);
}

// Credit sold and credit in favour are no money in the drawer: shown, never declared.
void CashCloseDialog::showCredit()
{
    QStringList lines;
    if (m_report) {
        QHash<QString, QString> labels;
        for (const auto& method : m_context.methods)
            labels.insert(method.code, method.label);
        for (const auto& code : { u"CREDITO"_s, u"CREDITO_FAVOR"_s }) {
            // A code the report does not have gives zero totals and is skipped just below.
            const auto total = m_report->byMethod.value(code);
            const Cents usd = toCents(total.totalUsd);
            const Cents bs = toCents(total.totalBs);
            // Above half a cent of a dollar or a cent of a bolívar.
            if (std::abs(usd) < 1 && std::abs(bs) <= 1)
                continue;
            const auto amount = usd != 0 ? formatForeign(USD, usd) : formatBs(fromCents(bs));
            lines << u"%1: %2"_s.arg(labels.value(code, code), amount);
        }
    }
    m_credit->setVisible(!lines.isEmpty());
    if (lines.isEmpty())
        return;
    ui::setPlainText(m_credit,
        (QStringList { u"No es dinero cobrado (informativo)"_s } + lines
            + QStringList { u"El crédito queda por cobrar y el crédito a favor es saldo del "
                            u"cliente: ninguno entra a la caja."_s })
            .join(u"\n"_s));
}

// The counted bills against what the journal says the drawer holds: a drift is worth a note, not a stop.
void CashCloseDialog::showBillsVsJournal()
{
    if (!m_context.session)
        return;
    QList<data::BillStock> stock;
    // A failed read is only logged and the confirmation goes on without this note.
    try {
        stock = data::getBillStock(m_context.cash.context().db, m_context.session->id);
    } catch (const std::exception& error) {
        qCWarning(lcCloseDialog) << "bill stock unreadable:" << error.what();
        return;
    }
    const CountedAndStock usd { m_dollars->counts(), stockToCounts(stock, USD) };
    // Left empty, and not at zero, when the report has no euro cash, so that euros are not
    // compared at all. A counter shown only because a euro bill came in does not change that.
    std::optional<CountedAndStock> eur;
    if (m_report && m_report->byMethod.contains(u"EFECTIVO_EUR"_s))
        eur = CountedAndStock { m_euros->isHidden() ? CountMap {} : m_euros->counts(), stockToCounts(stock, EUR) };
    const auto lines = billsVsJournalLines(usd, eur);
    ui::setPlainText(m_billsVsJournal, lines.join(u"\n"_s));
    m_billsVsJournal->setVisible(!lines.isEmpty());
}

void CashCloseDialog::openBillByBill()
{
    if (m_confirmed || m_closing)
        return;
    // A snapshot is enough: open() makes the dialog modal to this window, so the counts cannot be
    // changed behind it.
    const ClosingCounts counts { m_dollars->counts(), m_euros->isHidden() ? CountMap {} : m_euros->counts() };
    QPointer<CashCloseDialog> self(this);
    auto* dialog = new BillByBillDialog(
        m_candidates, counts, m_manual,
        [self](const ManualChoices& manual) {
            if (!self)
                return;
            // Each choice is stored here as it is made, so closing the other dialog in any way
            // loses nothing and the next opening starts from these choices. refreshBills() then
            // works out the distribution and the problems again.
            self->m_manual = manual;
            self->refreshBills();
        },
        m_theme, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The focus goes back to the button that opened the dialog, unless it has been disabled
    // meanwhile.
    connect(dialog, &QDialog::finished, this, [self] {
        if (self && self->m_byBill->isEnabled())
            self->m_byBill->setFocus();
    });
    dialog->open();
}

void CashCloseDialog::showConditions(const ClosingConditions& conditions)
{
    // The supervisor's grants are read before m_conditions is replaced. A new reading normally
    // comes with them off; joined with the old values below, a grant given once holds through all
    // later readings of this dialog.
    const bool unreadable = m_conditions.unreadableChargesAuthorised;
    const bool invoicing = m_conditions.pendingInvoicingAuthorised;
    m_conditions = conditions;
    m_conditions.unreadableChargesAuthorised = unreadable || conditions.unreadableChargesAuthorised;
    m_conditions.pendingInvoicingAuthorised = invoicing || conditions.pendingInvoicingAuthorised;
    const auto gate = closingGate(m_conditions);
    // The same boxes are left as they are: a reading every few seconds must not take the keys off them.
    const bool same = gate.boxes == m_gate.boxes && gate.unreadableOverridable == m_gate.unreadableOverridable;
    // Kept even when the boxes are the same, because the comparison leaves out the batch notice
    // and the blocking flags that refresh() uses.
    m_gate = gate;
    if (same) {
        refresh();
        return;
    }
    // The focused button is about to go, so its object name is remembered and not its pointer; the
    // button made again under that name gets the focus back.
    QWidget* focused = focusWidget();
    bool focusInBoxes = false;
    for (int k = 0; k < m_boxes->count() && focused; ++k) {
        if (auto* panel = m_boxes->itemAt(k)->widget(); panel && panel->isAncestorOf(focused))
            focusInBoxes = true;
    }
    const QString focusedName = focusInBoxes ? focused->objectName() : QString();
    if (focusInBoxes)
        setFocus(); // held by the dialog while the boxes are made again
    while (auto* item = m_boxes->takeAt(0)) {
        // deleteLater() and not delete, because a click on a button in one of these panels can
        // lead here through the authorise flows, and that button must live until its click is
        // done.
        if (auto* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    const auto button = [this](const QString& text, const QString& name, NoticePanel* panel) {
        auto* made = new QPushButton(text, panel);
        made->setObjectName(name);
        // Push buttons in a QDialog are auto-default, so without this Enter could press one of
        // them from elsewhere.
        made->setAutoDefault(false);
        panel->column()->addWidget(made, 0, Qt::AlignLeft);
        return made;
    };
    for (const auto& box : m_gate.boxes) {
        auto text = box.text;
        for (const auto& item : box.items)
            text += u"\n• "_s + item;
        auto* panel = new NoticePanel(u"box-"_s + box.kind, kindOf(box.kind), text, this);
        // Trimming matters for a box with items and no text of its own: items A and B would
        // otherwise start with an empty line before "• A".
        panel->set(kindOf(box.kind), box.title, text.trimmed());
        // A button is added only when the owner gave something to run for it; the box itself shows
        // either way.
        if (box.kind == ClosingBoxKind::documents && m_context.openEmissionRecovery) {
            connect(button(u"Resolverlos"_s, u"resolveDocuments"_s, panel), &QPushButton::clicked, this,
                [this] { m_context.openEmissionRecovery(); });
        }
        if (box.kind == ClosingBoxKind::batches && m_context.openBatchClose) {
            connect(button(u"Cerrar el lote"_s, u"openBatchClose"_s, panel), &QPushButton::clicked, this,
                [this] { m_context.openBatchClose(); });
        }
        if (box.kind == ClosingBoxKind::batches && m_gate.unreadableOverridable && m_context.supervisor) {
            // Charges whose time cannot be read would keep the batch pending for ever.
            connect(button(u"Autorizar sin cierre de lote"_s, u"authoriseUnreadable"_s, panel), &QPushButton::clicked,
                this, [this] { Flows::authoriseUnreadable(QPointer<CashCloseDialog>(this), m_context.supervisor); });
        }
        if (box.kind == ClosingBoxKind::invoicing) {
            // «Por facturar» is reached from here even while the fiscal printer is out of its menu; with the
            // printer out of service a supervisor lets the shift close and the invoices wait there.
            if (m_context.openPendingInvoicing) {
                connect(button(u"Abrir «Por facturar»"_s, u"openPendingInvoicing"_s, panel), &QPushButton::clicked,
                    this, [this] { m_context.openPendingInvoicing(); });
            }
            if (m_context.supervisor) {
                connect(button(u"Cerrar sin imprimirlas (clave de encargado)"_s, u"authoriseInvoicing"_s, panel),
                    &QPushButton::clicked, this,
                    [this] { Flows::authoriseInvoicing(QPointer<CashCloseDialog>(this), m_context.supervisor); });
            }
        }
        m_boxes->addWidget(panel);
        // Shown at once, so that its button can take the focus below without waiting for the
        // layout.
        panel->show();
    }
    if (focusInBoxes) {
        QWidget* again = nullptr;
        for (int k = 0; k < m_boxes->count() && !again; ++k) {
            if (auto* panel = m_boxes->itemAt(k)->widget())
                again = panel->findChild<QPushButton*>(focusedName);
        }
        // When the button is gone, for example because its stop was resolved, the focus moves on
        // instead of staying on the dialog itself.
        if (again)
            again->setFocus();
        else
            focusNextChild();
    }
    refresh();
}

// Gathers the figures as they stand on the screen. The differences shown and the closing that is
// sent both start here, which keeps them in agreement.
ArqueoInput CashCloseDialog::arqueoInput() const
{
    ArqueoInput input;
    input.report = m_report;
    input.methods = m_context.methods;
    input.usd = m_dollars->counts();
    // isHidden() tells whether the counter itself was put away; isVisible() is also false while
    // the dialog has not been shown yet, and alone would drop the euros then. A hidden counter
    // gives no euros, whatever it holds.
    input.eur = m_euros->isVisible() || !m_euros->isHidden() ? m_euros->counts() : CountMap {};
    input.usdRate = m_context.usdRate;
    input.eurRate = m_context.eurRate;
    input.declaredBs = m_declaredBs->text();
    for (auto it = m_other.cbegin(); it != m_other.cend(); ++it)
        input.declaredOther.insert(it.key(), it.value()->text());
    return input;
}

// Nothing is cached. After the confirmation the rows still come out the same, because the fields
// are locked and the report is no longer read.
QList<ArqueoRow> CashCloseDialog::rows() const
{
    return arqueoRows(arqueoInput());
}

void CashCloseDialog::refreshBills()
{
    const ClosingCounts counts { m_dollars->counts(), m_euros->isHidden() ? CountMap {} : m_euros->counts() };
    // The steps build on each other: the distribution combines the bills, the counts and the
    // manual choices, the groups arrange it by denomination, and the problems and the totals are
    // taken from the groups.
    const auto reparto = distributeBills(m_candidates, counts, m_manual);
    const auto groups = groupBillsForClose(m_candidates, counts, reparto);
    const auto problems = closeBillProblems(groups, reparto);
    m_billPanel->setVisible(!groups.isEmpty());
    // This text is more than display: refresh() treats it as the sign that the bills have
    // problems, so it must be written before the call at the end.
    ui::setPlainText(m_billProblems, problems.join(u"\n"_s));
    m_billProblems->setVisible(!problems.isEmpty());
    const auto totals = destinationTotals(groups, reparto);
    ui::setPlainText(m_billTotals,
        u"Queda de fondo: %1   ·   A la caja fuerte: %2"_s.arg(formatForeignSummary(totals.fondoUsd, totals.fondoEur),
            formatForeignSummary(totals.cajaFuerteUsd, totals.cajaFuerteEur)));
    // With problems pending the distribution is not settled, so its totals are kept out of sight.
    m_billTotals->setVisible(problems.isEmpty());
    // Only the first problem is repeated here; the full list is in m_billProblems.
    ui::setPlainText(
        m_billWarning, problems.isEmpty() ? QString() : u"Antes de confirmar el conteo: "_s + problems.first());
    m_billWarning->setVisible(!problems.isEmpty() && !m_confirmed);
    refresh();
}

void CashCloseDialog::refresh()
{
    const bool hasShift = m_context.session.has_value();
    const bool billProblems = !m_billProblems->text().isEmpty();
    // Confirming locks the counts, the declared amounts and the bill choices for good, while the
    // notes below stay open until the close is being sent.
    const bool editable = !m_confirmed && !m_closing;
    for (QWidget* field :
        { static_cast<QWidget*>(m_dollars), static_cast<QWidget*>(m_euros), static_cast<QWidget*>(m_declaredBs),
            static_cast<QWidget*>(m_allFondo), static_cast<QWidget*>(m_allSafe), static_cast<QWidget*>(m_byBill) })
        field->setEnabled(editable);
    for (auto* field : std::as_const(m_other))
        field->setEnabled(editable);
    // While a batch is pending the buttons only send the cashier to it, so they stay pressable.
    const bool batchPending = !m_gate.batchNotice.isEmpty();
    if (m_batchInfo)
        m_batchInfo->setVisible(!batchPending && !m_confirmed);
    m_confirm->setVisible(!m_confirmed);
    // Only the figures shown are confirmed: never while the report is still on its way.
    m_confirm->setEnabled(!m_confirmed && hasShift && !m_reportLoading && !m_closing
        && (batchPending || (!m_gate.blocksConfirm && !billProblems)));
    // The authorisation has its own stop, apart from the one for the count, and a later reading
    // can close it again after the confirmation.
    m_authorise->setEnabled(m_confirmed && hasShift && !m_closing && !m_gate.blocksAuthorise);
    m_notes->setEnabled(!m_closing);
    m_cancel->setEnabled(!m_closing);
    if (m_confirmed) {
        // The button takes the error tone while any method differs, before the supervisor is even
        // asked.
        const bool square = allSquare(rows());
        ui::setTone(m_authorise, square ? QString() : u"error"_s);
    }
    // A disabled field takes no keys, so a keyboard user would be stuck on it after the
    // confirmation.
    QWidget* focused = focusWidget();
    if (focused && !focused->isEnabled())
        focusNextChild();
}

void CashCloseDialog::confirmCount()
{
    // The press turns into a way to the batch: the notice is shown, the batch close is opened if
    // there is one to open, and the count stays unconfirmed.
    if (!m_gate.batchNotice.isEmpty()) {
        m_context.notices.error(m_gate.batchNotice, std::chrono::seconds(8));
        if (m_context.openBatchClose)
            m_context.openBatchClose();
        return;
    }
    // The button's state holds all the conditions that refresh() worked out, so testing it here
    // keeps a call from elsewhere under the same rules.
    if (!m_confirm->isEnabled())
        return;
    // From here refresh() locks the count and reload() leaves the report alone, so the differences
    // written below cannot be worked back into the fields.
    m_confirmed = true;
    const auto all = rows();
    QStringList lines;
    if (m_report && m_report->offline)
        ui::setPlainText(m_info, kOfflineInfo);
    lines << u"Esperado por método (calculado)"_s;
    for (const auto& row : all)
        lines << u"  %1: %2"_s.arg(row.label, formatRowAmount(row, row.expected));
    lines << QString() << u"Diferencia por método"_s;
    for (const auto& row : all)
        lines << u"  "_s + differenceLine(row);
    // A difference does not stop the closing; it adds this notice, and authorise() asks for the
    // PIN in other words.
    if (!allSquare(all))
        lines << QString()
              << u"Hay descuadre en uno o más métodos. Para cerrar se requiere autorización de un supervisor que "
                 u"realice el cuadre."_s;
    ui::setPlainText(m_arqueo, lines.join(u"\n"_s));
    m_arqueo->show();
    showBillsVsJournal();
    m_notes->show();
    m_billWarning->hide();
    refresh();
    m_notes->setFocus();
    // The text and the notes were only just shown and have no final place yet. Handling the
    // pending layout requests now lets the scroll below go to where the notes really end up.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    m_scroll->ensureWidgetVisible(m_notes);
}

void CashCloseDialog::authorise()
{
    // A batch can become pending after the count was confirmed, so it is checked again here,
    // before any PIN is asked for.
    if (!m_gate.batchNotice.isEmpty()) {
        m_context.notices.error(m_gate.batchNotice, std::chrono::seconds(8));
        if (m_context.openBatchClose)
            m_context.openBatchClose();
        return;
    }
    // Without a supervisor prompt there is no other way to close, and the press does nothing.
    if (!m_authorise->isEnabled() || !m_context.supervisor)
        return;
    Flows::close(QPointer<CashCloseDialog>(this), m_context.supervisor, allSquare(rows()));
}

// Needs a shift, since the session is read without a test; authorise() makes sure of it through
// its button, which is disabled without one.
ClosingInput CashCloseDialog::closingInput(const Authorisation& authorisation) const
{
    // The request, the counts and the rows below all come from this one reading of the screen.
    const auto input = arqueoInput();
    ClosingInput closing;
    closing.session = *m_context.session;
    QString notes = m_notes->text().trimmed();
    if (m_conditions.pendingInvoicingAuthorised && !m_conditions.pendingInvoicing.trimmed().isEmpty()) {
        // Why the shift closed with invoices still to print, and who said so, travels with the close.
        const QString why = u"Cierre con facturas fiscales sin imprimir (quedan en «Por facturar»), autorizado por "
                            u"%1."_s.arg(m_invoicingAuthorisedBy);
        notes = notes.isEmpty() ? why : notes + u" · "_s + why;
    }
    closing.request = closeRequestOf(input, arqueoRows(input), m_context.cashierUserId, notes, authorisation,
        QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    closing.candidates = m_candidates;
    closing.counts = { input.usd, input.eur };
    // Worked out again from the same bills, counts and choices as the distribution on the screen,
    // which is not stored anywhere.
    closing.reparto = distributeBills(m_candidates, closing.counts, m_manual);
    closing.cashierName = m_context.cashierName;
    closing.supervisorName = authorisation.supervisorName;
    closing.rows = arqueoRows(input);
    closing.report = m_report;
    return closing;
}

void CashCloseDialog::keyPressEvent(QKeyEvent* event)
{
    // The focused button goes first, so Enter presses it and does not just move past it.
    if (ui::pressFocusedButton(this, event))
        return;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter in a field moves on, as the counting screens do.
        focusNextChild();
        // The key stops here: QDialog would answer Enter by pressing its default button, and a
        // field could then confirm the count by accident.
        return;
    }
    QDialog::keyPressEvent(event);
}

// Escape and the window's close button both come through here in a QDialog, so this one test holds
// the dialog open while a close is being sent.
void CashCloseDialog::reject()
{
    if (m_closing)
        return;
    QDialog::reject();
}

} // namespace talmir::cash
