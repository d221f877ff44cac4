/*
 * Compares what the cashier declared with what the report expects, then closes the shift and
 * settles its foreign bills. Amounts are compared in ten-thousandths of a unit; arqueoRows builds
 * the rows that the checks, the close request and the ticket all read. CashClosing puts the bill
 * work aside in the settings, closes the session and then writes that work to the journal, so an
 * interruption leaves it for a later finishPendingBills. The pending list is shared by both
 * methods and keyed by session id, and the journal is asked whether the shift already has its
 * closing rows before they are written.
 */
#include "cash/cash_closing.h"

#include "cash/cash_bill_entries.h"
#include "cash/moment_text.h"
#include "core/chained_error.h"
#include "core/crash_point.h"
#include "core/formatters.h"
#include "core/money.h"
#include "data/cash_repository.h"
#include "data/settings_repository.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSet>

#include <algorithm>

namespace talmir::cash {

using namespace Qt::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(lcClosing, "talmir.cash.closing")

const QString kEfectivoUsd = u"EFECTIVO_USD"_s;
const QString kEfectivoEur = u"EFECTIVO_EUR"_s;
const QString kEfectivoBs = u"EFECTIVO_BS"_s;
const QString kBs = u"VES"_s;

constexpr qint64 kPerCent = 100; // ten-thousandths in a cent

// A value that does not fit in 64 bits becomes 0 instead of being cut to a wrong number.
qint64 ofInt(const Int128& value)
{
    return value.fitsInt64() ? value.toInt64() : 0;
}

// Ten-thousandths of a report amount: four decimals abroad, two in bolívares.
qint64 expectedOf(double amount, bool bolivares)
{
    // In dollars 12.3456 becomes 123456. In bolívares 12.34 is first rounded to 1234 cents and
    // then scaled to 123400, so both kinds can be compared with declared amounts in the same unit.
    return bolivares ? ofInt(round2(amount)) * kPerCent : ofInt(toUsd4(amount));
}

// Empty or unreadable text counts as 0 declared, so the row still has a difference to show.
qint64 typedOf(const QString& text)
{
    return parseAmountText(text).value_or(0) * kPerCent;
}

// A key may carry a suffix after "|"; the method code is what stands before it, or the whole key
// when there is none.
QString codeOfKey(const QString& key)
{
    return key.section(u'|', 0, 0);
}

bool isCardKind(const data::PaymentMethodRow& method)
{
    return method.kind == u"tarjeta"_s || method.kind == u"punto_venta"_s;
}

// Works on its own copy, and the stable sort keeps methods with equal order in the sequence they
// were given.
QList<data::PaymentMethodRow> bySortOrder(QList<data::PaymentMethodRow> methods)
{
    std::stable_sort(
        methods.begin(), methods.end(), [](const auto& a, const auto& b) { return a.sortOrder < b.sortOrder; });
    return methods;
}

QHash<QString, QString> labelsOf(const QList<data::PaymentMethodRow>& methods)
{
    QHash<QString, QString> labels;
    for (const auto& method : methods)
        labels.insert(method.code, method.label);
    return labels;
}

} // namespace

// Both rates must be quoted in the same third currency. 100 € is 10000 cents; with the euro at 40
// and the dollar at 36 this gives 10000 × 40 / 36 = 11111 cents. The scale of the rates cancels
// out, and the wide integer leaves room for the product before the division. A missing or
// non-positive rate gives none, not 0, so the row can say that it could not be worked out.
std::optional<Cents> eurosInDollars(Cents euros, std::optional<double> usdRate, std::optional<double> eurRate)
{
    if (!usdRate || !eurRate || *usdRate <= 0 || *eurRate <= 0)
        return std::nullopt;
    const auto eur8 = scaleRate8(*eurRate);
    const auto usd8 = scaleRate8(*usdRate);
    return ofInt(divideHalfAwayFromZero(Int128(euros) * eur8, usd8));
}

// Negative means less was declared than expected. There is no difference when nothing could be
// declared, which is not the same as a declared 0.
std::optional<qint64> ArqueoRow::difference() const
{
    if (!declared)
        return std::nullopt;
    return *declared - expected;
}

