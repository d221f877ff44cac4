#pragma once

// What the simulated back end keeps of the till's uploads: documents, shifts, journals and the error
// log, with a few switches that tests turn to make the server refuse or answer in a given way.

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace talmir::sim {

struct TenantState;

struct TillBooks
{
    // One record the server created, with the key it came with (empty when none).
    struct Record
    {
        QString id;
        QJsonObject body;
        QString idempotencyKey;
    };

    struct CashSession
    {
        QString id;
        QString terminalId;
        QString openedAt; // ISO
        QJsonObject opening;
        bool open = true;
        QJsonObject closing;
        QList<QJsonObject> movements;
        QString branchId;
        QString closedAt; // ISO, once closed
    };

    QList<Record> sales;
    QList<Record> returns;
    qint64 lastTicketNumber = 0;
    QHash<QString, qint64> ticketNumbers; // the number each sale or return got, by its id

    QList<CashSession> sessions;
    QList<Record> receivablePayments;

    // The journals, one entry per row (the latest content sent).
    QMap<QString, QJsonObject> bills;
    QMap<QString, QJsonObject> charges;
    QMap<QString, QJsonObject> batches;
    QMap<QString, QJsonObject> authorizations;
    QMap<QString, QJsonObject> emissions; // by clientUuid
    std::optional<QJsonArray> parked;
    std::optional<QJsonObject> queueSummary;
    int controlReports = 0; // accepted "control de caja" posts

    QList<QJsonObject> errorLogs;

    QList<Record> customers; // created through the API
    QStringList restoredCustomers;
    QList<Record> customerEdits;
    QMap<QString, QJsonObject> zReports; // by machine serial + ":" + Z number
    // The pre-Z summary answered for a machine serial; without one it is made from the books: the sales
    // of that machine since its last Z.
    QMap<QString, QJsonObject> preZ;
    QList<Record> prescriptions;
    QList<Record> quotes;
    QList<Record> saleDocuments;
    QList<Record> debitNotes;
    QList<Record> emittedNotes;
    QList<QJsonObject> reservations; // with their "status"
    // The branch tray's entries as left, with "branchId", "leftBy" (terminal), "takenBy" and "returnedAt".
    QList<QJsonObject> tray;
    QList<QJsonObject> pointCloses; // card batches closed by hand, with "metodo", "lote" and "cerradoEl"
    QList<QJsonObject> lostSales; // sales lost for want of stock, as the till sent them

    // Switches for tests.
    QSet<QString> refusedIds; // journal rows (emissions by client UUID) answered 422 in any batch
    bool ticketsWithoutNumber = false; // sales and returns accepted without a ticket number
    QHash<QString, double> receivableDebtUsd; // a customer's debt; a payment above it leaves a surplus
    // What the documents took from a customer's store credit (negative) or gave to it, on top of the
    // balance the customer's record started the day with ("storeCreditUsd").
    QHash<QString, double> storeCreditMovedUsd;
    int fxNotesPerPayment = 0; // debit notes for exchange difference each payment generates

    CashSession* session(const QString& id);
    CashSession* openSessionOf(const QString& terminalId);
    // Opens a shift directly in the books (a shift opened elsewhere, or earlier).
    CashSession& openSession(const QString& terminalId, const QString& openedAtIso, const QJsonObject& opening = {});
    QString newId(const QString& prefix);

private:
    qint64 m_nextId = 0;
};

// The tenant's books, made on first use.
TillBooks& tillBooks(TenantState& tenant);

} // namespace talmir::sim
