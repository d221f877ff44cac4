/*
 * Reduces texts to the ASCII subset the fiscal printer takes, each function filtering characters
 * after decomposing accented letters.
 */
#include "fiscal/printer_text.h"

#include <QRegularExpression>

#include <algorithm>

namespace talmir::fiscal {

QString cleanPrinterText(const QString& text, std::optional<int> max)
{
    // Decomposition splits "é" into "e" and a combining accent, so the ASCII filter drops only the
    // accent.
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString kept;
    kept.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.unicode() >= 0x20 && c.unicode() <= 0x7e)
            kept.append(c);
    }
    kept = kept.toUpper();
    if (max)
        kept.truncate(std::max(0, *max));
    // Trimming after the cut removes a blank left at its edge. "ITEM" is not cut, so it can exceed
    // a `max` below 4.
    kept = kept.trimmed();
    return kept.isEmpty() ? QStringLiteral("ITEM") : kept;
}

QString cleanDocumentId(const QString& text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString kept;
    for (const QChar c : decomposed) {
        const char16_t u = c.unicode();
        const bool letter = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
        const bool digit = u >= u'0' && u <= u'9';
        if (letter || digit || u == u'.' || u == u'-')
            kept.append(c);
    }
    return kept.toUpper().left(20);
}

QString itemDescription(const FiscalLine& line)
{
    QString text = line.shortName.trimmed();
    if (text.isEmpty())
        text = line.name;
    text = text.trimmed();
    if (text.size() > 40) {
        text.truncate(40);
        const qsizetype space = text.lastIndexOf(u' ');
        if (space > 20)
            text.truncate(space);
    }
    text = text.trimmed();
    // This runs before the cleaning, which would delete "×" itself. The blank is required: "Gasa
    // 10 x" loses its "x", "Gasa 10x" keeps it.
    static const QRegularExpression dangling(QStringLiteral("\\s+[x×+/-]$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    text.remove(dangling);
    return cleanPrinterText(text);
}

} // namespace talmir::fiscal