// A row without a declared amount is not square, so a missing euro rate also makes allSquare
// false.
bool ArqueoRow::square() const
{
    const auto d = difference();
    if (!d)
        return false;
    // Half a cent abroad, a cent in bolívares.
    return std::abs(*d) <= (currency == kBs ? 100 : 50);
}

// The configured method decides when there is one, and a currency other than dollars or euros is
// taken as bolívares. The fixed codes below cover keys that appear in a report without a
// configured method.
QString currencyOfKey(const QString& key, const QList<data::PaymentMethodRow>& methods)
{
    const auto code = codeOfKey(key);
    for (const auto& method : methods) {
        if (method.code == code)
            return method.currency == USD || method.currency == EUR ? method.currency : kBs;
    }
    if (code == kEfectivoEur)
        return EUR;
    if (code == kEfectivoUsd || code == u"ZELLE"_s)
        return USD;
    return kBs;
}

// Lists the keys that get a row besides cash, in the order of the methods. Card keys are placed
// together where the first card method stands, because a report can split them by more than the
// method code. The helper drops empty keys, duplicates and the left-out codes, so the passes below
// may overlap freely.
QStringList otherMethodKeys(const QList<data::PaymentMethodRow>& methods, const std::optional<XReport>& report)
{
    // The three cash codes are left out because arqueoRows builds their rows itself from the
    // counts and typed bolívares.
    static const QSet<QString> kLeftOut { kEfectivoUsd, kEfectivoEur, kEfectivoBs, u"CREDITO"_s, u"CREDITO_FAVOR"_s };
    const QMap<QString, data::MethodTotal> byMethod = report ? report->byMethod : QMap<QString, data::MethodTotal> {};
    QStringList keys;
    const auto add = [&](const QString& key) {
        if (!key.isEmpty() && !kLeftOut.contains(key) && !keys.contains(key))
            keys << key;
    };
    bool cardsPlaced = false;
    for (const auto& method : bySortOrder(methods)) {
        if (isCardKind(method)) {
            if (!cardsPlaced) {
                for (const auto& key : data::xReportMethodKeys(methods, byMethod))
                    add(key);
                cardsPlaced = true;
            }
            continue;
        }
        add(method.code);
    }
    // With no card method configured, card keys found in the report still need their place.
    if (!cardsPlaced)
        for (const auto& key : data::xReportMethodKeys(methods, byMethod))
            add(key);
    // Last, whatever the report holds that was not listed yet, so that no reported total outside
    // the left-out codes goes without a row.
    for (auto it = byMethod.cbegin(); it != byMethod.cend(); ++it)
        add(it.key());
    return keys;
}

namespace {

// Without a report, or for a key it lacks, the expected amount is 0. Foreign methods, euros
// included, are read from the dollar total; bolívar methods from their own.
qint64 expectedOfKey(const QString& key, const ArqueoInput& input)
{
    if (!input.report)
        return 0;
    const auto total = input.report->byMethod.value(key);
    const bool bolivares = currencyOfKey(key, input.methods) == kBs;
    return expectedOf(bolivares ? total.totalBs : total.totalUsd, bolivares);
}

} // namespace

// Rounds to cents with halves away from zero, so 12.3450 is shown as 12.35.
QString expectedText(const QString& key, const ArqueoInput& input)
{
    const auto cents = divideHalfAwayFromZero(Int128(expectedOfKey(key, input)), Int128(kPerCent));
    return toFixedText(ofInt(cents) / 100.0, 2);
}

QString formatRowAmount(const ArqueoRow& row, qint64 amount)
{
    const auto cents = ofInt(divideHalfAwayFromZero(Int128(amount), Int128(kPerCent)));
    if (row.currency == kBs)
        return formatBs(fromCents(cents));
    // The euro row compares dollars.
    return formatForeign(row.currency == EUR && row.code != kEfectivoEur ? EUR : USD, cents);
}

