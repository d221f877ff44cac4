#include "documents/ticket_printer.h"

#include "native/dispatcher.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace talmir::documents {

TicketPrinter rawTicketPrinter(native::Dispatcher& dispatcher, std::function<QJsonObject()> settings,
    std::function<fiscal::BusinessHeader()> header)
{
    return [&dispatcher, settings, header](fiscal::TicketDocument document) -> QCoro::Task<payments::PrintOutcome> {
        const QJsonObject store = settings ? settings() : QJsonObject();
        const QString target = store.value(u"target"_s).toString().trimmed();
        if (target.isEmpty()) {
            co_return payments::PrintOutcome { false,
                u"Esta caja no tiene impresora de recibos configurada. Soporte técnico la configura con "
                "Ctrl+Alt+I → «Impresora de recibos»."_s };
        }
        const QString mode = store.value(u"mode"_s).toString(u"printer"_s);
        QJsonArray data;
        const fiscal::BusinessHeader shop = header ? header() : fiscal::BusinessHeader {};
        for (const char byte : fiscal::layoutTicketDocument(document, shop))
            data.append(int(quint8(byte)));
        const QString command = u"raw_print"_s;
        const QJsonObject arguments { { u"mode"_s, mode }, { u"target"_s, target }, { u"data"_s, data } };
        const native::CommandReply reply = co_await dispatcher.call(command, arguments);
        if (!reply.ok)
            co_return payments::PrintOutcome { false, reply.text() };
        co_return payments::PrintOutcome { true, reply.text().isEmpty() ? u"ok"_s : reply.text() };
    };
}

} // namespace talmir::documents
