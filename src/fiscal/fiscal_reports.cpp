/*
 * Sends report commands to the printer through the fiscal queue and turns the JSON text that comes
 * back into figures and panel lines. The three public wrappers differ only in command, arguments
 * and fallback texts; run() waits for the queue, parses the reply and folds a failed command into
 * a result with ok false. An accepted reply goes through toFiscalReportFigures(), which first
 * copies the printer's amounts and then derives the net and total fields from them. The summary
 * functions work on those finished figures and only format them.
 */
#include "fiscal/fiscal_reports.h"

#include "core/formatters.h"
#include "core/money.h"
#include "fiscal/fiscal_queue.h"

#include <QJsonDocument>
#include <QLoggingCategory>

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

Q_LOGGING_CATEGORY(lcFiscalReports, "talmir.fiscal.reports")

namespace {

// Amounts may arrive as JSON numbers or as texts. A text must parse whole, with a dot as its
// decimal mark: " 12.50 " gives 12.5, while "12,50" and "" give 0.
double numberOf(const QJsonObject& reply, const char* key)
{
    const QJsonValue value = reply.value(QLatin1String(key));
    double number = 0;
    if (value.isDouble()) {
        number = value.toDouble();
    } else if (value.isString()) {
        bool ok = false;
        number = value.toString().trimmed().toDouble(&ok);
        if (!ok)
            number = 0;
    }
    return std::isfinite(number) ? number : 0;
}

// A counter that comes as a number is written with up to 17 significant digits, so 1234 becomes
// "1234" without decimals. Null, a boolean or a missing key gives an empty text, which the code
// that uses the figures treats as absent.
QString textOf(const QJsonObject& reply, const char* key)
{
    const QJsonValue value = reply.value(QLatin1String(key));
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 17);
    return {};
}

} // namespace

