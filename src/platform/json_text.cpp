/*
 * Turns JSON values into UTF-8 text by appending to one QByteArray that is handed down through the
 * recursion. writeValue picks a writer by type; writeObject and writeArray call it back for their
 * children, and writeContainer places the brackets, commas and line breaks for both. The layout
 * travels as two numbers: indent, negative for compact text, and depth, the nesting level.
 * compactJsonObject and compactJsonArray use the same container code but insert text that is
 * already JSON.
 */
#include "platform/json_text.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace talmir {

namespace {

// Works on the UTF-8 bytes, not on characters: every byte of a multi-byte character is 0x80 or
// above, matches no case and is copied as it is.
void writeString(QByteArray& out, const QString& text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text.toUtf8()) {
        // char may be signed, so 0xC3 could compare as a negative number below 0x20 and be escaped
        // by mistake; the unsigned copy prevents that.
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
    // Integers held as 64-bit values are written from the integer, since a double would round many
    // of those beyond 2^53.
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
    // Whole doubles lose their fraction: 5.0 is written 5 and -0.0 is written 0. The limit, 2^53,
    // also keeps the cast inside qint64; larger ones such as 1e21 go on to the shortest form
    // below.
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
        // At least one digit stays, so an exponent of only zeros would still leave a valid number.
        while (exponent.size() > 1 && exponent.startsWith('0'))
            exponent.remove(0, 1);
        text = mantissa + 'e' + (negative ? "-" : "") + exponent;
    }
    out += text;
}

// The positions of `names` in byte order of their UTF-8 text; equal names keep their order.
std::vector<qsizetype> inByteOrder(const QStringList& names)
{
    // Sorting QStrings directly would compare UTF-16 units and put U+1F600 (first unit D83D)
    // before U+FF5E; in UTF-8 their first bytes are F0 and EF, which reverses them.
    std::vector<std::pair<QByteArray, qsizetype>> keyed;
    keyed.reserve(names.size());
    for (qsizetype i = 0; i < names.size(); ++i)
        keyed.emplace_back(names[i].toUtf8(), i);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // order[i] is the index in names of the i-th name to write: for b, a it is 1, 0.
    std::vector<qsizetype> order;
    order.reserve(keyed.size());
    for (const auto& entry : keyed)
        order.push_back(entry.second);
    return order;
}

void writeValue(QByteArray& out, const QJsonValue& value, int indent, int depth);

void newline(QByteArray& out, int indent, int depth)
{
    if (indent < 0)
        return;
    out += '\n';
    // With indent 2, depth 3 gives six spaces.
    out += QByteArray(indent * depth, ' ');
}

// `count` members or elements between `open` and `close`, each written by `writeItem(i)`.
template <typename WriteItem>
void writeContainer(QByteArray& out, char open, char close, qsizetype count, int indent, int depth, WriteItem writeItem)
{
    if (count == 0) {
        out += open;
        out += close;
        return;
    }
    out += open;
    for (qsizetype i = 0; i < count; ++i) {
        if (i > 0)
            out += ',';
        newline(out, indent, depth + 1);
        writeItem(i);
    }
    // The closing bracket goes one level back, in line with the start of the line that opened it.
    newline(out, indent, depth);
    out += close;
}

void writeKey(QByteArray& out, const QString& key, int indent)
{
    writeString(out, key);
    out += indent < 0 ? ":" : ": ";
}

void writeObject(QByteArray& out, const QJsonObject& object, int indent, int depth)
{
    const QStringList keys = object.keys();
    const auto order = inByteOrder(keys);
    writeContainer(out, '{', '}', keys.size(), indent, depth, [&](qsizetype i) {
        const QString& key = keys[order[i]];
        writeKey(out, key, indent);
        writeValue(out, object.value(key), indent, depth + 1);
    });
}

void writeArray(QByteArray& out, const QJsonArray& array, int indent, int depth)
{
    writeContainer(out, '[', ']', array.size(), indent, depth,
        [&](qsizetype i) { writeValue(out, array.at(i), indent, depth + 1); });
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

QByteArray jsonQuoted(const QString& text)
{
    QByteArray out;
    writeString(out, text);
    return out;
}

QByteArray compactJsonObject(const JsonMembers& members)
{
    QStringList names;
    names.reserve(qsizetype(members.size()));
    for (const auto& member : members)
        names.append(member.first);
    const auto order = inByteOrder(names);
    QByteArray out;
    writeContainer(out, '{', '}', names.size(), -1, 0, [&](qsizetype i) {
        const auto& [name, json] = members[order[i]];
        writeKey(out, name, -1);
        // The text goes in unparsed, so the caller must supply one complete JSON value per member.
        out += json;
    });
    return out;
}

QByteArray compactJsonArray(const std::vector<QByteArray>& elements)
{
    QByteArray out;
    writeContainer(out, '[', ']', qsizetype(elements.size()), -1, 0, [&](qsizetype i) { out += elements[i]; });
    return out;
}

} // namespace talmir
