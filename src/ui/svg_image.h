#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

namespace talmir::ui {

// One of the program's SVG pictures, by its resource path, drawn to fill `size`. Where Qt SVG is missing
// (the Windows build) the picture comes as a PNG rendered at build time under the same path with ".png"
// added, scaled to the size.
QPixmap svgImagePixmap(const QString& path, const QSize& size);

} // namespace talmir::ui
