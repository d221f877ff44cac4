/*
 * Turns the data of a payment on account into ticket documents: rows of label and value, a
 * highlighted amount and closing notes. The receipt adds up the registered results itself, while
 * the voucher shows the tax amounts it is given without recomputing them. Several voucher texts go
 * through wrapTicketRow; the receipt appends its rows unwrapped. Nothing is printed here: the
 * caller gets the document by value and sends it to the printer.
 */
#include "documents/receivable_papers.h"

#include "core/formatters.h"
#include "core/money.h"
#include "payments/igtf.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace talmir::documents {

namespace {

// A date that formatFecha turns into an empty text shows as a dash, so the row is not left blank.
QString dateOf(const QString& text)
{
    const QString shown = formatFecha(text);
    return shown.isEmpty() ? u"—"_s : shown;
}

void addWrapped(QList<fiscal::TicketRow>& rows, const QString& label, const QString& value)
{
    rows.append(wrapTicketRow(label, value));
}

} // namespace

QString receiptBs(double amount)
{
    return u"Bs. "_s + formatNumber2(amount);
}

QString voucherBs(double amount)
{
    return u"Bs "_s + formatNumber2(amount);
}

// Packs words greedily into lines as wide as the space beside the label. A value that fits, an
// empty one included, stays a single row with its inner blanks untouched; in a wrapped one each
// run of blanks becomes a single space.
QList<fiscal::TicketRow> wrapTicketRow(const QString& label, const QString& value)
{
    // One column is the gap after the label: of 44 columns, "Cliente" (7) leaves 36. Labels above
    // 35 characters get the minimum of 8, which also keeps the step of the cutting loop positive.
    const int width = std::max(8, int(fiscal::TICKET_WIDTH - label.size() - 1));
    if (value.size() <= width)
        return { { label, value } };
    QStringList pieces;
    for (const auto& word : value.split(QRegularExpression(u"\\s+"_s), Qt::SkipEmptyParts)) {
        // A word wider than the space is cut: 80 characters at width 36 give pieces of 36, 36 and
        // 8. Each piece then fits a line by itself, which the packing below relies on.
        for (int at = 0; at < word.size(); at += width)
            pieces.append(word.mid(at, width));
    }
    QStringList lines;
    QString current;
    for (const auto& piece : pieces) {
        if (current.isEmpty())
            current = piece;
        else if (current.size() + 1 + piece.size() <= width)
            current += u' ' + piece;
        else {
            lines.append(current);
            current = piece;
        }
    }
    // The last line is still open when the pieces run out.
    if (!current.isEmpty())
        lines.append(current);
    QList<fiscal::TicketRow> rows;
    for (int i = 0; i < lines.size(); ++i)
        rows.append({ i == 0 ? label : QString(), lines.at(i) });
    return rows;
}

fiscal::TicketDocument receivableReceiptDocument(const ReceivableReceipt& receipt)
{
    fiscal::TicketDocument doc;
    doc.title = u"RECIBO DE ABONO"_s;
    doc.rows.append({ u"Cliente"_s, receipt.customerName });
    doc.rows.append({ u"Documento"_s, receipt.customerDoc });
    doc.rows.append({ u"Fecha"_s, QLocale(u"es_VE"_s).toString(receipt.at.toLocalTime(), u"dd/MM/yyyy hh:mm ap"_s) });
    for (const auto& line : receipt.lines) {
        doc.rows.append({ u"Forma de pago"_s, line.methodLabel + u' ' + formatUsd(line.amountUsd) });
        if (!line.batchNumber.isEmpty())
            doc.rows.append({ u"Lote"_s, line.batchNumber });
        if (!line.referenceNumber.isEmpty())
            doc.rows.append({ u"Referencia"_s, line.referenceNumber });
    }
    double igtfBs = 0;
    double igtfUsd = 0;
    double applied = 0;
    // With no results there is no balance to quote, so this starts true. That also keeps
    // results.last() below from being reached on an empty list.
    bool anyOffline = receipt.results.isEmpty();
    bool offlineIgtf = false;
    for (const auto& result : receipt.results) {
        applied += result.appliedUsd;
        anyOffline = anyOffline || result.offline;
        if (result.igtf) {
            igtfBs += result.igtf->igtfBs;
            igtfUsd += result.igtf->igtfUsd;
            // The note about the later voucher is needed only if a payment that carries IGTF is
            // still waiting to be uploaded.
            offlineIgtf = offlineIgtf || (result.offline && result.igtf->igtfBs > 0);
        }
    }
    if (igtfBs > 0) {
        doc.rows.append({ u"IGTF percibido (%1)"_s.arg(payments::formatIgtfPct(receipt.igtfRate)),
            u"%1 (%2)"_s.arg(receiptBs(igtfBs), formatUsd(igtfUsd)) });
    }
    if (receipt.vueltoBs > 0)
        doc.rows.append({ u"Vuelto entregado"_s, receiptBs(receipt.vueltoBs) });
    // Rounded once before use, so the USD figure and its Bs equivalent come from the same amount.
    // With an unknown rate (0) the Bs text stays empty.
    applied = round4(applied);
    doc.highlight = fiscal::TicketHighlight { u"Abonado"_s, formatUsd(applied),
        receipt.rate > 0 ? receiptBs(roundCents(applied * receipt.rate)) : QString() };
    // One offline result is enough to withhold the balance. Otherwise the last result holds it, as
    // the payments were registered in that order.
    doc.notes.append(anyOffline ? u"Saldo restante: pendiente de confirmar con el servidor."_s
                                : u"Saldo restante: %1."_s.arg(formatUsd(receipt.results.last().remainingBalanceUsd)));
    doc.notes.append(u"Este comprobante no es una factura."_s);
    if (offlineIgtf) {
        doc.notes.append(u"Si la deuda es de una factura emitida, el comprobante de percepción del IGTF se emite al "
                         "sincronizar este abono. Reimprímalo desde el administrativo, en \"Percepción del IGTF\"."_s);
    }
    return doc;
}

