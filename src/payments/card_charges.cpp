/*
 * Charges cards and voids charges on a terminal while keeping the till's journal in step with it.
 * Both paths keep one order: refuse what cannot go ahead, journal the intent, await the terminal,
 * journal its answer with retries, then print an approved voucher. If the intent cannot be
 * written, nothing is sent. Once the terminal has answered, a journal failure is only reported,
 * because the money may already have moved. An unknown outcome leaves the charge or void open in
 * the journal, and that open state holds back a blind repeat.
 */
#include "payments/card_charges.h"

#include "core/formatters.h"
#include "data/terminal_charges_repository.h"
#include "payments/card_batches.h"
#include "payments/card_journal_reads.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QUuid>

namespace talmir::payments {

Q_LOGGING_CATEGORY(lcCharges, "talmir.payments.charges")

namespace {

// A journal write after the terminal answered is tried this many times: the answer exists only in memory.
constexpr int kJournalAttempts = 3;

// Used only before a sale or void is sent, so a result built here means the terminal was not asked
// to move money.
AgentResult refusal(const QString& message, const QJsonObject& raw)
{
    AgentResult result;
    result.outcome = agent_outcome::badRequest;
    result.message = message;
    result.raw = raw;
    return result;
}

QString quoted(const QString& key)
{
    return QLatin1Char('"') + key + QLatin1Char('"');
}

// Runs a journal write up to kJournalAttempts times; the last failure's text, or none once it went in.
std::optional<QString> writeWithRetries(const std::function<void()>& write)
{
    // Attempts follow each other with no pause, so a lasting fault uses up all three at once. The
    // write can run more than once and has to tolerate being repeated after a failed attempt.
    QString lastError;
    for (int attempt = 1; attempt <= kJournalAttempts; ++attempt) {
        try {
            write();
            return std::nullopt;
        } catch (const std::exception& error) {
            lastError = QString::fromUtf8(error.what());
        }
    }
    // Callers must test whether there is a value, not whether the text is empty: an exception with
    // an empty message is still a failure.
    return lastError;
}

// Fields the terminal left out become empty strings. The status is derived from the whole answer,
// so an unknown outcome is written too but keeps the charge in flight.
data::TerminalChargeResolution resolutionOf(const QString& id, const AgentResult& result)
{
    data::TerminalChargeResolution r;
    r.id = id;
    r.status = chargeStatusFor(result);
    r.outcome = result.outcome;
    r.reference = result.reference.value_or(QString());
    r.authCode = result.authCode.value_or(QString());
    r.batch = result.batch.value_or(QString());
    r.cardLast4 = result.cardLast4.value_or(QString());
    r.cardBrand = result.cardBrand.value_or(QString());
    r.cardBank = result.cardBank.value_or(QString());
    r.acquirerBank = result.acquirerBank.value_or(QString());
    r.txType = result.txType.value_or(QString());
    r.message = result.message;
    r.voucher = result.voucher.value_or(QString());
    r.raw = result.raw;
    return r;
}

// The opening differs because the cashier must know whether the charge was approved. Both versions
// then point to the same list, since the row was not updated with the answer.
QString journalProblemText(const AgentResult& result)
{
    const QString what = result.approved
        ? QStringLiteral("El cobro se aprobó, pero la caja no pudo anotarlo en su diario.")
        : QStringLiteral("El punto de venta respondió, pero la caja no pudo anotar la respuesta en su diario.");
    return what
        + QStringLiteral(" El cobro queda «Sin respuesta» en «Cobros con tarjeta sin respaldo»: revíselo allí con el "
                         "último comprobante del equipo.");
}

} // namespace

const QString kVoidInFlightText = QStringLiteral(
    "Una anulación anterior de este cobro quedó sin respuesta del punto de venta y puede estar hecha. Revísela en "
    "«Cobros con tarjeta sin respaldo» con el último comprobante del equipo antes de pedirla otra vez.");

// An injected source takes precedence, which lets a caller control the ids. Without one, a random
// UUID is made, written without braces.
QString makeUuid(const UuidSource& source)
{
    return source ? source() : QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString CardTerminalDeps::makeId() const
{
    return makeUuid(newUuid);
}

// Approval is tested first and wins over whatever the outcome says. An unknown outcome maps to in
// flight and not to failed, because the card may have been charged, and a failed status would hide
// that.
QString chargeStatusFor(const AgentResult& result)
{
    if (result.approved)
        return charge_status::approved;
    if (result.outcome == agent_outcome::unknown)
        return charge_status::inFlight;
    return charge_status::failed;
}

// Matches part of the text in any letter case, so "CREDITO VISA" gives "credito". Credit is tested
// first and wins if both words appear. None means the text names neither, and callers then keep
// the type they had.
std::optional<QString> cardTypeFromTxType(const QString& txType)
{
    const QString lower = txType.toLower();
    if (lower.contains(QLatin1String("credit")))
        return QStringLiteral("credito");
    if (lower.contains(QLatin1String("debit")))
        return QStringLiteral("debito");
    return std::nullopt;
}

std::optional<QString> cardTypeOf(const AgentResult& result)
{
    return cardTypeFromTxType(result.txType.value_or(QString()));
}

// No value means there was nothing to print, while a false outcome means a voucher existed but did
// not come out. Standard exceptions from the printer become a false outcome, because callers print
// after the terminal has acted and must still return its answer. deps and result are references
// that must outlive the task.
QCoro::Task<std::optional<PrintOutcome>> printTerminalVoucher(
    const CardTerminalDeps& deps, const AgentResult& result, QString title)
{
    // A voucher of only spaces counts as none, so no blank slip is printed.
    if (!result.voucher || result.voucher->trimmed().isEmpty())
        co_return std::nullopt;
    if (!deps.printPlainText)
        co_return PrintOutcome { false, NO_RECEIPT_PRINTER };
    try {
        co_return co_await deps.printPlainText(*result.voucher, title);
    } catch (const std::exception& error) {
        co_return PrintOutcome { false, QString::fromUtf8(error.what()) };
    }
}

QCoro::Task<CardChargeResult> chargeCard(const CardTerminalDeps& deps, CardChargeInput input)
{
    CardChargeResult outcome;
    // The id is made before any check, so a refused charge also returns one, although no journal
    // row exists under it.
    outcome.chargeId = deps.makeId();

    CardTerminalProvider* provider = deps.providers.find(input.provider);
    if (!provider) {
        outcome.result = refusal(
            QStringLiteral("No hay ningún punto de venta %1 instalado en este equipo.").arg(quoted(input.provider)),
            QJsonObject { { QStringLiteral("provider"), input.provider } });
        co_return outcome;
    }

    // An unanswered charge of this invoice may be on the card already: charging again is the cashier's
    // call, made after looking at the terminal's last voucher.
    if (!input.chargeAgainOverUnanswered) {
        QList<data::TerminalChargeRow> unanswered;
        // A failed read does not stop the sale: the list stays empty and the charge goes on to the
        // journal write below, which does refuse it if the journal cannot be written.
        try {
            unanswered = unansweredChargesOf(deps.db, provider->key(), input.invoiceNumber);
        } catch (const std::exception& error) {
            qCWarning(lcCharges) << "unanswered charges not read:" << error.what();
        }
        if (!unanswered.isEmpty()) {
            // Several charges may be unanswered, but only the last in the list is named, and its
            // id goes back to the caller alongside the refusal.
            const auto& earlier = unanswered.last();
            outcome.unansweredChargeId = earlier.id;
            outcome.result = refusal(
                QStringLiteral("Un cobro anterior de esta venta (%1) quedó sin respuesta del punto de venta y puede "
                               "estar hecho. Reimprima el último comprobante del equipo para saberlo antes de "
                               "cobrar de nuevo.")
                    .arg(formatBs(earlier.amountBs)),
                QJsonObject { { QStringLiteral("sinRespuesta"), earlier.id } });
            co_return outcome;
        }
    }

    // No row, no charge: money taken without its journal row could never be traced or given back.
    try {
        // The network the station batches with takes the charge: its batch numbers are that network's.
        data::beginTerminalCharge(deps.db, deps.clock,
            { outcome.chargeId, {}, input.invoiceNumber, provider->key(), input.methodCode, input.cardType,
                input.amountBs, acquirerKey(getCardTerminalSettings(deps.db).batchAcquirer) });
    } catch (const std::exception& error) {
        // Nothing has reached the terminal at this point, so the cashier can simply try again
        // without risk of a double charge.
        qCWarning(lcCharges) << "charge not journalled, not sent:" << error.what();
        outcome.result = refusal(
            QStringLiteral("No se pudo anotar el cobro en el diario de la caja, así que no se envió al punto de venta: "
                           "no se cobró nada. Intente de nuevo; si vuelve a fallar, revise el disco del equipo."),
            QJsonObject { { QStringLiteral("diario"), QString::fromUtf8(error.what()) } });
        co_return outcome;
    }

    AgentSaleInput sale;
    sale.amountBs = input.amountBs;
    sale.cardType = input.cardType;
    sale.customerDoc = input.customerDoc;
    // Left unset when empty, so the provider can tell "not given" from a chosen account type.
    if (!input.accountType.isEmpty())
        sale.accountType = input.accountType;
    sale.invoiceNumber = input.invoiceNumber;
    // From here on the card may have been charged, so no later step replaces this answer with a
    // refusal.
    outcome.result = co_await provider->sale(sale);

    const auto resolution = resolutionOf(outcome.chargeId, outcome.result);
    // The journal problem goes into its own field and leaves the result alone: an approved charge
    // must still read as approved, or the cashier might charge again.
    if (const auto failure = writeWithRetries([&] { data::resolveTerminalCharge(deps.db, deps.clock, resolution); })) {
        qCWarning(lcCharges) << "answer of charge" << outcome.chargeId << "not journalled:" << *failure;
        outcome.journalProblem = journalProblemText(outcome.result);
    }

    // Printing comes after the journal write, so the answer is recorded before any wait on the
    // printer. The field stays empty for a charge that was not approved.
    if (outcome.result.approved)
        outcome.voucherPrinted = co_await printTerminalVoucher(deps, outcome.result);
    co_return outcome;
}

// The journal row guides the whole void. Starting marks it as in progress, a refusal clears that
// mark, an approval turns the charge into voided, and an unknown answer leaves the mark in place,
// so a later call stops at the state check.
QCoro::Task<AgentResult> voidCardCharge(const CardTerminalDeps& deps, CardVoidInput input)
{
    CardTerminalProvider* provider = deps.providers.find(input.provider);
    if (!provider || !provider->offers(ProviderOperation::VoidSale)) {
        co_return refusal(
            QStringLiteral("El punto de venta %1 no permite anular desde el sistema.").arg(quoted(input.provider)),
            QJsonObject { { QStringLiteral("provider"), input.provider } });
    }

    // The terminal finds the charge under the card's real type, which the card imposed whatever the cashier
    // chose when charging.
    QString cardType = input.cardType;
    // Stays empty if the read fails. The caller's card type is then used and both state checks are
    // skipped, leaving the journal write below as the remaining gate before the terminal.
    std::optional<data::TerminalChargeRow> row;
    try {
        row = data::findTerminalCharge(deps.db, input.chargeId);
        if (row) {
            // If the cashier chose "debito" but the terminal answered the sale with a credit type,
            // the void is sent as "credito".
            if (const auto real = cardTypeFromTxType(row->txType))
                cardType = *real;
        }
    } catch (const std::exception& error) {
        qCWarning(lcCharges) << "charge" << input.chargeId << "not read:" << error.what();
    }
    const QJsonObject raw { { QStringLiteral("cobro"), input.chargeId } };
    // Tested before the void state, so a finished void gets its own message whatever state text
    // the row still holds.
    if (row && row->status == charge_status::voided)
        co_return refusal(QStringLiteral("Ese cobro ya está anulado: la plata ya volvió al cliente."), raw);
    // An earlier void has no settled answer. Sending another could give the money back twice.
    if (row && !row->voidState.isEmpty())
        co_return refusal(kVoidInFlightText, raw);

    // No row, no void: money given back must be traceable, and a void whose answer is lost must be found again.
    bool journalled = false;
    try {
        journalled = data::beginTerminalChargeVoid(deps.db, deps.clock, input.chargeId, input.awaitingReturn);
    } catch (const std::exception& error) {
        qCWarning(lcCharges) << "void of charge" << input.chargeId << "not journalled, not sent:" << error.what();
        co_return refusal(QStringLiteral("No se pudo anotar la anulación en el diario de la caja, así que no se pidió "
                                         "al punto de venta: no se anuló nada. Intente de nuevo."),
            raw);
    }
    // False is kept apart from an exception because the advice differs: trying again may help
    // after a failed write, but not for a charge the journal does not hold.
    if (!journalled) {
        co_return refusal(QStringLiteral("Ese cobro no está en el diario de la caja. Anúlelo desde el «Menú del punto "
                                         "de venta» con su número de operación, o en el propio equipo."),
            raw);
    }

    // Arguments are named values: GCC 12 may destroy a temporary inside a co_await expression twice.
    const AgentVoidInput request { input.amountBs, cardType, input.reference };
    AgentResult result = co_await provider->voidSale(request);
    if (!result.approved) {
        // Without a usable answer the void may have gone through: it stays in flight for the cashier to check on
        // the terminal's voucher. Any other answer is the terminal saying no.
        if (result.outcome != agent_outcome::unknown) {
            // Clearing the mark lets the void be asked for again later. If all attempts fail this
            // is only logged, and the row stays marked as an unanswered void, which refuses
            // further voids until it is settled.
            if (const auto failure
                = writeWithRetries([&] { data::clearTerminalChargeVoid(deps.db, deps.clock, input.chargeId); }))
                qCWarning(lcCharges) << "refused void of charge" << input.chargeId << "not journalled:" << *failure;
        } else {
            // Added after the terminal's own text, so the cashier sees both what the device said
            // and where to follow it up.
            result.message
                += QStringLiteral(" La anulación queda como «Anulación sin respuesta» en «Cobros con tarjeta sin "
                                  "respaldo»: revísela allí con el último comprobante del equipo.");
        }
        co_return result;
    }

    // The same awaitingReturn value is passed as when the void began, so both writes describe one
    // operation.
    if (const auto failure = writeWithRetries(
            [&] { data::markTerminalChargeVoided(deps.db, deps.clock, input.chargeId, input.awaitingReturn); })) {
        qCWarning(lcCharges) << "void of charge" << input.chargeId << "not journalled:" << *failure;
        // The result stays approved, since the terminal did void the charge. Only the message
        // grows, and the row keeps its unanswered mark, so a second void is still refused.
        result.message += QStringLiteral(" La caja no pudo anotar la anulación en su diario: queda como «Anulación sin "
                                         "respuesta» en «Cobros con tarjeta sin respaldo» hasta que la revise.");
    }
    const QString title = QStringLiteral("ANULACION");
    // The print outcome is not passed on: the void stands even if the slip fails.
    co_await printTerminalVoucher(deps, result, title);
    co_return result;
}

} // namespace talmir::payments
