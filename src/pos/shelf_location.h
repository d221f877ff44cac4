#pragma once

// Where a product sits on the shelves, as a short tag: the first location code, "+n" for the others,
// and a tooltip naming the usual place and the rest.

#include <QString>
#include <QStringList>

namespace talmir::pos {

struct ShelfTag
{
    QString label {}; // "📍 A-3 +2"; empty without locations
    QString tooltip {}; // "Habitual: A-3 · También en: B-1, C-2"

    friend bool operator==(const ShelfTag&, const ShelfTag&) = default;
};

ShelfTag shelfTag(const QStringList& ubicaciones, const QString& habitual);

} // namespace talmir::pos
