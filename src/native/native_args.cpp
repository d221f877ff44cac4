/*
 * Turns the JSON object of a command call into typed values kept by key, or throws CommandError at
 * the first argument that does not fit. decodeArguments walks the declarations and stores a text,
 * a list, a byte array or an invalid QVariant under each key, and the CommandArgs readers convert
 * these back. All type checks happen while decoding. The readers assert only that the key is
 * there, so a handler must ask for each key with the type it declared.
 */
#include "native/native_args.h"

#include <QJsonArray>

#include <cmath>

namespace talmir::native {

namespace {

// What the value is, in the words the JSON decoder uses for a mismatch.
QString describe(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("boolean `%1`").arg(value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // JSON has one number type, so the variant tells whether Qt holds an integer: 256 is
        // described as integer `256`, 1.5 as floating point `1.5`.
        if (value.toVariant().typeId() == QMetaType::LongLong)
            return QStringLiteral("integer `%1`").arg(value.toVariant().toLongLong());
        return QStringLiteral("floating point `%1`").arg(QString::number(d, 'g', QLocale::FloatingPointShortest));
    }
    case QJsonValue::String:
        return QStringLiteral("string \"%1\"").arg(value.toString());
    case QJsonValue::Array:
        return QStringLiteral("sequence");
    case QJsonValue::Object:
        return QStringLiteral("map");
    }
    return QStringLiteral("value");
}

[[noreturn]] void reject(const QString& command, const char* key, const QString& detail)
{
    // The three texts are filled in by one arg call, so a "%2" inside a received value stays as it
    // is; chained calls would replace it.
    throw CommandError(
        QStringLiteral("invalid args `%1` for command `%2`: %3").arg(QLatin1String(key), command, detail));
}

QString invalidType(const QJsonValue& value, const char* expected)
{
    return QStringLiteral("invalid type: %1, expected %2").arg(describe(value), QLatin1String(expected));
}

// Wholeness is tested before range, which decides the wording: 1.5 is an invalid type, 256 an
// invalid value. After both tests the cast to int is exact.
int byteOf(const QString& command, const char* key, const QJsonValue& element)
{
    if (!element.isDouble())
        reject(command, key, invalidType(element, "u8"));
    const double d = element.toDouble();
    if (d != std::trunc(d))
        reject(command, key, invalidType(element, "u8"));
    if (d < 0 || d > 255)
        reject(command, key, QStringLiteral("invalid value: %1, expected u8").arg(describe(element)));
    return static_cast<int>(d);
}

} // namespace

QString CommandArgs::text(const QString& key) const
{
    Q_ASSERT(m_values.contains(key));
    return m_values.value(key).toString();
}

std::optional<QString> CommandArgs::optionalText(const QString& key) const
{
    Q_ASSERT(m_values.contains(key));
    const QVariant value = m_values.value(key);
    // An invalid variant marks an argument that was not given; an empty string is stored as a
    // valid one and comes back as an empty text.
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

QStringList CommandArgs::textList(const QString& key) const
{
    Q_ASSERT(m_values.contains(key));
    return m_values.value(key).toStringList();
}

QByteArray CommandArgs::bytes(const QString& key) const
{
    Q_ASSERT(m_values.contains(key));
    return m_values.value(key).toByteArray();
}

CommandArgs decodeArguments(const QString& command, std::span<const ArgDecl> decls, const QJsonObject& arguments)
{
    CommandArgs decoded;
    for (const ArgDecl& decl : decls) {
        const QString key = QLatin1String(decl.key);
        const auto found = arguments.constFind(key);
        const bool present = found != arguments.constEnd();
        // A missing key is read as JSON null here; `present` keeps the two apart for the required
        // types.
        const QJsonValue value = present ? *found : QJsonValue();

        // Only a missing key or null ends here. Anything else goes through the same string test as
        // a required text, so the number 5 is rejected.
        if (decl.type == ArgType::OptionalText) {
            if (!present || value.isNull()) {
                decoded.m_values.insert(key, QVariant());
                continue;
            }
        } else if (!present) {
            // A required key that is present but null does not come here: it fails the type test
            // below with "invalid type: null".
            throw CommandError(QStringLiteral("command %1 missing required key %2").arg(command, key));
        }

        switch (decl.type) {
        case ArgType::Text:
        case ArgType::OptionalText:
            if (!value.isString())
                reject(command, decl.key, invalidType(value, "a string"));
            decoded.m_values.insert(key, value.toString());
            break;
        case ArgType::TextList: {
            if (!value.isArray())
                reject(command, decl.key, invalidType(value, "a sequence"));
            QStringList texts;
            for (const QJsonValue& element : value.toArray()) {
                // One bad element rejects the whole list, and the text names the key, not the
                // position. An empty array passes and gives an empty list.
                if (!element.isString())
                    reject(command, decl.key, invalidType(element, "a string"));
                texts.append(element.toString());
            }
            decoded.m_values.insert(key, texts);
            break;
        }
        case ArgType::ByteList: {
            if (!value.isArray())
                reject(command, decl.key, invalidType(value, "a sequence"));
            const QJsonArray array = value.toArray();
            QByteArray bytes;
            bytes.reserve(array.size());
            // Values above 127 keep their bits in the cast: 200 is stored as the byte 0xC8 even
            // where char is signed.
            for (const QJsonValue& element : array)
                bytes.append(static_cast<char>(byteOf(command, decl.key, element)));
            decoded.m_values.insert(key, bytes);
            break;
        }
        }
    }
    return decoded;
}

} // namespace talmir::native
