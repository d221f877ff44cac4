/*
 * Builds a finalized sale and stores it as a row of the local ticket cache. A test adjusts the
 * fields of CachedSale, and cacheSale() copies them into the row and has cachedSalePayload() build
 * the JSON kept with it. Amounts, lines, payments and customer are fixed, so the row and the
 * payload agree only while their shared literals, such as the 25.42 total, are changed together.
 */
#pragma once

// Past sales kept in the till's ticket cache, as the returns find them: two lines (one on a lot, one
// that consumed a prescription), paid by mobile payment and dollars, invoiced on the fiscal printer.
// Header-only, for the test areas that link talmir_data.

#include "data/tickets_repository.h"
#include "platform/clock.h"

#include <QJsonArray>
#include <QJsonObject>

namespace talmir::test {

// The parts of the sale a test may vary. Terminal and branch start empty, so a test that depends
// on them sets them first.
struct CachedSale
{
    QString id = QStringLiteral("venta-srv-1");
    // Set to nullopt for a sale without a ticket number; the provisional number is stored either
    // way.
    std::optional<qint64> ticketNumber = 123;
    QString provisionalNumber = QStringLiteral("TA1-77");
    QString fiscalNumber = QStringLiteral("00000456");
    QString terminalId;
    QString branchId;
    QString syncStatus = QStringLiteral("synced");
    // False leaves "items" and "payments" out of the payload altogether, rather than as empty
    // arrays; the totals and the customer stay.
    bool complete = true;
    // The bolívar amounts in the payload are literals worked out at 40 and do not follow another
    // rate.
    double rate = 40;
    QString createdAt = QStringLiteral("2026-01-15T13:00:00.000Z");
};

// Line l1: 2 × $10.00 at 16 % VAT on lot "lote-1". Line l2: 1 × $5.00 exempt, prescription item "rx-item-1".
// Paid $11.00 by mobile payment (440.00 Bs) and $14.42 in dollars with 0.42 of IGTF.
inline QJsonObject cachedSalePayload(const CachedSale& sale)
{
    // Prices include VAT: 2 × 10.00 × 40 = 800.00 Bs, which is 689.66 taxable plus 110.34 VAT. The
    // exempt line gives 5.00 × 40 = 200.00, and the IGTF 0.42 × 40 = 16.80. The total is 20.00 +
    // 5.00 + 0.42 = 25.42.
    QJsonObject payload { { QStringLiteral("type"), QStringLiteral("sale") },
        { QStringLiteral("status"), QStringLiteral("finalized") }, { QStringLiteral("terminalId"), sale.terminalId },
        { QStringLiteral("fiscalDocumentNumber"), sale.fiscalNumber },
        { QStringLiteral("fiscalDocumentDate"), QStringLiteral("2026-01-15T13:00:00.000Z") },
        { QStringLiteral("exchangeRateUsdBs"), sale.rate }, { QStringLiteral("totalUsd"), 25.42 },
        { QStringLiteral("igtfAmountUsd"), 0.42 }, { QStringLiteral("igtfAmountBs"), 16.8 },
        { QStringLiteral("subtotalExemptBs"), 200.0 }, { QStringLiteral("subtotalTaxableBs"), 689.66 },
        { QStringLiteral("vatAmountBs"), 110.34 },
        { QStringLiteral("customer"),
            QJsonObject { { QStringLiteral("documentType"), QStringLiteral("V") },
                { QStringLiteral("documentNumber"), QStringLiteral("12345678") },
                { QStringLiteral("fullName"), QStringLiteral("María González") } } } };
    if (!sale.complete)
        return payload;
    payload.insert(QStringLiteral("items"),
        QJsonArray { QJsonObject { { QStringLiteral("id"), QStringLiteral("l1") },
                         { QStringLiteral("productId"), QStringLiteral("prod-1") },
                         { QStringLiteral("productName"), QStringLiteral("Acetaminofén 500 mg") },
                         { QStringLiteral("unitPriceUsd"), 10.0 }, { QStringLiteral("vatRate"), 0.16 },
                         { QStringLiteral("quantity"), 2.0 }, { QStringLiteral("lotId"), QStringLiteral("lote-1") } },
            QJsonObject { { QStringLiteral("id"), QStringLiteral("l2") },
                { QStringLiteral("productId"), QStringLiteral("prod-2") },
                { QStringLiteral("productName"), QStringLiteral("Amoxicilina 250 mg") },
                { QStringLiteral("unitPriceUsd"), 5.0 }, { QStringLiteral("vatRate"), 0.0 },
                { QStringLiteral("quantity"), 1.0 },
                { QStringLiteral("prescriptionItemId"), QStringLiteral("rx-item-1") } } });
    // The payments add up to the total with IGTF: 11.00 + 14.42 = 25.42. The tax is 3 % of the
    // 14.00 paid in dollars, and the dollar payment carries no "amountBs".
    payload.insert(QStringLiteral("payments"),
        QJsonArray { QJsonObject { { QStringLiteral("paymentMethod"), QStringLiteral("PAGO_MOVIL") },
                         { QStringLiteral("amountUsd"), 11.0 }, { QStringLiteral("amountBs"), 440.0 } },
            QJsonObject { { QStringLiteral("paymentMethod"), QStringLiteral("EFECTIVO_USD") },
                { QStringLiteral("amountUsd"), 14.42 } } });
    return payload;
}

// The fiscal number goes into the payload alone, while id, ticket number and creation time go into
// the row alone. Changing createdAt therefore leaves the payload's fiscal date as it is.
inline void cacheSale(db::Database& db, const Clock& clock, const CachedSale& sale)
{
    data::LocalSaleTicketRecord row;
    row.id = sale.id;
    row.ticketNumber = sale.ticketNumber;
    row.provisionalNumber = sale.provisionalNumber;
    row.terminalId = sale.terminalId;
    row.branchId = sale.branchId;
    row.cashSessionId = QStringLiteral("ses-1");
    row.status = QStringLiteral("finalized");
    row.type = QStringLiteral("sale");
    row.totalUsd = 25.42;
    row.exchangeRateUsdBs = sale.rate;
    row.createdAt = sale.createdAt;
    row.payload = cachedSalePayload(sale);
    row.syncStatus = sale.syncStatus;
    data::upsertLocalSaleTicket(db, clock, row);
}

} // namespace talmir::test