// Builds dollars, euros when they apply, bolívares and then the other methods. The rows can be
// made before a report exists, in which case the expected amounts are 0.
QList<ArqueoRow> arqueoRows(const ArqueoInput& input)
{
    QList<ArqueoRow> rows;
    const auto labels = labelsOf(input.methods);
    const bool withReport = input.report.has_value();

    const Cents dollars = sumDenomsCents(usdDenoms(), input.usd);
    rows << ArqueoRow { kEfectivoUsd, u"Efectivo ($)"_s, USD, dollars * kPerCent, formatForeign(USD, dollars),
        withReport ? expectedOf(input.report->totals.expectedUsd, false) : 0 };

    // The euro row depends on the report holding euro cash, not on what was counted: euros counted
    // without such a total produce no row here.
    if (withReport && input.report->byMethod.contains(kEfectivoEur)) {
        const Cents euros = sumDenomsCents(eurDenoms(), input.eur);
        const auto converted = eurosInDollars(euros, input.usdRate, input.eurRate);
        // The row is labelled in euros but its expected and declared amounts are in dollars. The
        // declared side starts empty and is filled if the conversion works, while the display text
        // shows the counted euros either way.
        ArqueoRow row { kEfectivoEur, u"Efectivo (€)"_s, EUR, std::nullopt, formatForeign(EUR, euros),
            expectedOf(input.report->byMethod.value(kEfectivoEur).totalUsd, false) };
        if (converted) {
            row.declared = *converted * kPerCent;
            row.declaredDisplay += u" ≈ "_s + formatForeign(USD, *converted);
        }
        rows << row;
    }

    const Cents bs = parseAmountText(input.declaredBs).value_or(0);
    rows << ArqueoRow { kEfectivoBs, u"Efectivo (Bs)"_s, kBs, bs * kPerCent, formatBs(fromCents(bs)),
        withReport ? expectedOf(input.report->totals.expectedBs, true) : 0 };

    for (const auto& key : otherMethodKeys(input.methods, input.report)) {
        ArqueoRow row { key, data::methodLabelWithCardType(key, labels), currencyOfKey(key, input.methods),
            typedOf(input.declaredOther.value(key)), {}, expectedOfKey(key, input) };
        // Set afterwards because the formatting depends on the row's own currency and code.
        row.declaredDisplay = formatRowAmount(row, *row.declared);
        rows << row;
    }
    return rows;
}

// An empty list counts as square.
bool allSquare(const QList<ArqueoRow>& rows)
{
    return std::all_of(rows.cbegin(), rows.cend(), [](const auto& row) { return row.square(); });
}

// The word follows square(), not the bare sign, so a dollar difference of 0.004 is still
// "cuadrado" even though it is not exactly 0.
QString differenceLine(const ArqueoRow& row)
{
    const auto d = row.difference();
    if (!d)
        return u"%1: no se pudo calcular (falta tasa €)"_s.arg(row.label);
    const auto word = row.square() ? u"cuadrado"_s : (*d < 0 ? u"faltante"_s : u"sobrante"_s);
    return u"%1: %2 · %3"_s.arg(row.label, formatRowAmount(row, *d), word);
}

CashCloseRequest closeRequestOf(const ArqueoInput& input, const QList<ArqueoRow>& rows, const QString& cashierUserId,
    const QString& notes, const Authorisation& authorisation, const QString& now)
{
    CashCloseRequest request;
    request.cashierUserId = cashierUserId;
    for (const auto& row : rows) {
        // A row that could not be worked out is left out of the request, so that it is not
        // mistaken for a declared 0.
        if (!row.declared)
            continue;
        // Back from ten-thousandths to cents: 123400 becomes 1234. The euro row is sent in
        // dollars, as it was compared.
        const Cents cents = ofInt(divideHalfAwayFromZero(Int128(*row.declared), Int128(kPerCent)));
        if (row.code == kEfectivoUsd)
            request.closingDeclaredUsd = cents;
        else if (row.code == kEfectivoBs)
            request.closingDeclaredBs = cents;
        // Dollar and bolívar cash go in here too, besides their own fields above.
        request.declaredByMethod.insert(row.code, cents);
    }
    request.cashDenominations = toDenominationList(USD, input.usd) + toDenominationList(EUR, input.eur);
    request.notes = notes.trimmed();
    request.clientClosedAt = now;
    request.authorizedByUserId = authorisation.supervisorId;
    request.authorizedAt = authorisation.at;
    return request;
}

