/*
 * Turns the body and status of a failed answer into one Spanish text of bounded length. The
 * overload taking bytes parses the body with QJsonDocument, which both proves it valid and gives
 * its `message`; ErrorTextsScanner then walks the same bytes again for the `errors` texts in sent
 * order. The scanner checks almost nothing itself, so it must run only after that parse has
 * succeeded. messageFrom makes the choice: field errors first, then a telling `message`, then the
 * text of the status, then the general fallback. The overload taking a parsed value serialises it
 * and follows the same path.
 */
#include "core/backend_messages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include <QHash>

#include <algorithm>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace talmir {

namespace {

const QString fallbackMessage = u"Algo salió mal"_s;

// The lookup is exact, case included. None tells messageFrom to judge the text by its shape
// instead.
std::optional<QString> codeMessage(const QString& code)
{
    static const QHash<QString, QString> messages {
        { u"invalidCredentials"_s, u"Credenciales inválidas"_s },
        { u"userInactive"_s,
            u"Su usuario está desactivado: no puede entrar a la caja. Consulte con el administrador."_s },
        { u"userNotFound"_s, u"Usuario no encontrado"_s },
        { u"notFound"_s, u"No encontrado"_s },
        { u"incorrectOldPassword"_s, u"La contraseña actual es incorrecta"_s },
        { u"missingOldPassword"_s, u"Debe ingresar su contraseña actual para cambiarla"_s },
    };
    const auto found = messages.constFind(code);
    if (found == messages.cend())
        return std::nullopt;
    return *found;
}

// Whole texts are compared, case included. A match makes messageFrom pass over the message, so
// "Unauthorized" with status 401 is shown as "Credenciales inválidas".
bool isGenericServerMessage(const QString& message)
{
    static const QStringList generic {
        u"Unauthorized"_s,
        u"Unauthorized Exception"_s,
        u"Forbidden"_s,
        u"Forbidden resource"_s,
        u"Bad Request"_s,
        u"Unprocessable Entity"_s,
        u"Internal Server Error"_s,
        u"Internal server error"_s,
        u"Not Found"_s,
        u"notFound"_s,
    };
    return generic.contains(message);
}

// Takes a lower-case letter followed by one or more letters, under 40 characters in all:
// "someNewCode" passes, "Correo inválido" fails on its capital and its space. A single lower-case
// word passes too.
bool looksLikeCode(const QString& text)
{
    // Anchored at the very end: "$" alone would also take a text ending in a line break.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(u"[a-z][A-Za-z]+"_s));
    return text.size() < 40 && pattern.match(text).hasMatch();
}

// No status, or one without a text of its own such as 418, ends in the general fallback.
QString textOfStatus(std::optional<int> status)
{
    if (!status)
        return fallbackMessage;
    return statusMessage(*status).value_or(fallbackMessage);
}

// Walks JSON text that is already known to be valid, keeping the order of object members, which
// QJsonObject does not: the texts of the top-level member `errors`, in the order the server sent
// them (a repeated key keeps its first place and its last value, as a browser reads it).
class ErrorTextsScanner
{
public:
    // Only pointers into `text` are kept, so the byte array must outlive the scanner and stay
    // unchanged while it runs.
    explicit ErrorTextsScanner(const QByteArray& text)
        : m_p(text.constData())
        , m_end(text.constData() + text.size())
    { }

    // Empty when `errors` is absent or not an object.
    std::optional<std::vector<std::pair<QString, std::optional<QString>>>> scan()
    {
        std::optional<std::vector<std::pair<QString, std::optional<QString>>>> errors;
        skipBlanks();
        if (!consume('{'))
            return errors;
        skipBlanks();
        if (consume('}'))
            return errors;
        do {
            skipBlanks();
            const auto key = string();
            skipBlanks();
            consume(':');
            skipBlanks();
            if (key == QLatin1String("errors")) {
                // A repeated `errors` member replaces the earlier one even when the later is no
                // object: {"errors":{"a":"x"},"errors":1} gives none.
                errors.reset();
                if (peek() == '{')
                    errors = members();
                else
                    skipValue();
            } else {
                skipValue();
            }
            skipBlanks();
        } while (consume(','));
        return errors;
    }

private:
    // Expects to stand on the opening brace and stops after the closing one. A member whose value
    // is not a string is listed without a text, so that it still holds its place should the key
    // come again with one.
    std::vector<std::pair<QString, std::optional<QString>>> members()
    {
        std::vector<std::pair<QString, std::optional<QString>>> list;
        QHash<QString, std::size_t> placeOf; // a server may send tens of thousands of fields
        consume('{');
        skipBlanks();
        if (consume('}'))
            return list;
        do {
            skipBlanks();
            auto key = string();
            skipBlanks();
            consume(':');
            skipBlanks();
            std::optional<QString> value;
            if (peek() == '"')
                value = string();
            else
                skipValue();
            // With {"a":"x","b":"y","a":"z"} the second "a" finds place 0 and overwrites "x"
            // there, so the texts come out as "z", "y".
            const auto same = placeOf.constFind(key);
            if (same != placeOf.cend()) {
                list[*same].second = value;
            } else {
                // The list's size before the append is the new entry's index, and the key has to
                // be copied into the hash before the next line moves it away.
                placeOf.insert(key, list.size());
                list.emplace_back(std::move(key), std::move(value));
            }
            skipBlanks();
        } while (consume(','));
        consume('}');
        return list;
    }

