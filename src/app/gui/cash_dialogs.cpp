/*
 * Opens the cash movement, X report and cash close dialogs, filling each one's context from the
 * till's services. The shift comes from the query cache and not from a new request. Work a dialog
 * may do later is handed over as functions that hold plain pointers to the services, so the
 * services must outlive the dialogs. A failed read of a rate, the payment methods or the fiscal
 * settings while opening is logged and leaves its fields as they were, and the dialog still opens.
 */
#include "app/gui/cash_dialogs.h"

#include "app/app_services.h"
#include "app/header_view.h"
#include "cash/gui/cash_close_dialog.h"
#include "cash/gui/cash_movement_dialog.h"
#include "cash/gui/x_report_dialog.h"
#include "core/cash_session_keys.h"
#include "data/payment_methods_repository.h"
#include "data/rates_repository.h"
#include "fiscal/ticket_printer.h"
#include "pos/parked_sale.h"
#include "sync/till_journal_upload.h"

#include <QJsonObject>
#include <QLoggingCategory>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace talmir {

Q_LOGGING_CATEGORY(lcCashEntries, "talmir.frame")

namespace {

// The terminal's open shift as the frame's query last answered it.
std::optional<cash::CashSession> currentShift(AppServices& s)
{
    const auto& selection = s.terminalContext().selection();
    if (!selection)
        return std::nullopt;
    // Nothing is fetched here: before the query has answered, the result is the same as with no
    // open shift.
    const auto data = s.cache().data(cash::cashSessionKeys::current(selection->terminal.id));
    const QJsonObject record = data ? data->value<QJsonObject>() : QJsonObject();
    return record.isEmpty() ? std::nullopt : cash::CashSession::fromJson(record);
}

} // namespace

void startCashUploads(AppServices* s)
{
    sync::subirLoPendienteDeLaCaja(s->syncContext());
}

