/*
 * Turns what the till uploaded for one shift into a flat list of signed money movements, then adds
 * that list up into the X report. shiftMovements starts with the opening, copies the shift's own
 * cash movements, and runs each matching sale or return through a short-lived Movements object
 * that applies the tenant's payment kinds. shiftXReport works from that list and the session's
 * opening amounts, so the list has to be built first. Money into the drawer is positive and money
 * out is negative, which lets the report get its totals by plain addition.
 */
#include "sim/backend/shift_drawer.h"

#include <QHash>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::sim {

namespace {

// Rounds to two decimals with halves going up, towards positive infinity: 0.125 gives 0.13, but
// -0.125 gives -0.12. Code here that needs a symmetric result rounds the positive amount and
// negates it afterwards.
double cents(double x)
{
    return std::floor(x * 100 + 0.5) / 100;
}

// Dollar sums keep four decimals while they are being worked on, so that converting bolívares to
// dollars loses little before the final rounding to cents.
double tenThousandths(double x)
{
    return std::floor(x * 10000 + 0.5) / 10000;
}

// Which methods are cash and which are paid in foreign currency, as the tenant configured them.
struct Kinds
{
    QSet<QString> foreign;
    QSet<QString> cash;

    // The built-in sets are used only when the tenant's list is empty; a list with a single method
    // replaces them whole. ZELLE is foreign there without being cash, so the two sets must stay
    // separate.
    explicit Kinds(const QJsonArray& methods)
    {
        for (const auto& value : methods) {
            const auto method = value.toObject();
            const auto code = method.value(u"code"_s).toString();
            if (method.value(u"appliesIgtf"_s).toBool())
                foreign.insert(code);
            if (method.value(u"kind"_s).toString() == u"efectivo"_s)
                cash.insert(code);
        }
        if (methods.isEmpty()) {
            foreign = { u"EFECTIVO_USD"_s, u"EFECTIVO_EUR"_s, u"ZELLE"_s };
            cash = { u"EFECTIVO_USD"_s, u"EFECTIVO_EUR"_s, u"EFECTIVO_BS"_s };
        }
    }

    // The prefix test makes a code such as EFECTIVO_COP cash even when the tenant's list does not
    // mark it so. Being foreign has no such shortcut.
    bool isCash(const QString& code) const { return cash.contains(code) || code.startsWith(u"EFECTIVO_"_s); }
    bool isForeign(const QString& code) const { return foreign.contains(code); }
};

// Store credit and credit sales settle a document without touching the drawer, so take() makes no
// movement for them.
bool movesNoCash(const QString& method)
{
    return method == u"CREDITO"_s || method == u"CREDITO_FAVOR"_s;
}

// Borrows the record from the books; it must stay in place for as long as the Movements object
// built on it.
struct Document
{
    const TillBooks::Record* record;
    bool isReturn;
};

// Works out the movements of one document. It holds references to the kinds and the record, so it
// must not outlive them. take() appends to a member list, so a second call on the same object
// would return the movements twice over; shiftMovements makes a fresh one per record.
class Movements
{
public:
    Movements(const Kinds& kinds, const Document& document)
        : m_kinds(kinds)
        , m_record(*document.record)
        , m_body(document.record->body)
        , m_isReturn(document.isReturn)
    { }

