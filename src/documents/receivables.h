#pragma once

// A customer's debt and the payments on account ("abonos") taken at the till: the balance (the server's
// figure adjusted by what this till has not sent, or the local mirror's without a connection) and the
// registration of one payment line, with the server or, without it, in the cash-operation queue. Either
// way the drawer's ledger learns the payment once.
//
//     const auto balance = co_await fetchReceivableBalance(services, customerId);
//     const auto result = co_await registrarPagoACuenta(services, input);   // result.offline when queued

#include "core/query_cache.h"
#include "platform/clock.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace talmir {
class BackendClient;
namespace db {
class Database;
}
} // namespace talmir

namespace talmir::documents {

struct ReceivableServices
{
    db::Database& db;
    BackendClient& client;
    const Clock& clock;
    // Invalidated ("cash-session") after a registration; none: nothing to refresh.
    QueryCache* cache = nullptr;
    // A fresh version-4 UUID per payment; the process's own when empty.
    std::function<QString()> newUuid {};
};

struct ReceivableBalance
{
    double balanceUsd = 0;
    double balanceBs = 0; // the server's, 0 offline
    double exchangeRate = 0; // the rate of balanceBs, 0 offline
    bool offline = false; // includes unsent operations or comes from the local mirror
};

// The customer's debt. Raises only the server's non-retryable refusals (and an answer it cannot read).
QCoro::Task<ReceivableBalance> fetchReceivableBalance(ReceivableServices services, QString customerId);

// The local mirror's debt adjusted by this till's unsent credit sales and payments on account.
ReceivableBalance localReceivableBalance(db::Database& db, const QString& customerId);

struct ExpectedIgtf
{
    double igtfBs = 0;
    double igtfUsd = 0;
};

// One payment line of a payment on account, as the mutation takes it.
struct ReceivablePaymentInput
{
    QString customerId;
    QString branchId;
    QString cashierUserId;
    QString cashSessionId; // as the till knows it
    double amountBs = 0; // the Bs of the debt this payment covers, without IGTF
    double amountUsd = 0; // USD applied to the debt, 4 decimals
    double exchangeRate = 0;
    QString paymentMethod;
    bool enDivisa = false;
    std::optional<double> igtfRate; // only when the payment carries IGTF
    QString cardType;
    QString posTerminalCode;
    QString referenceNumber;
    QString paymentValidationId;
    QString batchNumber;
    QString cardLast4;
    std::optional<double> recibidoUsd; // foreign cash counted bill by bill
    std::optional<double> vueltoBs;
    std::optional<ExpectedIgtf> igtf; // never sent
};

// The body as the server and the queue take it (without clientUuid, clientCreatedAt and enLinea).
QJsonObject receivablePaymentBody(const ReceivablePaymentInput& input);

struct IgtfVoucherInvoice
{
    QString numero;
    QString fechaDeEmision;
    QString numeroDeControl;
    QString maquinaFiscal;
    double baseBs = 0;
    double igtfBs = 0;
};

// The server's record of an IGTF perception voucher.
struct IgtfVoucher
{
    QString numero;
    QString fecha; // "YYYY-MM-DD"
    QString hora;
    QString agenteRazonSocial;
    QString agenteRif;
    QString clienteNombre;
    QString clienteRif;
    QList<IgtfVoucherInvoice> facturas;
    QString medioDePago;
    QString referencia;
    double tasaDeCambio = 0;
    double alicuota = 0;
    double baseBs = 0;
    double igtfBs = 0;
    double igtfUsd = 0;
    QString cajero;
    std::optional<QString> anulado; // the reason, possibly empty, when voided
};

// None when the value is not a voucher object.
std::optional<IgtfVoucher> igtfVoucherFromJson(const QJsonValue& value);

struct AppliedIgtf
{
    double tasa = 0;
    double baseBs = 0;
    double igtfBs = 0;
    double igtfUsd = 0;
};

struct ReceivablePaymentResult
{
    QString clientUuid;
    double appliedUsd = 0;
    double appliedBs = 0;
    std::optional<double> totalCobradoUsd;
    std::optional<double> totalCobradoBs;
    double remainingBalanceUsd = 0;
    double remainingBalanceBs = 0;
    double exchangeRate = 0;
    double fxDiffBs = 0;
    QStringList fxNoteIds;
    std::optional<AppliedIgtf> igtf;
    std::optional<IgtfVoucher> comprobanteIgtf;
    bool offline = false;
};

// Registers one payment line (useReceivablePaymentMutation): online with the payment's own id as the
// idempotency key, else (the shift's opening not uploaded yet, or no connection) queued as
// "receivable_payment". Raises the server's other refusals; nothing is written then.
QCoro::Task<ReceivablePaymentResult> registrarPagoACuenta(ReceivableServices services, ReceivablePaymentInput input);

} // namespace talmir::documents
