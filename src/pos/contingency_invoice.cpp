/*
 * Decides which documents count as fiscal and extracts their number, and checks the numbers a
 * cashier copies from a preprinted contingency form. The form check yields either one error text
 * or complete data, and number and control pass through the same digit parser.
 */
#include "pos/contingency_invoice.h"

#include "platform/clock.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::pos {

namespace {

// Accepts ASCII digits only, apart from outer blanks: "0012" gives 12, while "-5", "1.5", "0" and
// a value too large for 64 bits give nothing.
std::optional<qint64> positiveWhole(const QString& text)
{
    const QString digits = text.trimmed();
    if (digits.isEmpty() || digitsOnly(digits) != digits)
        return std::nullopt;
    bool ok = false;
    const auto number = digits.toLongLong(&ok);
    if (!ok || number <= 0)
        return std::nullopt;
    return number;
}

// A document number may come as text or as a JSON number; format 'f' with no decimals writes
// 12345678 in full, without an exponent.
QString numberOf(const QJsonValue& value)
{
    if (value.isString())
        return value.toString().trimmed();
    if (value.isDouble() && std::isfinite(value.toDouble()))
        return QString::number(value.toDouble(), 'f', 0);
    return {};
}

} // namespace

bool isFiscalDocumentType(const QString& type)
{
    return type == u"hka_fiscal"_s || type == u"factura_contingencia"_s;
}

std::optional<QString> fiscalDocumentNumber(const QJsonArray& documents)
{
    for (const auto& entry : documents) {
        const auto document = entry.toObject();
        if (!isFiscalDocumentType(document.value(u"documentType"_s).toString()))
            continue;
        const auto number = numberOf(document.value(u"documentNumber"_s));
        // The first fiscal document decides: if its number is empty the answer is none, and later
        // documents are not searched.
        return number.isEmpty() ? std::nullopt : std::optional(number);
    }
    return std::nullopt;
}

// Same rule as for the JSON list: the first fiscal document ends the search, with or without a
// number.
std::optional<QString> fiscalDocumentNumber(const QList<fiscal::EmittedDocument>& documents)
{
    for (const auto& document : documents) {
        if (!isFiscalDocumentType(document.documentType))
            continue;
        if (!document.documentNumber || document.documentNumber->trimmed().isEmpty())
            return std::nullopt;
        return document.documentNumber->trimmed();
    }
    return std::nullopt;
}

QString contingencyIntro(const QString& provisionalNumber)
{
    const QString sale = provisionalNumber.trimmed().isEmpty() ? u"actual"_s : provisionalNumber.trimmed();
    return u"La impresora fiscal no emitió la factura de la venta "_s + sale
        + u". Llene un formato de contingencia de la imprenta autorizada y escriba sus números."_s;
}

QString digitsOnly(const QString& text)
{
    QString digits;
    digits.reserve(text.size());
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9')
            digits.append(c);
    }
    return digits;
}

// Checks series, number and control in that order and stops at the first error, so the cashier
// gets one message at a time; data is set only when all three pass.
ContingencyFormCheck checkContingencyForm(
    const ContingencyFormEntry& entry, const std::optional<fiscal::FiscalMachineState>& state, const QDateTime& now)
{
    ContingencyFormCheck check;
    const QString series = entry.series.trimmed().toUpper();
    if (series.isEmpty()) {
        check.error = u"Escriba la «Serie» que trae impresa el formato."_s;
        return check;
    }
    const auto number = positiveWhole(entry.number);
    if (!number) {
        check.error = u"El «Número» del formato debe ser un entero mayor que cero."_s;
        return check;
    }
    const auto control = positiveWhole(entry.control);
    if (!control) {
        check.error = u"El «Número de control» del formato debe ser un entero mayor que cero."_s;
        return check;
    }
    fiscal::ContingencyFormData data;
    data.series = series;
    data.number = *number;
    data.control = *control;
    data.reason = entry.reason.isEmpty() ? fiscal::MOTIVO_POR_DEFECTO : entry.reason;
    data.emittedAt = Clock::isoText(now);
    // The machine's details are optional: without a known state the form is still accepted, and
    // neither prefix nor registration is filled in here.
    if (state) {
        if (const auto range = state->firstRange())
            data.controlPrefix = range->controlPrefix;
        if (!state->registrationNumber.isEmpty())
            data.machineRegistration = state->registrationNumber;
    }
    check.data = data;
    return check;
}

} // namespace talmir::pos