    QJsonArray take()
    {
        const double rate = m_body.value(u"exchangeRateUsdBs"_s).toDouble();
        auto payments = m_body.value(u"payments"_s).toArray();
        // A return may list its money under "payments" or "refunds"; the second is read only when
        // the first is missing or empty, so nothing is counted twice.
        if (m_isReturn && payments.isEmpty())
            payments = m_body.value(u"refunds"_s).toArray();
        for (qsizetype i = 0; i < payments.size(); ++i) {
            const auto payment = payments.at(i).toObject();
            const auto method = payment.value(u"paymentMethod"_s).toString();
            if (movesNoCash(method))
                continue;
            const double usd = payment.value(u"amountUsd"_s).toDouble();
            const double bs = bsOf(payment, rate);
            // The id suffix is the payment's position in the list, counted before the skips, so a
            // payment keeps its id whatever its neighbours are. For a return both amounts are made
            // negative however the till signed them: a refund of 10 or of -10 dollars becomes -10.
            add(QString::number(i), m_isReturn ? u"return"_s : u"sale"_s, method, m_isReturn ? -std::abs(usd) : usd,
                m_isReturn ? -bs : bs, payment.value(u"posTerminalCode"_s).toString(),
                payment.value(u"cardType"_s).toString());
        }
        // Change exists only for sales; what a return hands back is already in its payments.
        if (!m_isReturn)
            change(payments, rate);
        const double rounding = m_body.value(u"changeRoundingBs"_s).toDouble();
        // The rounding is kept in bolívares alone, with zero dollars, so it shifts the expected
        // bolívares and leaves the dollar adjustments as they were. Its sign is kept as sent.
        if (std::abs(rounding) > 0.001)
            add(u"redondeo"_s, u"adjustment"_s, u"EFECTIVO_BS"_s, 0, cents(rounding));
        return m_movements;
    }

private:
    // Gives the bolívares of a payment as a positive number; the caller sets the sign. A stated
    // amount wins. Without one, a foreign payment has none, and a local one is converted: 10
    // dollars at a rate of 36.5 give 365.00.
    double bsOf(const QJsonObject& payment, double rate) const
    {
        const double bs = std::abs(payment.value(u"amountBs"_s).toDouble());
        if (bs > 0)
            return cents(bs);
        if (m_kinds.isForeign(payment.value(u"paymentMethod"_s).toString()))
            return 0;
        return cents(std::abs(payment.value(u"amountUsd"_s).toDouble()) * rate);
    }

    // The change handed back, in the method it left the drawer: dollars when the cashier gave dollar
    // bills, the rest in bolívares (or the method the rest went by).
    void change(const QJsonArray& payments, double rate)
    {
        double paid = 0;
        bool anyCash = false;
        QString foreignCash;
        for (const auto& value : payments) {
            const auto method = value.toObject().value(u"paymentMethod"_s).toString();
            paid += value.toObject().value(u"amountUsd"_s).toDouble();
            anyCash = anyCash || m_kinds.isCash(method);
            // Only the first payment that is both cash and foreign is remembered; it becomes the
            // method for the change when the body names no other.
            if (foreignCash.isEmpty() && m_kinds.isCash(method) && m_kinds.isForeign(method))
                foreignCash = method;
        }
        // The till sends the change in bolívares; a body without it says its total only when it has one.
        const double overpaid = m_body.contains(u"totalUsd"_s)
            ? tenThousandths(tenThousandths(paid) - m_body.value(u"totalUsd"_s).toDouble())
            : 0.0;
        // Three cases: zero when no cash was paid, the till's own figure when it sent one, and
        // empty when the change is unknown and must come from the overpayment. Zero and empty must
        // not be mixed up, since only the empty one lets the overpayment count.
        std::optional<double> knownBs;
        if (!anyCash)
            knownBs = 0.0;
        else if (m_body.contains(u"changeBs"_s))
            knownBs = std::max(0.0, cents(m_body.value(u"changeBs"_s).toDouble()));
        // The bolívares sent come first: 73 at a rate of 36.5 is 2.0000 dollars. An overpayment is
        // used only from half a cent up, so that leftovers of rounding do not become change.
        double changeUsd = 0;
        if (knownBs && rate > 0)
            changeUsd = tenThousandths(*knownBs / rate);
        else if (knownBs && *knownBs == 0)
            changeUsd = 0;
        else if (overpaid >= 0.005)
            changeUsd = overpaid;

        const QString restMethod = m_body.value(u"changeRestMethod"_s).toString();
        // Without a split from the cashier the whole change leaves by one method: the one named
        // for the rest, else the foreign cash that was paid in, else bolívares in cash. A foreign
        // method carries no bolívares.
        if (!m_body.contains(u"changeUsdGiven"_s)) {
            if (changeUsd <= 0.0001)
                return;
            const QString method
                = !restMethod.isEmpty() ? restMethod : (!foreignCash.isEmpty() ? foreignCash : u"EFECTIVO_BS"_s);
            const double bs = m_kinds.isForeign(method) ? 0.0 : -(knownBs ? *knownBs : cents(changeUsd * rate));
            add(u"vuelto"_s, u"sale"_s, method, -cents(changeUsd), bs);
            return;
        }
        const double total = cents(changeUsd);
        // The dollars handed over are held between zero and the whole change. The inner max keeps
        // the upper bound from falling below the lower one, which std::clamp does not allow.
        const double dollars
            = std::clamp(cents(m_body.value(u"changeUsdGiven"_s).toDouble()), 0.0, std::max(0.0, total));
        if (dollars > 0.0001)
            add(u"vuelto-usd"_s, u"sale"_s, u"EFECTIVO_USD"_s, -dollars, 0);
        const double rest = cents(total - dollars);
        const QString method = restMethod.isEmpty() ? u"EFECTIVO_BS"_s : restMethod;
        // A rest left as store credit moves no cash.
        if (rest > 0.0001 && m_kinds.isCash(method)) {
            // With 365 bolívares of change at 36.5 and 4 dollars given, the total is 10 dollars,
            // the rest is 6, and this line gives 365 - 146 = 219. Starting from the known
            // bolívares keeps the till's own figure instead of converting the rest again.
            const double bs = knownBs ? std::max(0.0, cents(*knownBs - dollars * rate)) : cents(rest * rate);
            add(u"vuelto"_s, u"sale"_s, method, -rest, -bs);
        }
    }

