#pragma once

// The money of a shift as the server counts it: the movements of GET /v1/cash-sessions/{id} (its cash
// movements, the payments of its documents, the change handed back and the change rounding) and the X
// report made from them, with the cash the drawer should hold.

#include "sim/backend/till_books.h"

#include <QJsonArray>
#include <QJsonObject>

namespace talmir::sim {

// The shift's movements, the opening first. Voided sales are left out: their money went back.
// `paymentMethods` are the tenant's, for which methods are cash and which are foreign currency.
QJsonArray shiftMovements(
    const TillBooks& books, const TillBooks::CashSession& session, const QJsonArray& paymentMethods);

// The X report of those movements: totals per method key (a card terminal's code and the card type), per
// type, and the expected cash: the opening plus the dollars and bolívares of cash that stayed.
QJsonObject shiftXReport(
    const TillBooks::CashSession& session, const QJsonArray& movements, const QString& generatedAt);

} // namespace talmir::sim
