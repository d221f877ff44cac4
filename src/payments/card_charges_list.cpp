/*
 * Holds the list of card charges that still need a decision and applies the cashier's decisions to
 * the journal. A reload reads the rows into memory. Each journal action finds its row there, turns
 * the request away when the row's state does not fit, writes through the repository or asks the
 * terminal, and reloads so that the screen follows the journal. Work that waits for a supervisor
 * or the terminal runs in coroutines, which raise a flag against double use first and check after
 * a wait that the object still exists. The static functions at the end turn a row into text.
 */
#include "payments/card_charges_list.h"

#include "core/formatters.h"
#include "core/notices.h"
#include "payments/card_batches.h"

#include <QLoggingCategory>
#include <QRegularExpression>

using namespace std::chrono_literals;

namespace talmir::payments {

Q_LOGGING_CATEGORY(lcChargeList, "talmir.payments.charges")

QString journalTimeText(const QString& stored, const QTimeZone& zone)
{
    // SQLite's form names no zone, so it is first read as local time; setTimeZone() then keeps the
    // clock digits and declares them UTC. Converting with toTimeZone() instead would shift the
    // hour.
    QDateTime moment = QDateTime::fromString(stored, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (moment.isValid())
        moment.setTimeZone(QTimeZone::utc());
    else
        moment = QDateTime::fromString(stored, Qt::ISODateWithMs);
    if (!moment.isValid())
        return stored;
    const QDateTime local = moment.toTimeZone(zone);
    const QTime time = local.time();
    // Hours 0 and 12 both leave 0 and are shown as 12: 00:07 reads 12:07 a. m., 12:07 reads 12:07
    // p. m. and 13:07 reads 1:07 p. m.
    const int hour12 = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    return QStringLiteral("%1/%2/%3, %4:%5:%6 %7")
        .arg(local.date().day())
        .arg(local.date().month())
        .arg(local.date().year())
        .arg(hour12)
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.second(), 2, 10, QLatin1Char('0'))
        .arg(time.hour() < 12 ? QStringLiteral("a. m.") : QStringLiteral("p. m."));
}

CardChargesList::CardChargesList(CardChargesContext context, QObject* parent)
    : QObject(parent)
    , m_context(std::move(context))
{ }

CardChargesList::~CardChargesList()
{
    // Coroutines still waiting on a PIN or the terminal see their watch ended and return before
    // touching a member.
    m_liveness.end();
}

void CardChargesList::reload()
{
    m_loading = true;
    emit changed();
    try {
        // Everything that can throw is read before a member is replaced, so a failure in the
        // second query cannot leave one list new and the other old.
        auto unresolved = data::listUnresolvedTerminalCharges(m_context.deps.db);
        auto awaiting = data::listChargesAwaitingReturn(m_context.deps.db);
        m_parked = m_context.parkedChargeIds ? m_context.parkedChargeIds() : QSet<QString>();
        m_unresolved = std::move(unresolved);
        m_awaitingReturn = std::move(awaiting);
        m_loadError.clear();
    } catch (const std::exception& error) {
        // What was shown stays; the cashier is told the list may be stale.
        m_loadError = QStringLiteral("No se pudieron leer los cobros de la caja: ") + QString::fromUtf8(error.what());
    }
    m_loading = false;
    emit changed();
}

// The pointer leads into one of the two lists and holds only until reload() replaces them; code
// that waits must work on a copy of the row.
const data::TerminalChargeRow* CardChargesList::find(const QString& chargeId) const
{
    for (const auto* list : { &m_unresolved, &m_awaitingReturn }) {
        for (const auto& charge : *list) {
            if (charge.id == chargeId)
                return &charge;
        }
    }
    return nullptr;
}

void CardChargesList::setBusy(const QString& chargeId, bool busy)
{
    if (busy)
        m_busy.insert(chargeId);
    else
        m_busy.remove(chargeId);
    emit changed();
}

void CardChargesList::settleReturned(const QString& chargeId)
{
    if (isBusy(chargeId) || !find(chargeId))
        return;
    try {
        data::settleVoidedForReturn(m_context.deps.db, m_context.deps.clock, { chargeId });
    } catch (const std::exception& error) {
        qCWarning(lcChargeList) << "return of charge" << chargeId << "not settled:" << error.what();
    }
    reload();
}

void CardChargesList::markAccounted(const QString& chargeId)
{
    markByHand(chargeId, true);
}

void CardChargesList::markNotCharged(const QString& chargeId)
{
    markByHand(chargeId, false);
}

void CardChargesList::markByHand(const QString& chargeId, bool accounted)
{
    // A charge awaiting its return is closed through settleReturned(), so it is turned away here
    // too.
    const auto* charge = find(chargeId);
    // A charge held by a parked sale is finished or given back from that sale, never from here; one whose
    // void has no answer yet is settled by that void first.
    if (isBusy(chargeId) || !charge || isParked(chargeId) || charge->awaitingReturn || !charge->voidState.isEmpty())
        return;
    try {
        if (accounted)
            data::markTerminalChargeAccounted(m_context.deps.db, m_context.deps.clock, chargeId,
                QStringLiteral("Resuelto a mano: el cobro está registrado por fuera del POS."));
        else
            data::markTerminalChargeNotCharged(m_context.deps.db, m_context.deps.clock, chargeId,
                QStringLiteral("Resuelto a mano: se verificó en el equipo que no se cobró."));
    } catch (const std::exception& error) {
        // A failed write is only logged; the reload below then shows what the journal really
        // holds.
        qCWarning(lcChargeList) << "charge" << chargeId << "not resolved by hand:" << error.what();
    }
    reload();
}

bool CardChargesList::isOperationNumber(const QString& reference)
{
    // The whole trimmed text must be digits: " 004512 " passes, while "45-12", an empty text or 13
    // digits do not.
    static const QRegularExpression digits(QStringLiteral("^\\d{1,12}$"));
    return digits.match(reference.trimmed()).hasMatch();
}

bool CardChargesList::markCharged(const QString& chargeId, const QString& reference)
{
    const auto* charge = find(chargeId);
    // Only a charge without an answer can be marked charged. Unlike markByHand(), a parked charge
    // is let through, since its own sale can then take it back.
    if (isBusy(chargeId) || !charge || charge->status != QLatin1String("in_flight") || !charge->voidState.isEmpty()
        || !isOperationNumber(reference))
        return false;
    try {
        data::markTerminalChargeCharged(m_context.deps.db, m_context.deps.clock, chargeId, reference.trimmed(),
            QStringLiteral("Resuelto a mano: el comprobante del equipo muestra el cobro."));
    } catch (const std::exception& error) {
        qCWarning(lcChargeList) << "charge" << chargeId << "not marked charged:" << error.what();
    }
    reload();
    return true;
}

void CardChargesList::voidCharge(const QString& chargeId)
{
    // A void names the charge by its operation number, so a row without one must first get it
    // through markCharged(). A charge already given back, or with a void still unanswered, must
    // not be sent to the terminal again.
    const auto* charge = find(chargeId);
    if (isBusy(chargeId) || !charge || isParked(chargeId) || charge->awaitingReturn || charge->reference.isEmpty()
        || !charge->voidState.isEmpty())
        return;
    // The task is not awaited. It runs up to its first wait before control returns here, so the
    // row is already busy when a second click arrives.
    runVoid(*charge);
}

void CardChargesList::settleVoid(const QString& chargeId, bool voided)
{
    const auto* charge = find(chargeId);
    if (isBusy(chargeId) || !charge || charge->voidState.isEmpty())
        return;
    try {
        // The last argument tells the repository whether the void was sent for a return, read from
        // the state the row had while the void was in flight.
        if (voided)
            data::markTerminalChargeVoided(m_context.deps.db, m_context.deps.clock, chargeId,
                charge->voidState == data::void_state::inFlightForReturn);
        else
            data::clearTerminalChargeVoid(m_context.deps.db, m_context.deps.clock, chargeId);
    } catch (const std::exception& error) {
        qCWarning(lcChargeList) << "void of charge" << chargeId << "not settled by hand:" << error.what();
    }
    reload();
}

// Takes the row by value because reload() may replace the lists during the waits. The order is
// fixed: busy mark, supervisor, terminal, notice, reload; each early exit with the object alive
// takes the busy mark off again.
QCoro::Task<> CardChargesList::runVoid(data::TerminalChargeRow charge)
{
    const auto watch = m_liveness.watch();
    setBusy(charge.id, true);
    if (!m_context.supervisorPin) {
        m_context.notices.error(QStringLiteral("Anular un cobro necesita la clave de un encargado, y esta caja no "
                                               "puede pedirla."),
            10s);
        setBusy(charge.id, false);
        co_return;
    }
    const PinRequest request {
        QStringLiteral("anular el cobro con tarjeta Nº %1 de %2").arg(charge.reference, amountText(charge.amountBs)),
        QStringLiteral("pos.void")
    };
    // Stays empty when the prompt throws, so a failed prompt ends like a refused one and no void
    // is sent.
    std::optional<data::SupervisorAuthorization> authorization;
    try {
        authorization = co_await m_context.supervisorPin(request);
    } catch (const std::exception& error) {
        qCWarning(lcChargeList) << "supervisor PIN failed:" << error.what();
    }
    if (watch.ended())
        co_return;
    if (!authorization || !authorization->valid || authorization->insufficientPermission) {
        setBusy(charge.id, false);
        co_return;
    }

    CardVoidInput input;
    input.provider = charge.provider;
    input.amountBs = charge.amountBs;
    // Anything other than "credito", an empty type included, goes as "debito"; it counts only when
    // the journal does not know the card's real type.
    input.cardType = charge.cardType == QLatin1String("credito") ? QStringLiteral("credito") : QStringLiteral("debito");
    input.reference = charge.reference;
    input.chargeId = charge.id;
    // Needs no try block: voidCardCharge() reports failures in its result, so the busy mark below
    // is reached while the object lives.
    const AgentResult result = co_await voidCardCharge(m_context.deps, input);
    if (watch.ended())
        co_return;
    // Not approved covers both a refusal and a void without a usable answer; the reload shows the
    // second as a void in flight, to be closed with settleVoid().
    if (result.approved)
        m_context.notices.success(QStringLiteral("Cobro anulado: la plata vuelve al cliente."));
    else
        m_context.notices.error(QStringLiteral("No se pudo anular: ") + result.message, 10s);
    // Taken off directly instead of through setBusy(), since reload() emits changed() anyway.
    m_busy.remove(charge.id);
    reload();
}

void CardChargesList::reprintLast()
{
    // The provider is taken from the first unresolved row, so without such rows there is no
    // terminal to ask; one reprint runs at a time.
    if (m_reprinting || m_unresolved.isEmpty())
        return;
    runReprint(m_unresolved.first().provider);
}

QCoro::Task<> CardChargesList::runReprint(QString provider)
{
    const auto watch = m_liveness.watch();
    m_reprinting = true;
    emit changed();
    const AgentResult result = co_await reprintTerminalVoucher(m_context.deps, provider);
    if (watch.ended())
        co_return;
    if (result.approved)
        m_context.notices.success(QStringLiteral("Comprobante reimpreso en el punto de venta."));
    else
        m_context.notices.error(result.message, 10s);
    m_reprinting = false;
    emit changed();
}

QString CardChargesList::amountText(double amountBs)
{
    return QStringLiteral("Bs. ") + formatDecimal(amountBs, 2, 3);
}

QString CardChargesList::chipText(const data::TerminalChargeRow& charge, bool parked)
{
    // The order of the checks is the priority: an unanswered void hides the other states because
    // it blocks the other actions until it is settled.
    if (!charge.voidState.isEmpty())
        return QStringLiteral("Anulación sin respuesta");
    if (charge.awaitingReturn)
        return QStringLiteral("Devuelto sin devolución");
    if (parked)
        return QStringLiteral("En venta parqueada");
    return charge.status == QLatin1String("approved") ? QStringLiteral("Cobrado sin venta")
                                                      : QStringLiteral("Sin respuesta");
}

QString CardChargesList::referenceText(const data::TerminalChargeRow& charge)
{
    QStringList parts;
    if (!charge.reference.isEmpty())
        parts << QStringLiteral("Nº ") + charge.reference;
    // The batch is left out for a charge already given back. Otherwise number 4512 in batch 17
    // reads "Nº 4512 · lote 17", and a row with neither gives an empty text.
    if (!charge.awaitingReturn && !charge.batch.isEmpty())
        parts << QStringLiteral("lote ") + charge.batch;
    return parts.join(QStringLiteral(" · "));
}

QString CardChargesList::listedTime(const data::TerminalChargeRow& charge)
{
    // A pending void without a recorded start falls through to the row's other times.
    if (!charge.voidState.isEmpty() && !charge.voidStartedAt.isEmpty())
        return charge.voidStartedAt;
    return charge.awaitingReturn ? charge.updatedAt : charge.createdAt;
}

QString CardChargesList::detailLine(const data::TerminalChargeRow& charge, const QString& time, const QTimeZone& zone)
{
    QString line = journalTimeText(time, zone);
    // Either card field is enough: last digits 1234 without a brand read "tarjeta ***1234", and a
    // brand alone is shown without asterisks.
    if (!charge.cardBrand.isEmpty() || !charge.cardLast4.isEmpty()) {
        line += QStringLiteral(" · ") + (charge.cardBrand.isEmpty() ? QStringLiteral("tarjeta") : charge.cardBrand);
        if (!charge.cardLast4.isEmpty())
            line += QStringLiteral(" ***") + charge.cardLast4;
    }
    if (!charge.provisionalNumber.isEmpty())
        line += QStringLiteral(" · venta ") + charge.provisionalNumber;
    return line;
}

} // namespace talmir::payments
