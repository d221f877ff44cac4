/*
 * Builds the JSON texts that answer the status and report commands, from parsed records or from an
 * error message. A successful report merges two sources: identity, clock and closure counter come
 * from the S1 status, the figures from the report itself. Successes and failures both carry "ok"
 * and "message", and failures leave out the figures, so "ok" has to be looked at first.
 */
#include "native/hka_replies.h"

#include "native/hka_json.h"

namespace talmir::native::hka {

QString statusReply(const S1Status& status)
{
    // The counters go out as JSON numbers here, whereas reportReply writes its own as text;
    // callers see the difference.
    return HkaJsonObject()
        .number("invoices_today", status.invoicesToday)
        .number("last_credit_note", status.lastCreditNote)
        .number("last_debit_note", status.lastDebitNote)
        .number("last_invoice", status.lastInvoice)
        .number("last_non_fiscal", status.lastNonFiscal)
        .text("message", QString())
        .boolean("ok", true)
        .text("rif", status.rif)
        .text("serial", status.serial)
        .number("z_counter", status.zCounter)
        .toString();
}

QString statusFailureReply(const QString& message)
{
    return HkaJsonObject().text("message", message).boolean("ok", false).toString();
}

QString reportReply(const QString& letter, const S1Status& status, const XzReport& report, const QString& rawFrame)
{
    const bool isZ = letter == QLatin1String("Z");
    // The X report's line 0 is the Z in course; the last one closed is the one before it.
    const quint64 lastZ = isZ ? report.zCounter : (report.zCounter == 0 ? 0 : report.zCounter - 1);
    // Zero also stands for a missing or unreadable line, so the status number takes its place. The
    // other last numbers have no such fallback.
    const quint64 lastInvoice = report.lastInvoice != 0 ? report.lastInvoice : status.lastInvoice;

    HkaJsonObject json;
    for (std::size_t i = 0; i < kReportAmountKeys.size(); ++i)
        json.text(kReportAmountKeys[i], report.amounts[i]);
    for (std::size_t i = 0; i < kIgtfKeys.size(); ++i)
        json.text(kIgtfKeys[i], report.igtf[i]);
    return json.text("daily_closure_counter", QString::number(status.zCounter))
        .number("error", 0)
        .text("last_credit_note_number", QString::number(report.lastCreditNote))
        .text("last_debit_note_number", QString::number(report.lastDebitNote))
        .text("last_invoice_number", QString::number(lastInvoice))
        .text("last_non_fiscal_number", QString::number(report.lastNonFiscal))
        .text("last_z_number", QString::number(lastZ))
        .text("machine_serial", status.serial)
        .text("message", QStringLiteral("Reporte leído de la impresora fiscal."))
        .boolean("ok", true)
        .text("printer_datetime", formatPrinterDatetime(status.dateText, status.timeText))
        .text("raw_frame", rawFrame)
        .text("report", letter)
        .text("rif", status.rif)
        .text("z_report_date", report.zReportDate)
        .toString();
}

QString reportFailureReply(const QString& message, const std::optional<QString>& kind)
{
    // The kind is echoed as the caller wrote it, so a failed "z" answers "z" where a success
    // answers "Z"; without a kind it is "X".
    return HkaJsonObject()
        .number("error", 0)
        .text("message", message)
        .boolean("ok", false)
        .text("report", kind.value_or(QStringLiteral("X")))
        .toString();
}

} // namespace talmir::native::hka