fiscal::TicketDocument igtfVoucherDocument(const IgtfVoucher& v)
{
    fiscal::TicketDocument doc;
    doc.title = u"COMPROBANTE DE PERCEPCIÓN DEL IGTF"_s;
    doc.subtitle = u"Impuesto a las Grandes Transacciones Financieras"_s;
    auto& rows = doc.rows;
    rows.append({ u"Nro. de comprobante"_s, v.numero });
    rows.append({ u"Fecha"_s, (dateOf(v.fecha) + u' ' + v.hora).trimmed() });
    addWrapped(rows, u"Agente"_s, v.agenteRazonSocial);
    rows.append({ u"RIF del agente"_s, v.agenteRif });
    addWrapped(rows, u"Cliente"_s, v.clienteNombre.isEmpty() ? u"—"_s : v.clienteNombre);
    rows.append({ u"RIF del cliente"_s, v.clienteRif.isEmpty() ? u"—"_s : v.clienteRif });
    rows.append({ u"Facturas que paga"_s, QString::number(v.facturas.size()) });
    for (const auto& f : v.facturas) {
        // The invoice number is part of the label and narrows the value: "Factura 00012345" takes
        // 16 columns and leaves 27. The rows indented by two blanks belong to this invoice.
        addWrapped(rows, u"Factura "_s + f.numero, u"del "_s + dateOf(f.fechaDeEmision));
        if (!f.numeroDeControl.isEmpty())
            addWrapped(rows, u"  Nro. de control"_s, f.numeroDeControl);
        if (!f.maquinaFiscal.isEmpty())
            addWrapped(rows, u"  Máquina fiscal"_s, f.maquinaFiscal);
        rows.append({ u"  Base imponible"_s, voucherBs(f.baseBs) });
        rows.append({ u"  IGTF"_s, voucherBs(f.igtfBs) });
    }
    addWrapped(rows, u"Medio de pago"_s, v.medioDePago);
    if (!v.referencia.isEmpty())
        addWrapped(rows, u"Referencia"_s, v.referencia);
    rows.append({ u"Tasa de cambio"_s, formatDecimal(v.tasaDeCambio, 4, 4) + u" Bs/$"_s });
    // The rate is kept as a fraction: 0.03 is shown as 3 %.
    rows.append({ u"Alícuota del IGTF"_s, formatDecimal(v.alicuota * 100, 0, 2) + u" %"_s });
    rows.append({ u"Base imponible"_s, voucherBs(v.baseBs) });
    rows.append({ u"IGTF percibido"_s, voucherBs(v.igtfBs) });
    rows.append({ u"IGTF en divisas"_s, formatUsd(v.igtfUsd) });
    if (!v.cajero.isEmpty())
        addWrapped(rows, u"Cajero"_s, v.cajero);
    doc.highlight = fiscal::TicketHighlight { u"IGTF PERCIBIDO"_s, voucherBs(v.igtfBs), formatUsd(v.igtfUsd) };
    // The presence of the value marks the voucher as annulled, even when its text is blank; a
    // default reason is printed then.
    if (v.anulado)
        doc.notes.append(u"ANULADO: "_s + (v.anulado->trimmed().isEmpty() ? u"se revirtió el abono"_s : *v.anulado));
    doc.notes.append(u"Base legal: PA SNAT/2022/000013"_s);
    doc.notes.append(QString(30, u'_'));
    doc.notes.append(u"Firma y sello del agente de percepción"_s);
    return doc;
}

} // namespace talmir::documents
