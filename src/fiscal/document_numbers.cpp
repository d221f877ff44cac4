/*
 * Reads document numbers and dates out of loosely typed QVariant values and writes them as text.
 * Numbers take one path: parseDocumentNumber chooses a reader by the variant's type, safePositive
 * applies the range rule, and toDigitsString only formats what comes back. Dates are first brought
 * to a local QDateTime by parseLocal, which formatDate then spells out by its pattern. Input that
 * does not parse gives an empty optional or an empty text.
 */
#include "fiscal/document_numbers.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>

#include <cmath>

namespace talmir::fiscal {

namespace {

constexpr double kMaxSafeInteger = 9007199254740991.0; // 2^53 - 1

std::optional<qint64> safePositive(double x)
{
    // Above 2^53 - 1 neighbouring whole numbers can share one double, so a longer number could
    // come back changed; the bound also keeps the cast below within qint64. 12.0 passes, while
    // 12.5, 0 and 9007199254740992 are refused.
    if (!std::isfinite(x) || x <= 0 || x > kMaxSafeInteger || std::floor(x) != x)
        return std::nullopt;
    return static_cast<qint64>(x);
}

std::optional<QDateTime> parseLocal(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        if (dt.isValid())
            return dt.toLocalTime();
        return std::nullopt;
    }
    case QMetaType::QDate: {
        const QDate d = value.toDate();
        if (d.isValid())
            return QDateTime(d, QTime(0, 0));
        return std::nullopt;
    }
    default:
        break;
    }
    const QString text = value.toString().trimmed();
    // A bare date is a local calendar day.
    const QDate day = QDate::fromString(text, Qt::ISODate);
    // The length test keeps a text that also carries a time, such as "2024-03-05 14:30:00", out of
    // this branch, where its time would become midnight.
    if (day.isValid() && text.size() == 10)
        return QDateTime(day, QTime(0, 0));
    QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime::fromString(QString(text).replace(u' ', u'T'), Qt::ISODateWithMs);
    if (!dt.isValid())
        return std::nullopt;
    // A text with Z or an offset is moved to the station's zone, which can change its day; one
    // without is already taken as local.
    return dt.toLocalTime();
}

} // namespace

std::optional<qint64> parseDocumentNumber(const QVariant& value)
{
    // Types are listed one by one, so a bool is refused although QVariant could turn it into a
    // number.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return safePositive(value.toDouble());
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        static const QRegularExpression digits(
            QStringLiteral("^\\s*(\\d+)\\s*$"), QRegularExpression::UseUnicodePropertiesOption);
        const QRegularExpressionMatch match = digits.match(value.toString());
        if (!match.hasMatch())
            return std::nullopt;
        // Only ASCII digits count; \d under Unicode also matches other scripts' digits.
        const QString number = match.captured(1);
        for (const QChar c : number) {
            if (c < u'0' || c > u'9')
                return std::nullopt;
        }
        // Leading zeros drop out here: " 00012345 " gives 12345. A run of digits too long for the
        // range is refused, not wrapped.
        return safePositive(number.toDouble());
    }
    default:
        return std::nullopt;
    }
}

QString toDigitsString(const QVariant& value)
{
    const auto number = parseDocumentNumber(value);
    return number ? QString::number(*number) : QString();
}

QString formatDate(const QVariant& value, const QString& pattern)
{
    const bool dateType = value.typeId() == QMetaType::QDateTime || value.typeId() == QMetaType::QDate;
    if (!dateType && value.toString().trimmed().isEmpty())
        return {};
    const auto parsed = parseLocal(value);
    if (!parsed)
        return {};
    const QDate d = parsed->date();
    const QTime t = parsed->time();
    const auto two = [](int n) { return QString::number(n).rightJustified(2, u'0'); };
    QString out;
    // One pass over the pattern, so text already written is not scanned again. Case tells MM
    // (month) from mm (minute), and whatever is no token is copied as it is: 5 March 2024 at 14:07
    // with "DD/MM/YYYY HH:mm" gives "05/03/2024 14:07".
    for (qsizetype i = 0; i < pattern.size();) {
        const QStringView rest = QStringView(pattern).mid(i);
        if (rest.startsWith(u"YYYY")) {
            out += QString::number(d.year()).rightJustified(4, u'0');
            i += 4;
        } else if (rest.startsWith(u"DD")) {
            out += two(d.day());
            i += 2;
        } else if (rest.startsWith(u"MM")) {
            out += two(d.month());
            i += 2;
        } else if (rest.startsWith(u"HH")) {
            out += two(t.hour());
            i += 2;
        } else if (rest.startsWith(u"mm")) {
            out += two(t.minute());
            i += 2;
        } else if (rest.startsWith(u"ss")) {
            out += two(t.second());
            i += 2;
        } else {
            out += pattern.at(i);
            ++i;
        }
    }
    return out;
}

} // namespace talmir::fiscal
