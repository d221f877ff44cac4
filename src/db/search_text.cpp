/*
 * Turns a list of values into one uppercase, accent-free line of text that can be matched against
 * a search. Each part passes through partText, the survivors are joined with spaces, and the
 * result is folded and its whitespace collapsed.
 */
#include "db/database.h"

#include <QLocale>
#include <QStringList>

namespace talmir::db {

namespace {

// The text a part contributes, or a null string for a part that is dropped (null, empty, false, 0).
QString partText(const QVariant& part)
{
    if (part.isNull())
        return {};
    switch (part.metaType().id()) {
    case QMetaType::Bool:
        return part.toBool() ? QStringLiteral("true") : QString();
    case QMetaType::Float:
    case QMetaType::Double: {
        const double number = part.toDouble();
        if (number == 0 || qIsNaN(number))
            return {};
        return QString::number(number, 'g', QLocale::FloatingPointShortest);
    }
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        // Both conversions must give 0 before a number counts as zero, so signed and unsigned
        // 64-bit values go through the same test.
        return part.toLongLong() == 0 && part.toULongLong() == 0 ? QString() : part.toString();
    default:
        return part.toString();
    }
}

} // namespace

QString foldedKey(const QString& text)
{
    return text.trimmed().toUpper();
}

QString normalizeSearchText(const QString& text)
{
    if (text.isEmpty())
        return QString(QLatin1String(""));
    QString decomposed = text.normalized(QString::NormalizationForm_D);
    // Form D has split each accented letter into a base and combining marks, and this range holds
    // those marks: "ñ" becomes "n" plus U+0303, and ends as "N".
    decomposed.removeIf([](QChar c) { return c.unicode() >= 0x0300 && c.unicode() <= 0x036F; });
    return decomposed.toUpper();
}

QString buildSearchText(const QVariantList& parts)
{
    QStringList kept;
    for (const auto& part : parts) {
        const auto text = partText(part);
        if (!text.isEmpty())
            kept.append(text);
    }
    return normalizeSearchText(kept.join(QLatin1Char(' '))).simplified();
}

} // namespace talmir::db