void openCashMovement(
    AppServices& s, const ui::Theme& theme, QWidget* window, const FrameState& state, const QString& supervisorId)
{
    // The functions below run after this call has returned, so they capture this pointer by value.
    AppServices* services = &s;
    const auto shift = currentShift(s);
    cash::MovementContext movement { s.cashSessions(), s.notices() };
    movement.startCashUploads = [services] { startCashUploads(services); };
    movement.printTicket = fiscal::documentPrinter(s.ticketPrinter());
    cash::MovementShift target;
    // Without a shift the session id and the opening amounts keep their defaults, and the dialog
    // opens all the same.
    if (shift) {
        target.sessionId = shift->id;
        target.openingBs = shift->openingAmountBs;
        target.openingUsd = shift->openingAmountUsd;
    }
    // The header's rate comes first, so the dialog and the header work with the same figure.
    if (state.usdRate && state.usdRate->tasa)
        target.rate = state.usdRate->tasa->rate;
    if (!target.rate) {
        // The header's rate may not have been read yet: the rate in force, read now.
        try {
            const auto rate = data::findTasaQueRige(s.db(), s.clock(), u"USD"_s, u"VES"_s);
            if (rate.tasa)
                target.rate = rate.tasa->rate;
        } catch (const std::exception& error) {
            qCInfo(lcCashEntries) << "rate not read:" << error.what();
        }
    }
    // The movement goes under the supervisor's id when there is one, otherwise under the signed-in
    // user's; with neither, the id stays empty.
    target.cashierUserId = supervisorId;
    if (target.cashierUserId.isEmpty() && s.session().user())
        target.cashierUserId = s.session().user()->id();
    auto* dialog = new cash::CashMovementDialog({ movement, target }, theme, window);
    // open() returns at once, so the dialog has to live past this function and free itself on
    // closing.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void openXReport(AppServices& s, const ui::Theme& theme, QWidget* window)
{
    const auto shift = currentShift(s);
    db::Database* database = &s.db();
    const Clock* clock = &s.clock();
    const QString terminalId
        = s.terminalContext().selection() ? s.terminalContext().selection()->terminal.id : QString();
    cash::XReportDialogContext context { s.cashSessions(), s.notices(), shift ? shift->id : QString() };
    // The parked sales are read when the dialog calls this, but for the terminal that was selected
    // at opening.
    context.parkedMoney = [database, clock, terminalId]() -> std::optional<cash::ParkedMoneyFigures> {
        const pos::ParkedMoney parked = pos::loadParkedMoney(*database, *clock, terminalId);
        return cash::ParkedMoneyFigures { parked.ticketCount, parked.totalUsd, parked.cashUsd };
    };
    // Labels are looked up by method code; if two methods shared a code, the later one's label
    // would replace the earlier one's.
    context.methodLabels = [database] {
        QHash<QString, QString> labels;
        for (const auto& method : data::findActiveLocalPaymentMethods(*database))
            labels.insert(method.code, method.label);
        return labels;
    };
    context.fiscalX = s.fiscalXContext();
    auto* dialog = new cash::XReportDialog(std::move(context), theme, window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void openCashClose(AppServices& s, const ui::Theme& theme, QWidget* window, payments::SupervisorPinPrompt supervisor,
    std::function<void()> openBatchClose, std::function<void()> openEmissionRecovery,
    std::function<void()> openPendingInvoicing)
{
    AppServices* services = &s;
    db::Database* database = &s.db();
    const Clock* clock = &s.clock();
    const auto shift = currentShift(s);
    const QString terminalId
        = s.terminalContext().selection() ? s.terminalContext().selection()->terminal.id : QString();
    cash::CashCloseContext context { s.cashSessions(), s.notices() };
    context.session = shift;
    if (s.session().user())
        context.cashierUserId = s.session().user()->id();
    // Code and label of the active punto_venta methods with a blank driver. The closing conditions
    // and the server's batch closes both depend on it; if the methods cannot be read it stays
    // empty, and the server is not asked.
    QHash<QString, QString> wireless;
    try {
        context.methods = data::findActiveLocalPaymentMethods(s.db());
        for (const auto& method : context.methods) {
            if (method.kind == u"punto_venta"_s && method.posDriver.trimmed().isEmpty())
                wireless.insert(method.code, method.label);
        }
    } catch (const std::exception& error) {
        qCInfo(lcCashEntries) << "payment methods not read:" << error.what();
    }
    // Each pair points at a field of the context, so writing through the pointer fills usdRate or
    // eurRate directly. The try sits inside the loop, so a failed dollar read does not keep the
    // euro from being read.
    for (const auto& [currency, rate] :
        { std::pair { u"USD"_s, &context.usdRate }, std::pair { u"EUR"_s, &context.eurRate } }) {
        try {
            const auto found = data::findTasaQueRige(s.db(), s.clock(), currency, u"VES"_s);
            if (found.tasa)
                *rate = found.tasa->rate;
        } catch (const std::exception& error) {
            qCInfo(lcCashEntries) << "rate not read:" << error.what();
        }
    }
    const QString sessionId = shift ? shift->id : QString();
    // Each call reads the parked money and the pending invoicing again, while the shift, the
    // terminal and the wireless methods stay as they were when the dialog opened.
    context.conditions = [database, clock, terminalId, sessionId, wireless](
                             QList<cash::PuntoMoment> serverCloses) -> QCoro::Task<cash::ClosingConditions> {
        cash::ClosingSources sources { *database, sessionId, terminalId, wireless };
        sources.parkedMoney = [database, clock, terminalId] {
            const pos::ParkedMoney parked = pos::loadParkedMoney(*database, *clock, terminalId);
            // The closing conditions take cents, so each dollar amount is converted here; the
            // ticket count is passed as it is. The X report takes its amounts unconverted.
            return cash::ParkedCents { parked.ticketCount, cash::toCents(parked.totalUsd),
                cash::toCents(parked.cashUsd), cash::toCents(parked.cardUsd), cash::toCents(parked.cardLockedUsd) };
        };
        sources.serverCloses = std::move(serverCloses);
        sources.pendingInvoicing = [database] { return cash::pendingInvoicingNotice(*database); };
        co_return co_await cash::readClosingConditions(sources);
    };
    // Left unset without a shift or without such a method, as there would be no batch closes to
    // ask for.
    if (!wireless.isEmpty() && shift) {
        BackendClient* client = &services->client();
        QStringList codes = wireless.keys();
        // QHash gives its keys in no fixed order; sorting makes the same set of methods give the
        // same list.
        std::sort(codes.begin(), codes.end());
        context.serverBatchCloses = [client, codes] { return cash::fetchServerBatchCloses(*client, codes); };
    }
    // The callbacks came in by value, so they can be moved into the context, which the dialog then
    // takes over.
    context.supervisor = std::move(supervisor);
    context.openBatchClose = std::move(openBatchClose);
    context.openEmissionRecovery = std::move(openEmissionRecovery);
    context.openPendingInvoicing = std::move(openPendingInvoicing);
    context.uploadBills = [services] { startCashUploads(services); };
    context.printTicket = fiscal::documentPrinter(s.ticketPrinter());
    if (s.session().user())
        context.cashierName = s.session().user()->displayName();
    // Both IGTF fields are assigned only after the whole configuration has been read, so a failure
    // leaves the two at the context's defaults and not one of them changed.
    try {
        const auto fiscalConfig = s.fiscal().store().getFiscalPrinterConfig();
        context.igtfEnabled = fiscalConfig.igtfEnabled;
        context.igtfFiscalMedium = fiscalConfig.igtfFiscalMedium;
    } catch (const std::exception& error) {
        qCInfo(lcCashEntries) << "fiscal settings not read:" << error.what();
    }
    auto* dialog = new cash::CashCloseDialog(std::move(context), theme, window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

} // namespace talmir
