/*
 * Builds a printer function that lays out a ticket as bytes and sends them through the native
 * dispatcher, and can run a printer without making the caller wait. The settings are read again at
 * each print and supply the target, the mode and the business header. A failed print comes back as
 * an outcome with a message; in the background path that message goes to the log, as does the text
 * of a standard exception.
 */
#include "cash/ticket_printing.h"

#include "native/dispatcher.h"

#include <QJsonArray>
#include <QLoggingCategory>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcCashPrint, "talmir.cash.print")

namespace talmir::cash {

namespace {

QString textOf(const QJsonObject& object, const QString& key)
{
    const auto value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

// Printer and document are copies held by the coroutine, so the closure and its captures stay
// alive while a print is pending.
QCoro::Task<> printAndLog(TicketPrinter printer, fiscal::TicketDocument document)
{
    try {
        const auto outcome = co_await printer(document);
        if (!outcome.success)
            qCWarning(lcCashPrint).noquote() << "paper not printed:" << document.title << outcome.message;
    } catch (const std::exception& error) {
        qCWarning(lcCashPrint).noquote() << "paper not printed:" << document.title << error.what();
    }
}

} // namespace

fiscal::BusinessHeader businessHeaderOf(const QJsonObject& thermalSettings)
{
    const auto business = thermalSettings.value(u"business"_s).toObject();
    fiscal::BusinessHeader header;
    header.name = textOf(business, u"name"_s);
    header.rif = textOf(business, u"rif"_s);
    header.address = textOf(business, u"address"_s);
    header.cityState = textOf(business, u"cityState"_s);
    header.footer = textOf(business, u"footer"_s);
    return header;
}

// The dispatcher is captured by reference and must outlive the printer and its running prints.
TicketPrinter rawTicketPrinter(native::Dispatcher& dispatcher, std::function<QJsonObject()> thermalSettings)
{
    return [&dispatcher, thermalSettings](fiscal::TicketDocument document) -> QCoro::Task<payments::PrintOutcome> {
        const QJsonObject store = thermalSettings ? thermalSettings() : QJsonObject();
        const QString target = textOf(store, u"target"_s).trimmed();
        if (target.isEmpty())
            co_return payments::PrintOutcome { false, u"Esta caja no tiene impresora de recibos configurada."_s };
        const QString mode = store.value(u"mode"_s).toString(u"printer"_s);
        QJsonArray data;
        // The cast through quint8 keeps bytes in 0 to 255; where char is signed, 0xFF would
        // otherwise go out as -1.
        for (const char byte : fiscal::layoutTicketDocument(document, businessHeaderOf(store)))
            data.append(int(quint8(byte)));
        const QString command = u"raw_print"_s;
        const QJsonObject arguments { { u"mode"_s, mode }, { u"target"_s, target }, { u"data"_s, data } };
        const native::CommandReply reply = co_await dispatcher.call(command, arguments);
        if (!reply.ok)
            co_return payments::PrintOutcome { false, reply.text() };
        co_return payments::PrintOutcome { true, reply.text().isEmpty() ? u"ok"_s : reply.text() };
    };
}

void printInBackground(const TicketPrinter& printer, const fiscal::TicketDocument& document)
{
    // The task is dropped, so the caller gets no result; an empty printer prints nothing and logs
    // nothing.
    if (printer)
        printAndLog(printer, document);
}

} // namespace talmir::cash