    // The id joins the document's id and the suffix, so reading the shift again gives the same
    // ids. Terminal and card type are written only when a terminal is named, which is what keyOf
    // relies on.
    void add(const QString& suffix, const QString& type, const QString& method, double usd, double bs,
        const QString& terminal = {}, const QString& cardType = {})
    {
        QJsonObject movement { { u"id"_s, m_record.id + u':' + suffix }, { u"type"_s, type },
            { u"paymentMethod"_s, method }, { u"amountUsd"_s, usd }, { u"amountBs"_s, bs },
            { u"referenceType"_s, m_isReturn ? u"sale_ticket_return"_s : u"sale_ticket"_s },
            { u"referenceId"_s, m_record.id }, { u"ticketClientUuid"_s, m_body.value(u"clientUuid"_s) },
            { u"createdAt"_s, m_body.value(u"createdAt"_s) } };
        if (!terminal.isEmpty()) {
            movement.insert(u"posTerminalCode"_s, terminal);
            movement.insert(u"cardType"_s, cardType.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(cardType));
        }
        m_movements.append(movement);
    }

    const Kinds& m_kinds;
    const TillBooks::Record& m_record;
    const QJsonObject& m_body;
    bool m_isReturn;
    QJsonArray m_movements;
};

// A movement on a card terminal is totalled under the terminal and the card type.
QString keyOf(const QJsonObject& movement)
{
    const auto terminal = movement.value(u"posTerminalCode"_s).toString();
    const auto method = movement.value(u"paymentMethod"_s).toString();
    if (terminal.isEmpty())
        return method;
    auto type = movement.value(u"cardType"_s).toString();
    // An unknown or missing card type is settled by the method: TDC is credit, the rest debit. A
    // TDC payment on terminal T1 without a type is totalled under "T1|credito".
    if (type != u"debito"_s && type != u"credito"_s)
        type = method == u"TDC"_s ? u"credito"_s : u"debito"_s;
    return terminal + u'|' + type;
}

} // namespace

// Computed from the books on each call and stored nowhere, so a document that arrives late shows
// up in the next reading. After the opening come the shift's cash movements, then sales, then
// returns.
QJsonArray shiftMovements(
    const TillBooks& books, const TillBooks::CashSession& session, const QJsonArray& paymentMethods)
{
    QJsonArray movements;
    movements.append(QJsonObject { { u"id"_s, session.id + u":apertura"_s }, { u"type"_s, u"opening"_s },
        { u"paymentMethod"_s, u"EFECTIVO_USD"_s },
        { u"amountUsd"_s, session.opening.value(u"openingAmountUsd"_s).toDouble() },
        { u"amountBs"_s, session.opening.value(u"openingAmountBs"_s).toDouble() },
        { u"createdAt"_s, session.openedAt } });
    for (const auto& movement : session.movements) {
        movements.append(QJsonObject { { u"id"_s, movement.value(u"id"_s) }, { u"type"_s, movement.value(u"type"_s) },
            { u"paymentMethod"_s, movement.value(u"paymentMethod"_s) },
            { u"amountUsd"_s, movement.value(u"amountUsd"_s) }, { u"amountBs"_s, movement.value(u"amountBs"_s) },
            { u"referenceType"_s, u"cash_movement"_s }, { u"clientUuid"_s, movement.value(u"clientUuid"_s) },
            { u"createdAt"_s, movement.value(u"createdAt"_s) } });
    }
    const Kinds kinds(paymentMethods);
    // The address of the list tells sales from returns, since the records themselves do not say
    // which they are.
    for (const auto* list : { &books.sales, &books.returns }) {
        for (const auto& record : *list) {
            if (record.body.value(u"cashSessionId"_s).toString() != session.id)
                continue;
            if (record.body.value(u"status"_s).toString() == u"voided"_s)
                continue;
            for (const auto& movement : Movements(kinds, { &record, list == &books.returns }).take())
                movements.append(movement);
        }
    }
    return movements;
}

