/*
 * Makes a pixmap of exactly the asked size from a resource path, by drawing the SVG or by
 * stretching its PNG, without keeping the proportions.
 */
#include "ui/svg_image.h"

#include <QPainter>

#ifdef TALMIR_HAS_SVG
#include <QSvgRenderer>
#else
#include <QImage>
#endif

namespace talmir::ui {

QPixmap svgImagePixmap(const QString& path, const QSize& size)
{
#ifdef TALMIR_HAS_SVG
    QPixmap pixmap(size);
    // A new pixmap holds undefined pixels, so it is cleared before the picture is drawn over it.
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(path);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    return pixmap;
#else
    const QImage picture(path + QStringLiteral(".png"));
    // An unreadable picture gives a transparent pixmap of the asked size.
    if (picture.isNull()) {
        QPixmap empty(size);
        empty.fill(Qt::transparent);
        return empty;
    }
    return QPixmap::fromImage(picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
#endif
}

} // namespace talmir::ui
