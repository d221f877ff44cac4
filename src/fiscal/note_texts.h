#pragma once

// What the note dialogs show of a sale found by number and of a note waiting to be printed.

#include "fiscal/pending_notes.h"
#include "fiscal/sale_lookup.h"

#include <QString>
#include <QStringList>
#include <QTimeZone>

namespace talmir::fiscal {

// "Factura N° 123 · máquina Z1B8000001 · Ticket #45": what made the sale match, and its invoice when the
// number was another one of its numbers.
QString describeSaleMatch(const SaleSearchMatch& match);
// The chips of a match: "Esta caja", "Sin enviar", "Devolución", "Anulada".
QStringList saleMatchChips(const SaleSearchMatch& match);
// "Caja CAJA-01 · jue, 05 mar., 02:30 p. m. · María Pérez (V-12345678) · $29,00 · Bs 1.160,00".
QString saleMatchLine(const SaleSearchMatch& match, const QTimeZone& zone = QTimeZone::systemTimeZone());
// "El número 123 es de 2 ventas de esta sucursal. Elija la que el cliente tiene en la mano: ..."
QString salePickerWarning(const QString& number, qsizetype count);

// "NC" or "ND".
QString pendingNoteChip(const PendingNote& note);
// "s/ factura 1520 · $11,60".
QString pendingNoteTitle(const PendingNote& note);
// "María Pérez · vie, 06 mar., 10:30 a. m."; "Consumidor final" without a name, "—" for a time that
// does not read.
QString pendingNoteDetail(const PendingNote& note, const QTimeZone& zone = QTimeZone::systemTimeZone());

// The contingency warning, shown on the row and refused when printing is asked.
extern const QString CONTINGENCY_NOTE_TEXT;

} // namespace talmir::fiscal
