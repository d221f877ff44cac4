#pragma once

// "Lotes a entregar": which lots each line of a sale takes, as the cashier hands the units over. The rows
// the dialog shows, and the server's record of a registered sale's lots, which the checkout's own plan
// stands in for while the sale is queued or the server cannot say.

#include "pos/catalog_item.h"

#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace talmir {
class BackendClient;
}

namespace talmir::pos {

// A line sold, for the result dialog and its lots.
struct SoldLine
{
    QString productId;
    QString name;
    double quantity = 0;
};

// One row of the dialog: a line's name and quantity on its first row only.
struct LotsToDeliverRow
{
    QString producto;
    QString cantidad;
    QString lote;
    QString entregar;
    QString vence;

    friend bool operator==(const LotsToDeliverRow&, const LotsToDeliverRow&) = default;
};

QList<LotsToDeliverRow> lotsToDeliverRows(
    const QList<SoldLine>& lines, const QMap<QString, LotAllocation>& allocations);

// "MM/YYYY" of an expiry date, "Sin vencimiento" without one.
QString lotExpiryMonth(const QString& vence);

// The server's lots of a sale spread over its lines: each line takes its product's lots, and what they do not
// cover is missing. None for an answer that is not a list of lots.
std::optional<QMap<QString, LotAllocation>> saleLotsFromAnswer(const QJsonValue& answer, const QList<SoldLine>& lines);

// The lots of a registered sale, asked of the server once (no retries); the fallback (the checkout's plan)
// when not enabled (a queued sale), when the question fails or its answer cannot be read.
QCoro::Task<QMap<QString, LotAllocation>> lotesDeLaVenta(BackendClient& client, QString ticketId, QList<SoldLine> lines,
    QMap<QString, LotAllocation> fallback, bool enabled);

} // namespace talmir::pos
