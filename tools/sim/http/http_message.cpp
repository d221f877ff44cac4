/*
 * Holds the header lookup, JSON conversion and response building that the HTTP simulator's
 * requests and responses share. Header names are compared without regard to case, both for reading
 * and for replacing. The JSON helpers wrap a scalar in a one-element array on the way in and out,
 * since the document class takes objects and arrays; the response builders rely on them for their
 * bodies.
 */
#include "sim/http/http_message.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace talmir::sim {

// The first match wins when a header is repeated. An absent header and one with an empty value
// give the same result, so use hasHeader() where the difference matters.
QByteArray headerValue(const HeaderList& headers, QByteArrayView name)
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool hasHeader(const HeaderList& headers, QByteArrayView name)
{
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString HttpRequest::queryValue(const QString& key) const
{
    // QUrlQuery keeps "+" undecoded; servers of forms read it as a blank, ours keeps it literal.
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

QJsonValue HttpRequest::json() const
{
    return parseJson(body);
}

HttpResponse& HttpResponse::setHeader(const QByteArray& name, const QByteArray& value)
{
    for (auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            // Replaces the value but keeps the spelling of the name first used, so setting
            // "content-type" after "Content-Type" leaves one header, not two. Returning the
            // response lets calls be chained.
            header.second = value;
            return *this;
        }
    }
    headers.append({ name, value });
    return *this;
}

HttpResponse HttpResponse::json(int status, const QJsonValue& value)
{
    HttpResponse response;
    response.status = status;
    // An Undefined value gives an empty body, though the content type below is still set.
    response.body = toJson(value);
    response.setHeader("Content-Type", "application/json; charset=utf-8");
    return response;
}

HttpResponse HttpResponse::noContent()
{
    HttpResponse response;
    response.status = 204;
    return response;
}

HttpResponse HttpResponse::error(int status, const QString& message)
{
    return json(
        status, QJsonObject { { QStringLiteral("statusCode"), status }, { QStringLiteral("message"), message } });
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        // The status line carries some phrase for codes outside the list too; clients go by the
        // number.
        return "Status";
    }
}

QJsonValue parseJson(const QByteArray& text)
{
    if (text.trimmed().isEmpty())
        return QJsonValue(QJsonValue::Undefined);
    // QJsonDocument holds only objects and arrays: wrap the text so scalars parse too.
    QJsonParseError error;
    const auto doc = QJsonDocument::fromJson("[" + text + "]", &error);
    // The size check refuses text that became valid through the wrapping alone: "7" turns into
    // "[7]" and gives 7, but "1,2" turns into "[1,2]", has two elements and gives Undefined.
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return QJsonValue(QJsonValue::Undefined);
    return doc.array().first();
}

QByteArray toJson(const QJsonValue& value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // Must come before the wrapping, which would turn Undefined into null and write "null" where
    // no bytes are wanted.
    if (value.isUndefined())
        return {};
    auto wrapped = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact);
    // Drops the two brackets: the string a is written as ["a"], five characters, and the middle
    // three are "a" with its quotes.
    return wrapped.mid(1, wrapped.size() - 2);
}

} // namespace talmir::sim
