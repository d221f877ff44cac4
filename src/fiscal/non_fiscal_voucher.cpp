/*
 * Turns a voucher into a list of printer commands, built once, and sends the whole list as one
 * hka_config call per attempt. The print coroutine sleeps, attempts and goes on until a reply says
 * ok, the waits run out or the object is destroyed. The destructor ends the liveness watch, which
 * the coroutine checks after each sleep and before each retry, so that it does not touch members
 * that are gone.
 */
#include "fiscal/non_fiscal_voucher.h"

#include "core/money.h"
#include "fiscal/fiscal_queue.h"
#include "sync/timers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

Q_LOGGING_CATEGORY(lcVoucher, "talmir.fiscal.voucher")

namespace {

const QString kPrintFailed = u"Error de impresión"_s;

// The prefix is added after cleaning, so the 40 columns are counted on the text alone.
QString line(const QString& prefix, const QString& text)
{
    return prefix + cleanVoucherText(text);
}

NonFiscalVoucherReply failure(const QString& message)
{
    return { false, 0, QJsonValue(1), message };
}

} // namespace

QString cleanVoucherText(const QString& text)
{
    // Decomposing splits "Ñ" into "N" and a combining tilde. The mark is dropped and the letter
    // stays; left composed, the whole letter would fall outside ASCII and be lost. "Acción"
    // becomes "ACCION".
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString kept;
    kept.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.unicode() >= 0x0300 && c.unicode() <= 0x036F)
            continue;
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            continue;
        kept.append(c);
    }
    // The cut comes before the trim, so leading spaces use up columns and the result can be
    // shorter than 40.
    return kept.toUpper().left(VOUCHER_WIDTH).trimmed();
}

QString voucherItemLine(const NonFiscalVoucherItem& item)
{
    const QString quantity = shortestDecimalText(item.quantity) + u"x"_s;
    const QString price = u"$"_s + toFixedText(item.subtotalUsd, 2);
    // The 2 stands for the spaces around the name. With "2x" and "$3.50" the name gets 40 - 2 - 5
    // - 2 = 31 columns. The minimum of 1 keeps the width positive when quantity and price fill the
    // line, which then runs past 40.
    const int width = std::max<int>(1, VOUCHER_WIDTH - quantity.size() - price.size() - 2);
    // Padding a short name to the full width is what lines the prices up at the right edge.
    const QString name = cleanVoucherText(item.name).left(width).leftJustified(width, u' ');
    return quantity + u' ' + name + u' ' + price;
}

QStringList buildNonFiscalVoucherCommands(const NonFiscalVoucher& voucher)
{
    QStringList commands { u"800"_s };
    commands << line(u"80!"_s, u"COPIA - SIN DERECHO A"_s) << line(u"80!"_s, u"CREDITO FISCAL"_s)
             << line(u"80!"_s, u"VENTA A CREDITO"_s);
    commands << line(u"80@"_s, VOUCHER_RULE);
    // Label and value are cleaned and cut together: "FACTURA: " takes 9 columns and leaves 31 for
    // the number.
    const auto labelled = [&](const QString& label, const QString& value) {
        if (!value.isEmpty())
            commands << line(u"80@"_s, label + value);
    };
    labelled(u"CLIENTE: "_s, voucher.customerName);
    labelled(u"CI/RIF: "_s, voucher.customerDoc);
    labelled(u"FACTURA: "_s, voucher.invoiceNumber);
    labelled(u"NRO DE CONTROL: "_s, voucher.provisional);
    if (!voucher.items.isEmpty()) {
        commands << line(u"80@"_s, VOUCHER_RULE);
        // Item lines are already fitted to the width, so they skip the cleaning, which would cut
        // and trim them again.
        for (const NonFiscalVoucherItem& item : voucher.items)
            commands << u"80@"_s + voucherItemLine(item);
    }
    commands << line(u"80@"_s, VOUCHER_RULE);
    commands << line(u"80*"_s, u"REF USD "_s + toFixedText(voucher.debtUsd, 2));
    commands << line(u"80@"_s, VOUCHER_RULE);
    commands << line(u"80@"_s, u"CONSERVE ESTE COMPROBANTE"_s) << line(u"80@"_s, u"NO TIENE VALOR FISCAL"_s);
    commands << u"810"_s;
    return commands;
}

NonFiscalVouchers::NonFiscalVouchers(FiscalQueue& queue, sync::Timers& timers, VoucherWaits waits)
    : m_queue(queue)
    , m_timers(timers)
    , m_waits(std::move(waits))
{ }

NonFiscalVouchers::~NonFiscalVouchers()
{
    m_liveness.end();
}

QCoro::Task<NonFiscalVoucherReply> NonFiscalVouchers::attempt(QString port, QStringList commands)
{
    QJsonObject arguments;
    arguments.insert(u"port"_s, port);
    arguments.insert(u"commands"_s, QJsonArray::fromStringList(commands));
    const QString command = u"hka_config"_s;
    QString text;
    try {
        text = co_await m_queue.call(command, arguments);
    } catch (const FiscalDriverError& error) {
        qCInfo(lcVoucher) << "non-fiscal voucher not sent:" << error.message();
        // A rejection is a plain text without a message of its own; the queue's bound says why.
        co_return failure(error.kind() == FiscalDriverError::Kind::TimedOut ? error.message() : kPrintFailed);
    } catch (const std::exception& error) {
        qCWarning(lcVoucher) << "non-fiscal voucher not sent:" << error.what();
        co_return failure(kPrintFailed);
    }
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject()) {
        qCInfo(lcVoucher) << "unreadable reply to the non-fiscal voucher:" << text.left(200);
        co_return failure(kPrintFailed);
    }
    const QJsonObject reply = document.object();
    // A missing count reads as 0. The value is clamped before the cast because converting a double
    // outside the range of int is undefined: -3 gives 0 and 2.7 gives 2.
    const double sent = reply.value(u"sent"_s).toDouble(0);
    // Only a reply that says so counts as printed: anything else is tried again.
    co_return NonFiscalVoucherReply { reply.value(u"ok"_s).toBool(false),
        std::isfinite(sent) ? static_cast<int>(std::clamp(sent, 0.0, 1'000'000.0)) : 0, reply.value(u"error"_s),
        reply.value(u"message"_s).toString() };
}

QCoro::Task<NonFiscalVoucherReply> NonFiscalVouchers::printNonFiscalVoucher(QString port, NonFiscalVoucher voucher)
{
    const QStringList commands = buildNonFiscalVoucherCommands(voucher);
    // The watch and the waits are taken into the coroutine before its first suspension; after a
    // sleep the object may be gone, and the loop below must not read its members.
    const auto watch = m_liveness.watch();
    const VoucherWaits waits = m_waits;
    co_await m_timers.sleep(waits.first);
    if (watch.ended())
        co_return failure(kPrintFailed);
    NonFiscalVoucherReply reply = co_await attempt(port, commands);
    // With the default waits, attempts follow pauses of 2.5, 3 and 4 seconds. If the second one
    // succeeds, the loop leaves before the 4-second pause, and a failed last attempt is not
    // followed by another sleep.
    for (const auto delay : waits.retries) {
        if (reply.ok || watch.ended())
            break;
        co_await m_timers.sleep(delay);
        // Ending here keeps the reply of the attempt already made, unlike the first check, which
        // has none to give.
        if (watch.ended())
            break;
        reply = co_await attempt(port, commands);
    }
    co_return reply;
}

} // namespace talmir::fiscal
