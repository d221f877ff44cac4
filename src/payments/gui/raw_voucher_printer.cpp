/*
 * Turns a voucher's text into printer bytes and sends them through the native dispatcher as one
 * `raw_print` command. The printer settings are fetched at the start of each print, and a blank
 * text or target ends it before anything is laid out or sent.
 */
#include "payments/gui/raw_voucher_printer.h"

#include "fiscal/receipt_layout.h"
#include "native/dispatcher.h"
#include "platform/json_store.h"

#include <QJsonArray>
#include <QLoggingCategory>

namespace talmir::payments {

Q_LOGGING_CATEGORY(lcVoucherPrint, "talmir.payments.print")

QJsonObject readThermalStore()
{
    try {
        return JsonStore::inDataFolder(QString::fromLatin1(JsonStore::thermalFile))->entries();
    } catch (const std::exception& error) {
        // An unreadable store counts as an empty one, so the print then stops at the blank target
        // with NO_RECEIPT_PRINTER.
        qCWarning(lcVoucherPrint) << "receipt-printer settings not read:" << error.what();
        return {};
    }
}

VoucherPrinter rawVoucherPrinter(native::Dispatcher& dispatcher, ThermalSettings settings)
{
    // `dispatcher` is held by reference and must outlive the returned printer.
    return [&dispatcher, settings](QString text, QString title) -> QCoro::Task<PrintOutcome> {
        if (text.trimmed().isEmpty())
            co_return PrintOutcome { false, QStringLiteral("No hay comprobante que imprimir.") };
        const QJsonObject store = settings ? settings() : QJsonObject();
        const QString target = store.value(QStringLiteral("target")).toString().trimmed();
        if (target.isEmpty())
            co_return PrintOutcome { false, NO_RECEIPT_PRINTER };
        const QString mode = store.value(QStringLiteral("mode")).toString(QStringLiteral("printer"));

        fiscal::PlainTextOptions options;
        options.title = title;
        QJsonArray data;
        // The cast keeps each number within 0 to 255: byte 0xE9 goes out as 233, not as -23 where
        // char is signed.
        for (const char byte : fiscal::layoutPlainText(text, options))
            data.append(int(quint8(byte)));
        const QString command = QStringLiteral("raw_print");
        const QJsonObject arguments { { QStringLiteral("mode"), mode }, { QStringLiteral("target"), target },
            { QStringLiteral("data"), data } };
        const native::CommandReply reply = co_await dispatcher.call(command, arguments);
        if (!reply.ok)
            co_return PrintOutcome { false, reply.text() };
        co_return PrintOutcome { true, reply.text().isEmpty() ? QStringLiteral("ok") : reply.text() };
    };
}

} // namespace talmir::payments
