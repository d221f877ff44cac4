#include "platform/json_text.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talmir {

namespace {

void writeString(QByteArray& out, const QString& text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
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
                out += hex[byte & 0xf];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void writeNumber(QByteArray& out, const QJsonValue& value)
{
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong) {
        out += QByteArray::number(variant.toLongLong());
        return;
    }
    const double d = value.toDouble();
    if (!std::isfinite(d)) {
        // JSON has no infinities; they are written as null like every other JSON writer does.
        out += "null";
        return;
    }
    if (d == std::trunc(d) && std::fabs(d) < 9007199254740992.0) {
        out += QByteArray::number(static_cast<qint64>(d));
        return;
    }
    QByteArray text = QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
    // "1e-07" and "1e+21" become "1e-7" and "1e21".
    const qsizetype e = text.indexOf('e');
    if (e >= 0) {
        QByteArray mantissa = text.left(e);
        QByteArray exponent = text.mid(e + 1);
        bool negative = false;
        if (exponent.startsWith('+') || exponent.startsWith('-')) {
            negative = exponent.startsWith('-');
            exponent.remove(0, 1);
        }
        while (exponent.size() > 1 && exponent.startsWith('0'))
            exponent.remove(0, 1);
        text = mantissa + 'e' + (negative ? "-" : "") + exponent;
    }
    out += text;
}

std::vector<std::pair<QByteArray, QString>> keysInByteOrder(const QJsonObject& object)
{
    std::vector<std::pair<QByteArray, QString>> keys;
    keys.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.emplace_back(it.key().toUtf8(), it.key());
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return keys;
}

void writeValue(QByteArray& out, const QJsonValue& value, int indent, int depth);

void newline(QByteArray& out, int indent, int depth)
{
    if (indent < 0)
        return;
    out += '\n';
    out += QByteArray(indent * depth, ' ');
}

void writeObject(QByteArray& out, const QJsonObject& object, int indent, int depth)
{
    if (object.isEmpty()) {
        out += "{}";
        return;
    }
    out += '{';
    bool first = true;
    for (const auto& [utf8, key] : keysInByteOrder(object)) {
        if (!first)
            out += ',';
        first = false;
        newline(out, indent, depth + 1);
        writeString(out, key);
        out += indent < 0 ? ":" : ": ";
        writeValue(out, object.value(key), indent, depth + 1);
    }
    newline(out, indent, depth);
    out += '}';
}

void writeArray(QByteArray& out, const QJsonArray& array, int indent, int depth)
{
    if (array.isEmpty()) {
        out += "[]";
        return;
    }
    out += '[';
    bool first = true;
    for (const QJsonValue& element : array) {
        if (!first)
            out += ',';
        first = false;
        newline(out, indent, depth + 1);
        writeValue(out, element, indent, depth + 1);
    }
    newline(out, indent, depth);
    out += ']';
}

void writeValue(QByteArray& out, const QJsonValue& value, int indent, int depth)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out += "null";
        break;
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        break;
    case QJsonValue::Double:
        writeNumber(out, value);
        break;
    case QJsonValue::String:
        writeString(out, value.toString());
        break;
    case QJsonValue::Array:
        writeArray(out, value.toArray(), indent, depth);
        break;
    case QJsonValue::Object:
        writeObject(out, value.toObject(), indent, depth);
        break;
    }
}

} // namespace

QByteArray compactJson(const QJsonValue& value)
{
    QByteArray out;
    writeValue(out, value, -1, 0);
    return out;
}

QByteArray prettyJson(const QJsonValue& value)
{
    QByteArray out;
    writeValue(out, value, 2, 0);
    return out;
}

} // namespace talmir
