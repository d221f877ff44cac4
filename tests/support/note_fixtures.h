#pragma once

// What the fiscal-note tests share: the invoice 1520 this till printed, cached as the server answered it,
// and the payment methods the till collects with. Header-only, for the test areas that link talmir_fiscal.

#include "fiscal_fixtures.h"

#include "data/payment_methods_repository.h"
#include "data/tickets_repository.h"

#include <QJsonArray>

namespace talmir::test {

// A finalized sale of `terminalId` with fiscal invoice `fiscalNumber` of 5 March 2026, for María Pérez.
inline void cacheInvoice(FiscalRig& rig, const QString& id, const QString& fiscalNumber, const QString& terminalId)
{
    data::LocalSaleTicketRecord ticket;
    ticket.id = id;
    ticket.ticketNumber = 45;
    ticket.provisionalNumber = QStringLiteral("1000042");
    ticket.terminalId = terminalId;
    ticket.branchId = rig.terminal->branchId;
    ticket.cashSessionId = QStringLiteral("ses-1");
    ticket.status = QStringLiteral("finalized");
    ticket.type = QStringLiteral("sale");
    ticket.totalUsd = 29;
    ticket.exchangeRateUsdBs = 40;
    ticket.createdAt = QStringLiteral("2026-03-05T18:20:00.000Z");
    ticket.payload = QJsonObject { { QStringLiteral("items"), QJsonArray() },
        { QStringLiteral("payments"), QJsonArray() }, { QStringLiteral("type"), QStringLiteral("sale") },
        { QStringLiteral("status"), QStringLiteral("finalized") },
        { QStringLiteral("fiscalDocumentNumber"), fiscalNumber },
        { QStringLiteral("fiscalDocumentDate"), QStringLiteral("2026-03-05") },
        { QStringLiteral("customer"),
            QJsonObject { { QStringLiteral("documentType"), QStringLiteral("V") },
                { QStringLiteral("documentNumber"), QStringLiteral("12345678") },
                { QStringLiteral("fullName"), QStringLiteral("María Pérez") } } } };
    data::upsertLocalSaleTicket(rig.database.db(), rig.clock, ticket);
}

// Bolívar cash, mobile payment (with reference), dollar cash (with IGTF) and store credit, in that order.
inline void seedPaymentMethods(db::Database& db)
{
    const auto method = [](const QString& code, const QString& label, const QString& kind, const QString& currency,
                            bool igtf, bool reference, qint64 order) {
        data::PaymentMethodRow row;
        row.id = QStringLiteral("pm-") + code;
        row.code = code;
        row.label = label;
        row.kind = kind;
        row.currency = currency;
        row.appliesIgtf = igtf;
        row.requiresReference = reference;
        row.sortOrder = order;
        return row;
    };
    data::replaceLocalPaymentMethods(db,
        { method(QStringLiteral("EFECTIVO_BS"), QStringLiteral("Efectivo Bs"), QStringLiteral("efectivo"),
              QStringLiteral("VES"), false, false, 1),
            method(QStringLiteral("PAGO_MOVIL"), QStringLiteral("Pago Móvil"), QStringLiteral("pago_movil"),
                QStringLiteral("VES"), false, true, 2),
            method(QStringLiteral("EFECTIVO_USD"), QStringLiteral("Efectivo USD"), QStringLiteral("efectivo"),
                QStringLiteral("USD"), true, false, 3),
            method(QStringLiteral("CREDITO_FAVOR"), QStringLiteral("Saldo a favor"), QStringLiteral("credito"),
                QStringLiteral("VES"), false, false, 4) });
}

} // namespace talmir::test
