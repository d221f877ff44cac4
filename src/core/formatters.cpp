/*
 * Turns numbers, moments and identifiers into display text with separators and names fixed in the
 * code, so the machine's locale does not alter them. Amounts and rates end in formatDecimal(),
 * which rounds and groups decimal digits as text; the functions around it choose the decimals and
 * add the currency. Moments end in the QDate overload of formatFecha(), while a text already
 * shaped as a date skips it. Missing or unreadable input gives a dash, an empty text or the input
 * itself, depending on the function.
 */
#include "core/formatters.h"

#include "core/money.h"
#include "platform/clock.h"

#include <QRegularExpression>

#include <charconv>
#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir {

namespace {

QString decimalText(double value, int decimals)
{
    return formatDecimal(value, decimals, decimals);
}

} // namespace

QString formatDecimal(double value, int minDecimals, int maxDecimals)
{
    if (std::isnan(value))
        return u"NaN"_s;
    if (std::isinf(value))
        return value < 0 ? u"-\u221E"_s : u"\u221E"_s;

    char buffer[512];
    // The sign is set aside so that rounding works on the magnitude. Without a precision, to_chars
    // writes the shortest digits that read back as the same double, under 330 characters even at
    // the extremes, so the buffer suffices and no error is checked.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::fixed).ptr;
    const std::string text(buffer, end);
    const auto point = text.find('.');
    std::string whole = text.substr(0, point);
    std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);

    // maxDecimals must not be negative, since it indexes the text. The first dropped digit settles
    // the rounding: 1.005 at two decimals has the fraction "005", drops the 5, and "100" becomes
    // "101".
    if (static_cast<int>(fraction.size()) > maxDecimals) {
        const bool roundUp = fraction[maxDecimals] >= '5';
        fraction.resize(maxDecimals);
        if (roundUp) {
            std::string digits = whole + fraction;
            int i = static_cast<int>(digits.size()) - 1;
            // Carries through nines: for 999.995 at two decimals "99999" becomes "00000", gains a
            // leading 1, and is split from the right into 1000 and 00.
            while (i >= 0 && digits[i] == '9')
                digits[i--] = '0';
            if (i >= 0)
                ++digits[i];
            else
                digits.insert(digits.begin(), '1');
            whole = digits.substr(0, digits.size() - maxDecimals);
            fraction = digits.substr(digits.size() - maxDecimals);
        }
    }
    while (static_cast<int>(fraction.size()) > minDecimals && fraction.back() == '0')
        fraction.pop_back();
    // The max keeps the count from going negative, which would turn into a huge unsigned size.
    fraction.append(std::max(0, minDecimals - static_cast<int>(fraction.size())), '0');

    QString grouped;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0)
            grouped += u'.';
        grouped += QLatin1Char(whole[i]);
    }
    // Tested after rounding, so -0.004 at two decimals shows "0,00" without a minus.
    const bool zero = (whole + fraction).find_first_not_of('0') == std::string::npos;
    QString result = (value < 0 && !zero) ? u"-"_s + grouped : grouped;
    if (!fraction.empty())
        result += u',' + QString::fromLatin1(fraction.data(), static_cast<qsizetype>(fraction.size()));
    return result;
}

QString formatUsd(double amount)
{
    return u"$"_s + decimalText(amount, 2);
}

QString formatBs(double amount)
{
    return u"Bs. "_s + decimalText(amount, 2);
}

QString formatNumber2(double value)
{
    return decimalText(value, 2);
}

QString formatUsdAsBs(double usd, std::optional<double> rate)
{
    // The negated comparison also catches a NaN rate, which "<= 0" would let through.
    if (!rate || !(*rate > 0))
        return u"Bs. \u2014"_s;
    // Converts the cents that are shown in dollars: 10.004 at 36.5 gives 365,00, not 365,15.
    return formatBs(roundCents(usd) * *rate);
}

QString formatRate(std::optional<double> rate)
{
    if (!rate || !(*rate > 0))
        return u"\u2014 Bs/USD"_s;
    return decimalText(*rate, 2) + u" Bs/USD"_s;
}

QString formatFechaHoraCorta(const QDateTime& moment, const QTimeZone& zone)
{
    static const char16_t* const weekdays[] = { u"lun", u"mar", u"mié", u"jue", u"vie", u"sáb", u"dom" };
    static const char16_t* const months[] = { u"ene.", u"feb.", u"mar.", u"abr.", u"may.", u"jun.", u"jul.", u"ago.",
        u"sept.", u"oct.", u"nov.", u"dic." };
    if (!moment.isValid())
        return {};
    const auto local = moment.toTimeZone(zone);
    const auto date = local.date();
    const auto time = local.time();
    // Hours 0 and 12 both show as 12, and 14 shows as 02.
    const int hour12 = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    return u"%1, %2 %3, %4:%5 %6"_s.arg(QString::fromUtf16(weekdays[date.dayOfWeek() - 1]))
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(QString::fromUtf16(months[date.month() - 1]))
        .arg(hour12, 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.hour() < 12 ? u"a. m."_s : u"p. m."_s);
}

QString formatFecha(const QString& text)
{
    if (text.isEmpty())
        return {};
    // Anchored on the whole text: "$" alone would also take a date followed by a line break.
    static const QRegularExpression shaped(QRegularExpression::anchoredPattern(u"(\\d{4})-(\\d{2})-(\\d{2})"_s),
        QRegularExpression::UseUnicodePropertiesOption);
    // With Unicode properties on, \d also takes digits of other scripts; this test admits 0-9
    // alone.
    static const QRegularExpression ascii(QRegularExpression::anchoredPattern(u"[0-9-]+"_s));
    // Only the shape is checked, not the calendar, and no time zone applies, so the day cannot
    // shift. A moment's day can: "2024-03-05T02:00:00Z" gives "04/03/2024".
    if (const auto match = shaped.match(text); match.hasMatch() && ascii.match(text).hasMatch())
        return match.captured(3) + u'/' + match.captured(2) + u'/' + match.captured(1);
    auto moment = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!moment.isValid())
        moment = QDateTime::fromString(text, Qt::RFC2822Date);
    return formatFecha(moment);
}

QString formatFecha(const QDate& date)
{
    if (!date.isValid())
        return {};
    return date.toString(u"dd/MM/yyyy"_s);
}

QString formatFecha(const QDateTime& moment)
{
    if (!moment.isValid())
        return {};
    return formatFecha(moment.toTimeZone(Clock::caracas()).date());
}

QString formatRif(const QString& text)
{
    static const QRegularExpression rif(QRegularExpression::anchoredPattern(u"([VEJPG])-?([0-9]{9})"_s));
    const auto match = rif.match(text.trimmed().toUpper());
    // A P identifier fits the pattern but is left as it came. The caller's own text goes back, not
    // the trimmed upper-case copy.
    if (!match.hasMatch() || match.captured(1) == u"P"_s)
        return text;
    const auto digits = match.captured(2);
    return match.captured(1) + u'-' + digits.left(8) + u'-' + digits.right(1);
}

QString withoutFinalStop(QString text)
{
    text = text.trimmed();
    // Removes a single stop, so "Espere..." keeps two.
    if (text.endsWith(u'.'))
        text.chop(1);
    return text;
}

} // namespace talmir
