/*
 * Masks card numbers so that only the last four digits stay readable. maskCardNumbersInText finds
 * candidates by their shape, confirms each with passesLuhn and passes it to maskCardNumber.
 * isCardNumberKey recognises reply keys by exact comparison, so the key must already be in lower
 * case.
 */
#include "payments/agent_result_masking.h"

#include <QRegularExpression>

namespace talmir::payments {

namespace {

// QChar::isDigit also accepts digits of other scripts, which would break the subtraction of u'0'
// in passesLuhn.
bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool passesLuhn(const QString& digits)
{
    int sum = 0;
    bool twice = false;
    for (qsizetype i = digits.size() - 1; i >= 0; --i) {
        int digit = digits.at(i).unicode() - u'0';
        if (twice) {
            digit *= 2;
            if (digit > 9)
                digit -= 9;
        }
        sum += digit;
        twice = !twice;
    }
    return sum % 10 == 0;
}

} // namespace

bool isCardNumberKey(const QString& lowerKey)
{
    return lowerKey == QLatin1String("numerotarjeta") || lowerKey == QLatin1String("cardnumber")
        || lowerKey == QLatin1String("pan");
}

QString maskCardNumber(const QString& number)
{
    // Counting first tells the forward pass how many digits remain: of 16, the first 12 become
    // '*'; a number with four or fewer stays as it is.
    qsizetype digitsLeft = std::count_if(number.cbegin(), number.cend(), isAsciiDigit);
    QString masked = number;
    for (QChar& c : masked) {
        if (!isAsciiDigit(c))
            continue;
        if (digitsLeft-- > 4)
            c = QLatin1Char('*');
    }
    return masked;
}

QString maskCardNumbersInText(const QString& text)
{
    // The lookarounds refuse part of a longer run, so 20 digits in a row do not match.
    static const QRegularExpression candidate(
        QStringLiteral("(?<![0-9])(?:[0-9]{13,19}|[0-9]{4}(?:[ -][0-9]{4}){2}[ -][0-9]{4}(?:[ "
                       "-]?[0-9]{1,3})?|[0-9]{4}[ -][0-9]{6}[ -][0-9]{4,5})(?![0-9])"));
    if (!text.contains(candidate))
        return text;
    QString out;
    qsizetype last = 0;
    auto matches = candidate.globalMatch(text);
    while (matches.hasNext()) {
        const auto match = matches.next();
        const QString found = match.captured();
        QString digits = found;
        digits.removeIf([](QChar c) { return !isAsciiDigit(c); });
        out += QStringView(text).mid(last, match.capturedStart() - last);
        // Digits that fail the check go out unchanged.
        out += (digits.size() >= 13 && digits.size() <= 19 && passesLuhn(digits)) ? maskCardNumber(found) : found;
        last = match.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

} // namespace talmir::payments
