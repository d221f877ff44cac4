#pragma once

// Quotes saved at the till (one table that is both cache and upload queue) and the record of quotes
// this till already honoured in a sale.

#include "db/database.h"
#include "platform/clock.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace talmir::data {

struct LocalQuote
{
    QString id {};
    QString quoteNumber {}; // the server's, null until uploaded
    QString provisionalNumber {}; // "COT-" and a till number, for quotes made offline
    QString branchId {};
    QString customerId {};
    QString recipientName {};
    QString recipientDoc {};
    QString issueDate {};
    QString validUntil {};
    double totalUsd = 0;
    QJsonObject payload {};
    QString syncStatus = QStringLiteral("pending");
    // Filled when read.
    qint64 syncAttempts = 0;
    QString lastError {};
    QString createdAt {};
    QString updatedAt {};
};

// Inserts, or updates an existing quote keeping its provisional number, branch and issue date.
void upsertLocalQuote(db::Database& db, const Clock& clock, const LocalQuote& quote);

// The branch's quotes, newest first; with a text, those whose numbers or recipient contain it.
QList<LocalQuote> searchLocalQuotes(
    db::Database& db, const QString& branchId, const QString& search = {}, int limit = 50);
std::optional<LocalQuote> findLocalQuoteById(db::Database& db, const QString& id);

// Quotes "pending" or "failed", oldest first.
QList<LocalQuote> listPendingQuotes(db::Database& db);

// The upload was accepted: the row takes the server's number and, when given, its id (replacing a
// copy pulled meanwhile). One transaction.
void markQuoteSynced(db::Database& db, const Clock& clock, const QString& localId, const QString& serverNumber = {},
    const QString& serverId = {});
void markQuoteFailed(db::Database& db, const Clock& clock, const QString& id, const QString& error);

struct QuoteUse
{
    QString saleClientUuid {};
    QString quoteId {};
    QString quoteNumber {};
    QString saleNumber {};
    QString usedAt {};
};

void registrarUsoLocalDeCotizacion(db::Database& db, const Clock& clock, const QuoteUse& use);

// The earliest use of any of the quotes, found by id or by number.
std::optional<QuoteUse> buscarUsoLocalDeCotizacion(
    db::Database& db, const QStringList& ids, const QStringList& numbers);

// Forgets the uses of those sales (voided or discarded); answers how many.
qint64 olvidarUsoLocalDeCotizacion(db::Database& db, const QStringList& saleClientUuids);

} // namespace talmir::data
