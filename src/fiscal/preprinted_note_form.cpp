/*
 * Works out, checks and registers the pre-printed form on which a pending note is written by hand.
 * A suggestion read from the server's contingency state only fills text fields; the fields must
 * pass validatePreprintedNoteForm, and the entry it returns is what gets posted. Reading the state
 * is best effort and ends in empty fields, while a failed post reaches the caller.
 */
#include "fiscal/preprinted_note_form.h"

#include "core/backend_client.h"
#include "core/endpoints.h"
#include "core/formatters.h"
#include "data/till_values.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

Q_LOGGING_CATEGORY(lcPreprintedForm, "talmir.fiscal.notes.form")

namespace {

constexpr std::chrono::milliseconds kStateTimeout { 5'000 };

// Accepts plain ASCII digits only, so "+5" and "1.5" give nothing; "007" gives 7 and "0" gives
// nothing. The cap of 15 digits keeps the value inside qint64 and exact as a double, which toJson
// relies on.
std::optional<qint64> positiveInteger(const QString& text)
{
    static const QRegularExpression digits(u"\\A[0-9]{1,15}\\z"_s);
    const QString trimmed = text.trimmed();
    if (!digits.match(trimmed).hasMatch())
        return std::nullopt;
    const qint64 value = trimmed.toLongLong();
    return value > 0 ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

// With siguiente "A-00000012", numberFrom 1 and controlFrom 66, the number is "12" and the control
// 66 + (12 - 1) = 77. The series is returned even when the number cannot be read.
PreprintedFormFields nextFormOfRange(const QJsonObject& range)
{
    PreprintedFormFields fields;
    fields.series = data::jsonValueText(range.value(u"series"_s));
    const QString next = data::jsonValueText(range.value(u"siguiente"_s));
    const auto number = positiveInteger(next.split(u'-').last());
    if (!number)
        return fields;
    fields.number = QString::number(*number);
    const auto numberFrom = data::jsonNumber(range.value(u"numberFrom"_s));
    const auto controlFrom = data::jsonNumber(range.value(u"controlFrom"_s));
    if (numberFrom && controlFrom) {
        // A number below numberFrom can push the control to zero or less, and the upper bound
        // keeps the cast to qint64 exact; outside those limits the control stays empty.
        const double control = *controlFrom + (double(*number) - *numberFrom);
        if (control > 0 && control <= double(data::kLargestExactInteger))
            fields.control = QString::number(qint64(control));
    }
    return fields;
}

QCoro::Task<PreprintedFormFields> suggestNoteForm(BackendClient& client)
{
    RequestOptions options;
    options.timeout = kStateTimeout;
    try {
        const QString path = endpoints.maquinaFiscal.contingencia;
        const BackendResponse response = co_await client.get(path, options);
        // An answer of another shape turns into an empty array here, so it ends in empty fields
        // without an exception.
        const QJsonArray ranges = response.data.toObject().value(u"lotes"_s).toArray();
        if (!ranges.isEmpty() && ranges.first().isObject())
            co_return nextFormOfRange(ranges.first().toObject());
    } catch (const std::exception& error) {
        qCInfo(lcPreprintedForm) << "contingency state not read:" << error.what();
    }
    co_return PreprintedFormFields {};
}

QString preprintedFormText(const PendingNote& note)
{
    QString text = u"Escriba en el formato los datos de la factura que afecta: Nº "_s + note.affectedInvoiceNumber;
    if (!note.affectedControl.isEmpty())
        text += u", control "_s + note.affectedControl;
    if (!note.affectedInvoiceDate.isEmpty()) {
        // The first ten characters drop a time part: "2026-03-05T10:00" prints as 05/03/2026. A
        // date without three non-empty parts is printed whole, as it came.
        const QString day = note.affectedInvoiceDate.left(10);
        const QStringList parts = day.split(u'-');
        const bool threeParts = parts.size() == 3 && !parts[0].isEmpty() && !parts[1].isEmpty() && !parts[2].isEmpty();
        text
            += u", del "_s + (threeParts ? parts[2] + u"/"_s + parts[1] + u"/"_s + parts[0] : note.affectedInvoiceDate);
    }
    if (note.affectedTotalBs)
        text += u", por Bs "_s + formatNumber2(*note.affectedTotalBs);
    return text + u"."_s;
}

QJsonObject PreprintedNoteEntry::toJson() const
{
    return { { u"series"_s, series }, { u"number"_s, double(number) }, { u"control"_s, double(control) } };
}

std::variant<PreprintedNoteEntry, QString> validatePreprintedNoteForm(const PreprintedFormFields& fields)
{
    const QString series = fields.series.trimmed().toUpper();
    if (series.isEmpty())
        return u"Escriba la «Serie» que trae impresa el formato."_s;
    const auto number = positiveInteger(fields.number);
    if (!number)
        return u"El «Número» del formato debe ser un entero mayor que cero."_s;
    const auto control = positiveInteger(fields.control);
    if (!control)
        return u"El «Número de control» del formato debe ser un entero mayor que cero."_s;
    return PreprintedNoteEntry { series, *number, *control };
}

// The id and the entry are taken by value so they live in the coroutine across the wait; the
// client is a reference and must outlive the task.
QCoro::Task<> postNoteOnPreprintedForm(BackendClient& client, QString noteId, PreprintedNoteEntry entry)
{
    const QString path = endpoints.maquinaFiscal.notaEnFormato(noteId);
    const QJsonValue body = entry.toJson();
    co_await client.post(path, body);
}

} // namespace talmir::fiscal
