/*
 * Converts offline tickets into the documents the cash drawer adds up. The loader asks
 * listOfflineTickets for one session at a time, drops ids it has already taken and passes the rest
 * through toDrawerDocument, so the result follows the order of the session ids.
 */
#include "data/offline_drawer_documents.h"

#include <QSet>

namespace talmir::data {

namespace {

// The drawer keeps "no value" as a null text where the document view keeps an empty one.
QString orNull(const QString& text)
{
    return text.isEmpty() ? QString() : text;
}

} // namespace

OfflineDrawerDocument toDrawerDocument(const OfflineTicket& ticket)
{
    OfflineDrawerDocument document;
    document.id = ticket.id;
    document.type = ticket.type;
    document.createdAt = ticket.createdAt;
    document.cashSessionId = ticket.cashSessionId;
    document.exchangeRateUsdBs = ticket.exchangeRateUsdBs;
    document.totalUsd = ticket.totalUsd;
    document.changeBs = ticket.changeBs;
    document.changeRestMethod = orNull(ticket.changeRestMethod);
    document.changeRoundingBs = ticket.changeRoundingBs;
    document.changeUsdGiven = ticket.changeUsdGiven;
    for (const auto& payment : ticket.payments) {
        // The fallback to "OTRO" is repeated here because a ticket may reach this function without
        // having been built by normalizeOfflineTicket.
        document.payments.append({ payment.amountBs, payment.amountUsd, orNull(payment.cardType),
            payment.paymentMethod.isEmpty() ? QStringLiteral("OTRO") : payment.paymentMethod,
            orNull(payment.posTerminalCode) });
    }
    return document;
}

// The returned function holds a reference to the database, which must outlive it, and queries anew
// on each call. An empty list of ids gives no documents, while an empty id inside the list sets no
// session filter and so brings in every session.
OfflineDocumentsLoader offlineDrawerDocuments(db::Database& db)
{
    return [&db](const QStringList& cashSessionIds) {
        QList<OfflineDrawerDocument> documents;
        QSet<QString> seen;
        for (const auto& sessionId : cashSessionIds) {
            OfflineTicketFilter filter;
            filter.cashSessionId = sessionId;
            for (const auto& ticket : listOfflineTickets(db, filter)) {
                // A session known under two ids must not count a document twice.
                if (seen.contains(ticket.id))
                    continue;
                seen.insert(ticket.id);
                documents.append(toDrawerDocument(ticket));
            }
        }
        return documents;
    };
}

} // namespace talmir::data
