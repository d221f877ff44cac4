#include "cash/serial_entry.h"

#include <algorithm>

namespace talmir::cash {

qint64 notedSerials(const QString& currency, const CountMap& counts, const SerialMap& serials)
{
    qint64 noted = 0;
    for (const int face : denomsFor(currency)) {
        const qint64 count = billCount(counts.value(face));
        const QStringList typed = serials.value(face);
        for (qint64 k = 0; k < count && k < typed.size(); ++k) {
            if (!typed.at(k).trimmed().isEmpty())
                ++noted;
        }
    }
    return noted;
}

QStringList withSerialAt(const QStringList& serials, qsizetype index, const QString& text)
{
    QStringList list = serials;
    while (list.size() <= index)
        list.append(QString());
    list[index] = text;
    return list;
}

QString serialLines(const QStringList& serials, qint64 bills)
{
    QStringList lines = serials.mid(0, qsizetype(std::min<qint64>(bills, serials.size())));
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    return lines.join(QLatin1Char('\n'));
}

QStringList serialsFromLines(const QString& text, qint64 bills)
{
    // Lines past the text read as blank, so the list stops where the text does: a count of thousands
    // of bills never makes thousands of empty entries.
    const QStringList lines = text.split(QLatin1Char('\n'));
    QStringList serials;
    for (qsizetype k = 0; k < lines.size() && k < bills; ++k)
        serials.append(lines.at(k).trimmed());
    return serials;
}

} // namespace talmir::cash
