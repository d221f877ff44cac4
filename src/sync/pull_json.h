#pragma once

// Reading the server's records the way the pulls need them: lists that may come bare or under
// "data", numbers that may come as text, flags that may be anything truthy.

#include "core/backend_client.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <QCoroTask>

#include <optional>

namespace talmir::sync {

using QueryParams = QList<QPair<QString, QString>>;

// GET of a path with query parameters (names and values decoded; the client encodes them). Plain
// functions: a coroutine may co_await them with no temporary of its own in the expression.
QCoro::Task<BackendResponse> getWithQuery(BackendClient& client, const QString& path, const QueryParams& query);
QCoro::Task<BackendResponse> getPath(BackendClient& client, const QString& path);

// The answer when it is a list, or its "data" when that is a list; none otherwise.
std::optional<QJsonArray> listOrData(const QJsonValue& answer);

// The "data" list of a paged answer; an answer without one reads as an empty page.
QJsonArray pageRows(const QJsonValue& answer);

// A number, or a text that reads as a finite number; none otherwise.
std::optional<double> numberOf(const QJsonValue& value);
double numberOr(const QJsonValue& value, double fallback);

// The JavaScript truth of a value: true, a non-zero number, a non-empty text, any object or list.
bool truthy(const QJsonValue& value);

// A text field: strings as they are, numbers in their shortest form, anything else null.
QString textField(const QJsonObject& object, const QString& key);

// A value bound as it is: texts as text, numbers as REAL, booleans as 1/0, anything else NULL.
QVariant boundValue(const QJsonValue& value);

// The "total" of a paged answer as a number, 0 when unreadable.
qint64 totalOf(const QJsonValue& answer);

// The "asOf" of an answer, when it is a text.
std::optional<QString> asOfOf(const QJsonValue& answer);

} // namespace talmir::sync
