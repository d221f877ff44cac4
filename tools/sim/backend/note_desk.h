#pragma once

// The server's side of the fiscal notes the till prints for it: the notes waiting to be printed, the
// fiscal machine's contingency state (ranges of pre-printed forms), and the notes registered on a form.

#include <QJsonObject>
#include <QList>
#include <QString>

namespace talmir::sim {

struct TenantState;

struct NoteDesk
{
    struct FormRecord
    {
        QString noteId;
        QJsonObject body;
    };

    // Notes as the server lists them (`id`, `type`, `lines`, the affected invoice, ...), optionally with a
    // `branchId`; a note leaves the list once it is confirmed printed or registered on a form.
    QList<QJsonObject> pending;
    // The answer of GET contingencia: {lotes, causales, maquina}.
    QJsonObject contingencia;
    QList<FormRecord> onForms;

    // A credit note of `totalUsd` on invoice `invoice` of machine `serial`, with one line.
    QJsonObject& addNote(const QString& id, const QString& type, const QString& invoice, const QString& serial,
        double unitPriceUsd = 10, double vatRate = 0.16, double rate = 40);
};

// The tenant's desk, made on first use.
NoteDesk& noteDesk(TenantState& tenant);

} // namespace talmir::sim
