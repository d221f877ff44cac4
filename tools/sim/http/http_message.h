#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <chrono>

namespace talmir::sim {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// Case-insensitive header lookup; an absent header gives an empty array.
QByteArray headerValue(const HeaderList& headers, QByteArrayView name);
bool hasHeader(const HeaderList& headers, QByteArrayView name);

// One request as it came off the wire.
struct HttpRequest
{
    QByteArray method;
    QByteArray target; // the request target exactly as sent: path and query, still encoded
    QByteArray rawPath; // target up to "?", still encoded
    QStringList segments; // rawPath split on "/", each segment percent-decoded on its own
    QUrlQuery query;
    HeaderList headers;
    QByteArray body;
    QHash<QString, QString> params; // route parameters, decoded

    QByteArray header(QByteArrayView name) const { return headerValue(headers, name); }
    QString param(const QString& name) const { return params.value(name); }
    // Decoded value of a query parameter, with "+" kept as a plus sign.
    QString queryValue(const QString& key) const;
    bool hasQuery(const QString& key) const { return query.hasQueryItem(key); }
    // The body parsed as JSON; Undefined when empty or not JSON.
    QJsonValue json() const;
};

struct HttpResponse
{
    int status = 200;
    HeaderList headers;
    QByteArray body;

    HttpResponse& setHeader(const QByteArray& name, const QByteArray& value);
    QByteArray header(QByteArrayView name) const { return headerValue(headers, name); }

    static HttpResponse json(int status, const QJsonValue& value);
    static HttpResponse json(const QJsonValue& value) { return json(200, value); }
    static HttpResponse noContent();
    // {"statusCode": status, "message": message}, the shape of the server's plain refusals.
    static HttpResponse error(int status, const QString& message);
};

QByteArray reasonPhrase(int status);

// Parses JSON of any kind, scalars at the top included; Undefined when it is not JSON.
QJsonValue parseJson(const QByteArray& text);
QByteArray toJson(const QJsonValue& value);

} // namespace talmir::sim
