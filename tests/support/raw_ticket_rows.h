#pragma once

#include "db/database.h"

#include <QJsonObject>
#include <QString>
#include <QVariant>

#include <optional>

namespace talmir::test {

// Rows of the sale queue and the documents cache written as raw rows, so a test can hold states and
// payloads (unreadable ones included) that the repositories would never write themselves.
//
//     QueuedTicket("u1").status("failed").customer("c1").payload({...}).put(db);

class QueuedTicket
{
public:
    explicit QueuedTicket(QString clientUuid);
    QueuedTicket& payload(const QJsonObject& payload);
    QueuedTicket& payloadText(QString text);
    QueuedTicket& type(QString type);
    QueuedTicket& status(QString status);
    QueuedTicket& customer(QString customerId);
    QueuedTicket& branch(QString branchId);
    QueuedTicket& terminal(QString terminalId);
    QueuedTicket& createdAt(QString createdAt);
    void put(db::Database& db) const;

private:
    QString m_clientUuid;
    QString m_payload = QStringLiteral("{}");
    QString m_type = QStringLiteral("sale");
    QString m_status = QStringLiteral("pending");
    QString m_customerId;
    QString m_branchId = QStringLiteral("branch-1");
    QString m_terminalId = QStringLiteral("term-1");
    QString m_createdAt = QStringLiteral("2026-01-15 10:00:00");
};

class CachedTicket
{
public:
    explicit CachedTicket(QString id);
    CachedTicket& payload(const QJsonObject& payload);
    CachedTicket& payloadText(QString text);
    CachedTicket& type(QString type);
    CachedTicket& status(QString status);
    CachedTicket& syncStatus(QString syncStatus);
    CachedTicket& ticketNumber(qint64 number);
    CachedTicket& provisional(QString number);
    CachedTicket& customer(QString customerId);
    CachedTicket& branch(QString branchId);
    CachedTicket& terminal(QString terminalId);
    CachedTicket& totalUsd(double total);
    CachedTicket& createdAt(QString createdAt);
    void put(db::Database& db) const;

private:
    QString m_id;
    QString m_payload = QStringLiteral("{}");
    QString m_type = QStringLiteral("sale");
    QString m_status = QStringLiteral("finalized");
    QString m_syncStatus = QStringLiteral("synced");
    std::optional<qint64> m_ticketNumber;
    QString m_provisional;
    QString m_customerId;
    QString m_branchId = QStringLiteral("branch-1");
    QString m_terminalId = QStringLiteral("term-1");
    double m_totalUsd = 0;
    QString m_createdAt = QStringLiteral("2026-01-15T10:00:00.000Z");
};

// Compact JSON text of an object.
QString jsonText(const QJsonObject& object);

// The first column of the first row, or an invalid QVariant when there is none.
QVariant scalar(db::Database& db, const QString& sql, const QVariantList& values = {});

} // namespace talmir::test
