#pragma once

#include "db/database.h"

#include <QJsonObject>
#include <QString>
#include <QVariant>

#include <optional>

namespace talmir::test {

// Rows of the sale queue and the documents cache written as raw rows, so a test can hold states and
// payloads (unreadable ones included) that the repositories would never write themselves.

struct QueuedTicketRow
{
    QString clientUuid;
    QString payloadJson = QStringLiteral("{}");
    QString type = QStringLiteral("sale");
    QString syncStatus = QStringLiteral("pending");
    QString customerId;
    QString branchId = QStringLiteral("branch-1");
    QString terminalId = QStringLiteral("term-1");
    QString cashSessionId = QStringLiteral("session-1");
    double exchangeRateUsdBs = 40;
    QString createdAt = QStringLiteral("2026-01-15 10:00:00");
};

struct CachedTicketRow
{
    QString id;
    QString payloadJson = QStringLiteral("{}");
    QString type = QStringLiteral("sale");
    QString status = QStringLiteral("finalized");
    QString syncStatus = QStringLiteral("synced");
    std::optional<qint64> ticketNumber;
    QString provisionalNumber;
    QString customerId;
    QString branchId = QStringLiteral("branch-1");
    QString terminalId = QStringLiteral("term-1");
    QString cashSessionId = QStringLiteral("session-1");
    double totalUsd = 0;
    QString createdAt = QStringLiteral("2026-01-15T10:00:00.000Z");
};

void putQueuedTicket(db::Database& db, const QueuedTicketRow& row);
void putCachedTicket(db::Database& db, const CachedTicketRow& row);

// Compact JSON text of an object.
QString jsonText(const QJsonObject& object);

// The first column of the first row, or an invalid QVariant when there is none.
QVariant scalar(db::Database& db, const QString& sql, const QVariantList& values = {});

} // namespace talmir::test
