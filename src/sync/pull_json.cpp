#include "sync/pull_json.h"

#include "data/till_values.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::sync {

QCoro::Task<BackendResponse> getWithQuery(BackendClient& client, const QString& path, const QueryParams& query)
{
    QString own = path;
    RequestOptions options;
    options.query = query;
    return client.get(own, options);
}

QCoro::Task<BackendResponse> getPath(BackendClient& client, const QString& path)
{
    QString own = path;
    RequestOptions options;
    return client.get(own, options);
}

std::optional<QJsonArray> listOrData(const QJsonValue& answer)
{
    if (answer.isArray())
        return answer.toArray();
    const auto data = answer.toObject().value(u"data"_s);
    if (data.isArray())
        return data.toArray();
    return std::nullopt;
}

QJsonArray pageRows(const QJsonValue& answer)
{
    return answer.toObject().value(u"data"_s).toArray();
}

std::optional<double> numberOf(const QJsonValue& value)
{
    return data::jsonNumber(value);
}

double numberOr(const QJsonValue& value, double fallback)
{
    return data::jsonNumber(value).value_or(fallback);
}

bool truthy(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double: {
        const double number = value.toDouble();
        return number != 0 && !std::isnan(number);
    }
    case QJsonValue::String:
        return !value.toString().isEmpty();
    case QJsonValue::Array:
    case QJsonValue::Object:
        return true;
    default:
        return false;
    }
}

QString textField(const QJsonObject& object, const QString& key)
{
    return data::jsonString(object, key);
}

QVariant boundValue(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? 1 : 0;
    case QJsonValue::Double:
        return value.toDouble();
    case QJsonValue::String:
        return value.toString();
    default:
        return {};
    }
}

qint64 totalOf(const QJsonValue& answer)
{
    const auto total = data::jsonNumber(answer.toObject().value(u"total"_s));
    return total ? static_cast<qint64>(*total) : 0;
}

std::optional<QString> asOfOf(const QJsonValue& answer)
{
    const auto value = answer.toObject().value(u"asOf"_s);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

} // namespace talmir::sync
