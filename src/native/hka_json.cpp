/*
 * Builds a JSON object member by member: each setter turns its value into JSON text and ends in
 * raw(), which stores it and returns the object so that calls can be chained.
 */
#include "native/hka_json.h"

namespace talmir::native {

HkaJsonObject& HkaJsonObject::text(const char* key, const QString& value)
{
    return raw(key, jsonString(value));
}

HkaJsonObject& HkaJsonObject::number(const char* key, quint64 value)
{
    return raw(key, QByteArray::number(value));
}

HkaJsonObject& HkaJsonObject::boolean(const char* key, bool value)
{
    return raw(key, value ? QByteArrayLiteral("true") : QByteArrayLiteral("false"));
}

HkaJsonObject& HkaJsonObject::null(const char* key)
{
    return raw(key, QByteArrayLiteral("null"));
}

HkaJsonObject& HkaJsonObject::textOrNull(const char* key, const std::optional<QString>& value)
{
    return value ? text(key, *value) : null(key);
}

HkaJsonObject& HkaJsonObject::raw(const char* key, QByteArray json)
{
    // The text is stored unchecked, and a repeated key is appended again.
    m_members.emplace_back(QString::fromLatin1(key), std::move(json));
    return *this;
}

} // namespace talmir::native
