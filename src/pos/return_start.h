#pragma once

// Starting a return from the number on the customer's paper: the sale in progress parked first (with the
// same refusals as a park by hand), a supervisor's PIN, the sale found (picked among several when the
// number is ambiguous), checked (a finalised sale of this till, with its fiscal invoice, with units still
// to return) and loaded: the context the refunds are worked out from and the lines at quantity 0.

#include "fiscal/sale_lookup.h"
#include "payments/supervisor_prompt.h"
#include "pos/return_context.h"

#include <QCoroTask>

#include <functional>
#include <optional>

namespace talmir {
class BackendClient;
class Notices;
namespace db {
class Database;
}
} // namespace talmir

namespace talmir::pos {

// The sale picker: the chosen match, none when cancelled.
using SalePickerPrompt
    = std::function<QCoro::Task<std::optional<fiscal::SaleSearchMatch>>(QList<fiscal::SaleSearchMatch>)>;

struct ReturnStartServices
{
    db::Database& db;
    Notices& notices;
    fiscal::SaleLookup& lookup;
    BackendClient* client = nullptr; // none: the server is never asked whether the sale was invoiced later
    QString terminalId {};
    QString branchId {};
    std::function<bool()> cartHasLines {};
    // Parks the sale in progress as the cashier's own park would; false when it refused (and said why).
    std::function<QCoro::Task<bool>()> parkCurrentSale {};
};

struct ReturnStartPrompts
{
    payments::SupervisorPinPrompt supervisor {};
    SalePickerPrompt pickSale {};
};

struct LoadedReturn
{
    ReturnContext context;
    QList<ReturnLine> lines;
    QString customerDoc; // "MOSTRADOR" without a customer
    QString customerName; // "Mostrador" without a customer
    QString refundMethod; // preselected
};

// The return of a sale found and checked: its context, its lines and the refund preselected.
LoadedReturn loadedReturnOf(const QJsonObject& sale, bool isPending, const QString& number,
    const QString& provisionalNumber, QList<ReturnLine> lines);

// The return the screen was in when the till stopped, rebuilt from the till's cached row of the sale;
// none when the row or its lines and payments cannot be read.
std::optional<LoadedReturn> restoreReturn(db::Database& db, const QString& saleId);

class ReturnStart
{
public:
    ReturnStart(ReturnStartServices services, ReturnStartPrompts prompts);

    // The omnibar's return choice: park, PIN, then the sale. None when refused or cancelled (the reason is
    // already among the notices).
    QCoro::Task<std::optional<LoadedReturn>> handlePickInvoice(QString number);

private:
    QCoro::Task<std::optional<LoadedReturn>> load(QString number);

    ReturnStartServices m_services;
    ReturnStartPrompts m_prompts;
};

} // namespace talmir::pos
