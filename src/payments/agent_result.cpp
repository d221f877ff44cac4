/*
 * Turns the bytes of a card-terminal agent's reply into a result that says whether a charge went
 * through. AgentReply::fromBody comes first: it parses the body, masks card numbers and lists the
 * members in the order they were written. toResult then looks fields up by lower-cased name,
 * weighs the wording of texts and vouchers against the response code, and leaves the remaining
 * refusals and doubts to classify. informational works on a finished result and can turn it into
 * an approval, so it suits reports and reprints, not charges. No state is kept between calls.
 */
#include "payments/agent_result.h"

#include "payments/agent_result_masking.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <initializer_list>

namespace talmir::payments {

namespace {

// White space as the agent's texts are read: Unicode spaces and the byte-order mark.
bool isBlank(QChar c)
{
    // QChar::isSpace is false for U+FEFF, so the byte-order mark is tested apart.
    return c.isSpace() || c.unicode() == 0xfeff;
}

// A run of blanks is only remembered, and one space is written when the next visible character
// arrives. Leading and trailing runs therefore vanish without a separate trim: "  a \t b " gives
// "a b".
QString foldBlanks(const QString& text)
{
    QString out;
    out.reserve(text.size());
    bool pendingBlank = false;
    for (QChar c : text) {
        if (isBlank(c)) {
            pendingBlank = true;
            continue;
        }
        if (pendingBlank && !out.isEmpty())
            out += QLatin1Char(' ');
        pendingBlank = false;
        out += c;
    }
    return out;
}

// Reads one JSON value written alone, or nothing when the bytes are not exactly one value.
std::optional<QJsonValue> parseSingleValue(const QByteArray& bytes)
{
    QJsonParseError error;
    // The brackets let a bare string or number through a parser that takes only an array or object
    // at the top. They also make the size check below necessary: the body 1,2 would parse as two
    // elements, and an empty body as none.
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + bytes + ']', &error);
    if (error.error != QJsonParseError::NoError || !wrapped.isArray() || wrapped.array().size() != 1)
        return std::nullopt;
    return wrapped.array().at(0);
}

// A walk over the members of an object that QJsonDocument already found valid, to learn their order
// and how each value was written.
class MemberScanner
{
public:
    // Only a reference to the bytes is kept, so they must outlive the scanner. The skip methods do
    // not validate: on bytes that are not a JSON object the positions mean nothing.
    explicit MemberScanner(const QByteArray& json)
        : m_json(json)
    { }

    QList<std::pair<QString, QByteArray>> members()
    {
        QList<std::pair<QString, QByteArray>> found;
        m_at = skipBlanks(0) + 1; // past "{"
        for (;;) {
            m_at = skipBlanks(m_at);
            if (m_at >= m_json.size() || m_json.at(m_at) == '}')
                break;
            const qsizetype keyEnd = skipString(m_at);
            const QString key = parseSingleValue(m_json.mid(m_at, keyEnd - m_at)).value_or(QJsonValue()).toString();
            m_at = skipBlanks(skipBlanks(keyEnd) + 1); // past ":"
            const qsizetype valueEnd = skipValue(m_at);
            // The value is copied as raw bytes, quotes included, so that the caller can both parse
            // it and see how it was written.
            found.append({ key, m_json.mid(m_at, valueEnd - m_at) });
            m_at = skipBlanks(valueEnd);
            if (m_at < m_json.size() && m_json.at(m_at) == ',')
                ++m_at;
        }
        return found;
    }

private:
    qsizetype skipBlanks(qsizetype at) const
    {
        while (at < m_json.size()
            && (m_json.at(at) == ' ' || m_json.at(at) == '\t' || m_json.at(at) == '\n' || m_json.at(at) == '\r'))
            ++at;
        return at;
    }

    // Starts on the opening quote and returns the position just after the closing one. A backslash
    // takes the next character with it, so the inner quote of "a\"b" does not end the string.
    qsizetype skipString(qsizetype at) const
    {
        ++at;
        while (at < m_json.size() && m_json.at(at) != '"')
            at += m_json.at(at) == '\\' ? 2 : 1;
        return at + 1;
    }