    // Must be called on an opening quote; returns the decoded text and leaves the position just
    // after the closing quote.
    QString string()
    {
        const char* start = m_p;
        ++m_p; // opening quote
        while (m_p < m_end && *m_p != '"') {
            if (*m_p == '\\')
                ++m_p;
            ++m_p;
        }
        ++m_p; // closing quote
        // Let the JSON parser undo the escapes of this one string.
        const auto doc = QJsonDocument::fromJson("[" + QByteArray(start, m_p - start) + "]");
        // QJsonDocument takes only an array or an object at the top level, hence the brackets; the
        // string is the first element.
        return doc.array().first().toString();
    }

    // Moves past one value of any kind. It recurses once per level of nesting, which the parser
    // that accepted the text has already limited.
    void skipValue()
    {
        const char c = peek();
        if (c == '"') {
            // Called for its movement only: commas and brackets inside the string must not be
            // taken for structure.
            string();
        } else if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++m_p;
            skipBlanks();
            // An empty container has to leave here, because the loop below reads an element before
            // it looks for a comma.
            if (consume(close))
                return;
            do {
                skipBlanks();
                if (c == '{') {
                    string();
                    skipBlanks();
                    consume(':');
                    skipBlanks();
                }
                skipValue();
                skipBlanks();
            } while (consume(','));
            consume(close);
        } else {
            // Numbers, true, false and null have no closing mark; they run up to a separator, a
            // closing bracket or a blank.
            while (m_p < m_end && *m_p != ',' && *m_p != '}' && *m_p != ']' && !isBlank(*m_p))
                ++m_p;
        }
    }

    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    void skipBlanks()
    {
        while (m_p < m_end && isBlank(*m_p))
            ++m_p;
    }
    // At the end of the text this gives a null character, which equals nothing that consume() is
    // asked for, so the comma loops stop there.
    char peek() const { return m_p < m_end ? *m_p : '\0'; }
    bool consume(char c)
    {
        if (peek() != c)
            return false;
        ++m_p;
        return true;
    }

    const char* m_p;
    const char* m_end;
};

// The text ends at the limit, with "…" when it was longer, never inside a surrogate pair.
QString bounded(const QString& text)
{
    if (text.size() <= kBackendMessageLimit)
        return text;
    // One place is left for the ellipsis: a text of 1200 characters keeps 999 and becomes 1000
    // long. If the 999th is the first half of a surrogate pair it goes too, giving 999 in all.
    qsizetype end = kBackendMessageLimit - 1;
    if (text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end) + u'\u2026';
}

// An absent `errors` and one without any string text are treated alike: both go on to `message`.
QString messageFrom(const QJsonObject& body, const std::optional<QStringList>& errorTexts, std::optional<int> status)
{
    if (errorTexts && !errorTexts->isEmpty()) {
        const QString separator = u" \u2022 "_s;
        QString joined;
        for (const auto& text : *errorTexts) {
            // Past the limit nothing more would be shown.
            if (joined.size() > kBackendMessageLimit)
                break;
            if (!joined.isEmpty())
                joined += separator;
            // The table is asked first because its codes also have the shape of a code. With
            // status 422, "missingOldPassword" gets its own sentence, an unknown "someNewCode"
            // becomes "Hay datos inválidos en el formulario", and "Correo inválido" is shown as it
            // stands.
            if (const auto known = codeMessage(text))
                joined += *known;
            else if (looksLikeCode(text))
                joined += textOfStatus(status);
            else
                joined += text.left(kBackendMessageLimit + 1);
        }
        // Each free text was cut to one character past the limit, not at it: a single text of 5000
        // characters arrives here with 1001, so bounded() still sees that it was too long and adds
        // the ellipsis.
        return bounded(joined);
    }
    const auto message = body.value(u"message"_s);
    if (message.isString() && !message.toString().isEmpty() && !isGenericServerMessage(message.toString()))
        return bounded(message.toString());
    return textOfStatus(status);
}

} // namespace

std::optional<QString> statusMessage(int status)
{
    switch (status) {
    case 400:
        return u"Solicitud inválida"_s;
    case 401:
        return u"Credenciales inválidas"_s;
    case 403:
        return u"No tiene permiso para realizar esta acción"_s;
    case 404:
        return u"Recurso no encontrado"_s;
    case 409:
        return u"Operación rechazada por conflicto"_s;
    case 422:
        return u"Hay datos inválidos en el formulario"_s;
    case 500:
        return u"Error del servidor. Intente de nuevo más tarde."_s;
    case 503:
        return u"Servicio no disponible temporalmente"_s;
    default:
        return std::nullopt;
    }
}

QString backendErrorMessage(const QByteArray& body, std::optional<int> status)
{
    const auto doc = QJsonDocument::fromJson(body);
    // An empty body, broken JSON and a top-level array all end here, with the status alone to tell
    // what happened.
    if (!doc.isObject())
        return messageFrom({}, std::nullopt, status);
    std::optional<QStringList> texts;
    if (const auto errors = ErrorTextsScanner(body).scan()) {
        texts.emplace();
        for (const auto& [key, value] : *errors) {
            // Values that are not strings are dropped here; if none remains, the list is empty and
            // messageFrom turns to `message`.
            if (value)
                texts->append(*value);
        }
    }
    return messageFrom(doc.object(), texts, status);
}

QString backendErrorMessage(const QJsonValue& body, std::optional<int> status)
{
    if (!body.isObject())
        return messageFrom({}, std::nullopt, status);
    // A QJsonObject holds its members sorted by key, so the text written here has already lost the
    // server's order.
    return backendErrorMessage(QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact), status);
}

} // namespace talmir
