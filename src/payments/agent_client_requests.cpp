/*
 * Checks charges and voids before they are sent and writes the JSON bodies of the agent's
 * requests. The refusal checks and the body builders read the same code tables, so input that
 * passed its check finds its codes when the body is built. The builders check nothing themselves,
 * so the matching refusal has to be called first. Each body is put together by a small writer that
 * keeps the members in the order they were added.
 */
#include "payments/agent_client_requests.h"

#include "core/money.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <utility>
#include <vector>

namespace talmir::payments {

namespace {

// JSON written member by member: the agent reads its keys in this order, not sorted.
class OrderedJson
{
public:
    // Qt escapes the string as the only element of an array, since a document's root must be an
    // array or object, and the brackets are then cut off: a"b becomes ["a\"b"] and then "a\"b".
    OrderedJson& text(const char* key, const QString& value)
    {
        const QByteArray array = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact);
        return member(key, array.mid(1, array.size() - 2));
    }
    // Goes out without quotes, as a JSON number.
    OrderedJson& number(const char* key, double value) { return member(key, shortestDecimalText(value).toUtf8()); }

    QByteArray toJson() const
    {
        QByteArray out("{");
        for (const auto& [key, value] : m_members) {
            // Only the opening brace is there before the first member, so a comma goes before each
            // later one; without members the result is {}.
            if (out.size() > 1)
                out += ',';
            // Keys are written without escaping, so they must be plain literals with no quotes or
            // backslashes.
            out += '"' + key + "\":" + value;
        }
        return out + '}';
    }

private:
    // Takes a value that is already valid JSON. Returning the object lets calls be chained on a
    // temporary, which lives until toJson() has returned its own bytes.
    OrderedJson& member(const char* key, const QByteArray& json)
    {
        m_members.emplace_back(QByteArray(key), json);
        return *this;
    }

    std::vector<std::pair<QByteArray, QByteArray>> m_members;
};

// The raw data holds the refused field under its input name, so the caller can see which value
// stopped the request.
AgentResult badRequest(const QString& message, const char* key, const QJsonValue& value)
{
    AgentResult result;
    result.outcome = agent_outcome::badRequest;
    result.message = message;
    result.raw = QJsonObject { { QLatin1String(key), value } };
    return result;
}

// Matching is exact, letter case included: "Debito" is not found. None keeps an unknown key apart
// from a real code.
std::optional<QString> lookUp(const QString& key, std::initializer_list<std::pair<const char*, const char*>> table)
{
    for (const auto& [name, code] : table) {
        if (key == QLatin1String(name))
            return QString::fromLatin1(code);
    }
    return std::nullopt;
}

} // namespace

QString acquirerKey(Acquirer acquirer)
{
    // Any value other than Platco counts as Consorcio, here and in the label, close and report
    // functions; a third acquirer would need a branch in each.
    return acquirer == Acquirer::Platco ? QStringLiteral("platco") : QStringLiteral("consorcio");
}

QString acquirerLabel(Acquirer acquirer)
{
    return acquirer == Acquirer::Platco ? QStringLiteral("Platco") : QStringLiteral("Consorcio");
}

std::optional<Acquirer> acquirerFromKey(const QString& key)
{
    if (key == QLatin1String("platco"))
        return Acquirer::Platco;
    if (key == QLatin1String("consorcio"))
        return Acquirer::Consorcio;
    return std::nullopt;
}

std::optional<QString> saleCardCode(const QString& cardType)
{
    return lookUp(cardType, { { "debito", "2" }, { "credito", "3" } });
}

std::optional<QString> voidCardCode(const QString& cardType)
{
    // Not interchangeable with the sale table: "2" is debit in a sale but credit in a void, so a
    // mix-up would still send a valid code.
    return lookUp(cardType, { { "debito", "1" }, { "credito", "2" } });
}

std::optional<QString> accountTypeCode(const QString& accountType)
{
    return lookUp(accountType, { { "corriente", "1" }, { "ahorro", "2" }, { "especial", "3" } });
}

QString documentDigits(const QString& document)
{
    QString digits;
    for (QChar c : document) {
        // Compares with ASCII digits because QChar::isDigit also accepts those of other scripts.
        // "V-12.345.678" gives "12345678", and leading zeros stay.
        if (c >= u'0' && c <= u'9')
            digits += c;
    }
    return digits;
}