    qsizetype skipValue(qsizetype at) const
    {
        const char first = m_json.at(at);
        if (first == '"')
            return skipString(at);
        // One depth count serves both kinds of bracket, which is enough because the nesting is
        // already known to be valid. Strings are jumped over whole, since a bracket inside a text
        // such as "a}" must not change the depth.
        if (first == '{' || first == '[') {
            int depth = 0;
            while (at < m_json.size()) {
                const char c = m_json.at(at);
                if (c == '"') {
                    at = skipString(at);
                    continue;
                }
                if (c == '{' || c == '[')
                    ++depth;
                else if ((c == '}' || c == ']') && --depth == 0)
                    return at + 1;
                ++at;
            }
            return at;
        }
        // A number, true, false or null has no closing sign of its own: it runs up to a comma, a
        // closing bracket or white space.
        while (at < m_json.size() && !QByteArrayView(",}] \t\r\n").contains(m_json.at(at)))
            ++at;
        return at;
    }

    const QByteArray& m_json;
    qsizetype m_at = 0;
};

// Nested objects and arrays become one line of compact JSON. Null falls to the default and gives
// no text, which ReplyFields then skips like an empty one.
std::optional<QString> textOfValue(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    default:
        return std::nullopt;
    }
}

// Keys whose values identify an operation: they are numbers, never masked.
bool isIdentifierKey(const QString& lowerKey)
{
    // These cover the names toResult reads as code, reference, authorisation and batch. A name
    // added to one of those lookups belongs here too, or a long number under it could be altered
    // by the masking of free text. Entries must be lower case.
    static const QStringList keys { "codigo", "code", "coderesponse", "responsecode", "nroperac", "doc", "documento",
        "numerotransaccion", "reference", "referencia", "nrautor", "autorizacion", "authcode", "codigoautorizacion",
        "lote", "batch", "numerolote" };
    return keys.contains(lowerKey);
}

// Walks the value recursively and returns a masked copy. `lowerKey` must already be lower case,
// and is empty for the top value, which has no key.
QJsonValue masked(const QJsonValue& value, const QString& lowerKey)
{
    // The card key is tested before the identifier list. A number is written out with format 'f'
    // and no decimals so that its digits are not turned into an exponent, and from here on it is a
    // string.
    if (isCardNumberKey(lowerKey) && (value.isString() || value.isDouble()))
        return maskCardNumber(value.isString() ? value.toString() : QString::number(value.toDouble(), 'f', 0));
    if (value.isString())
        return isIdentifierKey(lowerKey) ? value : QJsonValue(maskCardNumbersInText(value.toString()));
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        // Each member is judged by its own key, whatever the key of the object around it.
        for (auto it = object.begin(); it != object.end(); ++it)
            it.value() = masked(it.value(), it.key().toLower());
        return object;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        // Elements have no key, so they take the one of their array: the strings in a list under a
        // card-number key are masked as card numbers.
        for (auto it = array.begin(); it != array.end(); ++it)
            *it = masked(*it, lowerKey);
        return array;
    }
    return value;
}

// A missing code counts as zero here, so a caller that needs a code really sent must test for it
// as well, as toResult does. "0" and "00" are zero; an empty or non-numeric code is not.
bool isZeroCode(const std::optional<QString>& code)
{
    if (!code)
        return true;
    bool ok = false;
    const double value = code->trimmed().toDouble(&ok);
    return ok && value == 0;
}

// The comparison is case-sensitive, so the text must be lower-cased first. The words are read as
// UTF-8 because some carry accents.
bool containsAny(const QString& text, std::initializer_list<const char*> words)
{
    for (const char* word : words) {
        if (text.contains(QString::fromUtf8(word)))
            return true;
    }
    return false;
}

// The reply's members with lower-cased keys: a later key that lower-cases to a name already seen gives
// that name its value and keeps the earlier place.
class ReplyFields
{
public:
    explicit ReplyFields(const QList<AgentReplyMember>& members)
    {
        for (const AgentReplyMember& member : members) {
            const QString key = member.key.toLower();
            const auto same
                = std::find_if(m_fields.begin(), m_fields.end(), [&](const auto& f) { return f.first == key; });
            // The later text replaces the earlier one even when it is null: after "code":"0" and
            // "Code":null the field holds no text and lookups pass over it.
            if (same != m_fields.end())
                same->second = member.text;
            else
                m_fields.append({ key, member.text });
        }
    }

