#pragma once

// The printer's document counters, and the check that decides from them whether an invoice the till asked
// for really printed.

#include <QJsonObject>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace talmir::db {
class Database;
}

namespace talmir::fiscal {

class FiscalPrinterStore;
class FiscalQueue;

struct FiscalStatusCounters
{
    quint64 invoicesToday = 0;
    quint64 lastCreditNote = 0;
    quint64 lastDebitNote = 0;
    quint64 lastInvoice = 0;
    quint64 lastNonFiscal = 0;
    quint64 zCounter = 0;
    QString rif;
    QString serial;
};

// A `fiscal_status` reply as counters; none when `ok` is not true or when the invoice, credit-note or
// debit-note counter is not a non-negative safe integer (the other counters then count as 0).
std::optional<FiscalStatusCounters> parseFiscalStatus(const QJsonObject& reply);

// The annotation taken before printing: the printer's last invoice number.
struct CounterBefore
{
    QString kind = QStringLiteral("invoice");
    QString machineSerial;
    QString port;
    std::optional<qint64> value; // none, or out of range, when it was not read

    QJsonObject toJson() const;
};

struct EmissionVerdict
{
    enum class State {
        Printed,
        NotPrinted,
        Unknown,
    };
    State state = State::Unknown;
    QString documentNumber; // Printed
    QString reason; // Unknown

    static EmissionVerdict printed(const QString& number) { return { State::Printed, number, {} }; }
    static EmissionVerdict notPrinted() { return { State::NotPrinted, {}, {} }; }
    static EmissionVerdict unknown(const QString& reason) { return { State::Unknown, {}, reason }; }
    // "printed", "not_printed", "unknown".
    QString stateName() const;
};

// A status read, with why it failed: the printer's own message, else the port's error as the queue
// explains it.
struct FiscalStatusRead
{
    std::optional<FiscalStatusCounters> status;
    QString failure; // empty when read
};

// Another sale than `clientUuid` holds invoice `number` of the machine (`serial` empty: any machine): a
// registered or queued sale, or another sale's journal row printed with that number. Throws when the
// database cannot be read.
bool invoiceNumberHeldByAnotherSale(db::Database& db, const QString& clientUuid, qint64 number, const QString& serial);

class FiscalCounters
{
public:
    FiscalCounters(FiscalQueue& queue, FiscalPrinterStore& store, db::Database& db);

    // `hka_status` through the fiscal queue; none when the printer cannot be read.
    QCoro::Task<std::optional<FiscalStatusCounters>> readFiscalStatus(QString port);
    QCoro::Task<FiscalStatusRead> readStatus(QString port);

    // Whether the invoice asked for after `before` printed: the printer's last invoice number on the
    // configured port against the annotated one. Never fails: every doubt is "unknown" with its reason.
    // A number that another sale already holds (registered, queued, or printed and awaiting its
    // registration) is never taken for this sale's.
    QCoro::Task<EmissionVerdict> verifyInvoiceCounter(std::optional<CounterBefore> before, QString clientUuid);

    // Another sale than `clientUuid` holds invoice `number` of the machine (`serial` empty: any machine):
    // a registered or queued sale, or another sale's journal row printed with that number. Throws when
    // the database cannot be read.
    bool numberHeldByAnotherSale(const QString& clientUuid, qint64 number, const QString& serial);

private:
    QString configuredPort(const std::optional<CounterBefore>& before);

    FiscalQueue& m_queue;
    FiscalPrinterStore& m_store;
    db::Database& m_db;
};

} // namespace talmir::fiscal
