#pragma once

// The record of a sale that the checkout hands to the sale registration (SaleTicketPayload): posted as
// it is or kept in the upload queue. Built field by field from the cart, its totals, the change and the
// documents the sale got; a field the rule makes optional is absent, never null.

#include "payments/sale_registration.h"
#include "pos/change_breakdown.h"
#include "pos/pos_types.h"
#include "pos/sale_totals.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include <optional>

namespace talmir::pos {

// A customer id the server can take: a UUID of any version from 1 to 8 (random and time-ordered ones
// alike), either case.
bool isCustomerUuid(const QString& id);

// The id of a customer record, as the sale sends it: the server's own id whatever its form, or the UUID
// the till gave a customer it registered offline. Blank for a document typed but not registered.
bool isRegisteredCustomerId(const QString& id);

// Where the sale's rate comes from: the rate of the day, or one the screen holds (a return's invoice rate).
struct SaleRate
{
    double usdBs = 0;
    bool heldByScreen = false;
    QString effectiveDate; // the day's rate; the first 10 characters are sent
    bool provisional = false;
};

struct SaleRecordInput
{
    SaleIdentity identity {};
    QString cashierUserId {};
    QString cashSessionId {};
    QString terminalId {};
    QString branchId {};
    std::optional<PosCustomer> customer {};
    SaleRate rate {};
    SaleTotals totals {};
    QList<PosLine> lines {};
    QList<payments::PaymentLine> payments {};
    // The change plan of the change panel; none when the sale gives no change.
    std::optional<ChangeBreakdown> change {};
    // The provider's answer once a change went out by mobile payment (its id, bank reference, invoice).
    std::optional<QJsonObject> changeOut {};
    QString typedChangeReference {}; // the reference the cashier typed for the rest of the change
    QJsonArray emittedDocuments {}; // EmittedDocument records; empty: none was emitted
    QString quoteId {}; // only when the cart's quote still holds
    QString quoteNumber {};
    QString reservationId {};
    QDateTime now {};
};

// The record, in the order the checkout builds it.
payments::SaleTicketPayload buildSaleTicketPayload(const SaleRecordInput& input);

// The reference of the rest of the change: the bank's, else the provider's invoice, else the typed one.
QString changeRestReference(const std::optional<QJsonObject>& changeOut, const QString& typed);

} // namespace talmir::pos
