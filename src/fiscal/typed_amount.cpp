#include "fiscal/typed_amount.h"

#include <QRegularExpression>

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

QString amountFieldText(const QString& typed)
{
    QString kept;
    for (const QChar c : typed) {
        // isDigit() also accepts digits of other scripts, which the [0-9] patterns would refuse;
        // the limit of 128 leaves ASCII only.
        if (c.isDigit() && c.unicode() < 128)
            kept.append(c);
        else if (c == u'.' || c == u',')
            kept.append(c);
    }
    return kept;
}

std::optional<double> readTypedAmount(const QString& text)
{
    const QString kept = amountFieldText(text);
    if (kept.isEmpty())
        return std::nullopt;
    static const QRegularExpression withComma(u"\\A([0-9]{1,3}(?:\\.[0-9]{3})+|[0-9]*),([0-9]{0,2})\\z"_s);
    static const QRegularExpression grouped(u"\\A[0-9]{1,3}(?:\\.[0-9]{3})+\\z"_s);
    static const QRegularExpression decimal(u"\\A([0-9]*)(?:\\.([0-9]{0,2}))?\\z"_s);
    QString whole;
    QString fraction;
    // "1.234,56" gives whole "1234" and fraction "56". "12,345" and "1.2345" fit none of the
    // patterns and are refused.
    if (const auto match = withComma.match(kept); match.hasMatch()) {
        whole = match.captured(1).remove(u'.');
        fraction = match.captured(2);
    } else if (grouped.match(kept).hasMatch()) {
        whole = QString(kept).remove(u'.');
    } else if (const auto plain = decimal.match(kept); plain.hasMatch()) {
        whole = plain.captured(1);
        fraction = plain.captured(2);
    } else {
        return std::nullopt;
    }
    // A lone "," or "." matches a pattern with both parts empty.
    if (whole.isEmpty() && fraction.isEmpty())
        return std::nullopt;
    // A double holds whole numbers of up to 15 digits exactly.
    if (whole.size() > 15)
        return std::nullopt;
    bool ok = false;
    const double value = (whole.isEmpty() ? u"0"_s : whole).append(u'.').append(fraction).toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace talmir::fiscal
