/*
 * Works out what a customer owes and registers one payment line, with the server when it answers
 * and through the till's queue otherwise. Both balance functions add the same local adjustment to
 * their base figure, the server's or the mirror's. registrarPagoACuenta builds one body, tries the
 * post, and either returns from the server's answer, rethrows a refusal, or goes on to a
 * transaction that writes the drawer rows and the queued operation together. A single UUID made at
 * the start names the payment in the body, the idempotency header, the ledger and the queue.
 */
#include "documents/receivables.h"

#include "core/backend_client.h"
#include "core/backend_error.h"
#include "core/chained_error.h"
#include "core/endpoints.h"
#include "core/money.h"
#include "data/cash_repository.h"
#include "data/customers_repository.h"
#include "data/pending_tickets_repository.h"
#include "db/database.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QUuid>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::documents {

Q_LOGGING_CATEGORY(lcReceivables, "talmir.documents.receivables")

namespace {

// The one payment method that writes no drawer row, online or offline; the payment itself is still
// posted or queued like the others.
const QString kCreditoFavor = u"CREDITO_FAVOR"_s;

QString uuidFor(const ReceivableServices& services)
{
    if (services.newUuid)
        return services.newUuid();
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A number of an answer; none when absent or not a finite number.
std::optional<double> numberOf(const QJsonObject& object, const QString& key)
{
    const auto value = object.value(key);
    // A number sent as text, such as "12.5", also counts as absent, so the caller's fallback
    // applies.
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return std::nullopt;
    return value.toDouble();
}

// A read of the till's own tables that fails counts 0.
double safely(const std::function<double()>& read, const char* what)
{
    try {
        const double value = read();
        // A NaN would otherwise spread through the subtraction in localAdjustment and reach the
        // balance.
        return std::isfinite(value) ? value : 0;
    } catch (const std::exception& error) {
        qCWarning(lcReceivables) << what << "not read:" << error.what();
        return 0;
    }
}

// Positive when this till has raised the debt, negative when it has lowered it: 30 USD of unsent
// credit sales and 12.50 of unsent payments give +17.50. Each read is guarded separately, so one
// that fails leaves the other counted.
double localAdjustment(db::Database& db, const QString& customerId)
{
    const double credit = safely([&] { return data::sumUnsyncedCreditUsd(db, customerId); }, "unsent credit sales");
    const double paid
        = safely([&] { return data::sumUnsyncedReceivablePaymentsUsd(db, customerId); }, "unsent payments on account");
    return credit - paid;
}

AppliedIgtf appliedIgtfFromJson(const QJsonObject& object)
{
    // Filled by position, so the order must match the fields of AppliedIgtf. An absent key gives
    // 0.
    return { object.value(u"tasa"_s).toDouble(), object.value(u"baseBs"_s).toDouble(),
        object.value(u"igtfBs"_s).toDouble(), object.value(u"igtfUsd"_s).toDouble() };
}

// The server's answer; the amounts it leaves out are what was sent.
ReceivablePaymentResult resultFromServer(
    const QJsonValue& answer, const ReceivablePaymentInput& input, const QString& clientUuid)
{
    // registrarPagoACuenta queues an answer that is not an object before it gets this far, so this
    // throw is reached only by a caller that skips that check.
    if (!answer.isObject())
        throw ChainedError(u"El servidor respondió el abono de una forma que no se puede leer."_s);
    const auto object = answer.toObject();
    ReceivablePaymentResult result;
    result.clientUuid = clientUuid;
    result.appliedUsd = numberOf(object, u"appliedUsd"_s).value_or(input.amountUsd);
    result.appliedBs = numberOf(object, u"appliedBs"_s).value_or(input.amountBs);
    // Both totals stay optional, without a fallback here, so that the ledger code can tell a
    // missing total and use the applied amount instead.
    result.totalCobradoUsd = numberOf(object, u"totalCobradoUsd"_s);
    result.totalCobradoBs = numberOf(object, u"totalCobradoBs"_s);
    result.remainingBalanceUsd = numberOf(object, u"remainingBalanceUsd"_s).value_or(0);
    result.remainingBalanceBs = numberOf(object, u"remainingBalanceBs"_s).value_or(0);
    result.exchangeRate = numberOf(object, u"exchangeRate"_s).value_or(input.exchangeRate);
    result.fxDiffBs = numberOf(object, u"fxDiffBs"_s).value_or(0);
    for (const auto& id : object.value(u"fxNoteIds"_s).toArray()) {
        if (id.isString() && !id.toString().isEmpty())
            result.fxNoteIds.append(id.toString());
    }
    if (object.value(u"igtf"_s).isObject())
        result.igtf = appliedIgtfFromJson(object.value(u"igtf"_s).toObject());
    result.comprobanteIgtf = igtfVoucherFromJson(object.value(u"comprobanteIgtf"_s));
    return result;
}

// The Bs change handed back, as a negative row of its own.
void recordReceivableChange(const ReceivableServices& services, const QString& sessionId, const QString& clientUuid,
    const ReceivablePaymentInput& input)
{
    const double change = roundCents(input.vueltoBs.value_or(0));
    // The rate is the divisor below, so zero must stop here. The change is rounded before the
    // test, so a fraction that rounds to zero writes no row.
    if (change <= 0 || input.exchangeRate <= 0)
        return;
    data::CashLedgerEntry entry;
    // The suffix keeps this row apart from the payment's own row, which has the bare clientUuid as
    // its id, while still tying the two together.
    entry.id = clientUuid + u":vuelto"_s;
    entry.kind = u"receivable_payment"_s;
    entry.paymentMethod = u"EFECTIVO_BS"_s;
    entry.amountBs = -change;
    // Both amounts are negative because money leaves the drawer: 365 Bs of change at a rate of
    // 36.5 is written as -365 Bs and -10 USD.
    entry.amountUsd = -round4(change / input.exchangeRate);
    data::anotarEnLaGaveta(services.db, services.clock, sessionId, entry);
}

// The amounts are left for the caller to set, since the online route takes them from the server's
// totals and the offline one from the input and the expected IGTF.
data::CashLedgerEntry ledgerEntry(const QString& clientUuid, const ReceivablePaymentInput& input)
{
    data::CashLedgerEntry entry;
    entry.id = clientUuid;
    entry.kind = u"receivable_payment"_s;
    entry.paymentMethod = input.paymentMethod;
    entry.cardType = input.cardType;
    entry.posTerminalCode = input.posTerminalCode;
    return entry;
}

} // namespace

ReceivableBalance localReceivableBalance(db::Database& db, const QString& customerId)
{
    const double adjustment = localAdjustment(db, customerId);
    double outstanding = 0;
    try {
        const auto customer = data::findLocalCustomerById(db, customerId);
        // An unknown customer, or one without a stored balance, starts from 0, so the result is
        // then the adjustment alone.
        if (customer && customer->outstandingBalanceUsd && std::isfinite(*customer->outstandingBalanceUsd))
            outstanding = *customer->outstandingBalanceUsd;
    } catch (const std::exception& error) {
        qCWarning(lcReceivables) << "local customer not read:" << error.what();
    }
    // Never below zero: a mirror balance of 40 with 10 of unsent credit and 65 of unsent payments
    // would be -15 and is given as 0.
    return { roundCents(std::max(0.0, outstanding + adjustment)), 0, 0, true };
}

// The arguments are taken by value so that they live in the coroutine across the await.
// ReceivableServices still holds references, so the database, client and clock must outlive the
// call.
QCoro::Task<ReceivableBalance> fetchReceivableBalance(ReceivableServices services, QString customerId)
{
    std::exception_ptr failure;
    try {
        const QString path = endpoints.accountsReceivable.balance(customerId);
        const auto answer = co_await services.client.get(path);
        const auto object = answer.data.toObject();
        const auto serverUsd = numberOf(object, u"balanceUsd"_s);
        // Thrown inside the try, so it goes through the same retryable test below as a failed
        // request.
        if (!answer.data.isObject() || !serverUsd)
            throw ChainedError(u"No se pudo consultar el saldo del cliente."_s);
        const double adjustment = localAdjustment(services.db, customerId);
        // Only the USD figure takes the adjustment; the Bs and the rate stay as the server gave
        // them. A server debt of 100 with an adjustment of -20 gives 80 and sets offline, even
        // though the server answered. The 1e-9 margin ignores floating-point residue from the
        // subtraction.
        co_return ReceivableBalance { roundCents(std::max(0.0, *serverUsd + adjustment)),
            numberOf(object, u"balanceBs"_s).value_or(0), numberOf(object, u"exchangeRate"_s).value_or(0),
            std::abs(adjustment) > 1e-9 };
    } catch (...) {
        failure = std::current_exception();
    }
    // A refusal must reach the caller; falling back to the mirror here would hide it behind a
    // plausible figure.
    if (!isRetryableBackendError(failure))
        std::rethrow_exception(failure);
    co_return localReceivableBalance(services.db, customerId);
}

QJsonObject receivablePaymentBody(const ReceivablePaymentInput& input)
{
    // USD keeps four decimals because two would lose Bs: 10 Bs at 36.5 is 0.2740 USD, which
    // converts back to 10.00, while 0.27 gives only 9.86.
    QJsonObject body {
        { u"customerId"_s, input.customerId },
        { u"branchId"_s, input.branchId },
        { u"cashierUserId"_s, input.cashierUserId },
        { u"cashSessionId"_s, input.cashSessionId },
        { u"amountBs"_s, roundCents(input.amountBs) },
        { u"amountUsd"_s, round4(input.amountUsd) },
        { u"exchangeRate"_s, input.exchangeRate },
        { u"paymentMethod"_s, input.paymentMethod },
        { u"enDivisa"_s, input.enDivisa },
    };
    if (input.igtfRate)
        body.insert(u"igtfRate"_s, *input.igtfRate);
    // An empty text leaves its key out of the body instead of sending an empty string.
    const auto addText = [&](const QString& key, const QString& value) {
        if (!value.isEmpty())
            body.insert(key, value);
    };
    addText(u"cardType"_s, input.cardType);
    addText(u"posTerminalCode"_s, input.posTerminalCode);
    addText(u"referenceNumber"_s, input.referenceNumber);
    addText(u"paymentValidationId"_s, input.paymentValidationId);
    addText(u"batchNumber"_s, input.batchNumber);
    addText(u"cardLast4"_s, input.cardLast4);
    // The change goes into the body only next to foreign cash received, and only when positive.
    if (input.recibidoUsd) {
        body.insert(u"recibidoUsd"_s, round4(*input.recibidoUsd));
        if (input.vueltoBs && *input.vueltoBs > 0)
            body.insert(u"vueltoBs"_s, roundCents(*input.vueltoBs));
    }
    return body;
}

std::optional<IgtfVoucher> igtfVoucherFromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const auto o = value.toObject();
    // Going through a variant accepts the number as JSON text or as a JSON number. A voucher
    // without one is treated as no voucher.
    if (o.value(u"numero"_s).toVariant().toString().isEmpty())
        return std::nullopt;
    IgtfVoucher v;
    v.numero = o.value(u"numero"_s).toVariant().toString();
    v.fecha = o.value(u"fecha"_s).toString();
    v.hora = o.value(u"hora"_s).toString();
    v.agenteRazonSocial = o.value(u"agente"_s).toObject().value(u"razonSocial"_s).toString();
    v.agenteRif = o.value(u"agente"_s).toObject().value(u"rif"_s).toString();
    v.clienteNombre = o.value(u"cliente"_s).toObject().value(u"nombre"_s).toString();
    v.clienteRif = o.value(u"cliente"_s).toObject().value(u"rif"_s).toString();
    for (const auto& item : o.value(u"facturas"_s).toArray()) {
        const auto f = item.toObject();
        // Filled by position, in the field order of IgtfVoucherInvoice.
        v.facturas.append({ f.value(u"numero"_s).toVariant().toString(), f.value(u"fechaDeEmision"_s).toString(),
            f.value(u"numeroDeControl"_s).toVariant().toString(), f.value(u"maquinaFiscal"_s).toString(),
            f.value(u"baseBs"_s).toDouble(), f.value(u"igtfBs"_s).toDouble() });
    }
    v.medioDePago = o.value(u"medioDePago"_s).toString();
    v.referencia = o.value(u"referencia"_s).toVariant().toString();
    v.tasaDeCambio = o.value(u"tasaDeCambio"_s).toDouble();
    v.alicuota = o.value(u"alicuota"_s).toDouble();
    v.baseBs = o.value(u"baseBs"_s).toDouble();
    v.igtfBs = o.value(u"igtfBs"_s).toDouble();
    v.igtfUsd = o.value(u"igtfUsd"_s).toDouble();
    v.cajero = o.value(u"cajero"_s).toString();
    // A voided voucher without a reason still gets a value, an empty one, so test whether anulado
    // is set and not whether its text is empty.
    if (o.value(u"anulado"_s).isObject())
        v.anulado = o.value(u"anulado"_s).toObject().value(u"motivo"_s).toString();
    return v;
}

