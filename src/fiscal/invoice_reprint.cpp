/*
 * Turns a typed invoice number into an RS command, sends it through the fiscal queue as hka_run
 * and judges the copy by the JSON reply. A separate path reads the last number from the X report;
 * it only suggests a number and prints nothing. An exception from either awaited call becomes an
 * outcome with ok false and a message to show, so callers read the outcome instead of catching.
 */
#include "fiscal/invoice_reprint.h"

#include "core/chained_error.h"
#include "fiscal/fiscal_queue.h"
#include "fiscal/fiscal_reports.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

Q_LOGGING_CATEGORY(lcReprint, "talmir.fiscal.reprint")

namespace {

// Compares with '0' to '9' because QChar::isDigit also accepts digits of other scripts. "N°
// 00-123" gives "00123".
QString digitsOf(const QString& text)
{
    QString digits;
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9')
            digits.append(c);
    }
    return digits;
}

// A text of zeros alone comes back empty, which lastInvoice takes as no invoice reported.
QString withoutLeadingZeros(const QString& digits)
{
    qsizetype zeros = 0;
    while (zeros < digits.size() && digits.at(zeros) == u'0')
        ++zeros;
    return digits.mid(zeros);
}

} // namespace

ReprintCommand reprintCommand(const QString& fieldText)
{
    ReprintCommand command;
    command.digits = digitsOf(fieldText);
    if (command.digits.isEmpty()) {
        command.error = u"Ingrese el número de factura a reimprimir."_s;
        return command;
    }
    // The limit applies to significant digits: "0000000012" passes as "12", while "12345678" is
    // refused.
    const QString significant = withoutLeadingZeros(command.digits);
    if (significant.size() > kReprintDigits) {
        command.error
            = u"La impresora fiscal reimprime facturas de hasta 7 dígitos: revise el número %1."_s.arg(command.digits);
        return command;
    }
    // rightJustified pads but does not cut here, so the size check above is what keeps each half
    // of the command at 7 digits.
    const QString field = significant.rightJustified(kReprintDigits, u'0');
    command.command = u"RS"_s + field + field;
    return command;
}

InvoiceReprint::InvoiceReprint(FiscalQueue& queue, FiscalReports& reports)
    : m_queue(queue)
    , m_reports(reports)
{ }

QCoro::Task<ReprintOutcome> InvoiceReprint::lastInvoice(QString port)
{
    ReprintOutcome outcome;
    FiscalReportResult report;
    try {
        const QString trimmed = port.trimmed();
        const QString kind = u"X"_s;
        report = co_await m_reports.readFiscalReport(trimmed, kind);
    } catch (const std::exception& error) {
        outcome.message = u"No se pudo leer la última factura: "_s + errorMessage(error);
        co_return outcome;
    }
    // Both conditions are needed: the report is dereferenced below, and without one its message is
    // the only explanation to show.
    if (!report.ok || !report.report) {
        outcome.message = u"No se pudo leer la última factura: "_s + report.message;
        co_return outcome;
    }
    const QString number = withoutLeadingZeros(digitsOf(report.report->lastInvoiceNumber));
    if (number.isEmpty()) {
        outcome.message = u"La impresora no reportó una última factura."_s;
        co_return outcome;
    }
    outcome.ok = true;
    outcome.number = number;
    outcome.message = u"Última factura: N° "_s + number + u". Revise y presione Reimprimir."_s;
    co_return outcome;
}

QCoro::Task<ReprintOutcome> InvoiceReprint::reprint(QString port, QString fieldText)
{
    ReprintOutcome outcome;
    const ReprintCommand command = reprintCommand(fieldText);
    // With an error the command is empty, so the method leaves before anything is queued.
    if (!command.error.isEmpty()) {
        outcome.message = command.error;
        co_return outcome;
    }
    QString text;
    try {
        const QJsonObject arguments { { u"port"_s, port.trimmed() }, { u"cmd"_s, command.command } };
        const QString name = u"hka_run"_s;
        text = co_await m_queue.call(name, arguments);
    } catch (const std::exception& error) {
        outcome.message = u"No se pudo reimprimir: "_s + errorMessage(error);
        co_return outcome;
    }
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    // A failed parse gives a null document, so this test catches broken text as well as a JSON
    // array.
    if (!document.isObject()) {
        qCWarning(lcReprint) << "hka_run answered what is not a JSON object:" << text.left(200);
        outcome.message = u"No se pudo reimprimir: la impresora fiscal no dio una respuesta legible."_s;
        co_return outcome;
    }
    const QJsonObject reply = document.object();
    const QString message = reply.value(u"message"_s).toString();
    // A missing or non-boolean flag counts as false: {"ok": true} without printer_connected is
    // reported as a failed reprint.
    if (reply.value(u"ok"_s).toBool(false) && reply.value(u"printer_connected"_s).toBool(false)) {
        outcome.ok = true;
        outcome.message = u"Factura "_s + command.digits + u" reimpresa (sale marcada COPIA). "_s + message;
        co_return outcome;
    }
    outcome.message = u"No se pudo reimprimir: "_s + message;
    co_return outcome;
}

} // namespace talmir::fiscal
