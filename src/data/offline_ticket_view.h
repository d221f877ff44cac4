#pragma once

#include "db/database.h"

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace talmir::data {

// The till's own documents without a connection: the cache of recent documents and the upload queue
// read together, each document normalised to one flat record.

struct OfflinePayment
{
    std::optional<double> amountBs;
    double amountUsd = 0;
    QString cardType; // empty when none
    QString paymentMethod; // "OTRO" when the payload has none
    QString posTerminalCode; // empty when none
};

struct OfflineTicket
{
    QString id;
    QString type;
    QString createdAt;
    QString cashSessionId; // empty when none
    QString terminalId; // empty when none
    double exchangeRateUsdBs = 0;
    QList<OfflinePayment> payments;
    std::optional<double> subtotalExemptBs;
    std::optional<double> subtotalTaxableBs;
    std::optional<double> vatAmountBs;
    QJsonValue taxableBaseByRateBs; // as the payload has it; null when absent
    std::optional<double> igtfBaseBs;
    double igtfAmountUsd = 0;
    std::optional<double> igtfRate;
    double totalBs = 0;
    double totalUsd = 0;
    std::optional<double> fiscalDocumentNumber; // none for a contingency number such as 'A-00000123'
    QString fiscalMachineSerial;
    QString fiscalDocumentDate;
    std::optional<double> changeBs;
    QString changeRestMethod;
    std::optional<double> changeRoundingBs;
    std::optional<double> changeUsdGiven;
};

// A cache row (id) or a queue row (client UUID as id).
struct OfflineTicketSource
{
    QString id;
    QString type;
    QString createdAt;
    QString payloadJson;
    QString terminalId;
};

struct OfflineTicketFilter
{
    QString cashSessionId; // empty: every session
    QString sinceIso; // empty: from the start
    // Not empty: only the documents one of whose times (fiscal date, creation) may come after this moment,
    // read without going through the older ones; the caller holds each to its own time. Those with a
    // time that does not begin with a date are always among them.
    QString mayBeAfterIso;
};

struct MachineFilter
{
    QString serial;
    QString terminalId;
};

struct LastFiscalDocument
{
    QString iso;
    QString numero;
};

struct FiscalNumberCheck
{
    QString numero;
    QString clientUuid;
    QString serial; // empty: any machine
};

// None for an unreadable payload.
std::optional<OfflineTicket> normalizeOfflineTicket(const OfflineTicketSource& source);

// Finalized cached documents and outstanding queued ones, one per id, oldest first.
QList<OfflineTicket> listOfflineTickets(db::Database& db, const OfflineTicketFilter& filter = {});

// The documents of one fiscal machine: returns of the terminal, and sales whose fiscal number came from
// that machine (by serial, or by terminal when a serial is missing).
QList<OfflineTicket> deLaMaquina(const QList<OfflineTicket>& tickets, const MachineFilter& machine);

// The last document the machine printed (contingency numbers excluded).
std::optional<LastFiscalDocument> findUltimoDocumentoFiscal(db::Database& db, const MachineFilter& machine = {});

// True when another sale already carries that fiscal number (leading zeros ignored).
bool facturaDeOtraVenta(db::Database& db, const FiscalNumberCheck& check);

} // namespace talmir::data
