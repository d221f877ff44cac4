/*
 * Answers a card agent's charge and menu requests from state held in memory. sale() checks the
 * request, lets a queued reply or refusal stand in for the charge, and otherwise adds a charge to
 * the open batch of the configured acquirer. menu() passes voids, closes and reports to private
 * methods that work on those same batches. Charges and voids draw their references from one
 * counter. Charges, voids, closes and reports overwrite one last voucher, which a reprint returns
 * again.
 */
#include "sim/card_agent/card_agent_state.h"

#include <QCryptographicHash>
#include <QJsonValue>

#include <cmath>

namespace talmir::sim {

namespace {

// The strings are literals, so a row can hold bare pointers that stay valid for the whole run.
struct RefusalText
{
    CardAgentRefusal refusal;
    const char* key;
    const char* code;
    const char* text;
};

// Searched by enum value and by key, so both have to stay unique. The codes need not be: "05" and
// "-5" each serve two rows and "-20" serves three.
const RefusalText kRefusals[] = {
    { CardAgentRefusal::InsufficientFunds, "fondos", "51", "TRANSACCION NEGADA 116" },
    { CardAgentRefusal::WrongPin, "clave", "55", "CLAVE INVALIDA" },
    { CardAgentRefusal::ExpiredCard, "vencida", "54", "TARJETA VENCIDA" },
    { CardAgentRefusal::HolderData, "titular", "05", "TRANSACCION NEGADA 190" },
    { CardAgentRefusal::Denied, "negada", "05", "05 TRANSACCION NEGADA 999" },
    { CardAgentRefusal::CancelledOnPinpad, "anulada", "-2", "OPERACION ANULADA" },
    { CardAgentRefusal::TerminalTimedOut, "tiempo", "-5", "TIEMPO EXCEDIDO" },
    { CardAgentRefusal::NoConnection, "conexion", "-5", "VALIDE SU CONEXION" },
    { CardAgentRefusal::PinpadError, "pinpad", "-43", "ERROR PINPAD" },
    { CardAgentRefusal::ProcessorFailed, "fallida", "96", "TRANSACCION FALLIDA" },
    { CardAgentRefusal::InvalidDocument, "cedula", "-20", "CEDULA INVALIDA" },
    { CardAgentRefusal::MissingFields, "campos", "-20", "TODOS LOS CAMPOS SON REQUERIDOS" },
    { CardAgentRefusal::AccountType, "cuenta", "-20", "VALIDE EL TIPO DE CUENTA" },
    { CardAgentRefusal::InvalidAmount, "monto", "5173999", "MONTO NO AUTORIZADO" },
    { CardAgentRefusal::AmountRefused, "monto-banco", "13", "MONTO NO AUTORIZADO" },
};

// The case of the keys is part of the reply: "codigo" starts in lower case, "Resultado" with a
// capital.
QJsonObject answer(const char* code, const QString& text)
{
    return { { QStringLiteral("codigo"), QString::fromLatin1(code) }, { QStringLiteral("Resultado"), text } };
}

QJsonObject refusalAnswer(CardAgentRefusal refusal)
{
    for (const RefusalText& row : kRefusals) {
        if (row.refusal == refusal)
            return answer(row.code, QString::fromLatin1(row.text));
    }
    // Reached only by a value without a row in the table, such as an enumerator added to the enum
    // alone.
    return answer("05", QStringLiteral("TRANSACCION NEGADA"));
}

QString maskCard(const QString& number)
{
    // Below ten characters the six leading and four trailing digits would overlap, so the whole
    // number is masked. 4111111111111111 becomes 411111******1111.
    if (number.size() < 10)
        return QString(number.size(), QLatin1Char('*'));
    return number.left(6) + QString(number.size() - 10, QLatin1Char('*')) + number.right(4);
}

// The width is a minimum: 101 gives 000101, while a seven-digit number keeps all its digits.
QString padded(int number, int width = 6)
{
    return QStringLiteral("%1").arg(number, width, 10, QLatin1Char('0'));
}

QString stampText(const QDateTime& now)
{
    return QStringLiteral("FECHA: %1  HORA: %2")
        .arg(now.toString(QStringLiteral("dd/MM/yy")), now.toString(QStringLiteral("HH:mm:ss")));
}

// Rounds to whole cents, so 12.34 gives 1234 even when the binary product is slightly off. A
// missing key, null or a number sent as a string gives nothing, which the callers refuse as a
// missing field. Zero and negative amounts pass through.
std::optional<qint64> centsOf(const QJsonValue& value)
{
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return std::nullopt;
    return qRound64(value.toDouble() * 100);
}

} // namespace

// The match is exact and case-sensitive; an unknown key gives no value rather than a default
// refusal.
std::optional<CardAgentRefusal> refusalFromKey(const QString& key)
{
    for (const RefusalText& row : kRefusals) {
        if (key == QLatin1String(row.key))
            return row.refusal;
    }
    return std::nullopt;
}

QStringList refusalKeys()
{
    QStringList keys;
    for (const RefusalText& row : kRefusals)
        keys << QString::fromLatin1(row.key);
    return keys;
}

// The sign is taken off first, so that division and remainder work on a positive number, and put
// back at the end.
QString formatBs(qint64 cents)
{
    const bool negative = cents < 0;
    const qint64 magnitude = negative ? -cents : cents;
    QString whole = QString::number(magnitude / 100);
    // Works from the right, so a dot already inserted does not shift the positions still to come:
    // 1234567 gets one at 4, then one at 1, giving 1.234.567. Three digits or fewer get none.
    for (qsizetype at = whole.size() - 3; at > 0; at -= 3)
        whole.insert(at, QLatin1Char('.'));
    return (negative ? QStringLiteral("-") : QString()) + whole + QLatin1Char(',') + padded(int(magnitude % 100), 2);
}

CardAgentState::CardAgentState()
    : CardAgentState(Settings {})
{ }

// The counters read m_settings, not the parameter, which has been moved from by then; this relies
// on m_settings being declared before them. With firstReference 101 the first charge gets
// reference 000101 and authorization 408901.
CardAgentState::CardAgentState(Settings settings)
    : m_settings(std::move(settings))
    , m_nextReference(m_settings.firstReference)
    , m_nextAuth(408800 + m_settings.firstReference)
{
    // Both networks get a batch whether or not the terminal is affiliated; affiliation is checked
    // by a close and a report, not by a charge.
    for (const QString& acquirer : { QStringLiteral("platco"), QStringLiteral("consorcio") })
        m_batches[acquirer].number = m_settings.firstBatch;
}

// An unknown acquirer gives one shared empty batch, where operator[] would add an entry to the
// map. The static outlives the call, so returning a reference to it is valid.
const CardAgentBatch& CardAgentState::openBatch(const QString& acquirer) const
{
    static const CardAgentBatch none;
    const auto it = m_batches.constFind(acquirer);
    return it == m_batches.cend() ? none : *it;
}

// Can be const because it moves the caller's counter, not a member by name; it returns the value
// from before the increment.
QString CardAgentState::nextNumber(int& counter) const
{
    return padded(counter++);
}

// A request that fails a check leaves the queued replies and refusals in place for the next valid
// charge, and moves no counter.
QJsonObject CardAgentState::sale(const QJsonObject& request, const QDateTime& now)
{
    if (!m_pinpadConnected)
        return refusalAnswer(CardAgentRefusal::PinpadError);
    const QString card = request.value(QStringLiteral("tarjeta")).toString();
    const auto cents = centsOf(request.value(QStringLiteral("value")));
    const QString document = request.value(QStringLiteral("cedula")).toString();
    // Here "3" asks for credit and "2" for debit; a void uses other codes. Of the invoice date and
    // time only the length is checked, and the voucher prints the terminal's clock instead.
    if ((card != QLatin1String("2") && card != QLatin1String("3")) || !cents
        || request.value(QStringLiteral("invoiceDate")).toString().size() != 6
        || request.value(QStringLiteral("invoiceTime")).toString().size() != 6)
        return refusalAnswer(CardAgentRefusal::MissingFields);
    if (document.isEmpty())
        return refusalAnswer(CardAgentRefusal::InvalidDocument);
    const QString account = request.value(QStringLiteral("tipo")).toString();
    if (account != QLatin1String("1") && account != QLatin1String("2") && account != QLatin1String("3"))
        return refusalAnswer(CardAgentRefusal::AccountType);
    // Tested after rounding, so 0.004 counts as zero cents and is refused here.
    if (*cents <= 0)
        return refusalAnswer(CardAgentRefusal::InvalidAmount);
    // Each entry is removed as it is used. With a reply and a refusal both queued, the next charge
    // gets the reply and the one after it the refusal; neither adds a charge or uses a reference.
    if (!m_replies.isEmpty())
        return m_replies.takeFirst();
    if (!m_refusals.isEmpty())
        return refusalAnswer(m_refusals.takeFirst());

    // An acquirer without a batch gets one here, with the default number 1 instead of firstBatch.
    CardAgentBatch& batch = m_batches[m_settings.saleAcquirer];
    CardAgentCharge charge;
    charge.reference = nextNumber(m_nextReference);
    charge.authCode = nextNumber(m_nextAuth);
    charge.cents = *cents;
    // A type fixed in the settings wins over the request: with cardIsCredit false, a till that
    // sends "3" still makes a debit charge.
    charge.credit = m_settings.cardIsCredit.value_or(card == QLatin1String("3"));
    charge.maskedCard = maskCard(m_settings.cardNumber);
    batch.charges.append(charge);
    // Voids and closes do not lower these counts, so a second charge for an invoice gives 2 even
    // if the first was voided.
    m_chargesPerInvoice[request.value(QStringLiteral("saleInvoice")).toString()] += 1;
    ++m_chargeCount;

    const QString nature = charge.credit ? QStringLiteral("CREDITO") : QStringLiteral("DEBITO");
    // "CANCELADO" is how Venezuelan vouchers say paid.
    m_lastVoucher = QStringList {
        QStringLiteral("        %1").arg(m_settings.merchant),
        QStringLiteral("TERMINAL: %1  LOTE: %2").arg(m_settings.terminal, padded(batch.number)),
        stampText(now),
        QStringLiteral("%1 %2").arg(m_settings.brand, nature),
        QStringLiteral("TARJETA: %1").arg(charge.maskedCard),
        QStringLiteral("REF: %1  AUT: %2").arg(charge.reference, charge.authCode),
        QStringLiteral("FACTURA: %1").arg(request.value(QStringLiteral("saleInvoice")).toString()),
        QStringLiteral("MONTO Bs %1").arg(formatBs(charge.cents)),
        QStringLiteral("TRANSACCION APROBADA"),
        QStringLiteral("MONTO CANCELADO"),
    }.join(QLatin1Char('\n'));

    QJsonObject reply = answer("0", QStringLiteral("APROBADA"));
    // This is the number a later void has to send back as "doc", zeros included.
    reply.insert(QStringLiteral("NrOperac"), charge.reference);
    reply.insert(QStringLiteral("NrAutor"), charge.authCode);
    reply.insert(QStringLiteral("NumeroTarjeta"), charge.maskedCard);
    reply.insert(QStringLiteral("TipoTarjeta"), QStringLiteral("Marca: %1").arg(m_settings.brand));
    reply.insert(QStringLiteral("Lote"), padded(batch.number));
    reply.insert(QStringLiteral("TipoTrx"), nature);
    reply.insert(QStringLiteral("Instrumento"), QStringLiteral("TARJETA"));
    reply.insert(QStringLiteral("BancoTarjeta"), QStringLiteral("BANESCO"));
    reply.insert(QStringLiteral("BancoCodigoTarjeta"), QStringLiteral("0134"));
    reply.insert(QStringLiteral("BancoAdquiriente"), QStringLiteral("MERCANTIL"));
    reply.insert(QStringLiteral("BancoCodeAdquiriente"), QStringLiteral("0105"));
    reply.insert(QStringLiteral("Ticket"), m_lastVoucher);
    return reply;
}

// An option sent as a JSON number reads as an empty string and ends in the missing-fields refusal.
// Reprints, closes and reports work without a pinpad; voids do not.
QJsonObject CardAgentState::menu(const QJsonObject& request, const QDateTime& now)
{
    const QString option = request.value(QStringLiteral("opmenu")).toString();
    const QString doc = request.value(QStringLiteral("doc")).toString();
    if (option == QLatin1String("1")) {
        return { { QStringLiteral("descripcion"),
            m_pinpadConnected ? QStringLiteral("SITEF ACTIVO") : QStringLiteral("PINPAD NO CONECTADO") } };
    }
    // Returns the latest voucher of whatever kind, so after a report it is the report that comes
    // out again.
    if (option == QLatin1String("2")) {
        if (m_lastVoucher.isEmpty())
            return answer("-1", QStringLiteral("SIN COMPROBANTE"));
        QJsonObject reply = answer("0", QStringLiteral("REIMPRESION"));
        reply.insert(QStringLiteral("Ticket"), m_lastVoucher);
        return reply;
    }
    if (option == QLatin1String("3"))
        return voidCharge(request, now);
    // Only the exact text "FORZADO" forces the close; other text in "doc" asks for a normal one.
    if (option == QLatin1String("5") || option == QLatin1String("6"))
        return closeBatch(option == QLatin1String("5") ? QStringLiteral("platco") : QStringLiteral("consorcio"),
            doc == QLatin1String("FORZADO"), now);
    if ((option == QLatin1String("11") || option == QLatin1String("12")) && doc == QLatin1String("totales"))
        return report(option == QLatin1String("11") ? QStringLiteral("platco") : QStringLiteral("consorcio"), now);
    return refusalAnswer(CardAgentRefusal::MissingFields);
}

QJsonObject CardAgentState::voidCharge(const QJsonObject& request, const QDateTime& now)
{
    const QString card = request.value(QStringLiteral("tarjeta")).toString();
    const QString reference = request.value(QStringLiteral("doc")).toString();
    const auto cents = centsOf(request.value(QStringLiteral("monto")));
    if ((card != QLatin1String("1") && card != QLatin1String("2")) || reference.isEmpty() || !cents)
        return refusalAnswer(CardAgentRefusal::MissingFields);
    if (!m_pinpadConnected)
        return refusalAnswer(CardAgentRefusal::PinpadError);
    // Counted before the search, so a void that matches no charge counts too, but one refused
    // above does not.
    ++m_voidsAskedPerReference[reference];
    // Only a charge of an open batch can be voided, once, for its exact amount and under the card's real
    // type (void codes: "1" debit, "2" credit), whatever the cashier asked for when charging.
    const bool credit = card == QLatin1String("2");
    // The request names no acquirer, so the batches of all of them are searched.
    for (auto it = m_batches.begin(); it != m_batches.end(); ++it) {
        for (CardAgentCharge& charge : it->charges) {
            // References compare as text. A debit charge 000101 of 1250 cents needs doc "000101",
            // monto 12.5 and tarjeta "1"; "101" would not find it.
            if (charge.reference != reference || charge.voided || charge.cents != *cents || charge.credit != credit)
                continue;
            // The charge is marked and stays in the batch, because the totals still count it.
            charge.voided = true;
            // A void uses up a reference of its own: charge 000101, its void 000102, the next
            // charge 000103.
            const QString voidReference = nextNumber(m_nextReference);
            m_lastVoucher = QStringList {
                QStringLiteral("        %1").arg(m_settings.merchant),
                QStringLiteral("ANULACION"),
                QStringLiteral("TERMINAL: %1  LOTE: %2").arg(m_settings.terminal, padded(it->number)),
                stampText(now),
                QStringLiteral("TARJETA: %1").arg(charge.maskedCard),
                QStringLiteral("REF ORIGINAL: %1  REF: %2").arg(charge.reference, voidReference),
                QStringLiteral("MONTO Bs %1").arg(formatBs(charge.cents)),
                QStringLiteral("ANULACION APROBADA"),
            }.join(QLatin1Char('\n'));
            QJsonObject reply = answer("0", QStringLiteral("ANULACION APROBADA"));
            reply.insert(QStringLiteral("NrOperac"), voidReference);
            reply.insert(QStringLiteral("Lote"), padded(it->number));
            reply.insert(QStringLiteral("Ticket"), m_lastVoucher);
            return reply;
        }
    }
    // The same answer covers an unknown reference, a wrong amount or card type, a charge already
    // voided and one whose batch was closed.
    return answer("12", QStringLiteral("DOCUMENTO INCORRECTO"));
}

QString CardAgentState::totalsVoucher(const QString& title, const QString& acquirer, const QDateTime& now) const
{
    const CardAgentBatch& batch = openBatch(acquirer);
    qint64 credit = 0;
    qint64 debit = 0;
    int creditCount = 0;
    int debitCount = 0;
    // The counts take voids in; the amounts are net of them.
    for (const CardAgentCharge& charge : batch.charges) {
        (charge.credit ? creditCount : debitCount) += 1;
        // A voided credit charge of 1000 cents beside a live one of 500 gives a count of 2 and a
        // total of 500.
        if (!charge.voided)
            (charge.credit ? credit : debit) += charge.cents;
    }
    // Title, time and counts stay out of the hash, so a report and the close that follows show the
    // same code if the batch number and net amounts did not change in between.
    const QString figures
        = QStringLiteral("%1|%2|%3|%4").arg(m_settings.terminal).arg(batch.number).arg(credit).arg(debit);
    const QString verifier
        = QString::fromLatin1(QCryptographicHash::hash(figures.toUtf8(), QCryptographicHash::Md5).toHex().left(6))
              .toUpper();
    return QStringList {
        QStringLiteral("        %1").arg(title),
        QStringLiteral("        %1").arg(acquirer.toUpper()),
        stampText(now),
        QStringLiteral("Terminal   Lote   S/N POS"),
        QStringLiteral("%1   %2   %3").arg(m_settings.terminal, padded(batch.number), m_settings.serial),
        QStringLiteral("Total TDC Bs %1").arg(formatBs(credit)),
        QStringLiteral("Total TDD Bs %1").arg(formatBs(debit)),
        QStringLiteral("Total TDC+TDD Bs %1").arg(formatBs(credit + debit)),
        QStringLiteral("%1 TOTAL CREDITO Bs %2").arg(padded(creditCount, 3), formatBs(credit)),
        QStringLiteral("%1 TOTAL DEBITO Bs %2").arg(padded(debitCount, 3), formatBs(debit)),
        QStringLiteral("CODIGO VERIFICADOR: %1").arg(verifier),
    }
        .join(QLatin1Char('\n'));
}

// A failed close leaves the batch as it was, so it can be asked for again. Forcing gets past
// m_closeFails only, not past a missing affiliation or an empty batch.
QJsonObject CardAgentState::closeBatch(const QString& acquirer, bool forced, const QDateTime& now)
{
    if (!m_settings.affiliated.contains(acquirer))
        return answer("-1", QStringLiteral("TERMINAL NO REGISTRADO"));
    CardAgentBatch& batch = m_batches[acquirer];
    if (batch.charges.isEmpty())
        return answer("-1", QStringLiteral("LOTE VACIO"));
    if (m_closeFails && !forced)
        return answer("-3", QStringLiteral("ERROR CIERRE DE LOTE"));
    // Voucher and reply are built before the batch moves on; built later, they would show the next
    // number and zero totals.
    m_lastVoucher = totalsVoucher(
        forced ? QStringLiteral("CIERRE DE LOTE FORZADO") : QStringLiteral("CIERRE DE LOTE"), acquirer, now);
    QJsonObject reply = answer("0", QStringLiteral("CIERRE DE LOTE APROBADO"));
    reply.insert(QStringLiteral("Lote"), padded(batch.number));
    reply.insert(QStringLiteral("Ticket"), m_lastVoucher);
    // Clearing the charges also ends the chance to void them, since a void searches open batches
    // only.
    batch.number += 1;
    batch.charges.clear();
    return reply;
}

// The batch stays untouched, and an empty one is reported with zero totals; only the last voucher
// changes.
QJsonObject CardAgentState::report(const QString& acquirer, const QDateTime& now)
{
    if (!m_settings.affiliated.contains(acquirer))
        return answer("-1", QStringLiteral("TERMINAL NO REGISTRADO"));
    // A report comes back as a voucher alone, without a result text or a code.
    m_lastVoucher = totalsVoucher(QStringLiteral("REPORTE DE LOTE"), acquirer, now);
    return { { QStringLiteral("Ticket"), m_lastVoucher } };
}

} // namespace talmir::sim