// Compares the count with the registered stock bill by bill, as information and not as a shortage.
// The result is empty when all agrees and there was no stock to compare with, one line when it
// agrees with some stock, and otherwise a heading, a line per differing currency and an
// explanation.
QStringList billsVsJournalLines(const CountedAndStock& usd, const std::optional<CountedAndStock>& eur)
{
    // The pointers refer to the arguments and live no longer than this call.
    QList<std::pair<QString, const CountedAndStock*>> currencies { { USD, &usd } };
    if (eur)
        currencies.append({ EUR, &*eur });
    bool hadStock = false;
    QStringList differences;
    for (const auto& [currency, figures] : currencies) {
        hadStock = hadStock || countBills(denomsFor(currency), figures->stock) > 0;
        QStringList parts;
        for (const auto& d : countVsStock(currency, figures->counted, figures->stock))
            parts << u"%1: contó %2, esperaba %3 (%4%5)"_s.arg(billLabel(currency, d.denomination))
                         .arg(d.contado)
                         .arg(d.esperado)
                         .arg(d.dif > 0 ? u"+"_s : QString())
                         .arg(d.dif);
        if (!parts.isEmpty())
            differences << parts.join(u" · "_s);
    }
    if (differences.isEmpty()) {
        if (!hadStock)
            return {};
        return { u"El desglose por billete coincide con lo que el sistema tenía registrado."_s };
    }
    return QStringList { u"Los billetes no son los que el sistema esperaba"_s } + differences
        + QStringList { u"Esto no es plata que falte: si los totales cuadran, el dinero está. Significa que el "
                        u"inventario de billetes se desfasó durante el turno, y es de ahí que el vuelto decide qué "
                        u"puede dar. Puede cerrar igual, pero conviene anotarlo."_s };
}

namespace {

// A row as the receipt prints it: on one line when it fits, else the label wrapped with the value on
// its last line, or on a line of its own when even that does not fit.
QList<fiscal::TicketRow> fittedRows(const QString& label, const QString& value)
{
    // Widths are measured on the cleaned text, as cleaning can change the length, plus one blank
    // between label and value.
    const auto fits = [](const QString& left, const QString& right) {
        return fiscal::cleanTicketText(left).size() + 1 + fiscal::cleanTicketText(right).size() <= fiscal::TICKET_WIDTH;
    };
    if (fits(label, value))
        return { { label, value } };
    QList<fiscal::TicketRow> rows;
    for (const auto& line : fiscal::wrapTicketText(label))
        rows << fiscal::TicketRow { line, QString() };
    // The value joins the last piece of the label when there is room, which keeps a long label
    // from costing an extra line.
    if (!rows.isEmpty() && fits(rows.last().label, value))
        rows.last().value = value;
    else
        rows << fiscal::TicketRow { QString(), value };
    return rows;
}

} // namespace

// Lays out the receipt from figures already worked out. The rows must be the ones the close was
// made with, since the mismatch notice is derived from them again here.
fiscal::TicketDocument closingTicket(const ClosingTicketInput& input)
{
    fiscal::TicketDocument document;
    document.title = u"CIERRE DE CAJA"_s;
    document.subtitle = u"%1 · %2"_s.arg(input.cashier, momentText(input.now, input.zone));
    const auto add
        = [&document](const QString& label, const QString& value) { document.rows << fittedRows(label, value); };
    add(u"Apertura USD"_s, formatForeign(USD, toCents(input.session.openingAmountUsd)));
    add(u"Apertura Bs"_s, formatBs(fromCents(toCents(input.session.openingAmountBs))));
    if (input.report) {
        // What went in and out of the drawer outside the sales: part of what it should hold now.
        add(u"Depósitos"_s, formatForeign(USD, toCents(input.report->totals.depositsUsd)));
        add(u"Retiros"_s, formatForeign(USD, toCents(input.report->totals.payoutsUsd)));
    }
    // Cash amounts are picked up while the rows are printed, for the highlighted block below; they
    // stay at 0 if no such row was passed or nothing was declared in it.
    Cents declaredUsd = 0;
    Cents declaredBs = 0;
    for (const auto& row : input.rows) {
        add(row.label, u"%1 / %2"_s.arg(formatRowAmount(row, row.expected), row.declaredDisplay));
        const Cents cents = row.declared ? ofInt(divideHalfAwayFromZero(Int128(*row.declared), Int128(kPerCent))) : 0;
        if (row.code == kEfectivoUsd)
            declaredUsd = cents;
        else if (row.code == kEfectivoBs)
            declaredBs = cents;
    }
    if (input.destinations) {
        const auto& totals = *input.destinations;
        add(u"Divisa que queda de fondo"_s, formatForeignSummary(totals.fondoUsd, totals.fondoEur));
        add(u"Divisa a la caja fuerte"_s, formatForeignSummary(totals.cajaFuerteUsd, totals.cajaFuerteEur));
    }
    if (!input.supervisor.trimmed().isEmpty())
        add(u"Autorizó"_s, input.supervisor.trimmed());
    document.highlight = fiscal::TicketHighlight { u"Declarado en efectivo"_s, formatForeign(USD, declaredUsd),
        formatBs(fromCents(declaredBs)) };
    document.notes << u"Cada renglon: esperado / declarado."_s;
    // This also prints when a row has no declared amount, as such a row does not count as square.
    if (!allSquare(input.rows))
        document.notes << u"CIERRE CON DESCUADRE. Autorizado por supervisor."_s;
    if (!input.notes.trimmed().isEmpty())
        document.notes << u"Nota: "_s + input.notes.trimmed();
    document.notes << u"Firma del cajero: ______________________"_s;
    return document;
}

