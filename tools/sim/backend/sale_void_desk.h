#pragma once

// The server's side of sale voids, intake discards and the sales that wait for their fiscal invoice.

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace talmir::sim {

struct TenantState;

struct SaleVoidDesk
{
    // A sale's intake state forced by a test ("en-proceso", "descartada", or any text); it wins over
    // the books when GET por-caja answers.
    QHash<QString, QString> intake;
    // The `estado` that POST descartar answers; "descartada" unless a test changes it.
    QString discardAnswer = QStringLiteral("descartada");
    QList<QJsonObject> discards; // bodies received, with "clientUuid"
    QList<QJsonObject> voids; // bodies received, with "ticketId"
    // Sales GET pending-fiscal lists (optionally with a `branchId`) besides the till's own sales registered
    // without their invoice; a sale leaves the list once a document is attached to it or it is voided.
    QList<QJsonObject> pendingFiscal;
};

// The tenant's desk, made on first use.
SaleVoidDesk& saleVoidDesk(TenantState& tenant);

} // namespace talmir::sim
