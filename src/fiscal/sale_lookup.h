#pragma once

// Finding a past sale by any of its numbers (ticket, provisional, fiscal) or by its id: this till's
// cached and queued tickets first, then the server. The note dialog and the return flow look the
// affected invoice up through it.

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>
#include <stdexcept>

namespace talmir {
class BackendClient;
}
namespace talmir::db {
class Database;
}

namespace talmir::fiscal {

// A lookup that found nothing, or could not ask; its message is for the cashier.
class SaleLookupError : public std::runtime_error
{
public:
    explicit SaleLookupError(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    { }
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// One sale a number search found.
struct SaleSearchMatch
{
    QString id;
    QStringList coincidePor; // "factura", "ticket", "provisional"
    QString fiscalDocumentNumber;
    QString machineSerial;
    QString ticketNumber;
    QString provisionalNumber;
    bool deEstaCaja = false;
    bool pendiente = false; // not uploaded yet
    QString type;
    QString status;
    QString terminalId;
    QString terminalCode;
    QString terminalName;
    QString fecha;
    QString customerName;
    QString customerDocument;
    double totalUsd = 0;
    std::optional<double> totalBs;

    // None unless the record is an object with an id.
    static std::optional<SaleSearchMatch> fromJson(const QJsonObject& json);
};

// A sale ticket as the server answers it (or as this till keeps it), with where it came from:
// "backend", "local" (a complete cached copy) or "pending" (still in this till's upload queue).
struct SaleTicket
{
    QJsonObject record;
    QString source;

    QString id() const;
    QString type() const;
    QString status() const;
    QString terminalId() const;
    QString fiscalDocumentNumber() const;
};

// "#000123" -> "123": trimmed, one leading "#" dropped, leading zeros before a digit dropped.
QString normalizeSaleNumber(const QString& typed);

class SaleLookup
{
public:
    virtual ~SaleLookup() = default;

    // Every sale of the branch carrying the number; this till's unsent sales are always among them.
    // Throws for a refusal of the server other than a network or server-side failure.
    virtual QCoro::Task<QList<SaleSearchMatch>> searchSalesByNumber(
        QString terminalId, QString branchId, QString number)
        = 0;
    // The sale of a ticket, provisional or fiscal number; throws SaleLookupError when none is found.
    virtual QCoro::Task<SaleTicket> findSaleByNumber(QString terminalId, QString branchId, QString number) = 0;
    // The sale of a server id or a client UUID; throws SaleLookupError offline.
    virtual QCoro::Task<SaleTicket> findSaleById(QString id) = 0;
};

// The local tables, then the server's look-ups.
class TillSaleLookup final : public SaleLookup
{
public:
    TillSaleLookup(db::Database& db, BackendClient& client);

    QCoro::Task<QList<SaleSearchMatch>> searchSalesByNumber(
        QString terminalId, QString branchId, QString number) override;
    QCoro::Task<SaleTicket> findSaleByNumber(QString terminalId, QString branchId, QString number) override;
    QCoro::Task<SaleTicket> findSaleById(QString id) override;

private:
    // One server look-up: the ticket, or none for "not there" (404) and for no answer (`offline` set).
    QCoro::Task<std::optional<QJsonObject>> ask(QString path, bool* offline);
    QList<SaleSearchMatch> localMatches(const QString& terminalId, const QString& branchId, const QString& number);

    db::Database& m_db;
    BackendClient& m_client;
};

} // namespace talmir::fiscal
