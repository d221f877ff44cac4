#pragma once

// A pending note whose invoice was a contingency invoice on a pre-printed form cannot be printed by the
// machine: it is written on a pre-printed note form and registered with that form's series, number and
// control number.

#include "fiscal/pending_notes.h"

#include <QJsonObject>
#include <QString>

#include <QCoroTask>

#include <variant>

namespace talmir {
class BackendClient;
}

namespace talmir::fiscal {

// The three fields as the dialog shows them.
struct PreprintedFormFields
{
    QString series;
    QString number;
    QString control;

    friend bool operator==(const PreprintedFormFields&, const PreprintedFormFields&) = default;
};

// The next form of a range of the server's contingency state ({series, siguiente, numberFrom,
// controlFrom}): the number is the last dash-separated part of `siguiente`, the control follows the
// number from the range's first one. Empty fields for what cannot be told.
PreprintedFormFields nextFormOfRange(const QJsonObject& range);

// The next form of the first range the server holds for the till's machine; empty fields when the
// server does not answer (5 s) or has no range.
QCoro::Task<PreprintedFormFields> suggestNoteForm(BackendClient& client);

// "Escribe en el formato los datos de la factura que afecta: Nº A-00000012, control 77, del 05/03/2026,
// por Bs 1.160,00."
QString preprintedFormText(const PendingNote& note);

struct PreprintedNoteEntry
{
    QString series; // trimmed, upper case
    qint64 number = 0;
    qint64 control = 0;

    QJsonObject toJson() const;
};

// The entry, or the first error in the order series, number, control.
std::variant<PreprintedNoteEntry, QString> validatePreprintedNoteForm(const PreprintedFormFields& fields);

// POST of the note on its form; throws the server's failure.
QCoro::Task<> postNoteOnPreprintedForm(BackendClient& client, QString noteId, PreprintedNoteEntry entry);

} // namespace talmir::fiscal
