#pragma once

// Pictures of a dialog for the documentation, drawn off screen: the dialog centred over a window of the
// width asked for, in the theme's background. Written to the build's "shots" folder, and to the source
// tree's docs/ when TALMIR_DOCS_SHOTS is set.

#include "test_paths.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QWidget>

namespace talmir::test {

inline void loadTillFonts()
{
    for (const char* name : { "Inter-Regular.otf", "Inter-Medium.otf", "Inter-SemiBold.otf", "Inter-Bold.otf",
             "IBMPlexMono-Regular.ttf", "IBMPlexMono-Medium.ttf", "IBMPlexMono-SemiBold.ttf" })
        QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/") + QLatin1String(name));
}

// Saves "<name>-<width>.png"; answers the path written in the build's folder.
inline QString shootDialog(QWidget* dialog, const ui::Theme& theme, const QString& name, int width, int height)
{
    const QPixmap drawn = dialog->grab();
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(theme.colors.grey(500));
    QPainter painter(&image);
    QColor shade = theme.colors.background;
    painter.fillRect(image.rect(), shade.darker(140));
    painter.drawPixmap((width - drawn.width()) / 2, (height - drawn.height()) / 2, drawn);
    painter.end();
    const QString file = QStringLiteral("%1-%2.png").arg(name).arg(width);
    QDir shots(QStringLiteral(TALMIR_BIN_DIR "/../shots"));
    shots.mkpath(QStringLiteral("."));
    image.save(shots.filePath(file));
    if (qEnvironmentVariableIsSet("TALMIR_DOCS_SHOTS"))
        image.save(sourceFile(QStringLiteral("docs/") + file));
    return shots.filePath(file);
}

} // namespace talmir::test
