#include "fiscal/non_fiscal_voucher.h"

#include "fiscal/fiscal_queue.h"
#include "sync/timers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

namespace {

Q_LOGGING_CATEGORY(lcNonFiscal, "talmir.fiscal.nonfiscal")

const QString kRule = QString(VOUCHER_WIDTH, u'-');
const QString kPrintError = u"Error de impresión"_s;

QString quantityText(double quantity)
{
    return QString::number(quantity, 'g', 12);
}

} // namespace

QString cleanVoucherText(const QString& text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString kept;
    kept.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u <= 0x7e)
            kept.append(c);
    }
    return kept.toUpper().left(VOUCHER_WIDTH).trimmed();
}

QString voucherItemLine(const NonFiscalVoucher::Item& item)
{
    const QString q = quantityText(item.quantity) + u"x"_s;
    const QString p = u"$"_s + QString::number(item.subtotalUsd, 'f', 2);
    const int w = std::max(1, VOUCHER_WIDTH - int(q.size()) - int(p.size()) - 2);
    const QString name = cleanVoucherText(item.name).left(w).leftJustified(w, u' ');
    return q + u" "_s + name + u" "_s + p;
}

QStringList buildNonFiscalVoucherCommands(const NonFiscalVoucher& voucher)
{
    QStringList commands { u"800"_s };
    for (const QString& heading : { u"COPIA - SIN DERECHO A"_s, u"CREDITO FISCAL"_s, u"VENTA A CREDITO"_s })
        commands << u"80!"_s + cleanVoucherText(heading);
    commands << u"80@"_s + cleanVoucherText(kRule);
    const auto line = [&commands](const QString& label, const QString& value) {
        if (!value.trimmed().isEmpty())
            commands << u"80@"_s + cleanVoucherText(label + value);
    };
    line(u"CLIENTE: "_s, voucher.customerName);
    line(u"CI/RIF: "_s, voucher.customerDoc);
    line(u"FACTURA: "_s, voucher.invoiceNumber);
    line(u"NRO DE CONTROL: "_s, voucher.provisional);
    if (!voucher.items.isEmpty()) {
        commands << u"80@"_s + cleanVoucherText(kRule);
        for (const auto& item : voucher.items)
            commands << u"80@"_s + voucherItemLine(item);
    }
    commands << u"80@"_s + cleanVoucherText(kRule);
    commands << u"80*"_s + cleanVoucherText(u"REF USD "_s + QString::number(voucher.debtUsd, 'f', 2));
    commands << u"80@"_s + cleanVoucherText(kRule);
    commands << u"80@"_s + cleanVoucherText(u"CONSERVE ESTE COMPROBANTE"_s);
    commands << u"80@"_s + cleanVoucherText(u"NO TIENE VALOR FISCAL"_s);
    commands << u"810"_s;
    return commands;
}

namespace {

QCoro::Task<NonFiscalReply> attempt(FiscalQueue& queue, QString port, QStringList commands)
{
    NonFiscalReply reply;
    QJsonObject arguments { { u"port"_s, port }, { u"commands"_s, QJsonArray::fromStringList(commands) } };
    QString text;
    try {
        const QString command = u"hka_config"_s;
        text = co_await queue.call(command, arguments);
    } catch (const std::exception& error) {
        qCInfo(lcNonFiscal) << "non-fiscal copy refused:" << error.what();
        reply.message = kPrintError;
        co_return reply;
    }
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject()) {
        reply.message = kPrintError;
        co_return reply;
    }
    const QJsonObject answer = document.object();
    reply.ok = answer.value(u"ok"_s).toBool(false);
    reply.message = answer.value(u"message"_s).toString();
    if (!reply.ok && reply.message.isEmpty())
        reply.message = kPrintError;
    co_return reply;
}

} // namespace

QCoro::Task<NonFiscalReply> printNonFiscalVoucher(
    FiscalQueue& queue, sync::Timers& timers, QString port, NonFiscalVoucher voucher, NonFiscalVoucherWaits waits)
{
    const QStringList commands = buildNonFiscalVoucherCommands(voucher);
    co_await timers.sleep(waits.first);
    NonFiscalReply reply = co_await attempt(queue, port, commands);
    for (const auto delay : { waits.second, waits.third }) {
        if (reply.ok)
            break;
        co_await timers.sleep(delay);
        reply = co_await attempt(queue, port, commands);
    }
    co_return reply;
}

} // namespace talmir::fiscal
