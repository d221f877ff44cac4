#include "fiscal/note_texts.h"

#include "core/formatters.h"
#include "data/till_values.h"

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

const QString CONTINGENCY_NOTE_TEXT = u"Esta nota es de una factura de contingencia: no se imprime en la máquina "
                                      "fiscal. Llénala en un formato de contingencia y regístrala aquí."_s;

namespace {

// The caller chooses what an unreadable time shows: saleMatchLine passes the stored text itself,
// pendingNoteDetail a dash.
QString momentText(const QString& text, const QString& unreadable, const QTimeZone& zone)
{
    const QDateTime moment = data::parseStoredMoment(text);
    return moment.isValid() ? formatFechaHoraCorta(moment, zone) : unreadable;
}

} // namespace

QString describeSaleMatch(const SaleSearchMatch& match)
{
    QStringList parts;
    // Several numbers can match at once, so each is tested on its own and the parts keep this
    // order.
    if (match.coincidePor.contains(u"factura"_s)) {
        QString part = u"Factura N° "_s + match.fiscalDocumentNumber;
        if (!match.machineSerial.isEmpty())
            part += u" · máquina "_s + match.machineSerial;
        parts << part;
    }
    if (match.coincidePor.contains(u"ticket"_s))
        parts << u"Ticket #"_s + match.ticketNumber;
    if (match.coincidePor.contains(u"provisional"_s))
        parts << u"Provisional "_s + match.provisionalNumber;
    // A sale found by ticket 45 whose invoice is 123 gives "Ticket #45 · su factura es la N° 123".
    if (!match.coincidePor.contains(u"factura"_s) && !match.fiscalDocumentNumber.isEmpty())
        parts << u"su factura es la N° "_s + match.fiscalDocumentNumber;
    return parts.join(u" · "_s);
}

QStringList saleMatchChips(const SaleSearchMatch& match)
{
    // The tests are independent: a sale may get several chips or none.
    QStringList chips;
    if (match.deEstaCaja)
        chips << u"Esta caja"_s;
    if (match.pendiente)
        chips << u"Sin enviar"_s;
    if (match.type == u"return"_s)
        chips << u"Devolución"_s;
    if (match.status == u"voided"_s)
        chips << u"Anulada"_s;
    return chips;
}

QString saleMatchLine(const SaleSearchMatch& match, const QTimeZone& zone)
{
    // The code is preferred, then the name, then a dash.
    QString terminal = match.terminalCode;
    if (terminal.isEmpty())
        terminal = match.terminalName;
    if (terminal.isEmpty())
        terminal = u"—"_s;
    QString customer = u"Consumidor final"_s;
    if (!match.customerName.isEmpty()) {
        customer = match.customerName;
        if (!match.customerDocument.isEmpty())
            customer += u" ("_s + match.customerDocument + u")"_s;
    }
    // A sale without a Bs total shows it as zero.
    return u"Caja "_s + terminal + u" · "_s + momentText(match.fecha, match.fecha, zone) + u" · "_s + customer
        + u" · "_s + formatUsd(match.totalUsd) + u" · "_s + u"Bs "_s + formatNumber2(match.totalBs.value_or(0));
}

QString salePickerWarning(const QString& number, qsizetype count)
{
    return u"El número "_s + number + u" es de "_s + QString::number(count)
        + u" ventas de esta sucursal. Elija la que el cliente tiene en la mano: la devolución sólo se hace en la "
          "caja de la máquina que imprimió la factura."_s;
}

QString pendingNoteChip(const PendingNote& note)
{
    return note.kind == NoteKind::Credit ? u"NC"_s : u"ND"_s;
}

QString pendingNoteTitle(const PendingNote& note)
{
    return u"s/ factura "_s + note.affectedInvoiceNumber + u" · "_s + formatUsd(note.totalUsd);
}

QString pendingNoteDetail(const PendingNote& note, const QTimeZone& zone)
{
    // Trimming only decides whether there is a name; the name is shown as stored.
    const QString customer = note.customerName.trimmed().isEmpty() ? u"Consumidor final"_s : note.customerName;
    return customer + u" · "_s + momentText(note.createdAt, u"—"_s, zone);
}

} // namespace talmir::fiscal