std::optional<AgentResult> refuseSale(const AgentSaleInput& input)
{
    if (!saleCardCode(input.cardType))
        return badRequest(
            QStringLiteral("Tipo de tarjeta no soportado por el punto de venta."), "cardType", input.cardType);
    // The negated comparison also catches NaN, for which amountBs <= 0 would be false. JSON has no
    // NaN, so the raw value is then null.
    if (!(input.amountBs > 0))
        return badRequest(QStringLiteral("El monto a cobrar debe ser mayor que cero."), "amountBs",
            std::isfinite(input.amountBs) ? QJsonValue(input.amountBs) : QJsonValue());
    if (documentDigits(input.customerDoc).isEmpty())
        return badRequest(
            QStringLiteral("Falta la cédula del titular de la tarjeta, que el banco necesita para autorizar."),
            "customerDoc", input.customerDoc);
    // A missing type is checked as "corriente", the same default agentSaleRequest uses, and so
    // passes.
    if (!accountTypeCode(input.accountType.value_or(QStringLiteral("corriente"))))
        return badRequest(QStringLiteral("Tipo de cuenta no soportado por el punto de venta."), "accountType",
            input.accountType ? QJsonValue(*input.accountType) : QJsonValue());
    return std::nullopt;
}

std::optional<AgentResult> refuseVoid(const AgentVoidInput& input)
{
    if (!voidCardCode(input.cardType))
        return badRequest(
            QStringLiteral("Tipo de tarjeta no soportado por el punto de venta."), "cardType", input.cardType);
    return std::nullopt;
}

QByteArray agentSaleRequest(const AgentSaleInput& input, const QDateTime& moment)
{
    // Date and time come from one stamp, so they cannot fall on either side of midnight.
    const AgentStamp at = stamp(moment);
    return OrderedJson()
        .number("continuityFlag", 0)
        .text("transferBuffer", QString(""))
        .number("sitefFunction", 0)
        .number("value", roundCents(input.amountBs))
        .text("saleInvoice", input.invoiceNumber)
        .text("invoiceDate", at.invoiceDate)
        .text("invoiceTime", at.invoiceTime)
        .text("tarjeta", saleCardCode(input.cardType).value_or(QString()))
        .text("cedula", documentDigits(input.customerDoc))
        .text("tipo", accountTypeCode(input.accountType.value_or(QStringLiteral("corriente"))).value_or(QString()))
        .toJson();
}

QByteArray agentCommTestRequest()
{
    // The option is sent as a string, so the whole body is {"opmenu":"1"}.
    return OrderedJson().text("opmenu", QString::fromLatin1(agent_menu::commTest)).toJson();
}

QByteArray agentReprintRequest()
{
    return OrderedJson().text("opmenu", QString::fromLatin1(agent_menu::reprint)).toJson();
}

QByteArray agentVoidRequest(const AgentVoidInput& input)
{
    return OrderedJson()
        .text("opmenu", QString::fromLatin1(agent_menu::voidSale))
        .text("tarjeta", voidCardCode(input.cardType).value_or(QString()))
        .text("doc", input.reference)
        .number("monto", roundCents(input.amountBs))
        .toJson();
}

QByteArray agentCloseRequest(Acquirer acquirer, bool forced)
{
    // The acquirer is told only by the menu option, 5 or 6; "doc" carries the forced mark and is
    // present, though empty, in an ordinary close.
    const char* option = acquirer == Acquirer::Platco ? agent_menu::closePlatco : agent_menu::closeConsorcio;
    return OrderedJson()
        .text("opmenu", QString::fromLatin1(option))
        .text("doc", forced ? QStringLiteral("FORZADO") : QString(""))
        .toJson();
}

QByteArray agentReportRequest(Acquirer acquirer)
{
    // Same pattern with options 11 and 12, but here "doc" is the same for both acquirers.
    const char* option = acquirer == Acquirer::Platco ? agent_menu::reportPlatco : agent_menu::reportConsorcio;
    return OrderedJson().text("opmenu", QString::fromLatin1(option)).text("doc", QStringLiteral("totales")).toJson();
}

} // namespace talmir::payments
