#include "native/hka_json.h"

#include <algorithm>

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
    m_members.emplace_back(QByteArray(key), std::move(json));
    return *this;
}

QByteArray HkaJsonObject::toJson() const
{
    auto members = m_members;
    // Byte order of the names; QByteArray compares bytes as unsigned.
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QByteArray out("{");
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0)
            out += ',';
        out += jsonString(QString::fromLatin1(members[i].first));
        out += ':';
        out += members[i].second;
    }
    out += '}';
    return out;
}

QByteArray jsonString(const QString& value)
{
    static constexpr char hex[] = "0123456789abcdef";
    const QByteArray utf8 = value.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0x0F];
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

QByteArray jsonArray(const std::vector<QByteArray>& items)
{
    QByteArray out("[");
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += ',';
        out += items[i];
    }
    out += ']';
    return out;
}

} // namespace talmir::native
