/*
 * Turns the text copied from a terminal's close voucher into checked figures, compares them with
 * the server's, and exchanges both with the server. The card validates the form first, fetches the
 * summary, compares the two, and then posts the close or writes it to the till's batch journal.
 * The functions keep no state between calls. Server answers are read strictly: a missing or
 * mistyped required figure throws UnreadableAnswer instead of counting as zero.
 */
#include "payments/transcribed_close.h"

#include "core/backend_client.h"
#include "core/endpoints.h"
#include "core/money.h"
#include "data/terminal_charges_repository.h"

#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

namespace talmir::payments {

namespace {

constexpr double kHalfCent = 0.005;

// Only ASCII 0-9 pass, and the pattern spans the whole text, so signs, inner blanks and a trailing
// newline fail. An empty text fails too.
bool isDigits(const QString& text, int most)
{
    static const QRegularExpression digits(QStringLiteral("\\A[0-9]+\\z"));
    return !text.isEmpty() && text.size() <= most && digits.match(text).hasMatch();
}

// A number sent as a JSON string is refused, not converted: 12.5 is read, "12.5" gives none.
std::optional<double> finiteNumber(const QJsonValue& value)
{
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return std::nullopt;
    return value.toDouble();
}

// An empty string counts as absent. A number is accepted as text, so a batch sent as 15 reads
// "15"; the 15 significant digits keep whole numbers up to that length out of exponent notation.
std::optional<QString> optionalText(const QJsonValue& value)
{
    if (value.isString() && !value.toString().isEmpty())
        return value.toString();
    if (value.isDouble() && std::isfinite(value.toDouble()))
        return QString::number(value.toDouble(), 'g', 15);
    return std::nullopt;
}

UnreadableAnswer unreadable()
{
    return UnreadableAnswer(QStringLiteral("El servidor respondió algo que no se entiende sobre el lote del punto."));
}

// The count must be whole and not negative, because the cast to qint64 would silently cut a
// fraction off: 3.5 or -1 throws. The amounts may be negative.
CloseFigures figuresOf(const QJsonValue& count, const QJsonValue& debit, const QJsonValue& credit)
{
    const auto cobros = finiteNumber(count);
    const auto debito = finiteNumber(debit);
    const auto credito = finiteNumber(credit);
    if (!cobros || !debito || !credito || *cobros < 0 || *cobros != std::floor(*cobros))
        throw unreadable();
    return { qint64(*cobros), *debito, *credito };
}

} // namespace

// Without a comma the point is the decimal mark, so "12.50" is 12.5. With one, "1,234.56" becomes
// "1.23456" and is refused for its five decimals; a second comma is refused as well. No sign is
// accepted, so a result is never negative.
std::optional<double> parseTypedBs(const QString& text)
{
    QString compact = text;
    compact.removeIf([](QChar c) { return c.isSpace(); });
    if (compact.contains(QLatin1Char(','))) {
        compact.remove(QLatin1Char('.'));
        compact.replace(QLatin1Char(','), QLatin1Char('.'));
    }
    static const QRegularExpression amount(QStringLiteral("\\A[0-9]+(\\.[0-9]{1,2})?\\z"));
    if (!amount.match(compact).hasMatch())
        return std::nullopt;
    // A very long run of digits fits the pattern and still overflows a double, hence the second
    // check.
    bool ok = false;
    const double value = compact.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::variant<DeclaredClose, QString> validateTranscribedClose(const TranscribedCloseForm& form)
{
    DeclaredClose declared;
    // The batch stays text, so leading zeros survive: "0015" is kept as typed.
    declared.lote = form.lote.trimmed();
    if (declared.lote.isEmpty())
        return QStringLiteral("Escriba el «Número de lote» que imprimió el punto de venta.");
    if (!isDigits(declared.lote, 10))
        return QStringLiteral("El «Número de lote» lleva sólo dígitos, hasta 10.");

    // The tables run in step: index 0 is debit and 1 is credit, for source, target and label
    // alike. A blank amount is refused rather than read as 0.
    const std::pair<const QString*, double*> amounts[]
        = { { &form.debito, &declared.debitoBs }, { &form.credito, &declared.creditoBs } };
    const QString labels[] = { QStringLiteral("Total de débito (Bs)"), QStringLiteral("Total de crédito (Bs)") };
    for (int i = 0; i < 2; ++i) {
        const QString typed = amounts[i].first->trimmed();
        if (typed.isEmpty())
            return QStringLiteral("Escriba el «%1»; si no hubo, ponga 0.").arg(labels[i]);
        const auto value = parseTypedBs(typed);
        if (!value)
            return QStringLiteral("El «%1» es un monto en bolívares, con hasta 2 decimales.").arg(labels[i]);
        *amounts[i].second = *value;
    }

    const QString count = form.cantidad.trimmed();
    if (count.isEmpty())
        return QStringLiteral("Escriba la «Cantidad de transacciones» que imprimió el punto de venta.");
    if (!isDigits(count, 6))
        return QStringLiteral("La «Cantidad de transacciones» es un número entero.");
    // At most six ASCII digits reach this point, so the conversion cannot fail or overflow.
    declared.cantidad = count.toLongLong();
    return declared;
}

TranscribedComparison compareTranscribedClose(const DeclaredClose& declared, const CloseFigures& system)
{
    TranscribedComparison c;
    c.debitoBs = roundCents(declared.debitoBs - system.debitoBs);
    c.creditoBs = roundCents(declared.creditoBs - system.creditoBs);
    // Taken from the raw figures, not by adding the two rounded differences. With 100 debit and 50
    // credit declared against 90 and 60, the differences are 10 and -10 and the total 0: it
    // squares, yet `desgloseTorcido` is set.
    c.totalBs = roundCents(declared.debitoBs + declared.creditoBs - system.debitoBs - system.creditoBs);
    c.cuadra = std::abs(c.totalBs) < kHalfCent;
    c.desgloseTorcido = c.cuadra && (std::abs(c.debitoBs) >= kHalfCent || std::abs(c.creditoBs) >= kHalfCent);
    return c;
}

// `client` is held by reference across the await and must outlive it. The starting moment and the
// last batch may be absent; the figures may not.
QCoro::Task<ResumenDelLote> fetchResumenDelLote(BackendClient& client, QString methodCode)
{
    const QString path = endpoints.terminals.loteDelPunto.resumen(methodCode);
    const BackendResponse response = co_await client.get(path);
    if (!response.data.isObject())
        throw unreadable();
    const QJsonObject body = response.data.toObject();
    const QJsonValue system = body.value(QStringLiteral("sistema"));
    if (!system.isObject())
        throw unreadable();
    const QJsonObject figures = system.toObject();
    ResumenDelLote resumen;
    resumen.desde = optionalText(body.value(QStringLiteral("desde")));
    resumen.ultimoLote = optionalText(body.value(QStringLiteral("ultimoLote")));
    resumen.sistema = figuresOf(figures.value(QStringLiteral("cobros")), figures.value(QStringLiteral("debitoBs")),
        figures.value(QStringLiteral("creditoBs")));
    co_return resumen;
}

// The request is taken by value because its batch is read again after the await. An
// UnreadableAnswer here follows a post that the server answered, so the close may already be
// recorded and the caller must not take it for a refusal.
QCoro::Task<CierreDelPuntoAnswer> cerrarLoteDelPunto(BackendClient& client, CierreDelPuntoRequest request)
{
    // An empty cashier id travels as JSON null, not as an empty string.
    const QJsonObject body { { QStringLiteral("cantidad"), request.cantidad },
        { QStringLiteral("creditoBs"), request.creditoBs }, { QStringLiteral("debitoBs"), request.debitoBs },
        { QStringLiteral("lote"), request.lote },
        { QStringLiteral("cajeroId"), request.cajeroId.isEmpty() ? QJsonValue() : QJsonValue(request.cajeroId) },
        { QStringLiteral("id"), request.id }, { QStringLiteral("metodo"), request.metodo } };
    const BackendResponse response = co_await client.post(endpoints.terminals.loteDelPunto.cerrar, body);
    if (!response.data.isObject())
        throw unreadable();
    const QJsonObject answer = response.data.toObject();
    const QJsonValue comparison = answer.value(QStringLiteral("comparacion"));
    if (!comparison.isObject())
        throw unreadable();
    const QJsonObject c = comparison.toObject();
    const auto total = finiteNumber(c.value(QStringLiteral("totalBs")));
    const auto debit = finiteNumber(c.value(QStringLiteral("debitoBs")));
    const auto credit = finiteNumber(c.value(QStringLiteral("creditoBs")));
    if (!total || !debit || !credit || !c.value(QStringLiteral("cuadra")).isBool())
        throw unreadable();

    CierreDelPuntoAnswer out;
    out.lote = optionalText(answer.value(QStringLiteral("lote"))).value_or(request.lote);
    // Positional, in the order of the struct's fields: debit, credit, total, then the flags. The
    // amounts are all doubles, so a swap would compile unnoticed. The server's verdict is kept as
    // sent; a missing `desgloseTorcido` reads as false.
    out.comparacion = { *debit, *credit, *total, c.value(QStringLiteral("cuadra")).toBool(),
        c.value(QStringLiteral("desgloseTorcido")).toBool(false) };
    out.sistema = figuresOf(answer.value(QStringLiteral("sistemaCobros")),
        answer.value(QStringLiteral("sistemaDebitoBs")), answer.value(QStringLiteral("sistemaCreditoBs")));
    out.desde = optionalText(answer.value(QStringLiteral("desde")));
    co_return out;
}

// A journal failure passes through to the caller, which knows whether the server already has the
// close and so how serious the failure is.
void saveTranscribedClose(db::Database& db, const Clock& clock, const CierreDelPuntoRequest& request, bool accepted)
{
    data::TranscribedClose close;
    close.id = request.id;
    close.metodo = request.metodo;
    close.lote = request.lote;
    close.creditoBs = request.creditoBs;
    close.debitoBs = request.debitoBs;
    close.cajeroId = request.cajeroId;
    close.cantidad = request.cantidad;
    close.subido = accepted;
    data::anotarCierreTranscrito(db, clock, close);
}

} // namespace talmir::payments
