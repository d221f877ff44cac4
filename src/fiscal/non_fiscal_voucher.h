#pragma once

// The non-fiscal copy of a credit sale, printed on the fiscal printer as a non-fiscal document ("800" ...
// "810") through the fiscal queue: it names the customer, the invoice and the provisional number, lists the
// items and states what is still owed in USD.

#include "core/liveness.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace talmir::sync {
class Timers;
}

namespace talmir::fiscal {

class FiscalQueue;

inline constexpr int VOUCHER_WIDTH = 40;
inline const QString VOUCHER_RULE = QString(VOUCHER_WIDTH, QLatin1Char('-'));

struct NonFiscalVoucherItem
{
    QString name;
    double quantity = 0;
    double subtotalUsd = 0;
};

// Empty texts leave their line out.
struct NonFiscalVoucher
{
    QString customerName;
    QString customerDoc;
    QString invoiceNumber;
    QString provisional;
    QList<NonFiscalVoucherItem> items;
    double debtUsd = 0;
};

// The companion's reply to the commands ({ok, sent, error, message}), or the till's own failure
// {ok: false, sent: 0, error: 1, message}.
struct NonFiscalVoucherReply
{
    bool ok = false;
    int sent = 0;
    QJsonValue error;
    QString message;
};

// Accents dropped, anything outside printable ASCII removed, upper case, cut to 40, trimmed.
QString cleanVoucherText(const QString& text);
// "2x ACETAMINOFEN 500 MG ... $3.50": 40 columns unless the quantity and price leave no room for the name.
QString voucherItemLine(const NonFiscalVoucherItem& item);
QStringList buildNonFiscalVoucherCommands(const NonFiscalVoucher& voucher);

// How long to wait before each attempt: the invoice just queued by the sale prints first.
struct VoucherWaits
{
    std::chrono::milliseconds first { 2'500 };
    QList<std::chrono::milliseconds> retries { std::chrono::milliseconds(3'000), std::chrono::milliseconds(4'000) };
};

class NonFiscalVouchers
{
public:
    NonFiscalVouchers(FiscalQueue& queue, sync::Timers& timers, VoucherWaits waits = {});
    ~NonFiscalVouchers();

    // At most three attempts, each queued anew after its wait (outside the queue); answers the last reply.
    // Never fails: every problem is a reply with `ok` false and a message.
    QCoro::Task<NonFiscalVoucherReply> printNonFiscalVoucher(QString port, NonFiscalVoucher voucher);

private:
    QCoro::Task<NonFiscalVoucherReply> attempt(QString port, QStringList commands);

    FiscalQueue& m_queue;
    sync::Timers& m_timers;
    VoucherWaits m_waits;
    // A print still on its way when the station goes stops at its next step.
    Liveness m_liveness;
};

} // namespace talmir::fiscal