QCoro::Task<ReceivablePaymentResult> registrarPagoACuenta(ReceivableServices services, ReceivablePaymentInput input)
{
    auto& db = services.db;
    const QString clientUuid = uuidFor(services);
    // Taken before the post, so a payment that ends up queued keeps the time it was made rather
    // than the time it is uploaded.
    const QString createdAt = Clock::isoText(services.clock.now());
    const bool movesDrawer = input.paymentMethod != kCreditoFavor;
    // The till's own id is kept for the ledger and the queue; only the online body carries the
    // resolved one.
    const QString sessionId = input.cashSessionId;
    QJsonObject body = receivablePaymentBody(input);
    body.insert(u"clientUuid"_s, clientUuid);
    body.insert(u"clientCreatedAt"_s, createdAt);

    bool openingQueued = false;
    try {
        // While the shift's opening is still waiting to go up, the post is skipped and the payment
        // is queued. If this read fails, the flag stays false and the post is tried.
        openingQueued = data::aperturaSinSubir(db, sessionId);
    } catch (const std::exception& error) {
        qCWarning(lcReceivables) << "shift opening state not read:" << error.what();
    }

    // What the queue sends: the body as it would have gone up, or, once a post may have reached the
    // server, that very post, so that the same key meets the same request.
    QJsonObject queued = body;
    if (!openingQueued) {
        QJsonObject online = body;
        online.insert(u"cashSessionId"_s, data::resolveSessionId(db, sessionId).value_or(sessionId));
        online.insert(u"enLinea"_s, true);
        std::exception_ptr failure;
        std::optional<BackendResponse> answer;
        try {
            // The payment's own id is the key, so a retried request never registers it twice.
            RequestOptions options;
            options.headers.append({ "Idempotency-Key", clientUuid.toUtf8() });
            const QString path = endpoints.accountsReceivable.posPayment;
            const QJsonValue value = online;
            answer = co_await services.client.post(path, value, options);
        } catch (...) {
            failure = std::current_exception();
        }
        // A success that cannot be read was sent but is not confirmed: the payment is kept under its key
        // and goes up again, never registered afresh under another.
        if (answer && !answer->data.isObject()) {
            qCWarning(lcReceivables) << "unreadable answer to the payment on account" << clientUuid << ": queued";
            queued = online;
        } else if (answer) {
            auto result = resultFromServer(answer->data, input, clientUuid);
            if (movesDrawer && result.appliedUsd > 0) {
                // The server has already registered the payment, so a ledger failure is only
                // logged. Letting it out would report as failed a payment that exists.
                try {
                    auto entry = ledgerEntry(clientUuid, input);
                    // Foreign cash puts no Bs in the drawer. Otherwise the row holds all that was
                    // handed over: 1000 collected plus 200 of change is written as 1200, and the
                    // change row then takes out 200.
                    entry.amountBs = input.enDivisa
                        ? 0
                        : roundCents(result.totalCobradoBs.value_or(result.appliedBs) + input.vueltoBs.value_or(0));
                    entry.amountUsd
                        = input.recibidoUsd ? *input.recibidoUsd : result.totalCobradoUsd.value_or(result.appliedUsd);
                    data::anotarEnLaGaveta(db, services.clock, sessionId, entry);
                    recordReceivableChange(services, sessionId, clientUuid, input);
                } catch (const std::exception& error) {
                    qCWarning(lcReceivables) << "drawer ledger not written:" << error.what();
                }
            }
            if (services.cache)
                services.cache->invalidate({ u"cash-session"_s });
            co_return result;
        } else if (!isRetryableBackendError(failure)) {
            // Leaves before the transaction below, so a refused payment gets neither a drawer row
            // nor a place in the queue.
            std::rethrow_exception(failure);
        } else if (mayHaveReachedServer(failure)) {
            queued = online;
        }
    }

    // Offline: the figure before comes from the till's own tables; asking the server again would only
    // wait out another time-out.
    const ReceivableBalance before = localReceivableBalance(db, input.customerId);
    std::optional<data::LocalCashSession> session;
    // The session may be stored under another of its ids, so the first alias found wins. It only
    // supplies the terminal id, which is left empty when none matches.
    for (const auto& alias : data::sessionAliases(db, sessionId)) {
        session = data::findLocalCashSessionById(db, alias);
        if (session)
            break;
    }
    // Without a Bs amount, the base is derived from the USD: 20 at 36.5 gives 730.
    const double baseBs = input.amountBs > 0 ? input.amountBs : roundCents(input.amountUsd * input.exchangeRate);
    const ExpectedIgtf expected = input.igtf.value_or(ExpectedIgtf {});
    // One transaction, so the drawer cannot show a payment that will never be sent, nor the queue
    // hold one the drawer lacks.
    db.transaction([&] {
        if (movesDrawer) {
            auto entry = ledgerEntry(clientUuid, input);
            // With no server total, the sum handed over is rebuilt: a base of 730, 21.90 of IGTF
            // and 48.10 of change make 800.
            entry.amountBs = input.enDivisa ? 0 : roundCents(baseBs + expected.igtfBs + input.vueltoBs.value_or(0));
            entry.amountUsd = input.recibidoUsd ? *input.recibidoUsd : round4(input.amountUsd + expected.igtfUsd);
            data::anotarEnLaGaveta(db, services.clock, sessionId, entry);
            recordReceivableChange(services, sessionId, clientUuid, input);
        }
        data::enqueuePendingCashOp(db, services.clock,
            { clientUuid, u"receivable_payment"_s, session ? session->terminalId : u""_s, input.branchId, queued,
                sessionId });
    });
    if (services.cache)
        services.cache->invalidate({ u"cash-session"_s });

    ReceivablePaymentResult result;
    result.clientUuid = clientUuid;
    result.appliedBs = input.amountBs;
    result.appliedUsd = input.amountUsd;
    result.exchangeRate = input.exchangeRate;
    if (input.igtf)
        result.igtf = AppliedIgtf { input.igtfRate.value_or(0), baseBs, expected.igtfBs, expected.igtfUsd };
    result.offline = true;
    // The earlier balance was read before the transaction, so this payment was not yet among the
    // unsent ones and is subtracted just once: 50 less 20 leaves 30.
    result.remainingBalanceUsd = std::max(0.0, roundCents(before.balanceUsd - input.amountUsd));
    co_return result;
}

} // namespace talmir::documents