    // Every non-empty text of the fields named in `names`, in the reply's order.
    QStringList all(std::initializer_list<const char*> names) const
    {
        QStringList texts;
        for (const auto& [key, text] : m_fields) {
            if (!text || text->isEmpty())
                continue;
            for (const char* name : names) {
                if (key == QLatin1String(name))
                    texts << *text;
            }
        }
        return texts;
    }

    // The first field, in the reply's order, named in `names` and holding a non-empty text.
    std::optional<QString> pick(std::initializer_list<const char*> names) const
    {
        // The fields form the outer loop, so the order of `names` has no weight: with "message"
        // before "resultado" in the reply, "message" wins although it is listed later.
        for (const auto& [key, text] : m_fields) {
            if (!text || text->isEmpty())
                continue;
            for (const char* name : names) {
                if (key == QLatin1String(name))
                    return text;
            }
        }
        return std::nullopt;
    }

private:
    QList<std::pair<QString, std::optional<QString>>> m_fields;
};

// Works on the number after masking, so it depends on the mask leaving the last four digits
// readable. Blanks go first, so "12 34" gives "1234"; if any of the four is not a plain digit
// there is no result.
std::optional<QString> lastFourDigits(const std::optional<QString>& number)
{
    if (!number)
        return std::nullopt;
    QString compact = *number;
    compact.removeIf(isBlank);
    if (compact.size() < 4)
        return std::nullopt;
    const QString tail = compact.right(4);
    for (QChar c : tail) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    return tail;
}

std::optional<QString> brandOf(const std::optional<QString>& brand)
{
    if (!brand)
        return std::nullopt;
    // Keeps what follows the last colon: "tipo: credito" gives "credito". Without a colon
    // lastIndexOf returns -1, the cut starts at 0 and the whole text stays. With nothing after the
    // colon, the whole text is used too.
    const QString after = brand->mid(brand->lastIndexOf(QLatin1Char(':')) + 1).trimmed();
    return after.isEmpty() ? brand->trimmed() : after;
}

} // namespace

AgentReply AgentReply::fromBody(int httpStatus, const QByteArray& body)
{
    AgentReply reply;
    const auto parsed = parseSingleValue(body);
    if (!parsed) {
        // The text is masked before it is stored in either place. The HTTP status is recorded only
        // on this path; a JSON body is read the same way whatever its status.
        const QString text = maskCardNumbersInText(QString::fromUtf8(body));
        reply.m_value
            = QJsonObject { { QLatin1String("_nonJson"), text }, { QLatin1String("_httpStatus"), httpStatus } };
        reply.m_members = { { QStringLiteral("_nonJson"), text, text },
            { QStringLiteral("_httpStatus"), httpStatus, QString::number(httpStatus) } };
        return reply;
    }
    // The whole value is masked with no key. An array or a bare value ends here with an empty
    // member list, and toResult answers it with the default text.
    reply.m_value = masked(*parsed, {});
    if (!parsed->isObject())
        return reply;
    // QJsonObject sorts its keys, so the order has to come from the original bytes. Each literal
    // is then parsed and masked again on its own, under its lower-cased key.
    for (const auto& [key, literal] : MemberScanner(body).members()) {
        const QString lowerKey = key.toLower();
        const QJsonValue value = masked(parseSingleValue(literal).value_or(QJsonValue()), lowerKey);
        // A number keeps every digit the agent wrote; a card number is text once masked.
        const bool number = value.isDouble();
        // Taking the literal keeps the written form: 1.50 stays "1.50", where going through a
        // double would give "1.5".
        reply.m_members.append({ key, value, number ? std::optional(QString::fromUtf8(literal)) : textOfValue(value) });
    }
    return reply;
}

