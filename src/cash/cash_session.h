#pragma once

// A cash shift as the server returns it and the till's mirror keeps it, the bodies of the shift's
// requests, and the X report.

#include "cash/cash_counting.h"
#include "data/cash_x_report.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QPair>
#include <QString>

#include <optional>

namespace talmir::cash {

inline const QString SESSION_OPEN = QStringLiteral("open");
inline const QString SESSION_CLOSED = QStringLiteral("closed");

struct CashSession
{
    QString id; // server id, or the client id of a shift opened offline
    QString terminalId;
    QString branchId;
    QString status = SESSION_OPEN;
    QString openedAt;
    QString closedAt; // empty while open
    double openingAmountUsd = 0;
    double openingAmountBs = 0;
    std::optional<double> closingDeclaredUsd;
    std::optional<double> closingCalculatedUsd;
    std::optional<double> differenceUsd;
    std::optional<QString> notes;
    // Close reply only: the office had already closed the shift and only noted the till's count.
    bool cierreAnotadoAparte = false;
    // The record as received; its other fields travel on in the mirror.
    QJsonObject record;

    bool isOpen() const { return status != SESSION_CLOSED; }

    // A record without a text id is no session. Amounts that are not numbers read as 0.
    static std::optional<CashSession> fromJson(const QJsonValue& value);
    // The record with the fields above laid over it.
    QJsonObject toJson() const;
};

// POST /v1/cash-sessions/open.
struct CashOpenRequest
{
    QString terminalId;
    QString cashierUserId;
    Cents openingAmountUsd = 0;
    Cents openingAmountBs = 0;
    Cents openingAmountEur = 0;
    DenominationList openingDenominations;
    QString notes; // blank: omitted
    QString clientOpenedAt; // ISO-8601; empty: the moment of the opening

    // The body as queued; online, "enLinea": true is added.
    QJsonObject toJson() const;
};

// POST /v1/cash-sessions/{id}/close.
struct CashCloseRequest
{
    QString cashierUserId;
    Cents closingDeclaredUsd = 0;
    Cents closingDeclaredBs = 0;
    QMap<QString, Cents> declaredByMethod;
    DenominationList cashDenominations; // empty: omitted
    QString notes; // blank: omitted
    QString clientClosedAt; // ISO-8601; empty: the moment of the closing
    QString authorizedByUserId;
    QString authorizedAt;

    QJsonObject toJson() const;
};

namespace MovementType {
inline const QString deposit = QStringLiteral("deposit");
inline const QString payout = QStringLiteral("payout");
} // namespace MovementType

// POST /v1/cash-sessions/{id}/movements, without the ids and time the service adds.
struct CashMovementRequest
{
    QString type; // "deposit" or "payout"
    QString paymentMethod;
    double amountUsd = 0; // signed; four decimals (a bolívar movement converted at the rate)
    Cents amountBs = 0; // signed
    std::optional<double> exchangeRateUsed;
    QString notes;
    QString cashierUserId; // empty: omitted

    QJsonObject toJson() const;
};

// The X report: totals per method key and the cash the drawer should hold.
struct XReport
{
    QMap<QString, data::MethodTotal> byMethod;
    data::XReportTotals totals;
    QString generatedAt;
    bool offline = false;

    // The server's report; none when it is not an object with its totals.
    static std::optional<XReport> fromJson(const QJsonValue& value);
    static XReport fromLocal(const data::LocalXReport& local);
    QJsonObject toJson() const;
};

struct OpenOutcome
{
    bool online = false;
    QString clientUuid; // offline: the shift's client id
    CashSession session;
};

struct CloseOutcome
{
    bool online = false;
    std::optional<CashSession> session; // online: the server's reply
    QString clientUuid; // offline: the queued closing
    bool detrasDeLaCola = false; // queued behind operations that had not gone up
};

struct MovementOutcome
{
    bool online = false;
    QString clientUuid; // the movement's name, on the server and in the ledger
};

} // namespace talmir::cash

Q_DECLARE_METATYPE(talmir::cash::XReport)