// ---- the close -----------------------------------------------------------------------------------

namespace {

// Stores the fields closeBillRows fills in, so that a closing row survives a restart. billOf reads
// the same keys; a field added to closing rows must be added to both, or it is lost on the way to
// the journal.
QJsonObject billJson(const data::NewCashBill& bill)
{
    return { { u"id"_s, bill.id }, { u"cashSessionId"_s, bill.cashSessionId }, { u"currency"_s, bill.currency },
        { u"denomination"_s, bill.denomination }, { u"serial"_s, bill.serial }, { u"direction"_s, bill.direction },
        { u"reason"_s, bill.reason }, { u"notes"_s, bill.notes }, { u"fromBillId"_s, bill.fromBillId },
        { u"chosenBy"_s, bill.chosenBy }, { u"destination"_s, bill.destination },
        { u"terminalId"_s, bill.terminalId } };
}

// A missing key gives an empty string or 0 instead of an error.
data::NewCashBill billOf(const QJsonObject& o)
{
    data::NewCashBill bill;
    bill.id = o.value(u"id"_s).toString();
    bill.cashSessionId = o.value(u"cashSessionId"_s).toString();
    bill.currency = o.value(u"currency"_s).toString();
    bill.denomination = o.value(u"denomination"_s).toDouble();
    bill.serial = o.value(u"serial"_s).toString();
    bill.direction = o.value(u"direction"_s).toString();
    bill.reason = o.value(u"reason"_s).toString();
    bill.notes = o.value(u"notes"_s).toString();
    bill.fromBillId = o.value(u"fromBillId"_s).toString();
    bill.chosenBy = o.value(u"chosenBy"_s).toString();
    bill.destination = o.value(u"destination"_s).toString();
    bill.terminalId = o.value(u"terminalId"_s).toString();
    return bill;
}

// The closes whose bills still have to be written, as the settings keep them.
QJsonArray pendingOf(db::Database& db)
{
    // A missing setting, or text that is not a JSON array, reads as an empty list. A failing
    // database read is not caught here.
    const auto text = data::getLocalSetting(db, kClosingBillsKey).value_or(QString());
    const auto document = QJsonDocument::fromJson(text.toUtf8());
    return document.isArray() ? document.array() : QJsonArray {};
}

void storePending(db::Database& db, const Clock& clock, const QJsonArray& pending)
{
    data::setLocalSetting(
        db, clock, kClosingBillsKey, QString::fromUtf8(QJsonDocument(pending).toJson(QJsonDocument::Compact)));
}

// The close of this shift went through: the till no longer holds it open.
bool closeWentThrough(db::Database& db, const QString& sessionId, const QString& terminalId)
{
    // A till with no shift recorded, or with a different one, no longer holds this shift. The
    // aliases matter because the same shift may be recorded under another id; comparing one id
    // could take an open shift for a closed one. When it is the same shift, its status decides.
    const auto mirror = data::findLocalCashSessionByTerminal(db, terminalId);
    if (!mirror)
        return true;
    if (!data::sessionAliases(db, sessionId).contains(mirror->id))
        return true;
    return mirror->status == SESSION_CLOSED;
}

// Writes the display time through the reference along with the text; the longer or more unusual
// the message, the longer it stays.
QString noticeOf(const CloseOutcome& outcome, int& seconds)
{
    if (outcome.online) {
        if (outcome.session && outcome.session->cierreAnotadoAparte) {
            seconds = 12;
            return u"La oficina ya había cerrado este turno. Su conteo quedó anotado en la sesión para que lo "
                   u"revisen."_s;
        }
        seconds = 4;
        return u"Sesión cerrada"_s;
    }
    seconds = 6;
    return outcome.detrasDeLaCola ? u"Caja cerrada. El cierre sube detrás de lo que todavía estaba en la cola."_s
                                  : u"Caja cerrada sin conexión. Se enviará al servidor cuando vuelva la conexión."_s;
}

} // namespace