AgentResult toResult(const AgentReply& reply, const QString& defaultText)
{
    AgentResult result;
    result.raw = reply.value();
    if (!reply.isObject()) {
        result.outcome = agent_outcome::unknown;
        result.message = defaultText;
        return result;
    }

    const ReplyFields fields(reply.members());
    // The code is picked first because the approval test and every cleanDetail call below depend
    // on it.
    result.code = fields.pick({ "codigo", "code", "coderesponse", "responsecode" });
    const auto text = fields.pick({ "resultado", "descripcion", "message", "mensaje", "description" });
    result.voucher = fields.pick({ "ticket", "voucher", "recibo", "comprobante" });
    result.reference = fields.pick({ "nroperac", "doc", "documento", "numerotransaccion", "reference", "referencia" });
    result.authCode = fields.pick({ "nrautor", "autorizacion", "authcode", "codigoautorizacion" });
    const auto cardNumber = fields.pick({ "numerotarjeta", "cardnumber", "pan" });
    const auto brand = fields.pick({ "tipotarjeta", "marca", "brand", "franquicia", "cardbrand" });
    result.batch = fields.pick({ "lote", "batch", "numerolote" });
    result.instrument = fields.pick({ "instrumento", "instrument" });
    result.cardBank = fields.pick({ "bancotarjeta" });
    result.cardBankCode = fields.pick({ "bancocodigotarjeta" });
    result.acquirerBank = fields.pick({ "bancoadquiriente" });
    result.acquirerBankCode = fields.pick({ "bancocodeadquiriente" });
    result.txType = fields.pick({ "tipotrx" });

    // Every text of the reply and every voucher is read: a refusal written anywhere refuses the charge, and
    // an approval counts only when it is said in so many words, under a response code of 0 that the agent
    // actually sent. A reply that both approves and refuses may have charged the card: it stays unknown.
    const AgentWording said = readAgentWording(
        fields.all({ "resultado", "descripcion", "message", "mensaje", "description" }).join(QLatin1Char('\n')), false);
    // The voucher is read with its own flag because "CANCELADO" on a voucher is not a failure
    // sign, while in the agent's text it is.
    const AgentWording printed
        = readAgentWording(fields.all({ "ticket", "voucher", "recibo", "comprobante" }).join(QLatin1Char('\n')), true);
    const bool affirms = said.affirmsApproval || printed.affirmsApproval;
    const bool contradicted = said.failureSign || printed.failureSign;
    // The code must be present as well as zero, because isZeroCode accepts a missing one.
    // "APROBADA" without a code is therefore not approved: it goes through classify, matches no
    // known failure and ends as unknown.
    result.approved = affirms && !contradicted && result.code && isZeroCode(result.code);

    // The agent's text is preferred, and the voucher stands in only when that text is missing or
    // blank. informational later searches this same detail for failure words.
    result.detail = cleanDetail(text, result.code);
    if (!result.detail)
        result.detail = cleanDetail(result.voucher, result.code);

    if (result.approved) {
        result.outcome = agent_outcome::approved;
        result.message = QStringLiteral("Cobro aprobado.");
    } else {
        AgentClassification classification = classify(result.detail, result.code);
        // A text that says nothing known over a voucher that refuses: the voucher explains.
        if (classification.outcome == agent_outcome::unknown && printed.failureSign) {
            const AgentClassification fromVoucher = classify(cleanDetail(result.voucher, result.code), result.code);
            if (fromVoucher.outcome != agent_outcome::unknown)
                classification = fromVoucher;
        }
        // For example, text "APROBADA" with voucher "NEGADA" and code "0": the text alone
        // classifies as unknown, the voucher turns that into rejected, and this step sets it back
        // to unknown. Leaving it rejected would invite a second charge on a card that may already
        // have paid.
        if (affirms && contradicted && classification.outcome != agent_outcome::unknown) {
            // Within this block the name hides the wording read above. Both texts are quoted, then
            // cut to 120 characters so that the message stays readable.
            QStringList said;
            for (const auto& part : { cleanDetail(text, result.code), cleanDetail(result.voucher, result.code) }) {
                if (part)
                    said << *part;
            }
            classification = { agent_outcome::unknown,
                QStringLiteral("El punto de venta respondió a la vez que sí y que no (%1). Reimprima el último "
                               "comprobante del equipo para saber si se cobró ANTES de intentar de nuevo.")
                    .arg(shortenText(said.join(QStringLiteral(" · ")), 120)) };
        }
        // An unknown outcome with no detail has nothing to quote, so the operation's own default
        // text is shown; with a detail, the message from the classification stays.
        result.outcome = classification.outcome;
        result.message = (classification.outcome == agent_outcome::unknown && !result.detail) ? defaultText
                                                                                              : classification.message;
    }

    result.cardLast4 = lastFourDigits(cardNumber);
    result.cardBrand = brandOf(brand);
    result.batchTotals = parseBatchTotals(result.voucher);
    return result;
}

