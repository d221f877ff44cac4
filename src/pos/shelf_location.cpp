/*
 * Builds a shelf tag from the location codes in the order given, keeping the usual place apart in
 * the tooltip.
 */
#include "pos/shelf_location.h"

using namespace Qt::StringLiterals;

namespace talmir::pos {

ShelfTag shelfTag(const QStringList& ubicaciones, const QString& habitual)
{
    ShelfTag tag;
    if (ubicaciones.isEmpty())
        return tag;
    tag.label = u"📍 "_s + ubicaciones.first();
    if (ubicaciones.size() > 1)
        tag.label += u" +%1"_s.arg(ubicaciones.size() - 1);
    QStringList others;
    // The label counts every code, the tooltip sets the usual one apart: A-3, B-1 with B-1 usual
    // gives "+1" and "También en: A-3".
    for (const QString& code : ubicaciones) {
        if (code != habitual)
            others << code;
    }
    QStringList parts;
    if (!habitual.isEmpty())
        parts << u"Habitual: "_s + habitual;
    if (!others.isEmpty())
        parts << (habitual.isEmpty() ? u"En: "_s : u"También en: "_s) + others.join(u", "_s);
    tag.tooltip = parts.join(u" · "_s);
    return tag;
}

} // namespace talmir::pos