// Adds the movements up in one pass, by method key, by type and by currency, then builds the
// totals from those sums.
QJsonObject shiftXReport(const TillBooks::CashSession& session, const QJsonArray& movements, const QString& generatedAt)
{
    QMap<QString, QJsonObject> byMethod;
    QHash<QString, double> byType;
    // Withdrawals and deposits in the currency they were made in: bolívares stay bolívares.
    QHash<QString, std::pair<double, double>> byCurrency;
    int count = 0;
    for (const auto& value : movements) {
        const auto movement = value.toObject();
        const auto type = movement.value(u"type"_s).toString();
        // The opening is left out of the sums and the count because the expected cash adds it from
        // the session; counted here too, it would enter twice.
        if (type == u"opening"_s)
            continue;
        ++count;
        auto& total = byMethod[keyOf(movement)];
        total.insert(u"count"_s, total.value(u"count"_s).toInt() + 1);
        // The running total is rounded at each step, dollars to four decimals and bolívares to
        // two, so that binary fractions do not pile up over a long shift.
        total.insert(u"totalUsd"_s,
            tenThousandths(total.value(u"totalUsd"_s).toDouble() + movement.value(u"amountUsd"_s).toDouble()));
        total.insert(
            u"totalBs"_s, cents(total.value(u"totalBs"_s).toDouble() + movement.value(u"amountBs"_s).toDouble()));
        byType[type] += movement.value(u"amountUsd"_s).toDouble();
        // Sums are kept for each type, though only payouts and deposits are reported by currency.
        // A movement counts in one currency only: bolívares for EFECTIVO_BS, dollars for any other
        // method.
        auto& [usd, bs] = byCurrency[type];
        if (movement.value(u"paymentMethod"_s).toString() == u"EFECTIVO_BS"_s)
            bs += movement.value(u"amountBs"_s).toDouble();
        else
            usd += movement.value(u"amountUsd"_s).toDouble();
    }
    const auto moved = [&](const QString& type) {
        const auto [usd, bs] = byCurrency.value(type);
        return QJsonObject { { u"usd"_s, cents(usd) }, { u"bs"_s, cents(bs) } };
    };
    QJsonObject methods;
    for (auto it = byMethod.cbegin(); it != byMethod.cend(); ++it)
        methods.insert(it.key(), it.value());
    const double openingUsd = session.opening.value(u"openingAmountUsd"_s).toDouble();
    const double openingBs = session.opening.value(u"openingAmountBs"_s).toDouble();
    // The expected cash reads just the two plain cash keys, so card or transfer totals never enter
    // it. Opening with 50 dollars, taking 20 in dollar bills and giving back 5 leaves 65 expected.
    const QJsonObject totals {
        { u"openingUsd"_s, openingUsd },
        { u"openingBs"_s, openingBs },
        { u"salesUsd"_s, cents(byType.value(u"sale"_s)) },
        { u"returnsUsd"_s, cents(byType.value(u"return"_s)) },
        { u"payoutsUsd"_s, cents(byType.value(u"payout"_s)) },
        { u"depositsUsd"_s, cents(byType.value(u"deposit"_s)) },
        { u"payoutsByCurrency"_s, moved(u"payout"_s) },
        { u"depositsByCurrency"_s, moved(u"deposit"_s) },
        { u"receivablePaymentsUsd"_s, cents(byType.value(u"receivable_payment"_s)) },
        { u"adjustmentsUsd"_s, cents(byType.value(u"adjustment"_s)) },
        { u"movementCount"_s, count },
        { u"expectedUsd"_s, cents(openingUsd + byMethod.value(u"EFECTIVO_USD"_s).value(u"totalUsd"_s).toDouble()) },
        { u"expectedBs"_s, cents(openingBs + byMethod.value(u"EFECTIVO_BS"_s).value(u"totalBs"_s).toDouble()) },
    };
    return QJsonObject { { u"byMethod"_s, methods }, { u"totals"_s, totals }, { u"generatedAt"_s, generatedAt } };
}

} // namespace talmir::sim