std::optional<QString> cleanDetail(const std::optional<QString>& text, const std::optional<QString>& code)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    QString cleaned = foldBlanks(*text);
    // The code is dropped only when a blank follows it. With code "00", "00  APROBADA" folds to
    // "00 APROBADA" and becomes "APROBADA", while "001 X" stays whole, and so does a text that is
    // just "00".
    if (code && !code->isEmpty() && cleaned.startsWith(*code) && cleaned.size() > code->size()
        && cleaned.at(code->size()) == QLatin1Char(' '))
        cleaned = cleaned.mid(code->size() + 1);
    if (cleaned.isEmpty())
        return std::nullopt;
    return cleaned;
}

AgentResult informational(const AgentResult& result, const QString& text)
{
    AgentResult out = result;
    // An approved result only changes its message; every other field is carried over.
    if (result.approved) {
        out.message = text;
        return out;
    }
    const QString detail = result.detail.value_or(QString()).toLower();
    // The detail is lower-cased but keeps its accents, hence both spellings of "vacio". It holds
    // the voucher's text when the agent sent none.
    const bool failureWords
        = containsAny(detail, { "rechaz", "denegad", "error", "no hay", "vacio", "vacío", "sin comprobante" });
    // Looser than toResult: no approval word is needed and a missing code passes. When a condition
    // fails, the result goes back unchanged with its own outcome and message.
    if (result.voucher && isZeroCode(result.code) && !failureWords) {
        out.approved = true;
        out.outcome = agent_outcome::approved;
        out.message = text;
    }
    return out;
}

AgentStamp stamp(const QDateTime& moment)
{
    const QDateTime local = moment.toLocalTime();
    // Pads to two digits, so 9 March 2007 gives "070309".
    const auto two = [](int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    const QDate date = local.date();
    const QTime time = local.time();
    // The extra +100 and second remainder keep the year part from 0 to 99 even for a negative
    // year, where % alone would give a negative number.
    return { two(((date.year() % 100) + 100) % 100) + two(date.month()) + two(date.day()),
        two(time.hour()) + two(time.minute()) + two(time.second()) };
}

// `words` goes into the message for the cashier, while the failure's own description is kept only
// in `raw`. Both branches leave `approved` false.
AgentResult agentFailureResult(const AgentTransportFailure& failure, const QString& words)
{
    AgentResult result;
    if (failure.timedOut) {
        // The agent may still finish: a charge that timed out may have been charged.
        result.outcome = agent_outcome::unknown;
        result.message = QStringLiteral("El punto de venta no respondió a tiempo (%1). Verifique en el pinpad si la "
                                        "operación se procesó ANTES de intentar de nuevo.")
                             .arg(words);
    } else {
        result.outcome = agent_outcome::terminalError;
        result.message
            = QStringLiteral("No se pudo contactar el punto de venta (%1). Revise que la API Merchant esté corriendo.")
                  .arg(words);
    }
    result.raw = QJsonObject { { QLatin1String("error"), failure.error } };
    return result;
}

QString normaliseAgentText(const QString& text)
{
    // Decomposing must come first: it splits "É" into "E" and a combining accent, which the next
    // step can drop. "CÉDULA  INVÁLIDA" ends as "cedula invalida", which is why classify lists its
    // words in lower case without accents.
    QString decomposed = text.normalized(QString::NormalizationForm_D);
    decomposed.removeIf([](QChar c) { return c.unicode() >= 0x0300 && c.unicode() <= 0x036f; });
    return foldBlanks(decomposed.toLower());
}

QString shortenText(const QString& text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    // Blanks left at the cut are removed before the mark is added: "pago no" with limit 5 is cut
    // to "pago " and gives "pago…". The mark itself is not counted in the limit.
    QString cut = text.left(limit);
    while (!cut.isEmpty() && isBlank(cut.back()))
        cut.chop(1);
    return cut + QStringLiteral("…");
}

} // namespace talmir::payments