CashClosing::CashClosing(CashSessionService& cash, Hooks hooks)
    : m_cash(cash)
    , m_hooks(std::move(hooks))
{ }

// Works out the bill figures, stores them as pending, closes the session, writes the pending bills
// and then prints. The input is taken by value because the coroutine can be suspended while it
// still needs it.
QCoro::Task<ClosingResult> CashClosing::close(ClosingInput input)
{
    // Checked before anything is stored, so a close without a cashier leaves no trace.
    if (input.request.cashierUserId.trimmed().isEmpty())
        throw ChainedError(CAJERO_NO_AUTENTICADO);
    auto& db = m_cash.context().db;
    const auto& clock = m_cash.context().clock;
    const auto& session = input.session;

    ClosingResult result;
    const auto groups = groupBillsForClose(input.candidates, input.counts, input.reparto);
    const auto totals = destinationTotals(groups, input.reparto);
    result.fondoUsd = totals.fondoUsd;
    result.fondoEur = totals.fondoEur;

    // What the count says of the bills, worked out now and written only once the close went through.
    QJsonArray choices;
    const auto present = presentBillIds(input.reparto);
    for (const auto& currency : { USD, EUR }) {
        const auto shift = data::billetesDelTurno(db, session.id, currency);
        // A currency with no incoming bills this shift is skipped whole, so its exits raise no
        // warning either.
        if (shift.entradas.isEmpty())
            continue;
        const auto reconciled = reconcileOutgoingBills(shift, present);
        for (const auto& choice : reconciled.asignaciones)
            choices.append(QJsonObject { { u"salidaId"_s, choice.salidaId }, { u"fromBillId"_s, choice.fromBillId },
                { u"serial"_s, choice.serial } });
        result.warnings << unexplainedWarnings(currency, reconciled.sinExplicar);
    }
    QJsonArray rows;
    // If the journal already has this shift's closing rows, they are not built again; the choices
    // for its exits can still be stored.
    if (!groups.isEmpty() && !data::cierreDeBilletesAnotado(db, session.id)) {
        for (const auto& row : closeBillRows(session.id, session.terminalId, groups, input.reparto, m_hooks.newUuid))
            rows.append(billJson(row));
    }
    if (!choices.isEmpty() || !rows.isEmpty()) {
        auto pending = pendingOf(db);
        // A closing tried again for the same shift replaces what an earlier try left.
        for (qsizetype k = pending.size() - 1; k >= 0; --k) {
            // Going from the end, a removal does not shift the entries still to be looked at.
            if (pending.at(k).toObject().value(u"sessionId"_s).toString() == session.id)
                pending.removeAt(k);
        }
        pending.append(QJsonObject { { u"sessionId"_s, session.id }, { u"terminalId"_s, session.terminalId },
            { u"choices"_s, choices }, { u"rows"_s, rows } });
        // Stored before the close is attempted: if this fails the error stops the closing, so a
        // shift is not closed with its bill work lost. If the close fails afterwards, the entry
        // waits while the till still holds the shift open.
        storePending(db, clock, pending);
    }
    core::crashPoint("closing.after_bills_aside");

    const CloseInput closeInput { session.id, session.terminalId, session.branchId, input.request };
    result.outcome = co_await m_cash.closeCashSession(closeInput);
    core::crashPoint("closing.after_close");
    // Returns with the outcome alone: the bills stay pending, and no ticket or notice is made.
    if (m_hooks.stopAfterClose && m_hooks.stopAfterClose())
        co_return result;

    // The list can hold entries of other shifts, so this can be true even when this shift's own
    // bills were written.
    result.billsPending = finishPendingBills() > 0;
    core::crashPoint("closing.after_bills");
    if (m_hooks.printTicket) {
        ClosingTicketInput ticket;
        ticket.session = session;
        ticket.cashier = input.cashierName;
        ticket.supervisor = input.supervisorName;
        ticket.report = input.report;
        ticket.now = clock.now();
        ticket.zone = m_hooks.zone;
        ticket.rows = input.rows;
        // Without any group the ticket leaves out the two destination lines, so it does not print
        // zeros for bills nobody had.
        if (!groups.isEmpty())
            ticket.destinations = totals;
        ticket.notes = input.request.notes;
        fiscal::printInBackground(m_hooks.printTicket, closingTicket(ticket));
    }
    result.notice = noticeOf(result.outcome, result.noticeSeconds);
    co_return result;
}