FiscalReportFigures toFiscalReportFigures(const QJsonObject& r)
{
    FiscalReportFigures f;
    f.kind = r.value(u"report"_s).toString() == u"Z"_s ? u"Z"_s : u"X"_s;
    f.machineSerial = textOf(r, "machine_serial");
    f.rif = textOf(r, "rif");
    f.printerDateTime = textOf(r, "printer_datetime");
    f.lastZNumber = textOf(r, "last_z_number");
    f.zReportDate = textOf(r, "z_report_date");

    f.exemptSales = numberOf(r, "free_sales");
    f.generalRate1Sale = numberOf(r, "general_rate1_sale");
    f.generalRate1Tax = numberOf(r, "general_rate1_tax");
    f.reducedRate2Sale = numberOf(r, "reduced_rate2_sale");
    f.reducedRate2Tax = numberOf(r, "reduced_rate2_tax");
    f.additionalRate3Sale = numberOf(r, "additional_rate3_sale");
    f.additionalRate3Tax = numberOf(r, "additional_rate3_tax");
    f.exemptDebit = numberOf(r, "free_debit");
    f.generalRate1Debit = numberOf(r, "general_rate1_debit");
    f.generalRate1TaxDebit = numberOf(r, "general_rate1_tax_debit");
    f.reducedRate2Debit = numberOf(r, "reduced_rate2_debit");
    f.reducedRate2TaxDebit = numberOf(r, "reduced_rate2_tax_debit");
    f.additionalRate3Debit = numberOf(r, "additional_rate3_debit");
    f.additionalRate3TaxDebit = numberOf(r, "additional_rate3_tax_debit");
    f.exemptDevolution = numberOf(r, "free_devolution");
    f.generalRateDevolution = numberOf(r, "general_rate_devolution");
    f.generalRateTaxDevolution = numberOf(r, "general_rate_tax_devolution");
    f.reducedRateDevolution = numberOf(r, "reduced_rate_devolution");
    f.reducedRateTaxDevolution = numberOf(r, "reduced_rate_tax_devolution");
    f.additionalRateDevolution = numberOf(r, "additional_rate_devolution");
    f.additionalRateTaxDevolution = numberOf(r, "additional_rate_tax_devolution");
    f.igtfBase = numberOf(r, "igtf_base");
    f.igtfValue = numberOf(r, "igtf_value");
    f.igtfBaseDevolution = numberOf(r, "igtf_base_devolution");
    f.igtfValueDevolution = numberOf(r, "igtf_value_devolution");
    f.igtfBaseDebit = numberOf(r, "igtf_base_debit");
    f.igtfValueDebit = numberOf(r, "igtf_value_debit");

    // Net is sales plus debit notes minus devolutions: 100 + 20 - 30 gives 90. The rounding comes
    // after the sum, so the parts do not each add their own rounding error.
    f.igtfBaseNet = roundCents(f.igtfBase + f.igtfBaseDebit - f.igtfBaseDevolution);
    f.igtfValueNet = roundCents(f.igtfValue + f.igtfValueDebit - f.igtfValueDevolution);
    f.exemptNet = roundCents(f.exemptSales + f.exemptDebit - f.exemptDevolution);
    // The three tax sums stay unrounded because the gross and devolution totals below use them
    // again.
    const double saleTaxes = f.generalRate1Tax + f.reducedRate2Tax + f.additionalRate3Tax;
    const double debitTaxes = f.generalRate1TaxDebit + f.reducedRate2TaxDebit + f.additionalRate3TaxDebit;
    const double devolutionTaxes
        = f.generalRateTaxDevolution + f.reducedRateTaxDevolution + f.additionalRateTaxDevolution;
    f.totalTax = roundCents(saleTaxes + debitTaxes - devolutionTaxes);
    // Gross includes the taxes and the debit notes. The IGTF amounts are in neither gross nor
    // devolution; they stay in their own net fields.
    const double gross = f.exemptSales + f.generalRate1Sale + f.reducedRate2Sale + f.additionalRate3Sale + saleTaxes
        + f.exemptDebit + f.generalRate1Debit + f.reducedRate2Debit + f.additionalRate3Debit + debitTaxes;
    const double devolution = f.exemptDevolution + f.generalRateDevolution + f.reducedRateDevolution
        + f.additionalRateDevolution + devolutionTaxes;
    f.totalSalesGross = roundCents(gross);
    f.totalDevolution = roundCents(devolution);
    // Taken from the unrounded sums, so it may differ by a cent from the difference of the two
    // fields above: gross 10.004 and devolution 0.006 are stored as 10.00 and 0.01, while the net
    // 9.998 is stored as 10.00.
    f.totalSalesNet = roundCents(gross - devolution);

    f.lastInvoiceNumber = textOf(r, "last_invoice_number");
    f.lastCreditNoteNumber = textOf(r, "last_credit_note_number");
    f.lastDebitNoteNumber = textOf(r, "last_debit_note_number");
    f.raw = r;
    return f;
}

QString fiscalReportSummaryTitle(const FiscalReportFigures& report, const QString& title)
{
    if (!title.isEmpty())
        return title;
    // Both values go into a single arg() call, which fills the places in one pass; a "%2" inside
    // the first value would not be replaced.
    return u"Reporte %1 · Máquina %2"_s.arg(
        report.kind, report.machineSerial.isEmpty() ? u"—"_s : report.machineSerial);
}

// The exempt and rate lines show sales alone, while the tax total and the net sales also count
// debit notes and devolutions, so the lines need not add up to the last amount. The 8%, 31% and
// IGTF lines appear only for amounts above zero.
QList<FiscalReportSummaryLine> fiscalReportSummaryLines(const FiscalReportFigures& r)
{
    const auto orDash = [](const QString& text) { return text.isEmpty() ? u"—"_s : text; };
    QList<FiscalReportSummaryLine> lines;
    lines.append({ u"Último Z: %1 · Última factura: %2"_s.arg(orDash(r.lastZNumber), orDash(r.lastInvoiceNumber)) });
    lines.append({ u"Exento: "_s + formatBs(r.exemptSales) });
    lines.append({ u"Base 16%: %1 · IVA: %2"_s.arg(formatBs(r.generalRate1Sale), formatBs(r.generalRate1Tax)) });
    if (r.reducedRate2Sale > 0)
        lines.append({ u"Base 8%: %1 · IVA: %2"_s.arg(formatBs(r.reducedRate2Sale), formatBs(r.reducedRate2Tax)) });
    if (r.additionalRate3Sale > 0) {
        lines.append(
            { u"Base 31%: %1 · IVA: %2"_s.arg(formatBs(r.additionalRate3Sale), formatBs(r.additionalRate3Tax)) });
    }
    lines.append({ u"IVA total: "_s + formatBs(r.totalTax) });
    lines.append({ u"Devoluciones: "_s + formatBs(r.totalDevolution) });
    if (r.igtfValueNet > 0)
        lines.append({ u"IGTF: "_s + formatBs(r.igtfValueNet) });
    lines.append({ u"Ventas netas: "_s + formatBs(r.totalSalesNet), true });
    if (!r.printerDateTime.isEmpty())
        lines.append({ u"Fecha impresora: "_s + r.printerDateTime });
    return lines;
}

