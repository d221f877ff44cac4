/*
 * Reads the printer's document counters through the fiscal queue and decides from them whether an
 * invoice asked for earlier came out. A reply goes from the queue to the parser, which yields
 * counters or nothing, and the verification compares the last invoice number with the one
 * annotated before printing. The annotation must therefore be taken before the document is sent.
 * When the counter has moved, the database is asked whether another sale already holds the number.
 * Printer and database failures become a failure text or an unknown verdict rather than an
 * exception.
 */
#include "fiscal/fiscal_counters.h"

#include "data/fiscal_journals_repository.h"
#include "data/offline_ticket_view.h"
#include "fiscal/fiscal_printer_store.h"
#include "fiscal/fiscal_queue.h"

#include <QJsonDocument>
#include <QLoggingCategory>

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

Q_LOGGING_CATEGORY(lcFiscalCounters, "talmir.fiscal.counters")

namespace {

// 2^53 - 1, the largest integer up to which a double, the form of a JSON number here, tells each
// whole number from its neighbours.
constexpr double kMaxSafeInteger = 9007199254740991.0;

// A counter of the reply: missing or null is 0; a number or a text must come to a non-negative safe
// integer.
std::optional<quint64> counterOf(const QJsonObject& reply, const char* key)
{
    const QJsonValue value = reply.value(QLatin1String(key));
    double number = 0;
    if (value.isUndefined() || value.isNull())
        return 0;
    if (value.isDouble()) {
        number = value.toDouble();
    } else if (value.isString()) {
        const QString text = value.toString().trimmed();
        bool ok = true;
        // Blank text counts as 0, like a missing key; " 42 " is 42 and "12a" makes the counter
        // invalid.
        number = text.isEmpty() ? 0 : text.toDouble(&ok);
        if (!ok)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    // Turns away 12.5, -1 and anything past the limit, so the cast below loses nothing.
    if (!std::isfinite(number) || number < 0 || number > kMaxSafeInteger || std::floor(number) != number)
        return std::nullopt;
    return static_cast<quint64>(number);
}

// Serials are compared in this form, so case and surrounding spaces do not make one machine look
// like two.
QString upperTrimmed(const QString& text)
{
    return text.trimmed().toUpper();
}

bool safeCounter(const std::optional<qint64>& value)
{
    return value && *value >= 0 && *value <= static_cast<qint64>(kMaxSafeInteger);
}

} // namespace

std::optional<FiscalStatusCounters> parseFiscalStatus(const QJsonObject& reply)
{
    // Only a JSON true passes: a text "true" or a number 1 falls back to false.
    if (reply.value(u"ok"_s).toBool(false) != true)
        return std::nullopt;
    const auto lastInvoice = counterOf(reply, "last_invoice");
    const auto lastCreditNote = counterOf(reply, "last_credit_note");
    const auto lastDebitNote = counterOf(reply, "last_debit_note");
    if (!lastInvoice || !lastCreditNote || !lastDebitNote)
        return std::nullopt;
    FiscalStatusCounters status;
    status.lastInvoice = *lastInvoice;
    status.lastCreditNote = *lastCreditNote;
    status.lastDebitNote = *lastDebitNote;
    // These three do not decide whether an invoice printed, so an invalid one becomes 0 instead of
    // rejecting the whole reply.
    status.invoicesToday = counterOf(reply, "invoices_today").value_or(0);
    status.lastNonFiscal = counterOf(reply, "last_non_fiscal").value_or(0);
    status.zCounter = counterOf(reply, "z_counter").value_or(0);
    status.rif = reply.value(u"rif"_s).toString();
    status.serial = reply.value(u"serial"_s).toString();
    return status;
}

QJsonObject CounterBefore::toJson() const
{
    QJsonObject json { { u"kind"_s, kind }, { u"machineSerial"_s, machineSerial }, { u"port"_s, port } };
    // The key is written even without a reading, as null, so a reader can tell "not read" from a
    // counter of 0.
    json.insert(u"value"_s, value ? QJsonValue(static_cast<double>(*value)) : QJsonValue());
    return json;
}

QString EmissionVerdict::stateName() const
{
    switch (state) {
    case State::Printed:
        return u"printed"_s;
    case State::NotPrinted:
        return u"not_printed"_s;
    case State::Unknown:
        break;
    }
    return u"unknown"_s;
}

FiscalCounters::FiscalCounters(FiscalQueue& queue, FiscalPrinterStore& store, db::Database& db)
    : m_queue(queue)
    , m_store(store)
    , m_db(db)
{ }

QCoro::Task<std::optional<FiscalStatusCounters>> FiscalCounters::readFiscalStatus(QString port)
{
    const FiscalStatusRead read = co_await readStatus(std::move(port));
    co_return read.status;
}

QCoro::Task<FiscalStatusRead> FiscalCounters::readStatus(QString port)
{
    FiscalStatusRead read;
    QString text;
    QJsonObject arguments;
    arguments.insert(u"port"_s, port);
    try {
        text = co_await m_queue.call(u"hka_status"_s, arguments);
    } catch (const FiscalDriverError& error) {
        qCInfo(lcFiscalCounters) << "status not read:" << error.message();
        read.failure = error.message();
        co_return read;
    } catch (const std::exception& error) {
        qCInfo(lcFiscalCounters) << "status not read:" << error.what();
        read.failure = QString::fromUtf8(error.what());
        co_return read;
    }
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (document.isObject())
        read.status = parseFiscalStatus(document.object());
    // Covers a reply that is not a JSON object as well as one the parser rejected; the printer's
    // own message is preferred when there is one.
    if (!read.status) {
        const QString message = document.isObject() ? document.object().value(u"message"_s).toString() : QString();
        read.failure = message.isEmpty() ? u"la impresora no devolvió su estado"_s : message;
    }
    co_return read;
}

// The port configured now comes first, even if the annotation names another. The annotated port,
// then the default, serve only when the settings cannot be read.
QString FiscalCounters::configuredPort(const std::optional<CounterBefore>& before)
{
    try {
        return m_store.getFiscalPrinterConfig().port;
    } catch (const std::exception& error) {
        qCWarning(lcFiscalCounters) << "fiscal settings not read:" << error.what();
    }
    return before && !before->port.isEmpty() ? before->port : kDefaultFiscalPort;
}

bool invoiceNumberHeldByAnotherSale(db::Database& db, const QString& clientUuid, qint64 number, const QString& serial)
{
    const QString numero = QString::number(number);
    if (data::facturaDeOtraVenta(db, { numero, clientUuid, serial }))
        return true;
    // A sale whose invoice printed but whose registration has not happened yet holds its number only in
    // the journal.
    return data::numeroEnOtraEmision(db, clientUuid, numero, serial);
}

bool FiscalCounters::numberHeldByAnotherSale(const QString& clientUuid, qint64 number, const QString& serial)
{
    return invoiceNumberHeldByAnotherSale(m_db, clientUuid, number, serial);
}

// With 100 annotated, a last number of 100 means not printed. A last number of 101 or more means
// this sale's invoice can only be 101, and it is printed unless another sale holds that number.
QCoro::Task<EmissionVerdict> FiscalCounters::verifyInvoiceCounter(
    std::optional<CounterBefore> before, QString clientUuid)
{
    if (!before || !safeCounter(before->value))
        co_return EmissionVerdict::unknown(u"No se leyó el correlativo antes de emitir."_s);
    const qint64 value = *before->value;

    const auto status = co_await readFiscalStatus(configuredPort(before));
    if (!status)
        co_return EmissionVerdict::unknown(u"La impresora fiscal no responde."_s);

    // A serial missing on either side contradicts nothing and lets the check go on; only two known
    // and different serials stop it, because counters of two machines cannot be compared.
    const QString annotated = upperTrimmed(before->machineSerial);
    const QString connected = upperTrimmed(status->serial);
    if (!annotated.isEmpty() && !connected.isEmpty() && annotated != connected) {
        co_return EmissionVerdict::unknown(
            u"La impresora conectada (%1) no es la que emitió (%2)."_s.arg(status->serial, before->machineSerial));
    }

    const quint64 last = status->lastInvoice;
    // A counter below the annotated one also counts as not printed. The cast is sound because the
    // value was checked to be non-negative above.
    if (last <= static_cast<quint64>(value))
        co_return EmissionVerdict::notPrinted();

    const qint64 next = value + 1;
    const QString nextText = QString::number(next);
    // Without a sale to exclude, nobody can be asked who holds the number, so only an exact step
    // is accepted: after 100, a last number of 101 is printed but 103 is unknown.
    if (clientUuid.isEmpty()) {
        if (last == static_cast<quint64>(next))
            co_return EmissionVerdict::printed(nextText);
        co_return EmissionVerdict::unknown(
            u"Después salieron otras facturas (la última es la %1)."_s.arg(QString::number(last)));
    }
    // The next number may belong to another sale printed after this one was annotated (this one having
    // failed): then this one did not print.
    const QString serial = !connected.isEmpty() ? connected : annotated;
    // If the lookup fails, neither answer would do: "printed" could give two sales one number, and
    // "not printed" could lead to a second paper.
    try {
        if (numberHeldByAnotherSale(clientUuid, next, serial))
            co_return EmissionVerdict::notPrinted();
    } catch (const std::exception& error) {
        qCWarning(lcFiscalCounters) << "other sales' numbers not read:" << error.what();
        co_return EmissionVerdict::unknown(QString::fromUtf8(error.what()));
    }
    co_return EmissionVerdict::printed(nextText);
}

} // namespace talmir::fiscal