// Writes the bill work of shifts whose close went through and returns how many entries remain. It
// takes all it needs from the settings, so it can run apart from close() and be repeated. A
// failing entry does not stop the others.
int CashClosing::finishPendingBills()
{
    auto& db = m_cash.context().db;
    const auto& clock = m_cash.context().clock;
    QJsonArray pending;
    try {
        pending = pendingOf(db);
    } catch (const std::exception& error) {
        qCWarning(lcClosing) << "closing bills unreadable:" << error.what();
        // An unreadable list counts as one pending entry, so the caller does not take the work as
        // finished.
        return 1;
    }
    if (pending.isEmpty())
        return 0;
    QJsonArray left;
    bool wrote = false;
    for (const auto& value : pending) {
        const auto entry = value.toObject();
        const auto sessionId = entry.value(u"sessionId"_s).toString();
        try {
            // An entry without a session can be matched to no shift, so it is dropped from the
            // list.
            if (sessionId.isEmpty()) {
                continue;
            }
            if (!closeWentThrough(db, sessionId, entry.value(u"terminalId"_s).toString())) {
                // The till still holds this shift open: writing now would record bills as gone
                // from a drawer in use. The entry is kept for a later run.
                left.append(entry);
                continue;
            }
            QList<data::ClosingChoice> choices;
            for (const auto& c : entry.value(u"choices"_s).toArray()) {
                const auto o = c.toObject();
                choices.append({ o.value(u"salidaId"_s).toString(), o.value(u"fromBillId"_s).toString(),
                    o.value(u"serial"_s).toString() });
            }
            QList<data::NewCashBill> rows;
            for (const auto& r : entry.value(u"rows"_s).toArray())
                rows.append(billOf(r.toObject()));
            // Choices and rows go in together, so a failure in one undoes the other and the entry
            // can be tried again whole. The journal check sits inside the transaction, next to the
            // write it guards.
            db.transaction([&] {
                if (!choices.isEmpty())
                    data::asentarEleccionDelCierre(db, choices);
                // Once per shift, whoever gets here first.
                if (!rows.isEmpty() && !data::cierreDeBilletesAnotado(db, sessionId))
                    data::recordCashBills(db, rows);
            });
            // Reached after the transaction returned without an error, so a failed write alone
            // does not trigger the upload.
            wrote = true;
        } catch (const std::exception& error) {
            qCWarning(lcClosing) << "closing bills not written yet:" << error.what();
            // Kept with its original content for the next attempt; errors from the shift check
            // above land here too.
            left.append(entry);
        }
    }
    try {
        storePending(db, clock, left);
    } catch (const std::exception& error) {
        // The rows already written are not written twice: the journal says the shift has its close rows.
        qCWarning(lcClosing) << "closing bills list not updated:" << error.what();
    }
    // Asked for once after the loop, however many shifts were written.
    if (wrote && m_hooks.uploadBills)
        m_hooks.uploadBills();
    return left.size();
}

} // namespace talmir::cash