// The queue is kept by reference and must outlive this object.
FiscalReports::FiscalReports(FiscalQueue& queue)
    : m_queue(queue)
{ }

// The parameters are taken by value because the coroutine frame keeps them across the wait;
// references to the wrappers' temporaries would dangle once the wrapper had returned its task. The
// object itself is not copied, so it has to live until the queue has answered.
QCoro::Task<FiscalReportResult> FiscalReports::run(QString command, QJsonObject arguments, Texts texts)
{
    QString replyText;
    try {
        replyText = co_await m_queue.call(command, arguments);
    } catch (const FiscalDriverError& error) {
        qCInfo(lcFiscalReports) << command << "failed:" << error.message();
        // A rejection is a plain text, which carries no message of its own; the queue's bound says why.
        const bool timedOut = error.kind() == FiscalDriverError::Kind::TimedOut;
        co_return FiscalReportResult { false, std::nullopt, timedOut ? error.message() : texts.failed };
    } catch (const std::exception& error) {
        // The exception's own text goes only to the log; the user sees the wrapper's text.
        qCWarning(lcFiscalReports) << command << "failed:" << error.what();
        co_return FiscalReportResult { false, std::nullopt, texts.failed };
    }
    // Text that does not parse gives a null document, so broken JSON and a top-level array both
    // end in the "failed" answer.
    const QJsonDocument document = QJsonDocument::fromJson(replyText.toUtf8());
    if (!document.isObject())
        co_return FiscalReportResult { false, std::nullopt, texts.failed };
    const QJsonObject reply = document.object();
    // Only a JSON true counts as success: a missing `ok`, the number 1 or the text "true" is
    // handled as a refusal.
    if (reply.value(u"ok"_s).toBool(false))
        co_return FiscalReportResult { true, toFiscalReportFigures(reply), {} };
    const QString message = reply.value(u"message"_s).toString();
    co_return FiscalReportResult { false, std::nullopt, message.isEmpty() ? texts.refused : message };
}

// Not a coroutine itself: it hands back the task of run(). The kind is passed on unchanged.
QCoro::Task<FiscalReportResult> FiscalReports::readFiscalReport(QString port, QString kind)
{
    return run(u"hka_report"_s, QJsonObject { { u"port"_s, port }, { u"kind"_s, kind } },
        { u"La impresora no devolvió el reporte"_s, u"Error al leer el reporte fiscal"_s });
}

QCoro::Task<FiscalReportResult> FiscalReports::printFiscalX(QString port)
{
    return run(u"hka_print_x"_s, QJsonObject { { u"port"_s, port } },
        { u"La impresora rechazó imprimir el Reporte X"_s, u"Error al imprimir el Reporte X"_s });
}

// A result with ok false does not prove that the day stayed open, since a command that timed out
// ends there too. The Z marker and its recovery exist for that doubt.
QCoro::Task<FiscalReportResult> FiscalReports::closeFiscalZ(QString port)
{
    return run(u"hka_close_z"_s, QJsonObject { { u"port"_s, port } },
        { u"La impresora rechazó el cierre Z"_s, u"Error al ejecutar el cierre Z"_s });
}

} // namespace talmir::fiscal
