#pragma once

// Pictures of dialogs for the documentation, drawn offscreen by the widget tests: the dialog as the
// cashier sees it, centred over a dimmed window of the given width, saved as docs/<name>-<width>.png.
// Header-only: only widget test areas (which link Qt6::Widgets and talmir_resources) include it.

#include "test_paths.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QWidget>

namespace talmir::test {

// The faces the program bundles, so that pictures look as the till does.
inline void loadBundledFontsForShots()
{
    static bool loaded = false;
    if (loaded)
        return;
    loaded = true;
    for (const char* name : { "Inter-Regular.otf", "Inter-Medium.otf", "Inter-SemiBold.otf", "Inter-Bold.otf",
             "IBMPlexMono-Regular.ttf", "IBMPlexMono-Medium.ttf", "IBMPlexMono-SemiBold.ttf" })
        QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/") + QLatin1String(name));
}

// `dialog` (shown, laid out) drawn centred over a window `width` × `height` in `background`, dimmed as a
// modal dialog dims it. The file is rewritten only when the picture changed. Returns the image.
inline QImage shootDialog(QWidget* dialog, const QString& name, int width, const QColor& background, int height = 800)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(background);
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(22, 28, 36, 120));
    dialog->adjustSize();
    const QPixmap content = dialog->grab();
    const QPoint at((width - content.width()) / 2, (height - content.height()) / 2);
    painter.drawPixmap(at, content);
    painter.end();

    const QString path = sourceFile(QStringLiteral("docs/%1-%2.png").arg(name).arg(width));
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QImage previous(path);
    if (previous.isNull() || previous.convertToFormat(QImage::Format_RGB32) != image)
        image.save(path, "PNG");
    return image;
}

} // namespace talmir::test
